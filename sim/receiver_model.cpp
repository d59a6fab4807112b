// SPDX-License-Identifier: BSD-2-Clause
#include "sim/receiver_model.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "sim/receiver_time.h"
#include "sim/scpi_parser.h"
#include "sim/status_page.h"
#include "sim/text.h"

namespace quastro::sim {

namespace {

using namespace std::chrono_literals;

// SCPI error numbers the receiver queues.
constexpr int kParameterNotAllowed = -108;
constexpr int kMissingParameter = -109;
constexpr int kUndefinedHeader = -113;
constexpr int kDataOutOfRange = -222;
constexpr int kIllegalParameterValue = -224;
constexpr int kFramingError = -362;

// The error queue holds at most this many errors; later ones are lost.
constexpr std::size_t kErrorQueueDepth = 30;
// The computer's receive buffer (the kernel's tty buffer): bytes that arrive
// while it is full are lost, as in an overrun.
constexpr std::size_t kComputerBufferBytes = 4096;
// The receiver's command line buffer; characters past it are dropped.
constexpr std::size_t kMaxCommandLength = 256;
// Bytes of garbage queued at a time by the garbage spew.
constexpr int kGarbageChunk = 64;
// The line the short-line flood repeats, and how many of it are queued at a
// time.
constexpr std::string_view kFloodLine = "a\r";
constexpr int kFloodChunk = 32;
// The NMEA spew paces its bytes as a GPS talking at 4800 baud, 8N1.
constexpr MonoTime kNmeaByteTime = 1'000'000'000ns * 10 / 4800;

MonoTime CharacterTime(const LineSettings& line) {
  long long nanos = line.characterNanos();
  return MonoTime(nanos > 0 ? nanos : 1);
}

long long FloorSeconds(RealTime t) {
  long long s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  if (RealTime(std::chrono::seconds(s)) > t) --s;
  return s;
}

long long NearestSecond(RealTime t) { return FloorSeconds(t + 500ms); }

const char* ErrorText(int code) {
  static constexpr std::pair<int, const char*> kTexts[] = {
      {kParameterNotAllowed, "Parameter not allowed"},
      {kMissingParameter, "Missing parameter"},
      {kUndefinedHeader, "Undefined header"},
      {kDataOutOfRange, "Data out of range"},
      {kIllegalParameterValue, "Illegal parameter value"},
      {kFramingError, "Framing error"}};
  for (const auto& [number, text] : kTexts)
    if (number == code) return text;
  return "Illegal parameter value";
}

std::string NmeaSentence(const std::string& body) {
  unsigned char sum = 0;
  for (char c : body) sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(c));
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

}  // namespace

ReceiverModel::ReceiverModel(ReceiverConfig config, std::function<RealTime(MonoTime)> utcAt)
    : config_(std::move(config)), utcAt_(std::move(utcAt)) {
  if (config_.line.baud <= 0) config_.line.baud = 9600;
  line_ = config_.line;
  computer_ = line_;
  zoneHours_ = config_.zoneHours;
  zoneMinutes_ = config_.zoneMinutes;
  random_ = config_.noiseSeed != 0 ? config_.noiseSeed : 1;
  applyFault(config_.fault);
  // The receiver has been on for a while: the prompt it is waiting at went
  // out long before anyone opened the port, so nothing is queued.
}

// ---- the computer's side ---------------------------------------------------

void ReceiverModel::opened(const LineSettings& line, MonoTime t) {
  advance(t);
  open_ = true;
  computer_ = line;
  toComputer_.clear();
  garbageCredit_ = 0;
}

void ReceiverModel::closed(MonoTime t) {
  advance(t);
  open_ = false;
  toComputer_.clear();
  stopFlood();  // the next opening finds the receiver at its prompt
}

void ReceiverModel::computerLineChanged(const LineSettings& line, MonoTime t) {
  advance(t);
  computer_ = line;
}

void ReceiverModel::fromComputer(std::string_view bytes, MonoTime t) {
  advance(t);
  if (!open_) return;
  const MonoTime character = CharacterTime(computer_);
  MonoTime at = std::max(now_, computerFreeAt_);
  for (char c : bytes) {
    at += character;
    in_.push_back({at, static_cast<unsigned char>(c), computer_});
  }
  computerFreeAt_ = at;
}

std::string ReceiverModel::toComputer(MonoTime t, std::size_t max) {
  advance(t);
  if (!presentAt(t)) return "";
  std::size_t n = std::min(max, toComputer_.size());
  std::string out = toComputer_.substr(0, n);
  toComputer_.erase(0, n);
  return out;
}

std::size_t ReceiverModel::waiting(MonoTime t) {
  advance(t);
  return presentAt(t) ? toComputer_.size() : 0;
}

MonoTime ReceiverModel::nextArrival(MonoTime t) {
  advance(t);
  // Each candidate is an instant at which something may reach the computer;
  // an early one only costs the caller a look that finds nothing.
  MonoTime next = kNever;
  if (!flight_.empty()) next = flight_.front().arrival;
  if (!out_.empty())
    next = std::min(next, startOf(out_.front()) + CharacterTime(out_.front().line));
  if (!in_.empty()) next = std::min(next, in_.front().at + CharacterTime(line_));
  if (timeCode_) next = std::min(next, nextBoundary_ + CharacterTime(line_));
  if (!deferredTimeCode_.empty()) next = std::min(next, deferredUntil_ + CharacterTime(line_));
  if (next != kNever && next <= t) next = t + 1ns;
  return next;
}

bool ReceiverModel::present(MonoTime t) { return presentAt(t); }

// ---- the time line ---------------------------------------------------------

void ReceiverModel::advance(MonoTime t) {
  if (t < now_) t = now_;
  for (const auto& [at, present] : presence_)
    if (!present && at > now_ && at <= t) toComputer_.clear();  // what the adapter held is gone
  for (;;) {
    MonoTime event = in_.empty() ? kNever : in_.front().at;
    if (timeCode_) event = std::min(event, nextBoundary_);
    if (!deferredTimeCode_.empty()) event = std::min(event, deferredUntil_);
    if (event > t) break;
    transmitUntil(event, false);
    now_ = event;
    if (!in_.empty() && in_.front().at == event) {
      Incoming in = in_.front();
      in_.pop_front();
      takeIn(in);
    } else if (timeCode_ && nextBoundary_ == event) {
      secondBoundary(event);
    } else {
      releaseTimeCode(event);
    }
  }
  transmitUntil(t, true);
  now_ = t;
  deliverUntil(t);
}

MonoTime ReceiverModel::startOf(const Outgoing& byte) const {
  return afterPauses(std::max(byte.ready, lineFreeAt_));
}

void ReceiverModel::transmitUntil(MonoTime limit, bool inclusive) {
  for (;;) {
    if (out_.empty() && spewing()) refillSpew();
    if (out_.empty()) return;
    const MonoTime start = startOf(out_.front());
    if (inclusive ? start > limit : start >= limit) return;
    Outgoing byte = out_.front();
    out_.pop_front();
    if (fault_ == Fault::kSilent) continue;
    const MonoTime arrival = start + CharacterTime(byte.line);
    lineFreeAt_ = arrival;
    if (fault_ == Fault::kLineNoise && !byte.clear) {
      // A draw below the rate spoils the byte: half of those are lost, the
      // others arrive as another value.
      const double draw = nextRandom() / 4294967296.0;
      if (draw < config_.noiseRate) {
        if (nextRandom() & 1u) continue;
        byte.value = static_cast<unsigned char>(byte.value ^ (1u + nextRandom() % 255u));
      }
    }
    flight_.push_back({arrival, byte.value, byte.line, byte.clear});
  }
}

void ReceiverModel::deliverUntil(MonoTime t) {
  while (!flight_.empty() && flight_.front().arrival <= t) {
    InFlight byte = flight_.front();
    flight_.pop_front();
    if (beforeFlood_ > 0)
      --beforeFlood_;
    else if (flood_)
      floodOnWire_ = true;
    if (!open_ || !presentAt(byte.arrival)) continue;
    if (byte.clear || byte.line == computer_) {
      pushToComputer(byte.value);
      continue;
    }
    // At another rate or frame the computer's UART sees frames of its own
    // length while the line moves: about one per its character time.
    garbageCredit_ += static_cast<double>(CharacterTime(byte.line).count()) /
                      static_cast<double>(CharacterTime(computer_).count());
    while (garbageCredit_ >= 1.0) {
      garbageCredit_ -= 1.0;
      ++garbageCount_;
      pushToComputer(
          static_cast<unsigned char>(0x80u | ((byte.value * 37u + garbageCount_ * 11u) & 0x7Fu)));
    }
  }
}

void ReceiverModel::pushToComputer(unsigned char value) {
  if (toComputer_.size() < kComputerBufferBytes) toComputer_ += static_cast<char>(value);
}

MonoTime ReceiverModel::boundaryAfter(MonoTime t) const {
  const RealTime utc = utcAt_(t);
  const RealTime next = std::chrono::seconds(FloorSeconds(utc) + 1);
  return std::max(t + (next - utc), t + 1ns);
}

bool ReceiverModel::paused(MonoTime t) const {
  for (const auto& [from, until] : pauses_)
    if (t >= from && t < until) return true;
  return false;
}

MonoTime ReceiverModel::afterPauses(MonoTime t) const {
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [from, until] : pauses_)
      if (t >= from && t < until) {
        t = until;
        moved = true;
      }
  }
  return t;
}

bool ReceiverModel::presentAt(MonoTime t) const {
  bool present = true;
  for (const auto& [at, p] : presence_)
    if (at <= t) present = p;
  return present;
}

std::uint32_t ReceiverModel::nextRandom() {
  // xorshift32: the same bytes for the same seed on every platform.
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return random_;
}

// ---- the command line ------------------------------------------------------

void ReceiverModel::takeIn(const Incoming& in) {
  if (!presentAt(in.at) || paused(in.at)) return;
  const unsigned char c = in.value;
  // The computer's own line ends mark where its lines end, even when the
  // model cannot read them.
  if (c == '\n' && lastWasCr_) {
    lastWasCr_ = false;
    return;
  }
  lastWasCr_ = c == '\r';
  const bool readable = in.sentWith == line_;
  if (c == '\r' || c == '\n') {
    endLine(in.at, readable);
    return;
  }
  if (!readable) {
    lineGarbled_ = true;  // a framing error: the character is dropped, not echoed
    return;
  }
  if (echo_ && !spewing()) {
    send(std::string_view(reinterpret_cast<const char*>(&c), 1), in.at);
    if (!IsControl(c)) ++echoedInLine_;
  }
  if (!IsControl(c) && lineBuffer_.size() < kMaxCommandLength) lineBuffer_ += static_cast<char>(c);
}

void ReceiverModel::logLine(MonoTime at, std::string line) {
  received_.push_back(line);
  receivedAt_.emplace_back(at, std::move(line));
}

void ReceiverModel::endLine(MonoTime at, bool readable) {
  std::string line = std::move(lineBuffer_);
  lineBuffer_.clear();
  const bool garbled = lineGarbled_ || !readable;
  lineGarbled_ = false;
  echoedInLine_ = 0;
  if (spewing()) {  // not a command line now: taken in, not answered
    logLine(at, garbled ? kGarbledLine : line);
    return;
  }
  if (readable && echo_) send("\r\n", at);
  releaseTimeCode(at);
  if (garbled) {
    logLine(at, kGarbledLine);
    pushError(kFramingError);
  } else {
    logLine(at, line);
    execute(line, at);
  }
  if (pendingLine_) {
    line_ = *pendingLine_;
    pendingLine_.reset();
  }
  if (!flood_) send(prompt(), at);  // a receiver that began to flood prompts no more
}

void ReceiverModel::send(std::string_view bytes, MonoTime at) {
  for (char c : bytes) out_.push_back({at, static_cast<unsigned char>(c), line_, false});
}

void ReceiverModel::sendLine(std::string_view text, MonoTime at) {
  send(text, at);
  send("\r\n", at);
}

void ReceiverModel::pushError(int code) {
  if (errors_.size() < kErrorQueueDepth) errors_.push_back(code);
}

std::string ReceiverModel::prompt() const {
  if (errors_.empty()) return kReceiverPrompt;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "E-%03d> ", -errors_.front());
  return buffer;
}

std::string ReceiverModel::zoneText() const {
  return Signed(zoneHours_) + "," + Signed(zoneMinutes_);
}

// ---- the command set -------------------------------------------------------

// One command: its header, and what its query form (with '?', which takes no
// parameters) and its setting form do. A form without a handler is an
// undefined header, as is a header that no row matches.
struct ReceiverModel::Command {
  const char* header;  // mnemonics in their long form, the short form in capitals
  Query query;
  Setting set;
  // The setting form takes none, or from one (which must not be empty) up to
  // this many.
  std::size_t parameters;
};

const ReceiverModel::Command* ReceiverModel::findCommand(std::string_view header) {
  using M = ReceiverModel;
  static constexpr Command kCommands[] = {
      {"*IDN", &M::queryIdentity, nullptr, 0},
      {"*CLS", nullptr, &M::clearErrors, 0},
      {":PTIMe:TCODe:CONTinuous", &M::queryTimeCode, &M::setTimeCode, 1},
      {":PTIMe:TZONe", &M::queryZone, &M::setZone, 2},
      {":DIAGnostic:LIFetime:COUNt", &M::queryLifetimeCount, nullptr, 0},
      {":SYSTem:STATus", &M::queryStatusPage, nullptr, 0},
      {":SYSTem:ERRor", &M::queryError, nullptr, 0},
      {":SYSTem:COMMunicate:SERial:PRESet", nullptr, &M::presetSerial, 0},
      {":SYSTem:COMMunicate:SERial:BAUD", &M::queryBaud, &M::setBaud, 1},
      {":SYSTem:COMMunicate:SERial:BITS", &M::queryDataBits, &M::setDataBits, 1},
      {":SYSTem:COMMunicate:SERial:PARity", &M::queryParity, &M::setParity, 1},
      {":SYSTem:COMMunicate:SERial:SBITs", &M::queryStopBits, &M::setStopBits, 1},
      {":SYSTem:COMMunicate:SERial:PACE", &M::queryPacing, &M::setPacing, 1},
      {":SYSTem:COMMunicate:SERial:FDUPlex", &M::queryEcho, &M::setEcho, 1},
  };
  for (const Command& command : kCommands)
    if (HeaderMatches(header, command.header)) return &command;
  return nullptr;
}

void ReceiverModel::execute(const std::string& text, MonoTime at) {
  ScpiLine cmd;
  if (!ParseScpiLine(text, cmd)) return;  // blanks only: like an empty line
  const Command* command = findCommand(cmd.header);
  if (!command || (cmd.query ? !command->query : !command->set)) {
    pushError(kUndefinedHeader);
    return;
  }
  const Parameters& params = cmd.parameters;
  const std::size_t most = cmd.query ? 0 : command->parameters;
  if (most > 0 && (params.empty() || params[0].empty())) {
    pushError(kMissingParameter);
    return;
  }
  if (params.size() > most) {
    pushError(kParameterNotAllowed);
    return;
  }
  if (cmd.query)
    (this->*command->query)(at);
  else
    (this->*command->set)(params, at);
}

void ReceiverModel::queryIdentity(MonoTime at) { sendLine(config_.identification, at); }

void ReceiverModel::clearErrors(const Parameters&, MonoTime) { errors_.clear(); }

void ReceiverModel::queryTimeCode(MonoTime at) { sendLine(timeCode_ ? "1" : "0", at); }

void ReceiverModel::setTimeCode(const Parameters& params, MonoTime at) {
  bool on = false;
  if (!ParseBoolean(params[0], on)) {
    pushError(kIllegalParameterValue);
    return;
  }
  if (on && !timeCode_) nextBoundary_ = boundaryAfter(at);  // the first line at the next second
  if (!on) {
    nextBoundary_ = kNever;
    deferredTimeCode_.clear();
    deferredUntil_ = kNever;
  }
  timeCode_ = on;
}

void ReceiverModel::queryZone(MonoTime at) { sendLine(zoneText(), at); }

void ReceiverModel::setZone(const Parameters& params, MonoTime) {
  long hours = 0, minutes = 0;
  if (!ParseInteger(params[0], hours) ||
      (params.size() == 2 && !ParseInteger(params[1], minutes))) {
    pushError(kIllegalParameterValue);
    return;
  }
  if (hours < -12 || hours > 14 || minutes < -59 || minutes > 59) {
    pushError(kDataOutOfRange);
    return;
  }
  if (config_.keepsZone) return;
  zoneHours_ = static_cast<int>(hours);
  zoneMinutes_ = static_cast<int>(minutes);
}

void ReceiverModel::queryLifetimeCount(MonoTime at) { sendLine(Signed(config_.lifetimeCount), at); }

void ReceiverModel::queryStatusPage(MonoTime at) {
  if (fault_ == Fault::kShortLines) {
    startFlood(at);
    return;
  }
  const long long utc = FloorSeconds(utcAt_(at));
  for (const std::string& line : ReceiverStatusPage(utc, zoneHours_ * 60 + zoneMinutes_, synchronization_))
    sendLine(line, at);
}

void ReceiverModel::queryError(MonoTime at) {
  if (errors_.empty()) {
    sendLine("+0,\"No error\"", at);
    return;
  }
  const int code = errors_.front();
  errors_.pop_front();
  sendLine(Signed(code) + ",\"" + ErrorText(code) + "\"", at);
}

void ReceiverModel::presetSerial(const Parameters&, MonoTime) {
  pendingLine_ = LineSettings{};  // 9600 baud, 8N1
  xonPacing_ = false;
  echo_ = true;
}

// The serial settings: a query answers the setting in force; a new line
// setting takes effect once the line that set it is done, pacing and echo at
// once.

LineSettings& ReceiverModel::nextLine() {
  if (!pendingLine_) pendingLine_ = line_;
  return *pendingLine_;
}

template <typename Number>
void ReceiverModel::setLineNumber(std::string_view text, std::initializer_list<long> allowed,
                                  Number LineSettings::*field) {
  long value = 0;
  if (ParseInteger(text, value) &&
      std::find(allowed.begin(), allowed.end(), value) != allowed.end())
    nextLine().*field = static_cast<Number>(value);
  else
    pushError(kIllegalParameterValue);
}

void ReceiverModel::queryBaud(MonoTime at) { sendLine(Signed(line_.baud), at); }

void ReceiverModel::setBaud(const Parameters& params, MonoTime) {
  setLineNumber(params[0], {1200, 2400, 9600, 19200}, &LineSettings::baud);
}

void ReceiverModel::queryDataBits(MonoTime at) { sendLine(Signed(line_.dataBits), at); }

void ReceiverModel::setDataBits(const Parameters& params, MonoTime) {
  setLineNumber(params[0], {7, 8}, &LineSettings::dataBits);
}

void ReceiverModel::queryParity(MonoTime at) {
  sendLine(line_.parity == 'O' ? "ODD" : line_.parity == 'E' ? "EVEN" : "NONE", at);
}

void ReceiverModel::setParity(const Parameters& params, MonoTime) {
  const std::string value = ToUpper(params[0]);
  if (value == "NONE" || value == "ODD" || value == "EVEN")
    nextLine().parity = value[0];
  else
    pushError(kIllegalParameterValue);
}

void ReceiverModel::queryStopBits(MonoTime at) { sendLine(Signed(line_.stopBits), at); }

void ReceiverModel::setStopBits(const Parameters& params, MonoTime) {
  setLineNumber(params[0], {1, 2}, &LineSettings::stopBits);
}

void ReceiverModel::queryPacing(MonoTime at) { sendLine(xonPacing_ ? "XON" : "NONE", at); }

void ReceiverModel::setPacing(const Parameters& params, MonoTime) {
  const std::string value = ToUpper(params[0]);
  if (value == "NONE" || value == "XON")
    xonPacing_ = value == "XON";
  else
    pushError(kIllegalParameterValue);
}

void ReceiverModel::queryEcho(MonoTime at) { sendLine(echo_ ? "1" : "0", at); }

void ReceiverModel::setEcho(const Parameters& params, MonoTime) {
  if (!ParseBoolean(params[0], echo_)) pushError(kIllegalParameterValue);
}

// ---- the time code ---------------------------------------------------------

void ReceiverModel::secondBoundary(MonoTime at) {
  // The clock behind utcAt may be read afresh each time (quastro-sim): the
  // next boundary is counted from the second this one names, not found anew.
  const RealTime utcNow = utcAt_(at);
  const long long utc = NearestSecond(utcNow);
  nextBoundary_ = at + std::max<MonoTime>(std::chrono::seconds(utc + 1) - utcNow, 500ms);
  if (spewing() || fault_ == Fault::kSilent || paused(at)) return;
  const long long receiverTime =
      utc + config_.leapSeconds + 3600LL * zoneHours_ + 60LL * zoneMinutes_;
  queueTimeCode(EncodeTimeCode(receiverTime, config_.leapSeconds) + "\r\n", at);
}

void ReceiverModel::queueTimeCode(const std::string& code, MonoTime at) {
  // Between two output lines, as early as that can be: after the line being
  // sent now, or at once when the line is quiet.
  auto lineEnd =
      std::find_if(out_.begin(), out_.end(), [](const Outgoing& b) { return b.value == '\n'; });
  if (lineEnd != out_.end()) {
    std::vector<Outgoing> bytes;
    for (char c : code) bytes.push_back({at, static_cast<unsigned char>(c), line_, false});
    out_.insert(lineEnd + 1, bytes.begin(), bytes.end());
  } else if (echoedInLine_ == 0) {
    send(code, at);
  } else {
    deferredTimeCode_ = code;  // a command is being echoed: after its line end
    deferredUntil_ = at + kTimeCodeHoldLimit;
  }
}

void ReceiverModel::releaseTimeCode(MonoTime at) {
  if (deferredTimeCode_.empty()) return;
  send(deferredTimeCode_, at);
  deferredTimeCode_.clear();
  deferredUntil_ = kNever;
}

// ---- faults ----------------------------------------------------------------

void ReceiverModel::setFault(Fault fault) { applyFault(fault); }

void ReceiverModel::setFault(Fault fault, MonoTime at) {
  advance(at);
  applyFault(fault);
}

void ReceiverModel::applyFault(Fault fault) {
  if (fault == Fault::kUnplugged) {
    unplug(now_);  // the device's presence, not a way of sending
    return;
  }
  const bool wasSpewing = spewing();
  stopFlood();
  fault_ = fault;
  if (spewing() || wasSpewing || fault == Fault::kSilent) {
    out_.clear();  // what was queued is never sent
    deferredTimeCode_.clear();
    deferredUntil_ = kNever;
  }
  spewReady_ = now_;
  random_ = config_.noiseSeed != 0 ? config_.noiseSeed : 1;
}

void ReceiverModel::startFlood(MonoTime at) {
  // What is on its way (the query's echo) arrives first.
  flood_ = true;
  beforeFlood_ = out_.size() + flight_.size();
  floodOnWire_ = false;
  spewReady_ = at;
  deferredTimeCode_.clear();
  deferredUntil_ = kNever;
}

void ReceiverModel::stopFlood() {
  if (!flood_) return;
  // Only flood lines are queued; on the wire too once it has reached the
  // computer.
  out_.clear();
  if (floodOnWire_) flight_.clear();
  flood_ = floodOnWire_ = false;
  beforeFlood_ = 0;
}

void ReceiverModel::refillSpew() {
  if (flood_) {
    for (int i = 0; i < kFloodChunk; ++i)
      for (char c : kFloodLine)
        out_.push_back({spewReady_, static_cast<unsigned char>(c), line_, false});
    return;
  }
  if (fault_ == Fault::kGarbageSpew) {
    for (int i = 0; i < kGarbageChunk; ++i) {
      unsigned char v = static_cast<unsigned char>(nextRandom() >> 24);
      if (v == '\r' || v == '\n') v = static_cast<unsigned char>(v | 0x80u);
      out_.push_back({spewReady_, v, line_, false});
    }
    return;
  }
  // NMEA: a position fix and a recommended minimum sentence per second of
  // the receiver's clock, paced as at 4800 baud; complete lines that reach
  // the computer whatever its rate.
  const CivilTime t = CivilFromSeconds(FloorSeconds(utcAt_(spewReady_)));
  char clock[16], date[16];
  std::snprintf(clock, sizeof clock, "%02d%02d%02d.00", t.hour, t.minute, t.second);
  std::snprintf(date, sizeof date, "%02d%02d%02d", t.day, t.month, t.year % 100);
  const std::string text = NmeaSentence(std::string("GPGGA,") + clock +
                                        ",3722.5046,N,12205.5803,W,1,06,1.0,43.5,M,-25.6,M,,") +
                           NmeaSentence(std::string("GPRMC,") + clock +
                                        ",A,3722.5046,N,12205.5803,W,0.0,0.0," + date + ",,,A");
  for (char c : text) {
    out_.push_back({spewReady_, static_cast<unsigned char>(c), line_, true});
    spewReady_ += kNmeaByteTime;
  }
}

void ReceiverModel::pause(MonoTime from, MonoTime length) {
  pauses_.emplace_back(from, from + length);
}

void ReceiverModel::unplug(MonoTime at) {
  presence_.emplace_back(at, false);
  std::stable_sort(presence_.begin(), presence_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void ReceiverModel::replug(MonoTime at) {
  presence_.emplace_back(at, true);
  std::stable_sort(presence_.begin(), presence_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace quastro::sim
