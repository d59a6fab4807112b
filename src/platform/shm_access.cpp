// SPDX-License-Identifier: BSD-2-Clause
#include "platform/shm_access.h"

#include <algorithm>
#include <cstdio>

namespace quastro {

// Works out from a segment's mode and ids whether a process may both read and write it. Exactly
// one set of bits decides for a process other than root, tried as owner, then group, then others,
// and a refusal does not fall through to the next: under mode 0066 the owner is refused although
// others may write.
ShmAccess CheckShmAccess(const ShmSegmentIds& segment, const ProcessIds& self) {
  const bool everybody = (segment.mode & 2u) != 0;
  if (self.uid == 0) return everybody ? ShmAccess::kWritableByAll : ShmAccess::kWritable;
  const auto inGroup = [&](unsigned gid) {
    return self.gid == gid ||
           std::find(self.groups.begin(), self.groups.end(), gid) != self.groups.end();
  };
  unsigned bits = 0;
  ShmAccess refusal = ShmAccess::kOthersMayNot;
  if (self.uid == segment.uid || self.uid == segment.cuid) {
    bits = segment.mode >> 6;
    refusal = ShmAccess::kOwnerMayNot;
  } else if (inGroup(segment.gid) || inGroup(segment.cgid)) {
    bits = segment.mode >> 3;
    refusal = ShmAccess::kGroupMayNot;
  } else {
    bits = segment.mode;
  }
  if (!ReadWrite(bits)) return refusal;
  return everybody ? ShmAccess::kWritableByAll : ShmAccess::kWritable;
}

std::string ModeText(unsigned mode) {
  char text[8];
  // The mask leaves at most four octal digits, which fit the buffer with their terminator.
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

}  // namespace quastro
