// SPDX-License-Identifier: BSD-2-Clause
// The GPS timing receiver at the far end of the serial line: its SCPI command
// line (prompt, echo, replies, error queue), its once-a-second time code, its
// own serial setting, and the faults a real one shows. It is made of three
// parts, each in its own file: the wire (serial_wire.h: pacing, rates that
// do not match, noise, pauses, the adapter pulled out), the instrument
// (scpi_instrument.h: commands, error queue, settings, time code) and the
// fault sources (fault_sources.h: floods and spews); the model keeps their
// common time line and passes bytes and events between them.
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

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial_options.h"
#include "sim/fault_sources.h"
#include "sim/receiver_family.h"
#include "sim/receiver_state.h"
#include "sim/receiver_time.h"
#include "sim/scpi_instrument.h"
#include "sim/serial_peer.h"
#include "sim/serial_wire.h"
#include "sim/status_page.h"

namespace quastro::sim {

struct ReceiverConfig {
  LineSettings line{};                 // the receiver's own rate and frame
  int zoneHours = 0, zoneMinutes = 0;  // :PTIM:TZON
  long lifetimeCount = 2;              // :DIAG:LIF:COUN? answers "+2"
  int leapSeconds = 18;                // GPS - UTC, sent in time-code positions 12-13
  char leapPending = '0';              // the T1 and T2 codes' leap flag: '0', '+' or '-'
  std::string identification = "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A";
  bool keepsZone = false;  // takes :PTIM:TZON settings but keeps its own zone (a faulty unit)
  bool dayZero = false;    // its 17-position code names day 000 (a faulty unit)
  Fault fault = Fault::kNone;
  std::uint32_t noiseSeed = 1;  // for kLineNoise and the garbage of kGarbageSpew
  double noiseRate = 0.01;      // share of bytes dropped or changed under kLineNoise
  ReceiverKind model = ReceiverKind::kZ3816A;  // echo, time code, command set (see ConfigFor)
  SyncState state = SyncState::kLocked;        // at the first instant
  std::uint32_t stateSeed = kDefaultStateSeed;  // of the wandering health values
  int rolloverPeriods = 0;  // dates reported this many 1024-week periods early
  // The lines of its status page: 23, or another firmware's layout (PageOfLength).
  int statusPageLines = kStatusPageLines;
};

// A receiver of `model` as it leaves the factory: its serial setting and
// identification, the rest as ReceiverConfig has it.
ReceiverConfig ConfigFor(ReceiverKind model);

class ReceiverModel : public SerialPeer, private InstrumentHost {
 public:
  // `utcAt` gives the true UTC time for a monotonic instant.
  ReceiverModel(ReceiverConfig config, std::function<RealTime(MonoTime)> utcAt);
  // Its parts hold on to it.
  ReceiverModel(const ReceiverModel&) = delete;
  ReceiverModel& operator=(const ReceiverModel&) = delete;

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
  void pause(MonoTime from, MonoTime length) { wire_.pause(from, from + length); }
  void unplug(MonoTime at) { wire_.unplug(at); }
  void replug(MonoTime at) { wire_.replug(at); }
  // The receiver is in `state` from `at` on (not earlier than its latest instant).
  void setState(SyncState state, MonoTime at) {
    advance(at);
    instrument_.setState(state, now_);
  }

  // ---- inspection ----------------------------------------------------------
  // The accessors below show the model as of the latest instant it was given;
  // update() brings it up to `t` first (a test's "now").
  void update(MonoTime t) { advance(t); }
  const LineSettings& line() const { return instrument_.line(); }
  // "+0,+0", "-5,+0": what :PTIM:TZON? answers.
  std::string zoneText() const { return instrument_.zoneText(); }
  // What the status page's synchronization row says (its brackets' text).
  void setSynchronization(std::string state) { instrument_.setSynchronization(std::move(state)); }
  bool timeCodeOn() const { return instrument_.timeCodeOn(); }
  // The synchronization state (recovery turns into locked by itself).
  SyncState state() const { return instrument_.state(now_); }
  // Dates reported `periods` 1024-week periods early from now on.
  void setRollover(int periods) { instrument_.setRollover(periods); }
  int rollover() const { return instrument_.rollover(); }
  // "scpi > ", or "E-113> " while the error queue holds an error.
  std::string prompt() const { return instrument_.prompt(); }
  // Every line taken in, in order, as received (letter case kept, control
  // characters other than the line ends left out; lines that arrived at a
  // wrong rate or frame read "<garbled>").
  const std::vector<std::string>& received() const { return instrument_.received(); }
  // The same, with the instant each line ended.
  const std::vector<std::pair<MonoTime, std::string>>& receivedAt() const {
    return instrument_.receivedAt();
  }
  // Under kShortLines: the flood has reached the computer, after all that
  // was sent before it (quastro-sim then adds lines as fast as the other side
  // takes them). False again once the port is closed.
  bool flooding() const { return faults_.flooding(); }

 private:
  void advance(MonoTime t);
  void transmitUntil(MonoTime limit, bool inclusive);
  void applyFault(Fault fault);

  // ---- InstrumentHost ------------------------------------------------------
  RealTime utcAt(MonoTime t) override { return utcAt_(t); }
  void send(std::string_view bytes, const LineSettings& line, MonoTime at) override;
  bool sendAfterLineEnd(std::string_view bytes, const LineSettings& line, MonoTime at) override;
  bool takenOver() const override { return faults_.sending(); }
  bool faultAnswersStatus(MonoTime at) override;

  std::function<RealTime(MonoTime)> utcAt_;
  MonoTime now_{0};
  SerialWire wire_;
  FaultSource faults_;
  ScpiInstrument instrument_;
};

}  // namespace quastro::sim
