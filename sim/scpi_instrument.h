// SPDX-License-Identifier: BSD-2-Clause
// The receiver as an SCPI instrument: its command line (prompt, echo, the
// line being typed, replies), its command table and error queue, its
// settings (time zone, serial setting, pacing, echo, time code on or off),
// the status page and lifetime count it answers with, and the time code it
// sends once a second.
//
// The instrument is fed characters and instants; where its bytes go and
// what else goes on in the receiver belong to its host (the receiver
// model). Each byte it sends carries the serial setting in force when it
// was queued: a new setting takes effect once the line that set it is done,
// so its prompt already goes out at the new one.
//
// A kind of receiver is data here: a table of commands (header, query form,
// setting form, how many parameters, the models that have it) over the
// handlers below, and the InstrumentSettings it starts with (its model's
// facts in receiver_family.h). Reading the command line, checking the
// parameters against the row and queueing errors are the same for all.
//
// The time code: the 17-position code goes out on the UTC second it names;
// a T1 or T2 line kTimeCodeAfterEdge after the second before the one it
// names, followed by the prompt. A receiver that has the polled form
// answers :PTIM:TCOD? at the next such moment, with the line and then the
// prompt. The health queries ask the ReceiverState; a value it does not have
// answers nothing and queues -230 (data corrupt or stale).
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial_options.h"
#include "sim/receiver_family.h"
#include "sim/receiver_state.h"
#include "sim/receiver_time.h"
#include "sim/serial_peer.h"
#include "sim/status_page.h"

namespace quastro::sim {

// The prompt of a receiver with an empty error queue.
inline constexpr const char* kReceiverPrompt = "scpi > ";
// A time code held back behind a command being echoed goes out at the latest
// this long after its second began, inside the unfinished line if need be.
inline constexpr MonoTime kTimeCodeHoldLimit = std::chrono::milliseconds(500);
// How received() shows a line that arrived at a wrong rate or frame.
inline constexpr const char* kGarbledLine = "<garbled>";

// What the instrument is set to when it is switched on.
struct InstrumentSettings {
  LineSettings line{};                 // its own rate and frame
  int zoneHours = 0, zoneMinutes = 0;  // :PTIM:TZON
  long lifetimeCount = 2;              // :DIAG:LIF:COUN?
  int leapSeconds = 18;                // GPS - UTC, sent in time-code positions 12-13
  char leapPending = '0';              // the T1 and T2 codes' leap flag: '0', '+' or '-'
  std::string identification;          // *IDN?
  bool keepsZone = false;  // takes :PTIM:TZON settings but keeps its own zone (a faulty unit)
  bool dayZero = false;    // its 17-position code names day 000 (a faulty unit)
  ReceiverKind model = ReceiverKind::kZ3816A;  // its echo, time code and command set
  SyncState state = SyncState::kLocked;        // at the first instant
  std::uint32_t stateSeed = kDefaultStateSeed;  // of what wanders in the health values
  int rolloverPeriods = 0;  // dates reported this many 1024-week periods early
  int statusPageLines = kStatusPageLines;  // :SYST:STAT?'s lines (PageOfLength)
};

// What the instrument needs of the receiver around it.
class InstrumentHost {
 public:
  // The true UTC time at a monotonic instant.
  virtual RealTime utcAt(MonoTime t) = 0;
  // Queues `bytes` to go out from `at` on, at `line`.
  virtual void send(std::string_view bytes, const LineSettings& line, MonoTime at) = 0;
  // The same, directly after the end of the output line queued first; false
  // (nothing queued) when no line end is queued.
  virtual bool sendAfterLineEnd(std::string_view bytes, const LineSettings& line,
                                MonoTime at) = 0;
  // A fault sends in the instrument's place: it then echoes nothing and
  // answers nothing, though it still takes lines in.
  virtual bool takenOver() const = 0;
  // Whether a fault answers the status query at `at` in the instrument's
  // place (and does so from then on).
  virtual bool faultAnswersStatus(MonoTime at) = 0;

 protected:
  ~InstrumentHost() = default;
};

class ScpiInstrument {
 public:
  ScpiInstrument(InstrumentSettings settings, InstrumentHost& host);
  ScpiInstrument(const ScpiInstrument&) = delete;
  ScpiInstrument& operator=(const ScpiInstrument&) = delete;

  // A character from the computer, fully received at `at`, that it sent at
  // `sentWith`. At another setting than the instrument's it is read bit for
  // bit where ReadBitForBit (a 7O1 instrument, an 8N1 computer), else it
  // cannot be read; a character with a framing or parity error spoils its
  // whole line, which is thrown away with that error (-362, -361). Lines end
  // at the data bits of a CR or LF, read or not; the LF of a CR LF is
  // dropped, its own errors with it.
  void take(unsigned char c, const LineSettings& sentWith, MonoTime at);

  // ---- the time code -------------------------------------------------------
  // When the next time code is due while the time code is on or a polled
  // one is awaited; kNever otherwise.
  MonoTime nextBoundary() const { return timeCode_ || pollPending_ ? nextBoundary_ : kNever; }
  // When the time code held back behind an echoed command goes out at the
  // latest; kNever when none is held.
  MonoTime heldUntil() const { return heldTimeCode_.empty() ? kNever : heldUntil_; }
  // The moment of a time code, due at `at`: it goes out, unless `quiet`.
  void secondBoundary(MonoTime at, bool quiet);
  // The held time code goes out now.
  void releaseTimeCode(MonoTime at);
  // The held time code is never sent.
  void dropHeldTimeCode();

  // ---- inspection ----------------------------------------------------------
  const LineSettings& line() const { return line_; }
  // "+0,+0", "-5,+0": what :PTIM:TZON? answers.
  std::string zoneText() const;
  // "scpi > ", or "E-113> " while the error queue holds an error.
  std::string prompt() const;
  bool timeCodeOn() const { return timeCode_; }
  // What the status page's synchronization row says (its brackets' text),
  // whatever the state.
  void setSynchronization(std::string state) { synchronization_ = std::move(state); }

  // ---- the receiver's state ------------------------------------------------
  // The initial state counts from `at` (only the first call does anything).
  void beginState(MonoTime at) { state_.begin(at); }
  void setState(SyncState state, MonoTime at) { state_.set(state, at); }
  SyncState state(MonoTime t) const { return state_.state(t); }
  void setRollover(int periods) { rolloverPeriods_ = periods; }
  int rollover() const { return rolloverPeriods_; }
  // Every line taken in, in order, as received (letter case kept, control
  // characters other than the line ends left out; lines that arrived at a
  // wrong rate or frame read "<garbled>").
  const std::vector<std::string>& received() const { return received_; }
  // The same, with the instant each line ended.
  const std::vector<std::pair<MonoTime, std::string>>& receivedAt() const { return receivedAt_; }

 private:
  // One command: its header, and what its query form (with '?', which takes
  // no parameters) and its setting form do. A form without a handler is an
  // undefined header, as is a header that no row matches.
  using Parameters = std::vector<std::string>;
  using Query = void (ScpiInstrument::*)(MonoTime at);
  using Setting = void (ScpiInstrument::*)(const Parameters& params, MonoTime at);
  struct Command {
    const char* header;  // mnemonics in their long form, the short form in capitals
    Query query;
    Setting set;
    // The setting form takes none, or from one (which must not be empty) up
    // to this many.
    std::size_t parameters;
    unsigned models;  // ModelBit() of each model that has it
  };
  // The command set of the receiver this instrument is.
  static std::span<const Command> StandardCommands();
  const Command* findCommand(std::string_view header) const;

  // `error`: the line end's own (0 when it was read).
  void endLine(MonoTime at, int error);
  void logLine(MonoTime at, std::string line);
  void execute(const std::string& line, MonoTime at);
  void send(std::string_view bytes, MonoTime at) { host_.send(bytes, line_, at); }
  void sendLine(std::string_view text, MonoTime at);
  void pushError(int code);
  MonoTime boundaryAfter(MonoTime t) const;
  MonoTime codeOffset() const;  // the time code's moment after the UTC second
  std::string timeCodeText(long long utcSecond, MonoTime at) const;
  // Sends the reply of a health query, or queues -230 when there is none.
  void sendValue(const std::optional<std::string>& reply, MonoTime at);

  void queryIdentity(MonoTime at);
  void clearErrors(const Parameters&, MonoTime at);
  void queryTimeCode(MonoTime at);
  void setTimeCode(const Parameters& params, MonoTime at);
  void pollTimeCode(MonoTime at);
  void queryTimeCodeForm(MonoTime at);
  void setTimeCodeForm(const Parameters& params, MonoTime at);
  void queryTfom(MonoTime at);
  void queryFfom(MonoTime at);
  void queryTimeInterval(MonoTime at);
  void queryHoldoverDuration(MonoTime at);
  void queryPredictedUncertainty(MonoTime at);
  void queryPresentUncertainty(MonoTime at);
  void queryEfcRelative(MonoTime at);
  void queryEfcAbsolute(MonoTime at);
  void querySatellitesTracked(MonoTime at);
  void querySurveyProgress(MonoTime at);
  void queryLeapAccumulated(MonoTime at);
  void queryLeapDuration(MonoTime at);
  void queryOperationCondition(MonoTime at);
  void queryZone(MonoTime at);
  void setZone(const Parameters& params, MonoTime at);
  void queryLifetimeCount(MonoTime at);
  void queryStatusPage(MonoTime at);
  void queryError(MonoTime at);
  void presetSerial(const Parameters&, MonoTime at);
  LineSettings& nextLine();  // the line setting after the current line, to change
  // Sets `field` of nextLine() to the number `text` if it is one of `allowed`.
  template <typename Number>
  void setLineNumber(std::string_view text, std::initializer_list<long> allowed,
                     Number LineSettings::*field);
  void queryBaud(MonoTime at);
  void setBaud(const Parameters& params, MonoTime at);
  void queryDataBits(MonoTime at);
  void setDataBits(const Parameters& params, MonoTime at);
  void queryParity(MonoTime at);
  void setParity(const Parameters& params, MonoTime at);
  void queryStopBits(MonoTime at);
  void setStopBits(const Parameters& params, MonoTime at);
  void queryPacing(MonoTime at);
  void setPacing(const Parameters& params, MonoTime at);
  void queryEcho(MonoTime at);
  void setEcho(const Parameters& params, MonoTime at);

  InstrumentSettings settings_;
  InstrumentHost& host_;
  std::span<const Command> commands_;

  // Settings and state.
  LineSettings line_;
  std::optional<LineSettings> pendingLine_;  // takes effect when the current line is done
  int zoneHours_ = 0;
  int zoneMinutes_ = 0;
  bool echo_ = true;  // :SYST:COMM:SER:FDUP
  bool xonPacing_ = false;
  std::deque<int> errors_;
  std::optional<std::string> synchronization_;  // else as the state has it
  ReceiverState state_;
  int rolloverPeriods_ = 0;

  // The time code.
  TimeCodeForm form_ = TimeCodeForm::kPositions17;
  bool timeCode_ = false;
  bool pollPending_ = false;  // :PTIM:TCOD? waits for its moment
  MonoTime nextBoundary_ = kNever;
  std::string heldTimeCode_;     // due while a line was being echoed
  MonoTime heldUntil_ = kNever;  // it goes out then even if the line never ends

  // The line being typed.
  std::string lineBuffer_;
  int lineError_ = 0;  // the error that spoils the line, 0 for none
  bool lastWasCr_ = false;
  std::size_t echoedInLine_ = 0;
  std::vector<std::string> received_;
  std::vector<std::pair<MonoTime, std::string>> receivedAt_;
};

}  // namespace quastro::sim
