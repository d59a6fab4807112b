// SPDX-License-Identifier: BSD-2-Clause
#include "sim/scpi_instrument.h"

#include <algorithm>
#include <cstdio>

#include "sim/scpi_parser.h"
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
// The receiver's command line buffer; characters past it are dropped.
constexpr std::size_t kMaxCommandLength = 256;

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

}  // namespace

ScpiInstrument::ScpiInstrument(InstrumentSettings settings, InstrumentHost& host)
    : settings_(std::move(settings)),
      host_(host),
      commands_(StandardCommands()),
      line_(settings_.line),
      zoneHours_(settings_.zoneHours),
      zoneMinutes_(settings_.zoneMinutes) {}

// ---- the command line ------------------------------------------------------

void ScpiInstrument::take(unsigned char c, const LineSettings& sentWith, MonoTime at) {
  // The computer's own line ends mark where its lines end, even when the
  // instrument cannot read them.
  if (c == '\n' && lastWasCr_) {
    lastWasCr_ = false;
    return;
  }
  lastWasCr_ = c == '\r';
  const bool readable = sentWith == line_;
  if (c == '\r' || c == '\n') {
    endLine(at, readable);
    return;
  }
  if (!readable) {
    lineGarbled_ = true;  // a framing error: the character is dropped, not echoed
    return;
  }
  if (echo_ && !host_.takenOver()) {
    send(std::string_view(reinterpret_cast<const char*>(&c), 1), at);
    if (!IsControl(c)) ++echoedInLine_;
  }
  if (!IsControl(c) && lineBuffer_.size() < kMaxCommandLength) lineBuffer_ += static_cast<char>(c);
}

void ScpiInstrument::logLine(MonoTime at, std::string line) {
  received_.push_back(line);
  receivedAt_.emplace_back(at, std::move(line));
}

void ScpiInstrument::endLine(MonoTime at, bool readable) {
  std::string line = std::move(lineBuffer_);
  lineBuffer_.clear();
  const bool garbled = lineGarbled_ || !readable;
  lineGarbled_ = false;
  echoedInLine_ = 0;
  if (host_.takenOver()) {  // not a command line now: taken in, not answered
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
  // A fault that took over with this line (the flood) prompts no more.
  if (!host_.takenOver()) send(prompt(), at);
}

void ScpiInstrument::sendLine(std::string_view text, MonoTime at) {
  send(text, at);
  send("\r\n", at);
}

void ScpiInstrument::pushError(int code) {
  if (errors_.size() < kErrorQueueDepth) errors_.push_back(code);
}

std::string ScpiInstrument::prompt() const {
  if (errors_.empty()) return kReceiverPrompt;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "E-%03d> ", -errors_.front());
  return buffer;
}

std::string ScpiInstrument::zoneText() const {
  return Signed(zoneHours_) + "," + Signed(zoneMinutes_);
}

// ---- the command set -------------------------------------------------------

std::span<const ScpiInstrument::Command> ScpiInstrument::StandardCommands() {
  using I = ScpiInstrument;
  static constexpr Command kCommands[] = {
      {"*IDN", &I::queryIdentity, nullptr, 0},
      {"*CLS", nullptr, &I::clearErrors, 0},
      {":PTIMe:TCODe:CONTinuous", &I::queryTimeCode, &I::setTimeCode, 1},
      {":PTIMe:TZONe", &I::queryZone, &I::setZone, 2},
      {":DIAGnostic:LIFetime:COUNt", &I::queryLifetimeCount, nullptr, 0},
      {":SYSTem:STATus", &I::queryStatusPage, nullptr, 0},
      {":SYSTem:ERRor", &I::queryError, nullptr, 0},
      {":SYSTem:COMMunicate:SERial:PRESet", nullptr, &I::presetSerial, 0},
      {":SYSTem:COMMunicate:SERial:BAUD", &I::queryBaud, &I::setBaud, 1},
      {":SYSTem:COMMunicate:SERial:BITS", &I::queryDataBits, &I::setDataBits, 1},
      {":SYSTem:COMMunicate:SERial:PARity", &I::queryParity, &I::setParity, 1},
      {":SYSTem:COMMunicate:SERial:SBITs", &I::queryStopBits, &I::setStopBits, 1},
      {":SYSTem:COMMunicate:SERial:PACE", &I::queryPacing, &I::setPacing, 1},
      {":SYSTem:COMMunicate:SERial:FDUPlex", &I::queryEcho, &I::setEcho, 1},
  };
  return kCommands;
}

const ScpiInstrument::Command* ScpiInstrument::findCommand(std::string_view header) const {
  for (const Command& command : commands_)
    if (HeaderMatches(header, command.header)) return &command;
  return nullptr;
}

void ScpiInstrument::execute(const std::string& text, MonoTime at) {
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

void ScpiInstrument::queryIdentity(MonoTime at) { sendLine(settings_.identification, at); }

void ScpiInstrument::clearErrors(const Parameters&, MonoTime) { errors_.clear(); }

void ScpiInstrument::queryTimeCode(MonoTime at) { sendLine(timeCode_ ? "1" : "0", at); }

void ScpiInstrument::setTimeCode(const Parameters& params, MonoTime at) {
  bool on = false;
  if (!ParseBoolean(params[0], on)) {
    pushError(kIllegalParameterValue);
    return;
  }
  if (on && !timeCode_) nextBoundary_ = boundaryAfter(at);  // the first line at the next second
  if (!on) {
    nextBoundary_ = kNever;
    dropHeldTimeCode();
  }
  timeCode_ = on;
}

void ScpiInstrument::queryZone(MonoTime at) { sendLine(zoneText(), at); }

void ScpiInstrument::setZone(const Parameters& params, MonoTime) {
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
  if (settings_.keepsZone) return;
  zoneHours_ = static_cast<int>(hours);
  zoneMinutes_ = static_cast<int>(minutes);
}

void ScpiInstrument::queryLifetimeCount(MonoTime at) {
  sendLine(Signed(settings_.lifetimeCount), at);
}

void ScpiInstrument::queryStatusPage(MonoTime at) {
  if (host_.faultAnswersStatus(at)) return;
  const long long utc = FloorSeconds(host_.utcAt(at));
  for (const std::string& line :
       ReceiverStatusPage(utc, zoneHours_ * 60 + zoneMinutes_, synchronization_))
    sendLine(line, at);
}

void ScpiInstrument::queryError(MonoTime at) {
  if (errors_.empty()) {
    sendLine("+0,\"No error\"", at);
    return;
  }
  const int code = errors_.front();
  errors_.pop_front();
  sendLine(Signed(code) + ",\"" + ErrorText(code) + "\"", at);
}

void ScpiInstrument::presetSerial(const Parameters&, MonoTime) {
  pendingLine_ = LineSettings{};  // 9600 baud, 8N1
  xonPacing_ = false;
  echo_ = true;
}

// The serial settings: a query answers the setting in force; a new line
// setting takes effect once the line that set it is done, pacing and echo at
// once.

LineSettings& ScpiInstrument::nextLine() {
  if (!pendingLine_) pendingLine_ = line_;
  return *pendingLine_;
}

template <typename Number>
void ScpiInstrument::setLineNumber(std::string_view text, std::initializer_list<long> allowed,
                                   Number LineSettings::*field) {
  long value = 0;
  if (ParseInteger(text, value) &&
      std::find(allowed.begin(), allowed.end(), value) != allowed.end())
    nextLine().*field = static_cast<Number>(value);
  else
    pushError(kIllegalParameterValue);
}

void ScpiInstrument::queryBaud(MonoTime at) { sendLine(Signed(line_.baud), at); }

void ScpiInstrument::setBaud(const Parameters& params, MonoTime) {
  setLineNumber(params[0], {1200, 2400, 9600, 19200}, &LineSettings::baud);
}

void ScpiInstrument::queryDataBits(MonoTime at) { sendLine(Signed(line_.dataBits), at); }

void ScpiInstrument::setDataBits(const Parameters& params, MonoTime) {
  setLineNumber(params[0], {7, 8}, &LineSettings::dataBits);
}

void ScpiInstrument::queryParity(MonoTime at) {
  sendLine(line_.parity == 'O' ? "ODD" : line_.parity == 'E' ? "EVEN" : "NONE", at);
}

void ScpiInstrument::setParity(const Parameters& params, MonoTime) {
  const std::string value = ToUpper(params[0]);
  if (value == "NONE" || value == "ODD" || value == "EVEN")
    nextLine().parity = value[0];
  else
    pushError(kIllegalParameterValue);
}

void ScpiInstrument::queryStopBits(MonoTime at) { sendLine(Signed(line_.stopBits), at); }

void ScpiInstrument::setStopBits(const Parameters& params, MonoTime) {
  setLineNumber(params[0], {1, 2}, &LineSettings::stopBits);
}

void ScpiInstrument::queryPacing(MonoTime at) { sendLine(xonPacing_ ? "XON" : "NONE", at); }

void ScpiInstrument::setPacing(const Parameters& params, MonoTime) {
  const std::string value = ToUpper(params[0]);
  if (value == "NONE" || value == "XON")
    xonPacing_ = value == "XON";
  else
    pushError(kIllegalParameterValue);
}

void ScpiInstrument::queryEcho(MonoTime at) { sendLine(echo_ ? "1" : "0", at); }

void ScpiInstrument::setEcho(const Parameters& params, MonoTime) {
  if (!ParseBoolean(params[0], echo_)) pushError(kIllegalParameterValue);
}

// ---- the time code ---------------------------------------------------------

MonoTime ScpiInstrument::boundaryAfter(MonoTime t) const {
  const RealTime utc = host_.utcAt(t);
  const RealTime next = std::chrono::seconds(FloorSeconds(utc) + 1);
  return std::max(t + (next - utc), t + 1ns);
}

void ScpiInstrument::secondBoundary(MonoTime at, bool quiet) {
  // The clock behind utcAt may be read afresh each time (quastro-sim): the
  // next boundary is counted from the second this one names, not found anew.
  const RealTime utcNow = host_.utcAt(at);
  const long long utc = NearestSecond(utcNow);
  nextBoundary_ = at + std::max<MonoTime>(std::chrono::seconds(utc + 1) - utcNow, 500ms);
  if (quiet) return;
  const long long receiverTime =
      utc + settings_.leapSeconds + 3600LL * zoneHours_ + 60LL * zoneMinutes_;
  const std::string code = EncodeTimeCode(receiverTime, settings_.leapSeconds) + "\r\n";
  // Between two output lines, as early as that can be: after the line being
  // sent now, or at once when the line is quiet.
  if (host_.sendAfterLineEnd(code, line_, at)) return;
  if (echoedInLine_ == 0) {
    send(code, at);
  } else {
    heldTimeCode_ = code;  // a command is being echoed: after its line end
    heldUntil_ = at + kTimeCodeHoldLimit;
  }
}

void ScpiInstrument::releaseTimeCode(MonoTime at) {
  if (heldTimeCode_.empty()) return;
  send(heldTimeCode_, at);
  dropHeldTimeCode();
}

void ScpiInstrument::dropHeldTimeCode() {
  heldTimeCode_.clear();
  heldUntil_ = kNever;
}

}  // namespace quastro::sim
