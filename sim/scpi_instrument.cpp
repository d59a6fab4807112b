// SPDX-License-Identifier: BSD-2-Clause
#include "sim/scpi_instrument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/scpi_parser.h"
#include "sim/serial_wire.h"
#include "sim/text.h"

namespace quastro::sim {

namespace {

using namespace std::chrono_literals;

// SCPI error numbers the receiver queues.
constexpr int kParameterNotAllowed = -108;
constexpr int kMissingParameter = -109;
constexpr int kUndefinedHeader = -113;
constexpr int kSettingsConflict = -221;
constexpr int kDataOutOfRange = -222;
constexpr int kIllegalParameterValue = -224;
constexpr int kDataStale = -230;
constexpr int kParityError = -361;
constexpr int kFramingError = -362;

// The error queue holds at most this many errors; later ones are lost.
constexpr std::size_t kErrorQueueDepth = 30;
// The receiver's command line buffer; characters past it are dropped.
constexpr std::size_t kMaxCommandLength = 256;

// The text that :SYST:ERR? puts after the number. A new error number needs a row here, or it is
// reported with the wording of -224.
const char* ErrorText(int code) {
  static constexpr std::pair<int, const char*> kTexts[] = {
      {kParameterNotAllowed, "Parameter not allowed"},
      {kMissingParameter, "Missing parameter"},
      {kUndefinedHeader, "Undefined header"},
      {kSettingsConflict, "Settings conflict"},
      {kDataOutOfRange, "Data out of range"},
      {kIllegalParameterValue, "Illegal parameter value"},
      {kDataStale, "Data corrupt or stale"},
      {kParityError, "Parity error"},
      {kFramingError, "Framing error"}};
  for (const auto& [number, text] : kTexts)
    if (number == code) return text;
  return "Illegal parameter value";
}

// Which models a command row is for.
constexpr unsigned ModelBit(ReceiverKind kind) { return 1u << static_cast<int>(kind); }
// A model left out of this mask answers -113 to nearly the whole command table. The two masks
// below split the time-code commands: the Z3816A sends continuously, the Z3801A is polled, and the
// 58503A takes both.
constexpr unsigned kAllModels = ModelBit(ReceiverKind::kZ3816A) |
                                ModelBit(ReceiverKind::k58503A) | ModelBit(ReceiverKind::kZ3801A);
constexpr unsigned kContinuous = ModelBit(ReceiverKind::kZ3816A) | ModelBit(ReceiverKind::k58503A);
constexpr unsigned kPolled = ModelBit(ReceiverKind::k58503A) | ModelBit(ReceiverKind::kZ3801A);

// A real number as the receiver writes it: "+1.07000E+002", `decimals`
// digits after the point, the exponent in three digits.
std::string Nr3(double value, int decimals) {
  // printf writes at least two exponent digits, the receiver three, so the exponent is cut off and
  // written again: 107 with five decimals gives "+1.07000E+02", then 2 is read back and becomes
  // "E+002".
  char mantissa[32];
  std::snprintf(mantissa, sizeof mantissa, "%+.*E", decimals, value);
  std::string text = mantissa;
  const std::size_t e = text.find('E');
  const int exponent = std::atoi(text.c_str() + e + 1);
  char tail[8];
  std::snprintf(tail, sizeof tail, "E%+04d", exponent);
  return text.substr(0, e) + tail;
}

}  // namespace

// The later members read settings_, not the parameter it was moved from, so settings_ has to be
// declared ahead of them. Rate, zone, echo and code form are copied out because commands change
// them, while settings_ keeps the values the receiver started with.
ScpiInstrument::ScpiInstrument(InstrumentSettings settings, InstrumentHost& host)
    : settings_(std::move(settings)),
      host_(host),
      commands_(StandardCommands()),
      line_(settings_.line),
      zoneHours_(settings_.zoneHours),
      zoneMinutes_(settings_.zoneMinutes),
      echo_(FactsOf(settings_.model).echo),
      state_(settings_.state, settings_.stateSeed),
      rolloverPeriods_(settings_.rolloverPeriods),
      form_(FactsOf(settings_.model).timeCode) {}

// ---- the command line ------------------------------------------------------

void ScpiInstrument::take(unsigned char raw, const LineSettings& sentWith, MonoTime at) {
  // Settings that cannot be compared bit for bit give no character at all, which counts as a
  // framing error. Otherwise the character is read with line_, and a framing error outranks a
  // parity error.
  const std::optional<CharacterRead> read =
      ReadBitForBit(line_, sentWith) ? ReadAcross(raw, sentWith, line_) : std::nullopt;
  // Unreadable, the computer's own line ends still mark where its lines end.
  const unsigned char c = read ? read->value : raw;
  const int error = !read                ? kFramingError
                    : read->framingError ? kFramingError
                    : read->parityError  ? kParityError
                                         : 0;
  // CR LF is one line end: the CR has already run endLine(), so the LF is swallowed here without
  // echo or a second prompt. The flag is cleared, so in "\r\n\n" the last LF does end another,
  // empty line.
  if (c == '\n' && lastWasCr_) {
    lastWasCr_ = false;
    return;
  }
  lastWasCr_ = c == '\r';
  if (c == '\r' || c == '\n') {
    // The line end's own error goes along as an argument, because endLine() must tell it from an
    // error earlier in the line.
    endLine(at, error);
    return;
  }
  if (error != 0) {
    // Only the first error is kept. Readable characters after it are still echoed and stored, but
    // endLine() then drops the whole line.
    if (lineError_ == 0) lineError_ = error;  // the character is dropped, not echoed
    return;
  }
  // echoedInLine_ counts the printable characters echoed so far; above zero it tells
  // secondBoundary() that a time code sent now would land inside the command. Control characters
  // are echoed but neither counted nor stored.
  if (echo_ && !host_.takenOver()) {
    send(std::string_view(reinterpret_cast<const char*>(&c), 1), at);
    if (!IsControl(c)) ++echoedInLine_;
  }
  // Characters past the limit are still echoed, so the other side sees its full line while
  // execute() gets the first 256 characters.
  if (!IsControl(c) && lineBuffer_.size() < kMaxCommandLength) lineBuffer_ += static_cast<char>(c);
}

void ScpiInstrument::logLine(MonoTime at, std::string line) {
  received_.push_back(line);
  receivedAt_.emplace_back(at, std::move(line));
}

// Finishes one input line. The order of output matters: the echoed line end, a time code held back
// during the echo, the reply, then the prompt.
void ScpiInstrument::endLine(MonoTime at, int error) {
  std::string line = std::move(lineBuffer_);
  lineBuffer_.clear();
  // Concerns the line end alone. A line spoiled by an earlier character but closed by a good CR
  // still gets its line end echoed, and then its error.
  const bool readable = error == 0;
  if (lineError_ != 0) error = lineError_;
  const bool garbled = error != 0;
  lineError_ = 0;
  echoedInLine_ = 0;
  // While a fault is sending, the line goes into the log but causes no echo, error, reply or
  // prompt.
  if (host_.takenOver()) {  // not a command line now: taken in, not answered
    logLine(at, garbled ? kGarbledLine : line);
    return;
  }
  // Must come before the held time code, which would otherwise be joined to the echoed command.
  if (readable && echo_) send("\r\n", at);
  releaseTimeCode(at);
  if (garbled) {
    logLine(at, kGarbledLine);
    pushError(error);
  } else {
    logLine(at, line);
    execute(line, at);
  }
  // Switches after execute() has sent its reply and before the prompt goes out; from the next
  // character on take() reads with the new setting. Switching earlier would put the reply to the
  // command at a setting the computer has not yet changed to.
  if (pendingLine_) {
    line_ = *pendingLine_;
    pendingLine_.reset();
  }
  // A fault that took over with this line (the flood) prompts no more; a
  // polled time code brings the prompt after it.
  if (!host_.takenOver() && !pollPending_) send(prompt(), at);
}

void ScpiInstrument::sendLine(std::string_view text, MonoTime at) {
  send(text, at);
  send("\r\n", at);
}

void ScpiInstrument::pushError(int code) {
  if (errors_.size() < kErrorQueueDepth) errors_.push_back(code);
}

// Shows the oldest error, the one :SYST:ERR? takes next, with the minus sign moved into the text:
// -113 gives "E-113> ". It returns to the plain prompt once the queue is empty.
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
  // Each row holds the header with its short form in capitals, the query handler, the set handler,
  // the most parameters a setting takes, and the models that know it. A null handler makes that
  // form an undefined header. The table is static, so the returned span and pointers into it stay
  // valid.
  static constexpr Command kCommands[] = {
      {"*IDN", &I::queryIdentity, nullptr, 0, kAllModels},
      {"*CLS", nullptr, &I::clearErrors, 0, kAllModels},
      {":PTIMe:TCODe:CONTinuous", &I::queryTimeCode, &I::setTimeCode, 1, kContinuous},
      {":PTIMe:TCODe", &I::pollTimeCode, nullptr, 0, kPolled},
      {":PTIMe:TCODe:FORMat", &I::queryTimeCodeForm, &I::setTimeCodeForm, 1, kPolled},
      {":PTIMe:TZONe", &I::queryZone, &I::setZone, 2, kAllModels},
      {":PTIMe:LEAPsecond:ACCumulated", &I::queryLeapAccumulated, nullptr, 0, kAllModels},
      {":PTIMe:LEAPsecond:DURation", &I::queryLeapDuration, nullptr, 0, kAllModels},
      {":DIAGnostic:LIFetime:COUNt", &I::queryLifetimeCount, nullptr, 0, kAllModels},
      {":DIAGnostic:ROSCillator:EFControl:RELative", &I::queryEfcRelative, nullptr, 0, kAllModels},
      {":DIAGnostic:ROSCillator:EFControl:ABSolute", &I::queryEfcAbsolute, nullptr, 0, kAllModels},
      {":SYNChronization:TFOMerit", &I::queryTfom, nullptr, 0, kAllModels},
      {":SYNChronization:FFOMerit", &I::queryFfom, nullptr, 0, kAllModels},
      {":SYNChronization:TINTerval", &I::queryTimeInterval, nullptr, 0, kAllModels},
      {":SYNChronization:HOLDover:DURation", &I::queryHoldoverDuration, nullptr, 0, kAllModels},
      {":SYNChronization:HOLDover:TUNCertainty:PREDicted", &I::queryPredictedUncertainty, nullptr,
       0, kAllModels},
      {":SYNChronization:HOLDover:TUNCertainty", &I::queryPresentUncertainty, nullptr, 0,
       kAllModels},
      {":GPS:SATellite:TRACking:COUNt", &I::querySatellitesTracked, nullptr, 0, kAllModels},
      {":GPS:POSition:SURVey:PROGress", &I::querySurveyProgress, nullptr, 0, kAllModels},
      {":STATus:OPERation:CONDition", &I::queryOperationCondition, nullptr, 0, kAllModels},
      {":SYSTem:STATus", &I::queryStatusPage, nullptr, 0, kAllModels},
      {":SYSTem:ERRor", &I::queryError, nullptr, 0, kAllModels},
      {":SYSTem:COMMunicate:SERial:PRESet", nullptr, &I::presetSerial, 0, kAllModels},
      {":SYSTem:COMMunicate:SERial:BAUD", &I::queryBaud, &I::setBaud, 1, kAllModels},
      {":SYSTem:COMMunicate:SERial:BITS", &I::queryDataBits, &I::setDataBits, 1, kAllModels},
      {":SYSTem:COMMunicate:SERial:PARity", &I::queryParity, &I::setParity, 1, kAllModels},
      {":SYSTem:COMMunicate:SERial:SBITs", &I::queryStopBits, &I::setStopBits, 1, kAllModels},
      {":SYSTem:COMMunicate:SERial:PACE", &I::queryPacing, &I::setPacing, 1, kAllModels},
      {":SYSTem:COMMunicate:SERial:FDUPlex", &I::queryEcho, &I::setEcho, 1, kAllModels},
  };
  return kCommands;
}

// A command of another model is not found, just like a misspelt one: :PTIM:TCOD:CONT on a Z3801A
// ends in -113.
const ScpiInstrument::Command* ScpiInstrument::findCommand(std::string_view header) const {
  const unsigned model = ModelBit(settings_.model);
  for (const Command& command : commands_)
    if ((command.models & model) != 0 && HeaderMatches(header, command.header)) return &command;
  return nullptr;
}

// Checks the header first, then the query or set form, then the parameters, and stops at the first
// failure, so these checks queue at most one error for a line. Handlers run only when all have
// passed.
void ScpiInstrument::execute(const std::string& text, MonoTime at) {
  ScpiLine cmd;
  if (!ParseScpiLine(text, cmd)) return;  // blanks only: like an empty line
  const Command* command = findCommand(cmd.header);
  if (!command || (cmd.query ? !command->query : !command->set)) {
    pushError(kUndefinedHeader);
    return;
  }
  const Parameters& params = cmd.parameters;
  // Queries take no parameters, so ":PTIM:TZON? 1" gives -108. For settings only the first is
  // required: handlers may read params[0] without a check, but must look at the size before
  // params[1].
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
  // Turning on what is already on keeps the running boundary, so the once-a-second rhythm is not
  // disturbed.
  if (on && !timeCode_) nextBoundary_ = boundaryAfter(at);  // the first line at the next second
  if (!on) {
    // A poll still waiting for its code needs the boundary even when the continuous code is turned
    // off.
    if (!pollPending_) nextBoundary_ = kNever;
    dropHeldTimeCode();
  }
  timeCode_ = on;
}

void ScpiInstrument::queryZone(MonoTime at) { sendLine(zoneText(), at); }

void ScpiInstrument::setZone(const Parameters& params, MonoTime) {
  // Minutes stay 0 when only hours are given, so ":PTIM:TZON -5" also clears an earlier minutes
  // value. Both numbers are checked before either is stored; a bad one leaves the old zone whole.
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
  // Such a unit accepts the command without an error; only a later query or the time code shows
  // that nothing changed.
  if (settings_.keepsZone) return;
  zoneHours_ = static_cast<int>(hours);
  zoneMinutes_ = static_cast<int>(minutes);
}

void ScpiInstrument::queryLifetimeCount(MonoTime at) {
  sendLine(Signed(settings_.lifetimeCount), at);
}

void ScpiInstrument::queryStatusPage(MonoTime at) {
  // A fault may give its own answer in place of the page; then nothing more is sent here.
  if (host_.faultAnswersStatus(at)) return;
  const long long utc = FloorSeconds(host_.utcAt(at));
  PageState page = state_.page(at, utc);
  // A text set from outside wins over the one that goes with the synchronization state.
  if (synchronization_) page.synchronization = *synchronization_;
  // Only the date passed to the page is moved back by whole rollover periods; the health fields
  // were worked out for the true second. The zone goes in as minutes: -3 hours and -30 minutes
  // make -210.
  const std::vector<std::string> lines =
      PageOfLength(ReceiverStatusPage(utc - rolloverPeriods_ * kRolloverSeconds,
                                      zoneHours_ * 60 + zoneMinutes_, page),
                   settings_.statusPageLines);
  for (const std::string& line : lines) sendLine(line, at);
}

void ScpiInstrument::queryError(MonoTime at) {
  if (errors_.empty()) {
    sendLine("+0,\"No error\"", at);
    return;
  }
  // Removed before the reply is sent, so the prompt after it already shows the next error, or the
  // plain prompt if this was the last.
  const int code = errors_.front();
  errors_.pop_front();
  sendLine(Signed(code) + ",\"" + ErrorText(code) + "\"", at);
}

void ScpiInstrument::presetSerial(const Parameters&, MonoTime) {
  // The line setting waits for endLine() like any other change of rate or frame. Echo and pacing
  // change now, but the echo of this command and of its line end has already gone out.
  pendingLine_ = FactsOf(settings_.model).factoryLine;
  xonPacing_ = false;
  echo_ = FactsOf(settings_.model).echo;
}

// The serial settings: a query answers the setting in force; a new line
// setting takes effect once the line that set it is done, pacing and echo at
// once.

LineSettings& ScpiInstrument::nextLine() {
  // Starts from the setting in force, so changing one field carries the others over. Handlers
  // write through this and never to line_, which would change the rate under their own reply.
  if (!pendingLine_) pendingLine_ = line_;
  return *pendingLine_;
}

// Shared by the numeric serial settings; `field` picks the member to change. Text that is no
// integer and a number outside `allowed` both give -224 and leave no pending change: a baud of
// 4800 is refused this way.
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
  // Any letter other than O or E is reported as NONE.
  sendLine(line_.parity == 'O' ? "ODD" : line_.parity == 'E' ? "EVEN" : "NONE", at);
}

void ScpiInstrument::setParity(const Parameters& params, MonoTime) {
  const std::string value = ToUpper(params[0]);
  // The first letter of the accepted word is the code LineSettings holds, so "even" is stored as
  // 'E'. Another word could not be added without checking its first letter.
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

MonoTime ScpiInstrument::codeOffset() const {
  // The 17-position code starts on the second itself, T1 and T2 a fixed time after it. Both
  // boundary calculations go through this, so they agree on where a code starts.
  return form_ == TimeCodeForm::kPositions17 ? MonoTime{0} : kTimeCodeAfterEdge;
}

// Turns the distance to the next whole UTC second into a monotonic instant: at 10.3 s with no
// offset the result is 0.7 s after `t`. A call exactly on a second gets the one after it, and the
// result is always later than `t`.
MonoTime ScpiInstrument::boundaryAfter(MonoTime t) const {
  const RealTime utc = host_.utcAt(t);
  const RealTime next = std::chrono::seconds(FloorSeconds(utc) + 1) + codeOffset();
  return std::max(t + (next - utc), t + 1ns);
}

std::string ScpiInstrument::timeCodeText(long long utcSecond, MonoTime at) const {
  const long long shift = rolloverPeriods_ * kRolloverSeconds;
  // Hours and minutes each carry their own sign: -3 and -30 give -12600 s, while -3 and +30 give
  // -9000 s.
  const long long zone = 3600LL * zoneHours_ + 60LL * zoneMinutes_;
  const int leap = settings_.leapSeconds;
  // The three forms use different scales: 17 positions carry GPS time in the zone, T2 carries UTC
  // in the zone, and T1 counts GPS seconds with no zone. With 18 leap seconds, the UTC instant 100
  // s after kGpsEpoch is 118 in T1.
  if (form_ == TimeCodeForm::kPositions17) {
    std::string code = EncodeTimeCode(utcSecond + leap + zone - shift, leap);
    // Positions 3 to 5: the day of the year.
    if (settings_.dayZero) code.replace(2, 3, std::string(3, '\0'));
    return code;
  }
  const TimeCodeFlags flags{.tfom = state_.tfom(at),
                            .ffom = state_.ffom(at),
                            .leap = settings_.leapPending,
                            .request = false,
                            .invalid = !state_.valid(at)};
  if (form_ == TimeCodeForm::kT2) return EncodeT2(utcSecond + zone - shift, flags);
  return EncodeT1(utcSecond + leap - kGpsEpoch - shift, flags);
}

// Sets the next boundary first, whether or not a code goes out now, then sends the code, passes it
// to the host or holds it back.
void ScpiInstrument::secondBoundary(MonoTime at, bool quiet) {
  // The clock behind utcAt may be read afresh each time (quastro-sim): the
  // next boundary is counted from the second this one names, not found anew.
  const MonoTime offset = codeOffset();
  const RealTime utcNow = host_.utcAt(at);
  // Nearest rather than floor, because the call may come a little early or late: with no offset,
  // 9.999 s and 10.002 s both name second 10. Rounding down would name second 9 for the early one.
  const long long edge = NearestSecond(utcNow - offset);
  // Measured from the named second, so lateness does not add up: at 10.002 s the next one is 0.998
  // s away. The lower bound of half a second keeps one boundary from following closely on another.
  nextBoundary_ =
      at + std::max<MonoTime>(std::chrono::seconds(edge + 1) + offset - utcNow, 500ms);
  // A waiting poll is left pending here, so its code is still owed at a later boundary.
  if (quiet) return;
  // The 17-position code names the second it starts on; T1 and T2 the one
  // after the edge they follow, and the prompt comes after them.
  const bool positions = form_ == TimeCodeForm::kPositions17;
  // Code, line end and prompt form one string, so no other output can get between them. The prompt
  // is the one that endLine() left out for a polled code, and it reflects the error queue at this
  // moment.
  std::string code = timeCodeText(positions ? edge : edge + 1, at) + "\r\n";
  if (!positions) code += prompt();
  pollPending_ = false;
  // Between two output lines, as early as that can be: after the line being
  // sent now, or at once when the line is quiet.
  if (host_.sendAfterLineEnd(code, line_, at)) return;
  // No part of a command has been echoed, so the code may start at once, even right after a bare
  // prompt.
  if (echoedInLine_ == 0) {
    send(code, at);
  } else {
    // endLine() sends it through releaseTimeCode() once the echoed line end is out. heldUntil_
    // limits the wait, since a command begun may never be finished.
    heldTimeCode_ = code;  // a command is being echoed: after its line end
    heldUntil_ = at + kTimeCodeHoldLimit;
  }
}

// Called at each answered line end, mostly with nothing held. Clearing the text after sending
// keeps the same second from going out twice.
void ScpiInstrument::releaseTimeCode(MonoTime at) {
  if (heldTimeCode_.empty()) return;
  send(heldTimeCode_, at);
  dropHeldTimeCode();
}

void ScpiInstrument::dropHeldTimeCode() {
  heldTimeCode_.clear();
  heldUntil_ = kNever;
}

// Sends nothing itself: pollPending_ makes endLine() leave out the prompt, and secondBoundary()
// later sends code and prompt together. A boundary already set is kept, so a second poll before
// the code arrives does not move it, and one code answers both.
void ScpiInstrument::pollTimeCode(MonoTime at) {
  if (!timeCode_ && !pollPending_) nextBoundary_ = boundaryAfter(at);
  pollPending_ = true;
}

void ScpiInstrument::queryTimeCodeForm(MonoTime at) {
  sendLine(form_ == TimeCodeForm::kT1 ? "F1" : "F2", at);
}

void ScpiInstrument::setTimeCodeForm(const Parameters& params, MonoTime) {
  const std::string value = ToUpper(params[0]);
  // T1 and T2 have the same offset from the second, so a boundary already set stays right when one
  // replaces the other.
  if (value == "F1" || value == "F2")
    form_ = value == "F1" ? TimeCodeForm::kT1 : TimeCodeForm::kT2;
  else
    pushError(kIllegalParameterValue);
}

// ---- the health queries ----------------------------------------------------

void ScpiInstrument::sendValue(const std::optional<std::string>& reply, MonoTime at) {
  // With no value, no reply line is sent; the computer sees only the prompt, which reads "E-230> "
  // if no older error is queued.
  if (reply)
    sendLine(*reply, at);
  else
    pushError(kDataStale);
}

void ScpiInstrument::queryTfom(MonoTime at) { sendLine(Signed(state_.tfom(at)), at); }

void ScpiInstrument::queryFfom(MonoTime at) { sendLine(Signed(state_.ffom(at)), at); }

void ScpiInstrument::queryTimeInterval(MonoTime at) {
  // The second passed is true UTC, untouched by rollover, so repeated queries within one second
  // draw the same noise. A value of 2.3 ns is sent as "+2.3E-009".
  const auto ti = state_.timeInterval(at, FloorSeconds(host_.utcAt(at)));
  sendValue(ti ? std::optional(Nr3(*ti, 1)) : std::nullopt, at);
}

void ScpiInstrument::queryHoldoverDuration(MonoTime at) {
  // The last field tells a running holdover from a finished one: 107 s gives "+1.07000E+002,1"
  // during it. Afterwards the length is kept and the field is 0.
  sendLine(Nr3(state_.holdoverSeconds(at), 5) + (state_.inHoldover(at) ? ",1" : ",0"), at);
}

void ScpiInstrument::queryPredictedUncertainty(MonoTime at) {
  const auto predict = state_.predictedUncertainty(at);
  sendValue(predict ? std::optional(Nr3(*predict, 1) + (state_.inHoldover(at) ? ",1" : ",0"))
                    : std::nullopt,
            at);
}

void ScpiInstrument::queryPresentUncertainty(MonoTime at) {
  const auto present = state_.presentUncertainty(at);
  sendValue(present ? std::optional(Nr3(*present, 1)) : std::nullopt, at);
}

void ScpiInstrument::queryEfcRelative(MonoTime at) {
  sendLine(Nr3(state_.efcPercent(FloorSeconds(host_.utcAt(at))), 5), at);
}

void ScpiInstrument::queryEfcAbsolute(MonoTime at) {
  sendLine(Signed(state_.efcCounts(FloorSeconds(host_.utcAt(at)))), at);
}

void ScpiInstrument::querySatellitesTracked(MonoTime at) {
  sendLine(Signed(state_.satellitesTracked(at)), at);
}

void ScpiInstrument::querySurveyProgress(MonoTime at) {
  const auto progress = state_.surveyProgress(at);
  // Reports a settings conflict, -221, where the other health queries report stale data, so it
  // cannot go through sendValue().
  if (!progress) {
    pushError(kSettingsConflict);  // not surveying
    return;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%+.1f", *progress);
  sendLine(text, at);
}

void ScpiInstrument::queryLeapAccumulated(MonoTime at) {
  // A receiver that has not yet locked since power-up answers -230 here, even though settings_
  // holds the count.
  sendValue(state_.knowsLeapSeconds(at) ? std::optional(Signed(settings_.leapSeconds))
                                        : std::nullopt,
            at);
}

void ScpiInstrument::queryLeapDuration(MonoTime at) { sendLine(Signed(60), at); }

void ScpiInstrument::queryOperationCondition(MonoTime at) {
  // The reply is the sum of the state's bits in decimal: locked gives 2 + 8 + 16 = "+26", holdover
  // 4 + 8 = "+12".
  sendLine(Signed(state_.operationCondition(at)), at);
}

}  // namespace quastro::sim
