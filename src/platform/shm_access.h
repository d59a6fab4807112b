// SPDX-License-Identifier: BSD-2-Clause
// Whether a process may write a shared-memory segment, by the system's
// rules for System V IPC: the owner's bits for the owner or the creator, the
// group's bits for a member of the owner's or the creator's group, the
// others' bits for everybody else; root may write any. Attaching for writing
// asks for reading and writing both.
#pragma once

#include "platform/shm_time.h"

namespace quastro {

enum class ShmAccess {
  kWritable,       // this process may write it, and nobody else but its owner and group
  kWritableByAll,  // every user may write it: any user could steer the clock
  kOwnerMayNot,    // this process is its owner or creator, and the owner's bits forbid it
  kGroupMayNot,    // this process is in its group, and the group's bits forbid it
  kOthersMayNot,   // neither its owner nor in its group, and the others' bits forbid it
};

ShmAccess CheckShmAccess(const ShmSegmentIds& segment, const ProcessIds& self);

// True for a mode the record may be written under: read and write.
constexpr bool ReadWrite(unsigned bits) { return (bits & 6u) == 6u; }

// The mode as ls writes the octal: "0600".
std::string ModeText(unsigned mode);

}  // namespace quastro
