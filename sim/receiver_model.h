// SPDX-License-Identifier: BSD-2-Clause
// The GPS timing receiver at the far end of the serial line: its SCPI command
// line (prompt, echo, replies, error queue), its once-a-second time code, its
// own serial setting, and the faults a real one shows.
//
// The model keeps its own time line. Every call first brings it up to the
// instant it is given (instants never go back), so the same calls give the
// same bytes at the same instants: on the simulated platform with virtual
// time, and in quastro-sim with the monotonic clock.
//
// The wire, both ways, is paced: a character takes bitsPerCharacter()/baud
// seconds. What the computer sends reaches the model one character time after
// it starts, and the model echoes it then; a reply is queued when its line
// ends. When the computer's setting differs from the model's, the model cannot
// read what it gets (the line is thrown away with error -362 and logged as
// "<garbled>"; such characters are not echoed) and what the model sends
// arrives as bytes 0x80 to 0xFF, never a line end, at about the rate ratio.
// One unreadable character spoils its whole line: the byte 26 that quastro
// sends when it closes the port at a wrong setting makes the first line of
// the next opening fail with -362 too (its echo still comes back).
//
// Time code: while on, one line a second whose first byte starts on the UTC
// second boundary when the line is quiet. It never goes inside another output
// line: it waits for the end of the line being sent, or for the end of the
// command being echoed (at most kTimeCodeHoldLimit). After a bare prompt it
// shares that line, as the first one after :PTIM:TCOD:CONT 1 does.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial_options.h"
#include "sim/serial_peer.h"
#include "sim/status_page.h"

namespace quastro::sim {

using RealTime = std::chrono::nanoseconds;  // since 1970-01-01 00:00:00 UTC

enum class Fault {
  kNone,
  kSilent,       // sends nothing; still takes commands in
  kGarbageSpew,  // endless bytes without line ends, paced at its rate; understands nothing
  kNmeaSpew,     // endless complete NMEA sentences at about 4800 baud; understands nothing
  kLineNoise,    // drops or changes bytes of what it sends (seeded)
  kUnplugged,    // the device goes away (same as unplug() now)
  kShortLines,   // answers :SYST:STAT? with endless short lines "a\r" at its rate, until the
                 // port is closed; understands nothing meanwhile
};

struct ReceiverConfig {
  LineSettings line{};                 // the receiver's own rate and frame
  int zoneHours = 0, zoneMinutes = 0;  // :PTIM:TZON
  long lifetimeCount = 2;              // :DIAG:LIF:COUN? answers "+2"
  int leapSeconds = 18;                // GPS - UTC, sent in time-code positions 12-13
  std::string identification = "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A";
  bool keepsZone = false;  // takes :PTIM:TZON settings but keeps its own zone (a faulty unit)
  Fault fault = Fault::kNone;
  std::uint32_t noiseSeed = 1;  // for kLineNoise and the garbage of kGarbageSpew
  double noiseRate = 0.01;      // share of bytes dropped or changed under kLineNoise
};

// The prompt of a receiver with an empty error queue.
inline constexpr const char* kReceiverPrompt = "scpi > ";
// A time code held back behind a command being echoed goes out at the latest
// this long after its second began, inside the unfinished line if need be.
inline constexpr MonoTime kTimeCodeHoldLimit = std::chrono::milliseconds(500);
// How received() shows a line that arrived at a wrong rate or frame.
inline constexpr const char* kGarbledLine = "<garbled>";

class ReceiverModel : public SerialPeer {
 public:
  // `utcAt` gives the true UTC time for a monotonic instant.
  ReceiverModel(ReceiverConfig config, std::function<RealTime(MonoTime)> utcAt);

  // ---- SerialPeer ----------------------------------------------------------
  void opened(const LineSettings& line, MonoTime t) override;
  void closed(MonoTime t) override;
  void fromComputer(std::string_view bytes, MonoTime t) override;
  std::string toComputer(MonoTime t, std::size_t max) override;
  std::size_t waiting(MonoTime t) override;
  MonoTime nextArrival(MonoTime t) override;
  bool present(MonoTime t) override;

  // The computer changed its setting without opening the port again
  // (quastro-sim reads it off the pseudo-terminal).
  void computerLineChanged(const LineSettings& line, MonoTime t);

  // ---- faults --------------------------------------------------------------
  // From the model's latest instant on, or from `at` (which must not be
  // earlier than that).
  void setFault(Fault fault);
  void setFault(Fault fault, MonoTime at);
  // Sends nothing and ignores input during [from, from+length); what was
  // queued goes out after the pause.
  void pause(MonoTime from, MonoTime length);
  void unplug(MonoTime at);
  void replug(MonoTime at);

  // ---- inspection ----------------------------------------------------------
  // The accessors below show the model as of the latest instant it was given;
  // update() brings it up to `t` first (a test's "now").
  void update(MonoTime t) { advance(t); }
  const LineSettings& line() const { return line_; }
  // "+0,+0", "-5,+0": what :PTIM:TZON? answers.
  std::string zoneText() const;
  // What the status page's synchronization row says (its brackets' text).
  void setSynchronization(std::string state) { synchronization_ = std::move(state); }
  bool timeCodeOn() const { return timeCode_; }
  // "scpi > ", or "E-113> " while the error queue holds an error.
  std::string prompt() const;
  // Every line taken in, in order, as received (letter case kept, control
  // characters other than the line ends left out; lines that arrived at a
  // wrong rate or frame read "<garbled>").
  const std::vector<std::string>& received() const { return received_; }
  // The same, with the instant each line ended.
  const std::vector<std::pair<MonoTime, std::string>>& receivedAt() const { return receivedAt_; }
  // Under kShortLines: the flood has reached the computer, after all that
  // was sent before it (quastro-sim then adds lines as fast as the other side
  // takes them). False again once the port is closed.
  bool flooding() const { return floodOnWire_; }

 private:
  struct Incoming {
    MonoTime at;  // fully received
    unsigned char value;
    LineSettings sentWith;
  };
  struct Outgoing {
    MonoTime ready;  // queued at
    unsigned char value;
    LineSettings line;  // the model's setting when it was queued
    bool clear;         // reaches the computer whatever its setting (NMEA spew)
  };
  struct InFlight {
    MonoTime arrival;  // fully arrived at the computer
    unsigned char value;
    LineSettings line;
    bool clear;
  };

  void advance(MonoTime t);
  void transmitUntil(MonoTime limit, bool inclusive);
  MonoTime startOf(const Outgoing& byte) const;
  void deliverUntil(MonoTime t);
  void pushToComputer(unsigned char value);
  void takeIn(const Incoming& in);
  void endLine(MonoTime at, bool readable);
  void logLine(MonoTime at, std::string line);
  void secondBoundary(MonoTime at);
  void queueTimeCode(const std::string& code, MonoTime at);
  void releaseTimeCode(MonoTime at);
  void send(std::string_view bytes, MonoTime at);
  void sendLine(std::string_view text, MonoTime at);
  void pushError(int code);
  void applyFault(Fault fault);
  bool spewing() const {
    return fault_ == Fault::kGarbageSpew || fault_ == Fault::kNmeaSpew || flood_;
  }
  void refillSpew();
  void startFlood(MonoTime at);
  void stopFlood();
  bool paused(MonoTime t) const;
  MonoTime afterPauses(MonoTime t) const;
  bool presentAt(MonoTime t) const;
  MonoTime boundaryAfter(MonoTime t) const;
  std::uint32_t nextRandom();

  // The command set: execute() finds the line's header in one table (in the
  // .cpp), checks the parameters against the row and calls the handler of
  // the query or the setting form.
  using Parameters = std::vector<std::string>;
  using Query = void (ReceiverModel::*)(MonoTime at);
  using Setting = void (ReceiverModel::*)(const Parameters& params, MonoTime at);
  struct Command;
  static const Command* findCommand(std::string_view header);
  void execute(const std::string& line, MonoTime at);
  void queryIdentity(MonoTime at);
  void clearErrors(const Parameters&, MonoTime at);
  void queryTimeCode(MonoTime at);
  void setTimeCode(const Parameters& params, MonoTime at);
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

  ReceiverConfig config_;
  std::function<RealTime(MonoTime)> utcAt_;
  MonoTime now_{0};

  // The receiver's settings and state.
  LineSettings line_;
  std::optional<LineSettings> pendingLine_;  // takes effect when the current line is done
  int zoneHours_ = 0;
  int zoneMinutes_ = 0;
  bool echo_ = true;  // :SYST:COMM:SER:FDUP
  bool xonPacing_ = false;
  std::deque<int> errors_;
  bool timeCode_ = false;
  std::string synchronization_ = kOutputsValidState;
  MonoTime nextBoundary_ = kNever;
  std::string deferredTimeCode_;     // due while a line was being echoed
  MonoTime deferredUntil_ = kNever;  // it goes out then even if the line never ends

  // Input from the computer.
  bool open_ = false;
  LineSettings computer_;
  MonoTime computerFreeAt_{0};  // the computer's sending ends
  std::deque<Incoming> in_;
  std::string lineBuffer_;
  bool lineGarbled_ = false;
  bool lastWasCr_ = false;
  std::size_t echoedInLine_ = 0;
  std::vector<std::string> received_;
  std::vector<std::pair<MonoTime, std::string>> receivedAt_;

  // Output to the computer.
  std::deque<Outgoing> out_;
  std::deque<InFlight> flight_;
  MonoTime lineFreeAt_{0};  // the model's sending ends
  std::string toComputer_;  // arrived, not yet taken
  double garbageCredit_ = 0;
  std::uint32_t garbageCount_ = 0;

  // Faults.
  Fault fault_ = Fault::kNone;
  std::uint32_t random_ = 1;
  MonoTime spewReady_{0};
  bool flood_ = false;           // kShortLines, since the status query
  std::size_t beforeFlood_ = 0;  // bytes still to arrive before the flood's first
  bool floodOnWire_ = false;     // the flood's first byte has arrived
  std::vector<std::pair<MonoTime, MonoTime>> pauses_;  // [from, until)
  std::vector<std::pair<MonoTime, bool>> presence_;    // present from that instant on
};

}  // namespace quastro::sim
