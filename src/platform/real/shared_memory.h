// SPDX-License-Identifier: BSD-2-Clause
// The System V shared-memory segments of the SHM reference clock (shmget,
// shmat): Platform::shmAttach() made real. Each attached segment stays until
// the owner goes, which detaches it and never removes it: a time daemon may
// be attached to it.
#pragma once

#include <map>
#include <memory>

#include "platform/shm_time.h"

namespace quastro {

class SharedMemory {
 public:
  SharedMemory() = default;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  ShmOpened attach(int unit);

 private:
  struct Attached {
    void* memory = nullptr;
    std::unique_ptr<ShmMemoryRecord> record;
  };
  std::map<int, Attached> attached_;
};

// This process's effective user and group and its supplementary groups.
ProcessIds ThisProcessIds();

}  // namespace quastro
