// SPDX-License-Identifier: BSD-2-Clause
#include "platform/shm_time.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <ctime>

namespace quastro {

namespace {

// The record as ntpd's SHM driver lays it out.
struct ShmTime {
  // The order and types of these members fix the offsets that load() and store() use. Another
  // process reads the same bytes, so changing either would make it read wrong fields.
  int mode;
  // Raised once before and once after the fields are written, so a reader can compare it around
  // its own copy.
  int count;
  std::time_t clockTimeStampSec;
  int clockTimeStampUSec;
  std::time_t receiveTimeStampSec;
  int receiveTimeStampUSec;
  int leap;
  int precision;
  int nsamples;
  int valid;
  // The full fraction of the same second, not an addition to the microseconds above.
  unsigned clockTimeStampNSec;
  unsigned receiveTimeStampNSec;
  // No ShmField names this space, but it counts in ShmRecordSize().
  int dummy[8];
};

// A field of the record at `memory`, for a volatile access.
template <typename T>
volatile T& At(void* memory, std::size_t offset) {
  // T must be the member's own type, since nothing here checks it against the offset. Volatile
  // keeps the compiler from dropping or merging the accesses.
  return *reinterpret_cast<volatile T*>(static_cast<unsigned char*>(memory) + offset);
}

// The whole seconds and the nanoseconds of a time in ns since 1970 (the
// nanoseconds 0 to 999 999 999, also before 1970).
struct Split {
  std::int64_t seconds;
  std::int64_t nanoseconds;
};
Split SplitNs(std::int64_t ns) {
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Division in C++ cuts toward zero, so -1 ns first gives 0 s and -1 ns. The correction makes
  // that -1 s and 999,999,999 ns.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return {seconds, rest};
}

}  // namespace

// Units next to each other get keys next to each other.
std::int32_t ShmKey(int unit) { return kShmKeyBase + unit; }

std::string ShmKeyText(int unit) {
  char text[16];
  // The text takes ten characters and a terminator, so it fits the buffer.
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(ShmKey(unit)));
  return text;
}

const char* ShmFieldName(ShmField field) {
  switch (field) {
    case ShmField::kMode: return "mode";
    case ShmField::kCount: return "count";
    case ShmField::kClockSec: return "clockTimeStampSec";
    case ShmField::kClockUSec: return "clockTimeStampUSec";
    case ShmField::kReceiveSec: return "receiveTimeStampSec";
    case ShmField::kReceiveUSec: return "receiveTimeStampUSec";
    case ShmField::kLeap: return "leap";
    case ShmField::kPrecision: return "precision";
    case ShmField::kNSamples: return "nsamples";
    case ShmField::kValid: return "valid";
    case ShmField::kClockNSec: return "clockTimeStampNSec";
    case ShmField::kReceiveNSec: return "receiveTimeStampNSec";
  }
  // Reached only for a value outside the listed fields.
  return "?";
}

// Follows a fixed order: valid off, count up, fields, count up, valid on. If count was 6, it is 7
// during the writing and 8 afterwards. Raising it is a separate load and store, so the scheme
// relies on a single writer at a time. nsamples is not written and keeps its value.
void WriteShmSample(ShmRecord& record, const ShmSample& sample) {
  const Split clock = SplitNs(sample.clockTime);
  const Split receive = SplitNs(sample.receiveTime);
  // A reader that copies the record from here on finds it not valid, or
  // its count changed under its copy.
  record.store(ShmField::kValid, 0);
  // Makes the cleared flag visible before the count and the fields begin to change.
  record.fence();
  record.store(ShmField::kCount, record.load(ShmField::kCount) + 1);
  record.fence();
  record.store(ShmField::kMode, 1);
  record.store(ShmField::kClockSec, clock.seconds);
  // The microseconds are the nanoseconds cut, as the readers check them.
  record.store(ShmField::kClockUSec, clock.nanoseconds / 1000);
  // For 123,456,789 ns this holds the whole number, while the microseconds hold 123,456.
  record.store(ShmField::kClockNSec, clock.nanoseconds);
  record.store(ShmField::kReceiveSec, receive.seconds);
  record.store(ShmField::kReceiveUSec, receive.nanoseconds / 1000);
  record.store(ShmField::kReceiveNSec, receive.nanoseconds);
  record.store(ShmField::kLeap, sample.leap);
  record.store(ShmField::kPrecision, sample.precision);
  // The fields must be out before the second rise of count, or a reader could see the final count
  // beside old values.
  record.fence();
  record.store(ShmField::kCount, record.load(ShmField::kCount) + 1);
  record.fence();
  // Stored last, so a reader that finds the record valid can expect the fields of this sample.
  record.store(ShmField::kValid, 1);
}

std::size_t ShmRecordSize() { return sizeof(ShmTime); }

// Each case reads with the member's declared type, and the result is widened to 64 bits. A new
// field needs a case here, in store() and in ShmFieldName().
std::int64_t ShmMemoryRecord::load(ShmField field) {
  switch (field) {
    case ShmField::kMode: return At<int>(memory_, offsetof(ShmTime, mode));
    case ShmField::kCount: return At<int>(memory_, offsetof(ShmTime, count));
    case ShmField::kClockSec: return At<std::time_t>(memory_, offsetof(ShmTime, clockTimeStampSec));
    case ShmField::kClockUSec: return At<int>(memory_, offsetof(ShmTime, clockTimeStampUSec));
    case ShmField::kReceiveSec:
      return At<std::time_t>(memory_, offsetof(ShmTime, receiveTimeStampSec));
    case ShmField::kReceiveUSec: return At<int>(memory_, offsetof(ShmTime, receiveTimeStampUSec));
    case ShmField::kLeap: return At<int>(memory_, offsetof(ShmTime, leap));
    case ShmField::kPrecision: return At<int>(memory_, offsetof(ShmTime, precision));
    case ShmField::kNSamples: return At<int>(memory_, offsetof(ShmTime, nsamples));
    case ShmField::kValid: return At<int>(memory_, offsetof(ShmTime, valid));
    case ShmField::kClockNSec: return At<unsigned>(memory_, offsetof(ShmTime, clockTimeStampNSec));
    case ShmField::kReceiveNSec:
      return At<unsigned>(memory_, offsetof(ShmTime, receiveTimeStampNSec));
  }
  return 0;
}

void ShmMemoryRecord::store(ShmField field, std::int64_t value) {
  // Only the conversion that suits the field is used. A count of 2,147,483,647 is raised in 64
  // bits by the caller and wraps here to the lowest int, without signed overflow in the addition.
  const int i = static_cast<int>(value);
  const auto u = static_cast<unsigned>(value);
  const auto t = static_cast<std::time_t>(value);
  switch (field) {
    case ShmField::kMode: At<int>(memory_, offsetof(ShmTime, mode)) = i; break;
    case ShmField::kCount: At<int>(memory_, offsetof(ShmTime, count)) = i; break;
    case ShmField::kClockSec: At<std::time_t>(memory_, offsetof(ShmTime, clockTimeStampSec)) = t; break;
    case ShmField::kClockUSec: At<int>(memory_, offsetof(ShmTime, clockTimeStampUSec)) = i; break;
    case ShmField::kReceiveSec:
      At<std::time_t>(memory_, offsetof(ShmTime, receiveTimeStampSec)) = t;
      break;
    case ShmField::kReceiveUSec: At<int>(memory_, offsetof(ShmTime, receiveTimeStampUSec)) = i; break;
    case ShmField::kLeap: At<int>(memory_, offsetof(ShmTime, leap)) = i; break;
    case ShmField::kPrecision: At<int>(memory_, offsetof(ShmTime, precision)) = i; break;
    case ShmField::kNSamples: At<int>(memory_, offsetof(ShmTime, nsamples)) = i; break;
    case ShmField::kValid: At<int>(memory_, offsetof(ShmTime, valid)) = i; break;
    case ShmField::kClockNSec: At<unsigned>(memory_, offsetof(ShmTime, clockTimeStampNSec)) = u; break;
    case ShmField::kReceiveNSec:
      At<unsigned>(memory_, offsetof(ShmTime, receiveTimeStampNSec)) = u;
      break;
  }
}

// Volatile alone does not order the accesses as another processor sees them; this full fence keeps
// stores before it from passing those after it.
void ShmMemoryRecord::fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

}  // namespace quastro
