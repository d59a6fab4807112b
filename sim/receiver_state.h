// SPDX-License-Identifier: BSD-2-Clause
// The receiver's synchronization state and the health values that go with
// it: figures of merit, the 1PPS time interval, the oscillator's EFC, the
// satellites tracked, holdover and its uncertainty. The instrument asks it
// for each reply, time-code flag and status-page field.
//
// Four states: power-up (acquiring GPS, outputs not valid), locked,
// holdover (GPS 1PPS lost, the oscillator running on its own) and recovery
// (GPS back, the frequency being corrected), which turns into locked by
// itself after kRecoveryLength. Durations count from the instant a state
// was entered; the initial state is entered at the first instant begin()
// is given.
//
// What wanders (the time interval, the EFC) is a function of the seed and
// of the UTC second alone, so the same seed gives the same values at the
// same instants however often they are asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/serial_peer.h"
#include "sim/status_page.h"

namespace quastro::sim {

enum class SyncState { kPowerUp, kLocked, kHoldover, kRecovery };

// "power-up", "locked", "holdover", "recovery".
const char* SyncStateName(SyncState state);
std::optional<SyncState> ParseSyncState(std::string_view name);
// The step of SIGUSR1: locked -> holdover -> recovery -> locked (power-up
// goes to locked).
SyncState NextSyncState(SyncState state);

// How long recovery lasts before the receiver counts as locked again.
inline constexpr MonoTime kRecoveryLength = std::chrono::minutes(5);
// The seed a receiver starts with unless told another.
inline constexpr std::uint32_t kDefaultStateSeed = 1;

class ReceiverState {
 public:
  explicit ReceiverState(SyncState initial = SyncState::kLocked,
                         std::uint32_t seed = kDefaultStateSeed);

  // The initial state counts from `at` (only the first call does anything).
  void begin(MonoTime at);
  // The receiver is in `state` from `at` on (`at` never earlier than before).
  void set(SyncState state, MonoTime at);
  SyncState state(MonoTime t) const;

  // ---- figures of merit ----------------------------------------------------
  int tfom(MonoTime t) const;    // 0 to 9
  int ffom(MonoTime t) const;    // 0 stabilized .. 3 unlocked
  bool valid(MonoTime t) const;  // the outputs may be used (the flag v is 0)

  // ---- measurements (seconds; none where the receiver has no value) ----------
  // Filtered GPS 1PPS minus the internal 1PPS; none without GPS 1PPS.
  std::optional<double> timeInterval(MonoTime t, long long utcSecond) const;
  // The predicted time error after a day of holdover; none before the first lock.
  std::optional<double> predictedUncertainty(MonoTime t) const;
  // The present holdover time error; only in holdover.
  std::optional<double> presentUncertainty(MonoTime t) const;
  // The current holdover's length, or the last one's (0 when none yet).
  double holdoverSeconds(MonoTime t) const;
  bool inHoldover(MonoTime t) const { return state(t) == SyncState::kHoldover; }
  // EFC as a percentage of its range (-100 to +100) and in DAC counts.
  double efcPercent(long long utcSecond) const;
  long efcCounts(long long utcSecond) const;
  int satellitesTracked(MonoTime t) const;
  // Position survey progress in percent; none when not surveying.
  std::optional<double> surveyProgress(MonoTime t) const;
  // GPS - UTC is known only once the receiver has locked.
  bool knowsLeapSeconds(MonoTime t) const;
  // :STAT:OPER:COND?'s bit sum.
  int operationCondition(MonoTime t) const;

  // The status page's live fields.
  PageState page(MonoTime t, long long utcSecond) const;

 private:
  double since(MonoTime t) const;  // seconds in the current state
  // A number in [-1, 1) for `key`, the same for the same seed and key.
  double draw(long long key) const;

  std::uint32_t seed_;
  SyncState state_;
  MonoTime enteredAt_{0};
  bool begun_ = false;
  bool everLocked_;
  MonoTime holdoverFrom_{0};
  double lastHoldover_ = 0;  // seconds
};

}  // namespace quastro::sim
