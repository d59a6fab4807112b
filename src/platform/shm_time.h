// SPDX-License-Identifier: BSD-2-Clause
// The shared-memory reference clock that ntpd's SHM driver (driver 28),
// ntpsec's and chrony's SHM driver read: one System V segment per unit, at
// the key kShmKeyBase + unit, holding one record, the C structure
//   struct shmTime { int mode; int count; time_t clockTimeStampSec;
//     int clockTimeStampUSec; time_t receiveTimeStampSec;
//     int receiveTimeStampUSec; int leap; int precision; int nsamples;
//     int valid; unsigned clockTimeStampNSec; unsigned receiveTimeStampNSec;
//     int dummy[8]; }
// in this machine's own layout. Its layout belongs to the system, so it is
// written out here, below the seam, and nowhere above it.
//
// The record is written in mode 1: valid cleared, count incremented, the
// fields, count incremented again, valid set last. A reader copies the
// record when valid is set and takes it only when count is the same before
// and after its copy; it clears valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace quastro {

// "NTP0": the key of unit 0; unit N is at kShmKeyBase + N.
constexpr std::int32_t kShmKeyBase = 0x4e545030;
// The units --shm takes.
constexpr int kShmUnitMost = 255;
// The precision each record carries, as a power of two in seconds: 2^-13 s,
// about 122 us, the scatter of a byte's arrival time through a serial port
// or a USB adapter (the same tenth of a millisecond the SOCK line's
// precision 1e-4 says). ntpd and ntpsec take it as the source's precision;
// chrony takes its refclock line's precision option instead.
constexpr int kShmPrecision = -13;

// The key of `unit`, and the key as ipcs and ipcrm write it ("0x4e545030").
std::int32_t ShmKey(int unit);
std::string ShmKeyText(int unit);

// One sample as the record holds it.
struct ShmSample {
  std::int64_t clockTime = 0;    // true time (UTC), ns since 1970
  std::int64_t receiveTime = 0;  // the system clock when true time was clockTime, ns
  int leap = 0;                  // NTP's leap indicator: 0 none, 1 insert, 2 delete
  int precision = kShmPrecision;
};

// The record's fields, as a writer stores them one at a time.
enum class ShmField {
  kMode,
  kCount,
  kClockSec,
  kClockUSec,
  kReceiveSec,
  kReceiveUSec,
  kLeap,
  kPrecision,
  kNSamples,
  kValid,
  kClockNSec,
  kReceiveNSec,
};
const char* ShmFieldName(ShmField field);

// The record of an attached segment, one field at a time.
class ShmRecord {
 public:
  virtual std::int64_t load(ShmField field) = 0;
  virtual void store(ShmField field, std::int64_t value) = 0;
  // The stores before it reach a reader on another processor before those
  // after it.
  virtual void fence() = 0;

 protected:
  ~ShmRecord() = default;
};

// Writes `sample` into `record` in mode 1.
void WriteShmSample(ShmRecord& record, const ShmSample& sample);

// The size of the record in this machine's layout (sizeof (struct shmTime)).
std::size_t ShmRecordSize();

// The record at `memory` (at least ShmRecordSize() bytes, suitably aligned:
// an attached segment), stored with volatile accesses and real fences.
class ShmMemoryRecord final : public ShmRecord {
 public:
  explicit ShmMemoryRecord(void* memory) : memory_(memory) {}
  std::int64_t load(ShmField field) override;
  void store(ShmField field, std::int64_t value) override;
  void fence() override;

 private:
  void* memory_;
};

// What is known of a segment: its owner and creator, its mode and size, as
// the system keeps them (IPC_STAT, or /proc/sysvipc/shm).
struct ShmSegmentIds {
  unsigned uid = 0, gid = 0;    // the owner
  unsigned cuid = 0, cgid = 0;  // the creator
  unsigned mode = 0;            // the permission bits (0600)
  std::size_t size = 0;         // bytes
  std::string userName;         // the owner's name and group's name, "" when not known
  std::string groupName;
};

// Who this process is, for the segment's permission bits.
struct ProcessIds {
  unsigned uid = 0;                // effective user
  unsigned gid = 0;                // effective group
  std::vector<unsigned> groups;    // the supplementary groups
  std::string userName;            // "" when not known
};

// A segment attached for writing, or why none is.
struct ShmOpened {
  ShmRecord* record = nullptr;  // the platform's own; none when not attached
  bool created = false;         // the segment was made by this call
  bool idsKnown = false;        // `segment` says what the system keeps of it
  ShmSegmentIds segment;
  ProcessIds self;
  // The segment is smaller than the record: made for something else.
  bool tooSmall = false;
  // kPermissionDenied: this process may not write the segment;
  // kUnsupported: no shared memory on this system.
  PlatformError error;
};

}  // namespace quastro
