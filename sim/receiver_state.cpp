// SPDX-License-Identifier: BSD-2-Clause
#include "sim/receiver_state.h"

#include <algorithm>
#include <cmath>

#include "sim/seeded_random.h"

namespace quastro::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDay = 86400;

// The figures of merit move one step in this time: TFOM rises in holdover,
// falls in recovery.
constexpr double kHoldoverTfomStep = 300;  // seconds
constexpr double kRecoveryTfomStep = 60;   // seconds
// Power-up finds one more satellite in this time, up to six.
constexpr double kAcquisitionStep = 20;  // seconds
constexpr int kSatellitesLocked = 6;
// A survey of the position takes about this long.
constexpr double kSurveyLength = 2 * 3600;
// Half the EFC's range in DAC counts: 0 % is its middle.
constexpr double kEfcHalfRange = 524288;

// :STAT:OPER:COND? bits.
constexpr int kPowerUpBit = 1, kLockedBit = 2, kHoldoverBit = 4, kPositionHoldBit = 8,
              kPpsValidBit = 16;

}  // namespace

const char* SyncStateName(SyncState state) {
  switch (state) {
    case SyncState::kPowerUp: return "power-up";
    case SyncState::kLocked: return "locked";
    case SyncState::kHoldover: return "holdover";
    case SyncState::kRecovery: return "recovery";
  }
  return "locked";
}

std::optional<SyncState> ParseSyncState(std::string_view name) {
  for (SyncState s :
       {SyncState::kPowerUp, SyncState::kLocked, SyncState::kHoldover, SyncState::kRecovery})
    if (name == SyncStateName(s)) return s;
  return std::nullopt;
}

SyncState NextSyncState(SyncState state) {
  switch (state) {
    case SyncState::kLocked: return SyncState::kHoldover;
    case SyncState::kHoldover: return SyncState::kRecovery;
    default: return SyncState::kLocked;
  }
}

ReceiverState::ReceiverState(SyncState initial, std::uint32_t seed)
    : seed_(seed), state_(initial), everLocked_(initial != SyncState::kPowerUp) {}

void ReceiverState::begin(MonoTime at) {
  if (begun_) return;
  begun_ = true;
  enteredAt_ = at;
  holdoverFrom_ = at;
}

void ReceiverState::set(SyncState state, MonoTime at) {
  begin(at);
  const SyncState was = this->state(at);
  if (was == SyncState::kHoldover && state != SyncState::kHoldover)
    lastHoldover_ = holdoverSeconds(at);
  if (state == SyncState::kHoldover && was != SyncState::kHoldover) holdoverFrom_ = at;
  if (state == SyncState::kPowerUp) {  // switched on again: nothing known yet
    everLocked_ = false;
    lastHoldover_ = 0;
  } else {
    everLocked_ = true;
  }
  if (state != was || state != state_) {
    state_ = state;
    enteredAt_ = at;
  }
}

SyncState ReceiverState::state(MonoTime t) const {
  if (state_ == SyncState::kRecovery && begun_ && t - enteredAt_ >= kRecoveryLength)
    return SyncState::kLocked;
  return state_;
}

double ReceiverState::since(MonoTime t) const {
  if (!begun_ || t <= enteredAt_) return 0;
  return std::chrono::duration<double>(t - enteredAt_).count();
}

double ReceiverState::draw(long long key) const {
  SeededRandom r(seed_ ^ static_cast<std::uint32_t>(static_cast<unsigned long long>(key) *
                                                    2654435761ull));
  for (int i = 0; i < 3; ++i) r.next();
  return static_cast<double>(r.next()) / 2147483648.0 - 1.0;
}

// ---- figures of merit ------------------------------------------------------

int ReceiverState::tfom(MonoTime t) const {
  switch (state(t)) {
    case SyncState::kPowerUp: return 9;
    case SyncState::kHoldover:
      return std::min(9, 4 + static_cast<int>(since(t) / kHoldoverTfomStep));
    case SyncState::kRecovery:
      return std::max(3, 8 - static_cast<int>(since(t) / kRecoveryTfomStep));
    case SyncState::kLocked: break;
  }
  return 3;
}

int ReceiverState::ffom(MonoTime t) const {
  switch (state(t)) {
    case SyncState::kPowerUp: return 3;
    case SyncState::kHoldover: return 2;
    case SyncState::kRecovery: return 1;
    case SyncState::kLocked: break;
  }
  return 0;
}

bool ReceiverState::valid(MonoTime t) const { return state(t) != SyncState::kPowerUp; }

// ---- measurements ----------------------------------------------------------

std::optional<double> ReceiverState::timeInterval(MonoTime t, long long utcSecond) const {
  const SyncState s = state(t);
  if (s == SyncState::kPowerUp || s == SyncState::kHoldover) return std::nullopt;
  // A slow swing of a few nanoseconds with a period set by the seed, and a
  // nanosecond or so of noise on each second.
  const double period = 400 + 400 * (draw(-1) + 1) / 2;
  const double phase = kPi * draw(-2);
  double ns = 3.0 * std::sin(2 * kPi * static_cast<double>(utcSecond) / period + phase) +
              1.5 * draw(utcSecond);
  // Recovering, the offset that built up in holdover is steered out.
  if (state_ == SyncState::kRecovery && s == SyncState::kRecovery)
    ns += 40.0 * std::exp(-since(t) / kRecoveryTfomStep);
  return ns * 1e-9;
}

std::optional<double> ReceiverState::predictedUncertainty(MonoTime t) const {
  if (!knowsLeapSeconds(t)) return std::nullopt;
  // 1.5 to 5 microseconds, by the seed.
  return (1.5 + 3.5 * (draw(-3) + 1) / 2) * 1e-6;
}

std::optional<double> ReceiverState::presentUncertainty(MonoTime t) const {
  if (!inHoldover(t)) return std::nullopt;
  // About a microsecond after the first seconds, then growing with the
  // square root of the time, to the predicted error after a day.
  const double d = holdoverSeconds(t);
  return std::min(1.0, d / 14) * 1e-6 +
         predictedUncertainty(t).value_or(0) * std::sqrt(d / kDay);
}

double ReceiverState::holdoverSeconds(MonoTime t) const {
  if (!inHoldover(t)) return lastHoldover_;
  return begun_ && t > holdoverFrom_ ? std::chrono::duration<double>(t - holdoverFrom_).count()
                                     : 0;
}

double ReceiverState::efcPercent(long long utcSecond) const {
  // Near +26 %, drifting slowly as the oscillator ages (up to 0.02 % a day
  // either way, by the seed), with a little wobble.
  const double days = static_cast<double>(utcSecond) / kDay;
  const double drift = 0.02 * draw(-4);
  const double wobble = 0.0005 * std::sin(2 * kPi * static_cast<double>(utcSecond) / 3600);
  const double base = 26.0128 + 0.5 * draw(-5);
  return std::clamp(base + drift * std::fmod(days, 365.0) + wobble, -100.0, 100.0);
}

long ReceiverState::efcCounts(long long utcSecond) const {
  return std::lround(kEfcHalfRange + efcPercent(utcSecond) / 100 * kEfcHalfRange);
}

int ReceiverState::satellitesTracked(MonoTime t) const {
  switch (state(t)) {
    case SyncState::kPowerUp:
      return std::min(kSatellitesLocked, static_cast<int>(since(t) / kAcquisitionStep));
    case SyncState::kHoldover: return 0;
    default: return kSatellitesLocked;
  }
}

std::optional<double> ReceiverState::surveyProgress(MonoTime t) const {
  if (state(t) != SyncState::kPowerUp) return std::nullopt;
  return std::min(99.9, std::floor(since(t) / kSurveyLength * 1000) / 10);
}

bool ReceiverState::knowsLeapSeconds(MonoTime t) const {
  return everLocked_ || state(t) != SyncState::kPowerUp;
}

int ReceiverState::operationCondition(MonoTime t) const {
  switch (state(t)) {
    case SyncState::kPowerUp: return kPowerUpBit;
    case SyncState::kHoldover: return kHoldoverBit | kPositionHoldBit;
    case SyncState::kRecovery: return kPositionHoldBit | kPpsValidBit;
    case SyncState::kLocked: break;
  }
  return kLockedBit | kPositionHoldBit | kPpsValidBit;
}

PageState ReceiverState::page(MonoTime t, long long utcSecond) const {
  PageState p;
  const SyncState s = state(t);
  switch (s) {
    case SyncState::kPowerUp:
      p.synchronization = "Outputs Invalid";
      p.modeRow = 3;
      p.mode = "Power-up: GPS acquisition";
      break;
    case SyncState::kHoldover:
      p.modeRow = 2;
      p.mode = "Holdover: GPS 1PPS invalid";
      break;
    case SyncState::kRecovery:
      p.modeRow = 1;
      p.mode = "Recovery";
      break;
    case SyncState::kLocked: break;
  }
  p.tfom = tfom(t);
  p.ffom = ffom(t);
  if (auto ti = timeInterval(t, utcSecond)) p.tiNanoseconds = *ti * 1e9;
  if (auto predict = predictedUncertainty(t)) p.predictMicroseconds = *predict * 1e6;
  if (auto present = presentUncertainty(t)) p.presentMicroseconds = *present * 1e6;
  p.tracked = satellitesTracked(t);
  p.ppsValid = s != SyncState::kPowerUp && s != SyncState::kHoldover;
  return p;
}

}  // namespace quastro::sim
