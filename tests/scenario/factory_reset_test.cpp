// SPDX-License-Identifier: BSD-2-Clause
// The gps2defaults mode, run as a whole program on the simulated platform.
#include "maintenance/factory_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "app/startup.h"
#include "link/port_open.h"
#include "sim/receiver_model.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using namespace std::chrono_literals;
using sim::FKey;
using sim::Key;
using sim::ScriptedPeer;
using sim::SimPlatform;

// Written as the peer receives it, with the line ending included. The order test compares whole
// sends with this text, so a preset that arrived in two pieces would be skipped by its spacing
// check.
constexpr const char* kPreset = ":syst:comm:ser:pres\r\n";
const std::string kCtrlZ(1, '\x1a');

// The frames of the 30 attempts, in the order they must come.
constexpr const char* kAttemptFrames[30] = {
    "19200,N,7,2", "9600,N,7,2",  "4800,N,7,2",  "2400,N,7,2",  "1200,N,7,2",  "19200,O,7,1",
    "9600,O,7,1",  "4800,O,7,1",  "2400,O,7,1",  "1200,O,7,1",  "19200,E,7,1", "9600,E,7,1",
    "4800,E,7,1",  "2400,E,7,1",  "1200,E,7,1",  "19200,M,7,1", "9600,M,7,1",  "4800,M,7,1",
    "2400,M,7,1",  "1200,M,7,1",  "19200,S,7,1", "9600,S,7,1",  "4800,S,7,1",  "2400,S,7,1",
    "1200,S,7,1",  "19200,N,8,1", "9600,N,8,1",  "4800,N,8,1",  "2400,N,8,1",  "1200,N,8,1",
};

// Builds the expected option text without ChannelOptionString, so the run is not checked against
// the function it uses. Port 1 with "9600,N,8,1" gives
// "COM1:9600,N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000".
std::string OptionString(int port, const std::string& frame) {
  return "COM" + std::to_string(port) + ":" + frame + ",ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000";
}

// Turns an option string into the settings that a peer is told at opening, so the two can be
// compared directly. Only the line part is returned; the remaining options play no role in the
// comparison. A parse failure is recorded as a test failure, but the function still returns
// whatever `o.line` holds.
LineSettings LineOf(const std::string& optionString) {
  SerialOptions o;
  EXPECT_FALSE(ParseSerialOptions(optionString, o).failed()) << optionString;
  return o.line;
}

// A scripted receiver that keeps, for each opening of its port, the line
// settings and every send with its instant.
class OpeningLog : public ScriptedPeer {
 public:
  // One stay of the port in the open state. The sends are kept apart because their instants matter
  // for the pauses, while bytes() joins them for tests that care only about content and not about
  // how it was split.
  struct Opening {
    LineSettings line;
    std::vector<std::pair<MonoTime, std::string>> sends;
    std::string bytes() const {
      std::string out;
      for (const auto& s : sends) out += s.second;
      return out;
    }
  };
  // Starts a new entry, which then collects the sends up to the next opening. The base class is
  // called as well, since the tests also read received(), which this class does not keep itself.
  void opened(const LineSettings& line, MonoTime t) override {
    ScriptedPeer::opened(line, t);
    log.push_back({line, {}});
  }
  void fromComputer(std::string_view bytes, MonoTime t) override {
    ScriptedPeer::fromComputer(bytes, t);
    // back() on an empty vector is undefined, so bytes that come before any opening are left out
    // of the log.
    if (!log.empty()) log.back().sends.push_back({t, std::string(bytes)});
  }
  // Oldest opening first. The Ctrl-Z sent at a close lands in the entry being closed, because the
  // next entry is added only when the port opens again.
  std::vector<Opening> log;
};

using sim::Width80;

// Columns count from 1 as on the screen: column 28 puts 27 blanks before the text. A column below
// 1 must not be passed, as the count would wrap to a huge unsigned value.
std::string At(int column, std::string_view text) {
  return Width80(std::string(static_cast<std::size_t>(column - 1), ' ') + std::string(text));
}

// Rows 1 to 3 of every reset screen, on background `bg`.
void ExpectHeader(const Screen& s, int bg) {
  std::string row1 = At(28, "GPS Initilization Routine");
  // Offset 65 is column 66. Nine characters replace nine, so the row keeps its width and the date
  // fills columns 66 to 74.
  row1.replace(65, 9, "7-04-2002");
  EXPECT_EQ(s.rowText(1), row1);
  EXPECT_EQ(s.rowText(2), At(66, "Version 2.0"));
  EXPECT_EQ(s.rowText(3), At(66, "quastro"));
  // The title in bright white, the rest of the header in grey.
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(s.cell(1, c).bg, bg) << "column " << c;
  for (int c = 28; c <= 52; ++c) EXPECT_EQ(s.cell(1, c).fg, 15) << "column " << c;
  // The ranges are row, first column and last column, and they follow the length of the texts: 9
  // characters of date end at 74, the 11 of "Version 2.0" at 76 and the 7 of "quastro" at 72.
  // Change a text and its range must change too.
  for (auto [row, from, to] : {std::array{1, 66, 74}, {2, 66, 76}, {3, 66, 72}})
    for (int c = from; c <= to; ++c) EXPECT_EQ(s.cell(row, c).fg, 7) << row << "," << c;
}

// A whole run of the program with the given arguments; COM`port` is served
// by `peer`.
struct ResetRun {
  // The order of the members matters: `program` is built from `platform`, so the platform has to
  // be constructed first, and it is destroyed last.
  SimPlatform platform;
  OpeningLog peer;
  Program program{platform};
  // The arguments must be set before TakeCommandLine reads them. The program does not run yet,
  // which leaves the test room to schedule keys, replies and port problems before it calls run().
  explicit ResetRun(std::vector<std::string> args, int port = 1) {
    platform.attach(port, &peer);
    platform.setArguments(std::move(args));
    TakeCommandLine(program, platform.arguments());
  }
  int run() {
    int status = RunProgram(program);
    // Keys still waiting mean that the program ended before it reached a point the test had
    // planned for, which the exit status alone might not show.
    EXPECT_EQ(platform.keysLeft(), 0u);
    return status;
  }
  const Screen& screen() { return platform.screen(); }
};

// The final check's reply arrives after the 60 presets and their pauses
// (12 s of them), once the port is open at 9600 8N1 again.
constexpr MonoTime kAfterAttempts = 12500ms;

// Esc comes last, behind four keys that must be ignored. Had one of those begun the reset, the
// port would have been opened; had one ended the program, run() would find keys left over.
TEST(FactoryReset, IntroductionTakesOnlyEnterOrEscAndEscEndsBeforeThePort) {
  ResetRun run({"gps2defaults", "1"});
  for (const std::string& key : {FKey(kKeyF1), Key('x'), FKey(kKeyF8), Key(' '), Key(kEsc)})
    run.platform.pressKeyAt(1s, key);
  EXPECT_EQ(run.run(), 0);
  EXPECT_TRUE(run.platform.openings().empty());
  EXPECT_TRUE(run.peer.received().empty());

  const Screen& s = run.screen();
  ExpectHeader(s, 0);
  const char* rows[] = {"This routine attempts to reset the GPS back to",
                        "its default values.  It attempts all possible",
                        "combinations of baud rate, parity, and number of",
                        "bits. ",
                        "",
                        "The calling sequence is:",
                        "    QUASTRO gps2defaults {port 1|2}",
                        "",
                        "    Example resetting using COM1:",
                        "    QUASTRO gps2defaults 1",
                        "",
                        "To Begin Press Enter",
                        "To Exit  Press Esc"};
  // The table holds 13 texts for rows 6 to 18, so row 18 reads rows[12]. The loop bounds and the
  // table have to change together.
  for (int r = 6; r <= 18; ++r) {
    const char* text = rows[r - 6];
    EXPECT_EQ(s.rowText(r), *text ? At(7, text) : Width80("")) << "row " << r;
  }
  for (int r : {4, 5, 19, 25}) EXPECT_EQ(s.rowText(r), Width80("")) << "row " << r;
}

TEST(FactoryReset, SixtyPresetsGoOutInTheTablesOrderThenTheReceiverIsChecked) {
  for (int port : {1, 2}) {
    SCOPED_TRACE("COM" + std::to_string(port));
    // The mode word is spelt in mixed case for COM1 and in lower case for COM2, so that both
    // spellings are covered.
    ResetRun run({port == 1 ? "GPS2Defaults" : "gps2defaults", std::to_string(port)}, port);
    run.platform.pressKeyAt(0s, Key(kEnter));
    run.peer.deliver(kAfterAttempts, ":ptim:tcod:cont 0\r\nscpi > *cls\r\nscpi > ");
    EXPECT_EQ(run.run(), 0);

    const auto& log = run.peer.log;
    // An ASSERT, because the code below indexes the log up to entry 30 and would read past the end
    // of a shorter one.
    ASSERT_EQ(log.size(), 32u);  // the probe, 30 attempts, the final check
    EXPECT_EQ(log.front().line, LineOf(OptionString(port, "9600,N,8,1")));
    EXPECT_EQ(log.front().bytes(), kCtrlZ);  // opened and closed at once
    // Starts well below zero so that the first preset, which has none before it, passes the gap
    // check. It is declared outside the loop so that the 200 ms also hold between the last preset
    // of one attempt and the first of the next, across the close and reopening.
    MonoTime lastPreset{-1'000'000'000};
    for (int a = 0; a < 30; ++a) {
      SCOPED_TRACE("attempt " + std::to_string(a + 1));
      // Entry 0 is the probe, so attempt 1 stands in log[1] and attempt 30 in log[30]; log[31] is
      // the final check.
      const auto& opening = log[static_cast<std::size_t>(a + 1)];
      EXPECT_EQ(opening.line, LineOf(OptionString(port, kAttemptFrames[a])));
      // Text mode with line feeds: CR LF after each preset, Ctrl-Z at the close.
      EXPECT_EQ(opening.bytes(), std::string(kPreset) + kPreset + kCtrlZ);
      for (const auto& [at, bytes] : opening.sends) {
        if (bytes != kPreset) continue;
        EXPECT_GE(at - lastPreset, 200ms);
        lastPreset = at;
      }
    }
    EXPECT_EQ(log.back().line, LineOf(OptionString(port, "9600,N,8,1")));
    EXPECT_GE(log.back().sends.front().first - lastPreset, 200ms);
    EXPECT_EQ(log.back().bytes(), ":ptim:tcod:cont 0\r\n*cls\r\n" + kCtrlZ);

    const Screen& s = run.screen();
    // The count of presets sent in the last attempt stays on the screen. The run interrupted after
    // one preset shows "  1 " in this row.
    EXPECT_EQ(s.rowText(10), Width80("  2 "));
    EXPECT_EQ(s.rowText(12),
              Width80("  Putting GPS into the SCPI> Mode.  This will take a couple of seconds"));
    EXPECT_EQ(s.rowText(14), Width80("  DONE"));
    EXPECT_EQ(s.rowText(16), Width80("  GPS Successfully Set to Factory Defaults"));
    EXPECT_EQ(s.rowText(17), Width80("  (9600 8N1 no flow control)"));
    EXPECT_EQ(s.rowText(18), Width80(""));
    EXPECT_EQ(s.rowText(19), Width80("  Now try running QUASTRO"));
  }
}

// Calls the function directly and compares with literal texts, so an error in OptionString above
// cannot hide one here.
TEST(FactoryReset, OptionStringsFollowTheAttemptRule) {
  EXPECT_EQ(ChannelOptionString("1", "19200", "N", "7", "2"),
            "COM1:19200,N,7,2,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000");
  EXPECT_EQ(ChannelOptionString("2", "9600", "N", "8", "1"),
            "COM2:9600,N,8,1,ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000");
}

// The echo is compared exactly: a prompt before it, capitals or one blank after it turn success
// into failure. In the full run above, the first line delivered is the bare echo, and the prompts
// that follow it do no harm.
TEST(FactoryReset, FinalCheckWantsTheBareEchoOfTheStopCommand) {
  struct Case {
    const char* reply;
    bool success;
  } cases[] = {
      {":ptim:tcod:cont 0\r\n", true},         {"", false},  // nothing: "Time Out" after about 3 s
      {"scpi > :ptim:tcod:cont 0\r\n", false}, {":PTIM:TCOD:CONT 0\r\n", false},
      {":ptim:tcod:cont 0 \r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ResetRun run({"gps2defaults", "1"});
    run.platform.pressKeyAt(0s, Key(kEnter));
    if (*c.reply) run.peer.deliver(kAfterAttempts, c.reply);
    EXPECT_EQ(run.run(), c.success ? 0 : 1);
    const Screen& s = run.screen();
    // "DONE" appears in both outcomes; rows 16 and 17 carry the verdict.
    EXPECT_EQ(s.rowText(14), Width80("  DONE"));
    if (c.success) {
      EXPECT_EQ(s.rowText(16), Width80("  GPS Successfully Set to Factory Defaults"));
    } else {
      EXPECT_EQ(s.rowText(16), Width80("  Could NOT Set GPS to Factory Defaults"));
      EXPECT_EQ(s.rowText(17), Width80("  (The GPS is not responding to commands.)"));
      EXPECT_EQ(s.rowText(18), Width80(""));
    }
  }
}

// "01" is refused although its value is 1, so the port must be written as the legal text itself. A
// surplus argument after a legal port is refused as well.
TEST(FactoryReset, IllegalPortTextShowsItsScreenOnlyAfterEnter) {
  const std::vector<std::vector<std::string>> cases = {
      {"gps2defaults"}, {"gps2defaults", "3"}, {"gps2defaults", "01"}, {"gps2defaults", "1", "x"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size() > 1 ? args[1] : "(none)");
    ResetRun run(args);
    bool introUpAtEnter = false;
    run.platform.pressKeyAt(1s, Key('a'));
    // Enter follows the dropped letter; the introduction must still be up.
    run.platform.pressKeyWhen(
        [&](SimPlatform& p) {
          introUpAtEnter = p.screenShows("To Begin Press Enter");
          // True at the first call: the condition serves to record the screen just before Enter,
          // since the error screen has replaced the introduction by the end of the run.
          return true;
        },
        Key(kEnter));
    EXPECT_EQ(run.run(), 1);
    EXPECT_TRUE(introUpAtEnter);
    EXPECT_TRUE(run.platform.openings().empty());
    const Screen& s = run.screen();
    ExpectHeader(s, 4);
    EXPECT_EQ(s.rowText(5), Width80("  An illegal value was specified for the COM port."));
    EXPECT_EQ(s.rowText(6), Width80("  Legal values are 1 or 2"));
    EXPECT_EQ(s.row(), 10);
    EXPECT_EQ(s.column(), 1);
    EXPECT_EQ(s.cell(5, 3).fg, 15);
    // The bottom right region carries no text, so its colour shows that the red background reaches
    // beyond the written rows.
    EXPECT_EQ(s.cell(24, 80).bg, 4);
  }
}

// Covers two reasons for the same screen, a held port and a missing device, and also the form with
// the port number joined to the mode word. The empty openings show that the run stops at the
// probe, before any preset is sent.
TEST(FactoryReset, PortThatCannotBeOpenedEndsWithItsScreen) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"gps2defaults", "1"}, "  Cannot Open COM1.  It may be being used by another program."},
      {{"gps2defaults2"}, "  Cannot Open COM2.  It may be being used by another program."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ResetRun run(c.args);
    run.platform.setPortProblem(1, OpenFailure::kBusy);  // another program holds COM1
    run.platform.pressKeyAt(0s, Key(kEnter));            // COM2 has no device at all
    EXPECT_EQ(run.run(), 1);
    EXPECT_TRUE(run.platform.openings().empty());
    EXPECT_TRUE(run.peer.received().empty());
    const Screen& s = run.screen();
    ExpectHeader(s, 4);
    EXPECT_EQ(s.rowText(5), Width80(c.message));
    EXPECT_EQ(s.rowText(6), Width80(""));
    EXPECT_EQ(s.rowText(7), Width80("  Program Terminated"));
    EXPECT_EQ(s.row(), 10);
    EXPECT_EQ(s.column(), 1);
  }
}

TEST(FactoryReset, KeyDuringThe27thAttemptEndsAtOnce) {
  ResetRun run({"gps2defaults", "1"});
  run.platform.pressKeyAt(0s, Key(kEnter));
  // The probe and 27 attempt openings: the key comes in the first pause.
  run.platform.pressKeyWhen([](SimPlatform& p) { return p.openings().size() == 28; }, Key('q'));
  // Stopping by a key gives status 0, unlike a failed final check, which gives 1.
  EXPECT_EQ(run.run(), 0);

  const auto& log = run.peer.log;
  ASSERT_EQ(log.size(), 28u);
  // Attempt 27 is kAttemptFrames[26], "9600,N,8,1", the frame that the screen rows below describe.
  EXPECT_EQ(log.back().line, LineOf(OptionString(1, "9600,N,8,1")));
  EXPECT_EQ(log.back().bytes(), std::string(kPreset) + kCtrlZ);  // one preset, then the end

  const Screen& s = run.screen();
  ExpectHeader(s, 0);
  EXPECT_EQ(s.rowText(4), Width80(""));
  EXPECT_EQ(s.rowText(5), Width80("  Setting the GPS Serial Port to its Default Settings at:"));
  EXPECT_EQ(s.rowText(6), At(10, "9600 BPS on COM1"));
  EXPECT_EQ(s.rowText(7), At(15, "No Parity"));
  EXPECT_EQ(s.rowText(8), At(20, " 8 data bits"));
  EXPECT_EQ(s.rowText(9), Width80(""));
  EXPECT_EQ(s.rowText(10), Width80("  1 "));
  EXPECT_EQ(s.rowText(11), Width80(""));
  EXPECT_EQ(s.rowText(25), Width80("Press Esc to Exit"));
}

// Against the receiver model: a receiver left at one of the tried settings
// takes a preset sent at its own setting (the first line after each opening
// may be spoilt by the Ctrl-Z that closed the port at the previous setting,
// which is why every attempt sends two) and is back at 9600 8N1 for the
// final check.
TEST(FactoryReset, ReceiverLeftAtAnotherSettingComesBackTo9600N81) {
  struct Case {
    LineSettings start;
    sim::Fault fault;
    bool success;
  } cases[] = {
      {{2400, 'E', 7, 1}, sim::Fault::kNone, true},
      {{19200, 'N', 8, 1}, sim::Fault::kNone, true},
      {{9600, 'N', 8, 1}, sim::Fault::kNone, true},
      {{1200, 'S', 7, 1}, sim::Fault::kNone, true},
      {{19200, 'N', 7, 2}, sim::Fault::kNone, true},
      {{2400, 'E', 7, 1}, sim::Fault::kSilent, false},  // takes commands, answers nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start.baud) + " " + c.start.frameText());
    // Declared before the model, whose clock function refers to it.
    SimPlatform platform;
    sim::ReceiverConfig config;
    config.line = c.start;
    config.fault = c.fault;
    sim::ReceiverModel model(config, [&](MonoTime t) { return platform.trueUtc(t); });
    platform.attach(1, &model);
    platform.setArguments({"gps2defaults", "1"});
    platform.pressKeyAt(0s, Key(kEnter));
    Program program{platform};
    TakeCommandLine(program, platform.arguments());
    EXPECT_EQ(RunProgram(program), c.success ? 0 : 1);

    // Holds for the silent receiver too: it has taken the preset, and the program reports failure
    // only because no echo comes back.
    EXPECT_EQ(model.line(), LineSettings{});  // 9600 8N1
    // Attempts at other settings can leave garbled lines first, so these are skipped. A receiver
    // at 2400,E,7,1, for example, meets its own setting only at attempt 14. The first line it can
    // read must be the preset.
    auto readable = std::find_if(model.received().begin(), model.received().end(),
                                 [](const std::string& l) { return l != sim::kGarbledLine; });
    ASSERT_NE(readable, model.received().end());
    EXPECT_EQ(*readable, ":syst:comm:ser:pres");
    EXPECT_TRUE(platform.screenShows(c.success ? "  GPS Successfully Set to Factory Defaults"
                                               : "  Could NOT Set GPS to Factory Defaults"));
  }
}

}  // namespace
}  // namespace quastro
