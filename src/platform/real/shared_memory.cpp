// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/shared_memory.h"

#include <grp.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform_error.h"

namespace quastro {

namespace {

std::string UserName(unsigned uid) {
  const passwd* pw = getpwuid(static_cast<uid_t>(uid));
  return pw ? pw->pw_name : "";
}
std::string GroupName(unsigned gid) {
  const group* gr = getgrgid(static_cast<gid_t>(gid));
  return gr ? gr->gr_name : "";
}

// The segment's ids from IPC_STAT, which wants read access to it.
bool StatSegment(int id, ShmSegmentIds& ids) {
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) return false;
  ids.uid = ds.shm_perm.uid;
  ids.gid = ds.shm_perm.gid;
  ids.cuid = ds.shm_perm.cuid;
  ids.cgid = ds.shm_perm.cgid;
  ids.mode = ds.shm_perm.mode & 0777u;
  ids.size = ds.shm_segsz;
  return true;
}

// The segment's ids from /proc/sysvipc/shm, which anybody may read (when
// /proc shows it): the line of `key`, "key shmid perms size cpid lpid
// nattch uid gid cuid cgid ...".
bool ProcSegment(std::int32_t key, ShmSegmentIds& ids) {
  std::ifstream file("/proc/sysvipc/shm");
  std::string line;
  std::getline(file, line);  // the heading
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    long long k = 0, id = 0, pid = 0, lpid = 0, attached = 0;
    unsigned perms = 0;
    unsigned long long size = 0;
    if (!(fields >> k >> id >> perms >> size >> pid >> lpid >> attached >> ids.uid >> ids.gid >>
          ids.cuid >> ids.cgid))
      continue;
    if (static_cast<std::int32_t>(k) != key) continue;
    // perms is written in octal digits, read here as a decimal number.
    ids.mode = static_cast<unsigned>(std::stoul(std::to_string(perms), nullptr, 8)) & 0777u;
    ids.size = static_cast<std::size_t>(size);
    return true;
  }
  return false;
}

}  // namespace

ProcessIds ThisProcessIds() {
  ProcessIds self;
  self.uid = geteuid();
  self.gid = getegid();
  const int n = getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) self.groups.push_back(groups[static_cast<std::size_t>(i)]);
  }
  self.userName = UserName(self.uid);
  return self;
}

SharedMemory::~SharedMemory() {
  for (auto& [unit, a] : attached_) shmdt(a.memory);
}

ShmOpened SharedMemory::attach(int unit) {
  ShmOpened opened;
  if (const auto found = attached_.find(unit); found != attached_.end()) {
    opened.record = found->second.record.get();
    return opened;
  }
  opened.self = ThisProcessIds();
  const std::int32_t key = ShmKey(unit);
  const std::size_t size = ShmRecordSize();
  // The segment that is there (asking for no access finds any), else a new
  // one of this process's own, mode 0600.
  int id = shmget(key, size, 0);
  for (int tries = 0; id < 0 && errno == ENOENT && tries < 3; ++tries) {
    id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
      opened.created = true;
      break;
    }
    if (errno == EEXIST) id = shmget(key, size, 0);
  }
  const int error = id < 0 ? errno : 0;
  // What the system keeps of it, attached or not.
  const int anyId = id >= 0 ? id : shmget(key, 0, 0);
  opened.idsKnown = (anyId >= 0 && StatSegment(anyId, opened.segment)) || ProcSegment(key, opened.segment);
  if (opened.idsKnown) {
    opened.segment.userName = UserName(opened.segment.uid);
    opened.segment.groupName = GroupName(opened.segment.gid);
  }
  if (id < 0) {
    // EINVAL: a segment smaller than the record is there.
    opened.tooSmall = error == EINVAL;
    opened.error = ErrnoError(error);
    return opened;
  }
  void* memory = shmat(id, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    opened.error = ErrnoError(errno);
    return opened;
  }
  Attached& a = attached_[unit];
  a.memory = memory;
  a.record = std::make_unique<ShmMemoryRecord>(memory);
  opened.record = a.record.get();
  return opened;
}

}  // namespace quastro
