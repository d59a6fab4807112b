// SPDX-License-Identifier: BSD-2-Clause
// The SCPI instrument: commands, replies, the error queue, the status page,
// the serial settings and the time code, driven through quastro's own channel
// and reply reader on the simulated platform (virtual time).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "sim/receiver_model.h"
#include "support/receiver_rig.h"
#include "support/sim_platform.h"

namespace quastro::sim {
namespace {

using namespace std::chrono_literals;

// ---- the command line ------------------------------------------------------------

TEST(ScpiInstrument, IdentificationAfterStopClearAsk) {
  Rig rig;
  EXPECT_EQ(rig.send({":ptim:tcod:cont 0", "*cls", "*idn?"}, 4),
            (Lines{":ptim:tcod:cont 0", "scpi > *cls", "scpi > *idn?", kIdent}));
  EXPECT_EQ(rig.current().received(), (Lines{":ptim:tcod:cont 0", "*cls", "*idn?"}));
  // The reply's line end and the prompt, which has none, follow.
  rig.waitFor(100ms);
  EXPECT_EQ(rig.unread(), "\nscpi > ");
}

TEST(ScpiInstrument, PromptHandshakeWithEmptyLines) {
  Rig rig;
  rig.send({":ptim:tcod:cont 0", "*cls", "*idn?"}, 4);
  // Discovery's wake-up: a line holding one CR goes out as CR LF CR LF, two
  // empty lines, each answered only by the prompt.
  EXPECT_EQ(rig.send({":ptim:tcod:cont 0", "*cls"}, 2),
            (Lines{"scpi > :ptim:tcod:cont 0", "scpi > *cls"}));
  EXPECT_EQ(rig.send({"\r"}, 2), (Lines{"scpi > ", "scpi > "}));
  EXPECT_EQ(rig.send({"*IDN?"}, 2), (Lines{"scpi > *IDN?", kIdent}));
  EXPECT_EQ(rig.current().received(), (Lines{":ptim:tcod:cont 0", "*cls", "*idn?",
                                             ":ptim:tcod:cont 0", "*cls", "", "", "*IDN?"}));
  // A lone LF and a lone CR end lines too.
  SendLine(rig.session, "x");
  rig.platform.serial().serialWrite("\n\r");
  EXPECT_EQ(rig.send({}, 3), (Lines{"scpi > x", "E-113> ", "E-113> "}));
}

TEST(ScpiInstrument, ErrorQueueShowsInThePromptUntilCls) {
  Rig rig;
  EXPECT_EQ(rig.send({":foo:bar?", "*cls", "*cls"}, 3),
            (Lines{":foo:bar?", "E-113> *cls", "scpi > *cls"}));
  EXPECT_EQ(rig.current().prompt(), "scpi > ");
  // A failed command answers nothing but the prompt; the oldest error shows.
  EXPECT_EQ(rig.send({":ptim:tzon x", ":nope", ":syst:err?"}, 4),
            (Lines{"scpi > :ptim:tzon x", "E-224> :nope", "E-224> :syst:err?",
                   "-224,\"Illegal parameter value\""}));
  EXPECT_EQ(rig.current().prompt(), "E-113> ");
}

TEST(ScpiInstrument, CommandFormsAndQueries) {
  ReceiverConfig config;
  config.lifetimeCount = 36302;
  Rig rig(config);
  struct Case {
    const char* command;
    const char* reply;
  } cases[] = {
      {":diag:lif:count?", "+36302"},
      {":DIAGnostic:LIFetime:COUNt?", "+36302"},
      {"diag:lif:coun?", "+36302"},
      {":PTIMe:TZONe?", "+0,+0"},
      {"ptim:tzon?", "+0,+0"},
      {":ptim:tcod:cont?", "0"},
      {":SYST:COMM:SER:BAUD?", "+9600"},
      {":syst:comm:ser:bits?", "+8"},
      {":system:communicate:serial:parity?", "NONE"},
      {":syst:comm:ser:sbit?", "+1"},
      {":syst:comm:ser:pace?", "NONE"},
      {":syst:comm:ser:fdup?", "1"},
      {"*idn?", kIdent},
      {":syst:err?", "+0,\"No error\""},
  };
  rig.send({"*cls"}, 1);
  for (const Case& c : cases)
    EXPECT_EQ(rig.send({c.command}, 2), (Lines{std::string("scpi > ") + c.command, c.reply}))
        << c.command;
  // Nothing above was an error, and setters answer only the prompt.
  EXPECT_EQ(rig.send({":ptim:tcod:cont ON", ":PTIM:TCOD:CONT OFF", "*cls"}, 3),
            (Lines{"scpi > :ptim:tcod:cont ON", "scpi > :PTIM:TCOD:CONT OFF", "scpi > *cls"}));
  for (const char* wrong :
       {":ptim:tzo?", ":ptim:tzonee?", "*idn", ":ptim:tcod:cont 2", ":syst:comm:ser:baud 4800"}) {
    rig.send({wrong, "*cls"}, 2);
    EXPECT_EQ(rig.current().received()[rig.current().received().size() - 2], wrong);
  }
  EXPECT_EQ(rig.current().line(), LineSettings{});
}

// Each malformed or unknown command answers only the prompt and queues one
// error, which :SYST:ERR? then reads out with its text.
TEST(ScpiInstrument, MalformedCommandsQueueTheirError) {
  Rig rig;
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {":foo:bar?", "-113,\"Undefined header\""},
      {":ptim", "-113,\"Undefined header\""},
      {":syst:comm:ser", "-113,\"Undefined header\""},
      {"::ptim:tzon?", "-113,\"Undefined header\""},
      {"*idn", "-113,\"Undefined header\""},
      {"*cls?", "-113,\"Undefined header\""},
      {"*idn:x?", "-113,\"Undefined header\""},
      {"*rst", "-113,\"Undefined header\""},
      {":diag:lif:coun 3", "-113,\"Undefined header\""},
      {":syst:stat", "-113,\"Undefined header\""},
      {":syst:err", "-113,\"Undefined header\""},
      {":syst:comm:ser:pres?", "-113,\"Undefined header\""},
      {"*idn? 1", "-108,\"Parameter not allowed\""},
      {"*cls ,", "-108,\"Parameter not allowed\""},
      {":ptim:tcod:cont? 1", "-108,\"Parameter not allowed\""},
      {":ptim:tcod:cont 1,1", "-108,\"Parameter not allowed\""},
      {":ptim:tzon 1,2,3", "-108,\"Parameter not allowed\""},
      {":syst:comm:ser:pres 1", "-108,\"Parameter not allowed\""},
      {":syst:comm:ser:baud? 1", "-108,\"Parameter not allowed\""},
      {":syst:comm:ser:baud 9600,1", "-108,\"Parameter not allowed\""},
      {":syst:stat? x", "-108,\"Parameter not allowed\""},
      {":ptim:tcod:cont", "-109,\"Missing parameter\""},
      {":ptim:tcod:cont ,1", "-109,\"Missing parameter\""},
      {":ptim:tzon", "-109,\"Missing parameter\""},
      {":ptim:tzon ,5", "-109,\"Missing parameter\""},
      {":syst:comm:ser:baud", "-109,\"Missing parameter\""},
      {":syst:comm:ser:fdup", "-109,\"Missing parameter\""},
      {":ptim:tzon 15", "-222,\"Data out of range\""},
      {":ptim:tzon 0,60", "-222,\"Data out of range\""},
      {":ptim:tcod:cont 2", "-224,\"Illegal parameter value\""},
      {":ptim:tzon x", "-224,\"Illegal parameter value\""},
      {":ptim:tzon 1,x", "-224,\"Illegal parameter value\""},
      {":syst:comm:ser:baud 4800", "-224,\"Illegal parameter value\""},
      {":syst:comm:ser:bits 6", "-224,\"Illegal parameter value\""},
      {":syst:comm:ser:par mark", "-224,\"Illegal parameter value\""},
      {":syst:comm:ser:sbit 3", "-224,\"Illegal parameter value\""},
      {":syst:comm:ser:pace xoff", "-224,\"Illegal parameter value\""},
      {":syst:comm:ser:fdup 2", "-224,\"Illegal parameter value\""},
  };
  rig.send({"*cls"}, 1);
  for (const Case& c : cases) {
    const std::string code = std::string(c.error).substr(1, 3);
    EXPECT_EQ(rig.send({c.command, ":syst:err?"}, 3),
              (Lines{std::string("scpi > ") + c.command, "E-" + code + "> :syst:err?", c.error}))
        << c.command;
    EXPECT_EQ(rig.current().prompt(), "scpi > ") << c.command;
  }
  // None of them changed a setting.
  EXPECT_EQ(rig.current().line(), LineSettings{});
  EXPECT_EQ(rig.current().zoneText(), "+0,+0");
  EXPECT_FALSE(rig.current().timeCodeOn());
  EXPECT_EQ(rig.send({":syst:comm:ser:pace?", ":syst:comm:ser:fdup?"}, 4),
            (Lines{"scpi > :syst:comm:ser:pace?", "NONE", "scpi > :syst:comm:ser:fdup?", "1"}));
}

TEST(ScpiInstrument, ZoneQueryChangeAndRestore) {
  ReceiverConfig config;
  config.zoneHours = -5;
  Rig rig(config);
  rig.send({"*cls"}, 1);
  // The clock display's round trip: save the reply, zero the zone, send the
  // saved reply back.
  Lines got = rig.send({":ptim:tzon?"}, 2);
  ASSERT_EQ(got, (Lines{"scpi > :ptim:tzon?", "-5,+0"}));
  rig.send({":ptim:tzon 0, 0"}, 1);
  EXPECT_EQ(rig.current().zoneText(), "+0,+0");
  rig.send({":ptim:tzon " + got[1]}, 1);
  EXPECT_EQ(rig.current().zoneText(), "-5,+0");
  struct Case {
    const char* command;
    const char* zone;
  } cases[] = {{":ptim:tzon +0,+0", "+0,+0"},
               {":PTIM:TZON 1, 30", "+1,+30"},
               {"ptim:tzone -3", "-3,+0"},
               {":ptim:tzon -9 , -30", "-9,-30"},
               {":ptim:tzon 0, 0", "+0,+0"}};
  for (const Case& c : cases) {
    rig.send({c.command}, 1);
    EXPECT_EQ(rig.send({":ptim:tzon?"}, 2)[1], c.zone) << c.command;
  }
  EXPECT_EQ(rig.current().prompt(), "scpi > ");
}

TEST(ScpiInstrument, ControlCharactersAreIgnored) {
  Rig rig;
  // The byte 26 quastro sends when it closes the port in text mode.
  rig.platform.serial().serialWrite("\x1a");
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"\x1a*idn?", kIdent}));
  EXPECT_EQ(rig.current().received(), (Lines{"*idn?"}));
  EXPECT_EQ(rig.current().prompt(), "scpi > ");
}

// ---- the status page -------------------------------------------------------------

TEST(ScpiInstrument, StatusPageAndItsClosingPrompt) {
  for (int zone : {0, 2}) {
    ReceiverConfig config;
    config.zoneHours = zone;
    Rig rig(config, std::chrono::seconds(1798761599));  // 2026-12-31 23:59:59 UTC
    rig.waitFor(300ms);
    rig.send({"*cls"}, 1);
    const long long asked = UtcSecondsNow(rig.platform);
    // As the status display sends it: the query ends in a CR of its own.
    Lines got = rig.send({":syst:stat?\r"}, 25);
    EXPECT_EQ(got[0], "scpi > :syst:stat?");
    EXPECT_EQ(got[24], "scpi > ") << "the empty line's prompt closes the page";
    Lines page(got.begin() + 1, got.begin() + 24);
    EXPECT_EQ(page[0],
              "------------------------------- Receiver Status -------------------------------");
    EXPECT_EQ(page[8], std::string(48, ' '));
    EXPECT_EQ(page[22].back(), ' ');
    for (const std::string& l : page) EXPECT_LE(l.size(), 79u);
    const long long local = asked + 3600LL * zone;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", local / 3600 % 24, local / 60 % 60,
                  local % 60);
    EXPECT_EQ(page[11].substr(55, 8), clock);
    EXPECT_EQ(page[11].substr(46, 5), zone == 0 ? "UTC  " : "LOCAL");
    EXPECT_EQ(page[11].substr(68), zone == 0 ? "31 Dec 2026" : "01 Jan 2027");
    EXPECT_EQ(rig.send({":diag:lif:count?"}, 2), (Lines{"scpi > :diag:lif:count?", "+2"}));
  }
}

// ---- the time code ---------------------------------------------------------------

TEST(ScpiInstrument, TimeCodesNameTheSimulatedSecond) {
  struct Case {
    int zoneHours, zoneMinutes, leap;
    long long startUtc;
  } cases[] = {
      {0, 0, 18, 1798718400},   // 2026-12-31 12:00:00
      {0, 0, 18, 1798761575},   // GPS time crosses into 2027 during the run
      {-5, 0, 13, 1025481600},  // 2002-07-01, the leap seconds of 2002
      {5, 30, 18, 1709144977},  // receiver time 2024-02-28 23:59:55, into the leap day
  };
  for (const Case& c : cases) {
    ReceiverConfig config;
    config.zoneHours = c.zoneHours;
    config.zoneMinutes = c.zoneMinutes;
    config.leapSeconds = c.leap;
    Rig rig(config, std::chrono::seconds(c.startUtc));
    rig.waitFor(400ms);
    rig.send({":ptim:tcod:cont 1"}, 1);
    int codes = 0;
    for (int i = 0; i < 12; ++i) {
      std::string line = ReadReply(rig.session).shown();
      if (!IsTimeCode(line)) continue;  // the first may follow the prompt on its line
      ++codes;
      int leap = 0;
      // Read as soon as complete, so the true second is still the one it names.
      EXPECT_EQ(TimeCodeSeconds(line, &leap),
                UtcSecondsNow(rig.platform) + c.leap + 3600 * c.zoneHours + 60 * c.zoneMinutes)
          << "start " << c.startUtc;
      EXPECT_EQ(leap, c.leap);
      // And the program's decoder, with the zone taken off as the receiver's
      // offset, names the next second in UTC.
      TimeCodeResult decoded;
      DecodeTimeCode(line, static_cast<std::int16_t>(-c.zoneHours),
                     static_cast<std::int16_t>(-c.zoneMinutes), decoded);
      ASSERT_TRUE(decoded.ok());
      EXPECT_EQ(decoded.utcInstant->time_since_epoch().count() - c.zoneHours * 3600 -
                    c.zoneMinutes * 60,
                UtcSecondsNow(rig.platform) + 1);
    }
    EXPECT_GE(codes, 11) << "start " << c.startUtc;
    rig.send({":ptim:tcod:cont 0"}, 1);
  }
}

// ---- serial settings -------------------------------------------------------------

// The factory-defaults reset: the preset twice at each of 30 settings, blind,
// then the check at 9600 8N1. Only the receiver's own setting takes effect.
TEST(ScpiInstrument, PresetTakesEffectOnlyAtTheReceiversOwnSetting) {
  struct Frame {
    char parity;
    int dataBits, stopBits;
  };
  const Frame frames[] = {{'N', 7, 2}, {'O', 7, 1}, {'E', 7, 1},
                          {'M', 7, 1}, {'S', 7, 1}, {'N', 8, 1}};
  const long rates[] = {19200, 9600, 4800, 2400, 1200};
  std::vector<LineSettings> attempts;
  for (const Frame& f : frames)
    for (long r : rates) attempts.push_back({r, f.parity, f.dataBits, f.stopBits});

  for (const LineSettings& own : attempts) {
    const std::string label = std::to_string(own.baud) + " " + own.frameText();
    ReceiverConfig config;
    config.line = own;
    Rig rig(config);
    CloseAllChannels(rig.session);  // the probe: open at 9600 and close at once
    bool reached = false;
    for (const LineSettings& a : attempts) {
      rig.open(Options(a.baud, a.parity, a.dataBits, a.stopBits));
      for (int k = 0; k < 2; ++k) {
        SendLine(rig.session, ":syst:comm:ser:pres");
        rig.waitFor(200ms);
      }
      reached = reached || a == own;
      EXPECT_EQ(rig.current().line(), reached ? LineSettings{} : own)
          << label << " after " << a.baud << a.frameText();
    }
    CloseAllChannels(rig.session);
    rig.open(kOptions9600);
    // The check reads the echo of its first command. A receiver at 1200 baud
    // echoes the last presets more slowly than they are sent (each echo and
    // prompt outlasts the 0.2 s pause), so the tail of that echo and its
    // prompt arrive after the port is opened at 9600 and lead the line.
    const std::string first = rig.send({":ptim:tcod:cont 0", "*cls"}, 1)[0];
    if (own == LineSettings{1200, 'N', 8, 1})
      EXPECT_TRUE(first.ends_with("E-362> :ptim:tcod:cont 0")) << first;
    else
      EXPECT_EQ(first, ":ptim:tcod:cont 0") << label;
    const Lines& got = rig.current().received();
    EXPECT_GE(std::count(got.begin(), got.end(), ":syst:comm:ser:pres"), 1) << label;
  }
}

TEST(ScpiInstrument, SerialSettersTakeEffectAfterTheirLine) {
  Rig rig;
  EXPECT_EQ(rig.send({":syst:comm:ser:baud 19200"}, 1), (Lines{":syst:comm:ser:baud 19200"}));
  EXPECT_EQ(rig.current().line(), (LineSettings{19200, 'N', 8, 1}));
  rig.waitFor(100ms);
  const std::string after = rig.unread();
  EXPECT_EQ(after.substr(0, 1), "\n") << "the echo's line end, still at 9600";
  EXPECT_EQ(after.size(), 4u) << "then the 7-byte prompt at 19200: 3 bytes of garbage";
  // Each change takes effect after its own line: the next line, still sent
  // at the old frame, is not understood. (After each opening an empty line
  // clears what the close left, the byte 26 at the old setting.)
  rig.open(Options(19200, 'N', 8, 1));
  rig.send({"", ":syst:comm:ser:bits 7", ":syst:comm:ser:par even"}, 0);
  rig.waitFor(1s);
  EXPECT_EQ(rig.current().line(), (LineSettings{19200, 'N', 7, 1}));
  rig.open(Options(19200, 'N', 7, 1));
  rig.send({"", ":syst:comm:ser:par even", ":syst:comm:ser:sbit 2"}, 0);
  rig.waitFor(1s);
  EXPECT_EQ(rig.current().line(), (LineSettings{19200, 'E', 7, 1}));
  rig.open(Options(19200, 'E', 7, 1));
  rig.session.pendingInput.clear();
  EXPECT_EQ(rig.send({"", "*cls", ":syst:comm:ser:par?"}, 4),
            (Lines{"", "E-362> *cls", "scpi > :syst:comm:ser:par?", "EVEN"}));
  rig.send({":syst:comm:ser:pres"}, 1);
  EXPECT_EQ(rig.current().line(), LineSettings{});
}

}  // namespace
}  // namespace quastro::sim
