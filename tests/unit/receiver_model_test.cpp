// SPDX-License-Identifier: BSD-2-Clause
// The receiver model, driven through quastro's own channel and reply reader
// on the simulated platform (virtual time), and directly where the exact
// instants of single bytes matter.
#include "sim/receiver_model.h"

#include <gtest/gtest.h>

#include "link/session.h"

#include <algorithm>
#include <cstdio>

#include "link/channel.h"
#include "link/port_open.h"
#include "link/reply_reader.h"
#include "support/sim_platform.h"
#include "time/time_code.h"

namespace quastro::sim {
namespace {

using namespace std::chrono_literals;

const std::string kOptions9600 = ReceiverOptionString(1, 9600);
constexpr const char* kIdent = "HEWLETT-PACKARD,Z3816A,3718A01234,3805-A";

std::string Options(long baud, char parity, int dataBits, int stopBits) {
  return "COM1:" + std::to_string(baud) + "," + parity + "," + std::to_string(dataBits) + "," +
         std::to_string(stopBits) + ",ASC,LF,RS,CD0,OP0,CS0,DS0,rb3000";
}

// quastro on the simulated platform with the model on COM1.
struct Rig {
  SimPlatform platform;
  ReceiverModel model;
  Program program{platform};
  Session session{program};

  explicit Rig(ReceiverConfig config = {}, RealTime startUtc = std::chrono::seconds(1798718400))
      : model(std::move(config), [this](MonoTime t) { return platform.trueUtc(t); }) {
    platform.setTrueUtcAtStart(startUtc);
    platform.attach(1, &model);
    open(kOptions9600);
  }
  void open(const std::string& options) {
    EXPECT_EQ(OpenChannel(session, options), 0) << options;
  }
  std::vector<std::string> send(std::initializer_list<std::string_view> lines, int replies) {
    for (std::string_view l : lines) SendLine(session, l);
    std::vector<std::string> got;
    for (int i = 0; i < replies; ++i) got.push_back(ReadReply(session).shown());
    return got;
  }
  void waitFor(MonoTime length) { WaitUntil(program, platform.now() + length, 0); }
  // The model as of the platform's now.
  ReceiverModel& current() {
    model.update(platform.now());
    return model;
  }
};

using Lines = std::vector<std::string>;

// ---- decoding a time code independently of the model -------------------------

bool IsTimeCode(const std::string& line) {
  return line.size() == 17 && std::all_of(line.begin(), line.end(), [](char c) {
           return static_cast<unsigned char>(c) <= 9;
         });
}

// Seconds since 1970 that the time code names, and its leap-second field.
long long TimeCodeSeconds(const std::string& code, int* leap = nullptr) {
  auto d = [&](int position) {
    return static_cast<int>(static_cast<unsigned char>(code[position - 1]));
  };
  const int year = 2000 + 10 * d(1) + d(2);
  const int dayOfYear = 100 * d(3) + 10 * d(4) + d(5);
  long long days = dayOfYear - 1;
  for (int y = 1970; y < year; ++y)
    days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  if (leap) *leap = 10 * d(12) + d(13);
  return days * 86400 + (10 * d(6) + d(7)) * 3600 + (10 * d(8) + d(9)) * 60 + 10 * d(10) + d(11);
}

long long UtcSecondsNow(SimPlatform& p) {
  return std::chrono::duration_cast<std::chrono::seconds>(p.trueUtcNow()).count();
}

// ---- the command line ----------------------------------------------------------

TEST(ReceiverModel, IdentificationAfterStopClearAsk) {
  Rig rig;
  EXPECT_EQ(rig.send({":ptim:tcod:cont 0", "*cls", "*idn?"}, 4),
            (Lines{":ptim:tcod:cont 0", "scpi > *cls", "scpi > *idn?", kIdent}));
  EXPECT_EQ(rig.current().received(), (Lines{":ptim:tcod:cont 0", "*cls", "*idn?"}));
  // The reply's line end and the prompt, which has none, follow.
  rig.waitFor(100ms);
  EXPECT_EQ(ReadWaiting(rig.session), "\nscpi > ");
}

TEST(ReceiverModel, PromptHandshakeWithEmptyLines) {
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
  rig.program.platform.serialWrite("\n\r");
  EXPECT_EQ(rig.send({}, 3), (Lines{"scpi > x", "E-113> ", "E-113> "}));
}

TEST(ReceiverModel, ErrorQueueShowsInThePromptUntilCls) {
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

TEST(ReceiverModel, CommandFormsAndQueries) {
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
TEST(ReceiverModel, MalformedCommandsQueueTheirError) {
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

TEST(ReceiverModel, ZoneQueryChangeAndRestore) {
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

TEST(ReceiverModel, ControlCharactersAreIgnored) {
  Rig rig;
  // The byte 26 quastro sends when it closes the port in text mode.
  rig.program.platform.serialWrite("\x1a");
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"\x1a*idn?", kIdent}));
  EXPECT_EQ(rig.current().received(), (Lines{"*idn?"}));
  EXPECT_EQ(rig.current().prompt(), "scpi > ");
}

// ---- the status page ---------------------------------------------------------------

TEST(ReceiverModel, StatusPageAndItsClosingPrompt) {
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

// ---- the time code -------------------------------------------------------------------

TEST(ReceiverModel, TimeCodesNameTheSimulatedSecond) {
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

TEST(ReceiverModel, FirstByteArrivesOneCharacterTimeAfterTheBoundary) {
  for (LineSettings line : {LineSettings{9600, 'N', 8, 1}, LineSettings{19200, 'N', 8, 1},
                            LineSettings{1200, 'E', 7, 1}, LineSettings{2400, 'N', 7, 2}}) {
    ReceiverConfig config;
    config.line = line;
    SimPlatform clock;  // only its true time: the model is driven directly
    ReceiverModel model(config, [&](MonoTime t) { return clock.trueUtc(t); });
    const MonoTime character(line.characterNanos());
    model.opened(line, 0ns);
    model.fromComputer(":ptim:tcod:cont 1\r\n", 300ms);
    // Every byte that reaches the computer, with its instant.
    std::vector<std::pair<MonoTime, std::string>> arrivals;
    for (MonoTime t = 0ns; t < 3500ms;) {
      MonoTime next = model.nextArrival(t);
      ASSERT_GT(next, t);
      ASSERT_NE(next, kNever);
      t = next;
      std::string bytes = model.toComputer(t, 4096);
      if (!bytes.empty()) arrivals.emplace_back(t, bytes);
    }
    for (MonoTime boundary : {1s, 2s, 3s}) {
      auto first = std::find_if(arrivals.begin(), arrivals.end(),
                                [&](const auto& a) { return a.first > boundary; });
      ASSERT_NE(first, arrivals.end());
      EXPECT_EQ(first->first, boundary + character) << line.baud << line.frameText();
      EXPECT_EQ(first->second, std::string(1, '\x02')) << "the year's first digit, 2";
    }
    // Stopped and quiet, nothing is on its way: the platform may sleep.
    model.fromComputer(":ptim:tcod:cont 0\r\n", 3500ms);
    MonoTime t = 3500ms;
    while (model.nextArrival(t) != kNever) {
      t = model.nextArrival(t);
      model.toComputer(t, 4096);
      ASSERT_LT(t, 6s);
    }
  }
}

TEST(ReceiverModel, TimeCodesGoBetweenOutputLines) {
  Rig rig;
  rig.send({":ptim:tcod:cont 1"}, 1);
  int codes = 0, pages = 0;
  for (int round = 0; round < 4; ++round) {
    SendLine(rig.session, ":syst:stat?");
    for (int lines = 0; lines < 24;) {  // the echo and the page
      std::string line = ReadReply(rig.session).shown();
      ASSERT_NE(line, "Time Out");
      // A time code may follow a bare prompt on its line, as after CONT 1.
      if (IsTimeCode(line) || (line.rfind("scpi > ", 0) == 0 && IsTimeCode(line.substr(7)))) {
        ++codes;
        continue;
      }
      ++lines;
      if (line.find("Receiver Status") != std::string::npos) ++pages;
      for (char c : line)
        ASSERT_GE(static_cast<unsigned char>(c), 32u) << "a time code inside a line";
    }
  }
  EXPECT_EQ(pages, 4);
  EXPECT_GE(codes, 6);
}

TEST(ReceiverModel, WhatArrivedWhileClosedIsNotDelivered) {
  Rig rig;
  rig.send({":ptim:tcod:cont 1"}, 1);
  rig.waitFor(2500ms);
  CloseAllChannels(rig.session);
  rig.waitFor(3s);
  rig.open(kOptions9600);
  EXPECT_EQ(BytesWaiting(rig.session), 0u);
  rig.session.pendingInput.clear();
  std::string line = ReadReply(rig.session).shown();
  EXPECT_TRUE(IsTimeCode(line));
  EXPECT_EQ(TimeCodeSeconds(line), UtcSecondsNow(rig.platform) + 18);
}

// ---- serial settings -------------------------------------------------------------------

TEST(ReceiverModel, MismatchIsGarbageBothWaysAndQueuesAFramingError) {
  struct Case {
    long baud;
    char parity;
    int dataBits, stopBits;
    double ratio;  // computer characters per model character
  } cases[] = {{19200, 'N', 8, 1, 2.0},
               {4800, 'N', 8, 1, 0.5},
               {9600, 'E', 7, 1, 1.0},
               {9600, 'N', 8, 2, 10.0 / 11.0}};
  for (const Case& c : cases) {
    Rig rig;
    rig.send({":ptim:tcod:cont 1"}, 1);
    rig.open(Options(c.baud, c.parity, c.dataBits, c.stopBits));
    EXPECT_EQ(rig.send({"*idn?"}, 1), (Lines{"Time Out"})) << c.baud;
    // Ten seconds of time codes (19 bytes each) seen at the wrong setting.
    std::string seen;
    const MonoTime end = rig.platform.now() + 10s;
    while (rig.platform.now() < end) {
      WaitUntil(rig.program, end, kWakeOnSerial);
      seen += ReadWaiting(rig.session);
    }
    const double expected = 10 * 19 * c.ratio;
    EXPECT_NEAR(static_cast<double>(seen.size()), expected, expected * 0.1 + 2) << c.baud;
    for (char b : seen) ASSERT_GE(static_cast<unsigned char>(b), 0x80u);
    // Back at the right setting (between two time codes): the line was
    // thrown away and the error shows.
    rig.waitFor(1500ms - rig.platform.now() % 1s);
    rig.open(kOptions9600);
    rig.session.pendingInput.clear();
    EXPECT_EQ(rig.send({":ptim:tcod:cont 0", "*cls"}, 2)[0], ":ptim:tcod:cont 0");
    const Lines& got = rig.current().received();
    EXPECT_NE(std::find(got.begin(), got.end(), kGarbledLine), got.end());
    EXPECT_EQ(std::count(got.begin(), got.end(), "*idn?"), 0);
  }
  Rig rig;
  rig.open(Options(19200, 'N', 8, 1));
  SendLine(rig.session, "*idn?");
  rig.waitFor(1s);
  rig.open(kOptions9600);
  EXPECT_EQ(rig.send({""}, 1), (Lines{""}));
  EXPECT_EQ(rig.current().prompt(), "E-362> ");
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"E-362> *idn?", kIdent}));
}

// The factory-defaults reset: the preset twice at each of 30 settings, blind,
// then the check at 9600 8N1. Only the receiver's own setting takes effect.
TEST(ReceiverModel, PresetTakesEffectOnlyAtTheReceiversOwnSetting) {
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

TEST(ReceiverModel, SerialSettersTakeEffectAfterTheirLine) {
  Rig rig;
  EXPECT_EQ(rig.send({":syst:comm:ser:baud 19200"}, 1), (Lines{":syst:comm:ser:baud 19200"}));
  EXPECT_EQ(rig.current().line(), (LineSettings{19200, 'N', 8, 1}));
  rig.waitFor(100ms);
  const std::string after = ReadWaiting(rig.session);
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

// ---- faults --------------------------------------------------------------------------------

TEST(ReceiverModel, SilentReceiverTakesCommandsAndSendsNothing) {
  ReceiverConfig config;
  config.fault = Fault::kSilent;
  Rig rig(config);
  EXPECT_EQ(rig.send({"*idn?"}, 1), (Lines{"Time Out"}));
  EXPECT_EQ(rig.current().received(), (Lines{"*idn?"}));
  rig.model.setFault(Fault::kNone, rig.platform.now());
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"*idn?", kIdent})) << "its prompt was lost too";
}

TEST(ReceiverModel, GarbageSpewNeverEndsALine) {
  ReceiverConfig config;
  config.fault = Fault::kGarbageSpew;
  Rig rig(config);
  SendLine(rig.session, "*idn?");
  rig.waitFor(1s);
  std::string seen = ReadWaiting(rig.session);
  EXPECT_NEAR(static_cast<double>(seen.size()), 960.0, 2.0);
  EXPECT_EQ(seen.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(rig.send({}, 1), (Lines{"Time Out"}));
  EXPECT_EQ(rig.current().received(), (Lines{"*idn?"}));
}

TEST(ReceiverModel, NmeaSpewSendsCompleteLinesAtAnyRate) {
  for (const std::string& options : {kOptions9600, ReceiverOptionString(1, 4800)}) {
    ReceiverConfig config;
    config.fault = Fault::kNmeaSpew;
    Rig rig(config);
    rig.open(options);
    Lines got = rig.send({":ptim:tcod:cont 0", "*cls", "*idn?"}, 20);
    EXPECT_GT(rig.platform.now(), 2s) << "paced as at 4800 baud";
    for (std::size_t i = 1; i < got.size(); ++i) {  // the first may start mid-sentence
      const std::string& l = got[i];
      ASSERT_TRUE(l.rfind("$GPGGA,", 0) == 0 || l.rfind("$GPRMC,", 0) == 0) << l;
      unsigned sum = 0;
      for (std::size_t k = 1; k < l.size() - 3; ++k) sum ^= static_cast<unsigned char>(l[k]);
      char tail[4];
      std::snprintf(tail, sizeof tail, "*%02X", sum);
      EXPECT_EQ(l.substr(l.size() - 3), tail) << l;
    }
    EXPECT_EQ(rig.current().received().size(), 3u);
  }
}

TEST(ReceiverModel, LineNoiseSpoilsSomeBytesTheSameWayForTheSameSeed) {
  auto run = [](std::uint32_t seed) {
    ReceiverConfig config;
    config.fault = Fault::kLineNoise;
    config.noiseSeed = seed;
    config.noiseRate = 0.05;
    Rig rig(config);
    SendLine(rig.session, ":syst:stat?");
    rig.waitFor(3s);
    return ReadWaiting(rig.session);
  };
  Rig clean;
  SendLine(clean.session, ":syst:stat?");
  clean.waitFor(3s);
  const std::string reference = ReadWaiting(clean.session);
  for (std::uint32_t seed : {1u, 77u, 4242u}) {
    const std::string noisy = run(seed);
    EXPECT_EQ(noisy, run(seed)) << "seed " << seed;
    // Bytes dropped or changed: the edit distance to the clean reply, within
    // a band wide enough for every byte dropped.
    constexpr std::size_t kBand = 200;
    constexpr std::size_t kFar = 1 << 20;
    std::vector<std::size_t> row(reference.size() + 1), next(row.size());
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= noisy.size(); ++i) {
      std::fill(next.begin(), next.end(), kFar);
      next[0] = i;
      const std::size_t last = std::min(row.size() - 1, i + kBand);
      for (std::size_t j = i > kBand ? i - kBand : 1; j <= last; ++j)
        next[j] = std::min(
            {row[j] + 1, next[j - 1] + 1, row[j - 1] + (noisy[i - 1] != reference[j - 1])});
      row.swap(next);
    }
    const double spoiled = static_cast<double>(row.back()) / static_cast<double>(reference.size());
    EXPECT_GT(spoiled, 0.02) << "seed " << seed;
    EXPECT_LT(spoiled, 0.08) << "seed " << seed;
  }
}

TEST(ReceiverModel, ShortLinesAnswerTheStatusQueryUntilThePortCloses) {
  ReceiverConfig config;
  config.fault = Fault::kShortLines;
  Rig rig(config);
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"*idn?", kIdent})) << "a plain receiver until asked";
  EXPECT_FALSE(rig.current().flooding());
  SendLine(rig.session, ":syst:stat?\r");
  rig.waitFor(1s);
  const std::string seen = ReadWaiting(rig.session);
  const std::string echo = "\nscpi > :syst:stat?\r\n";
  ASSERT_EQ(seen.substr(0, echo.size()), echo) << "the query's echo goes out first, whole";
  const std::string flood = seen.substr(echo.size());
  for (std::size_t i = 0; i < flood.size(); ++i)
    ASSERT_EQ(flood[i], i % 2 == 0 ? 'a' : '\r') << "at byte " << i << " of the flood";
  // Paced at 9600 baud: a second holds about 960 bytes.
  EXPECT_NEAR(static_cast<double>(seen.size()), 960.0, 4.0);
  EXPECT_TRUE(rig.current().flooding());
  // It takes commands in and answers none: no echo, no prompt, no page.
  SendLine(rig.session, "*idn?");
  rig.waitFor(500ms);
  const std::string later = ReadWaiting(rig.session);
  EXPECT_EQ(later.find_first_not_of("a\r"), std::string::npos) << later;
  EXPECT_EQ(rig.current().received(), (Lines{"*idn?", ":syst:stat?", "", "*idn?"}));
  // A new opening finds it at its prompt again.
  rig.open(kOptions9600);
  EXPECT_FALSE(rig.current().flooding());
  rig.waitFor(100ms);
  EXPECT_EQ(ReadWaiting(rig.session), "\x1a") << "the echo of the byte 26 that closed the port";
  rig.session.pendingInput.clear();
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"*idn?", kIdent}));
}

TEST(ReceiverModel, PauseIgnoresInputAndHoldsOutput) {
  Rig rig;
  rig.send({":ptim:tcod:cont 1"}, 1);
  rig.model.pause(2500ms, 3s);  // [2.5 s, 5.5 s)
  rig.waitFor(2700ms - rig.platform.now());
  ReadWaiting(rig.session);
  SendLine(rig.session, "*idn?");
  rig.waitFor(5400ms - rig.platform.now());
  EXPECT_EQ(BytesWaiting(rig.session), 0u) << "no echo, no time codes";
  EXPECT_EQ(rig.current().received(), (Lines{":ptim:tcod:cont 1"}));
  rig.waitFor(6s - rig.platform.now());
  rig.session.pendingInput.clear();
  std::string line = ReadReply(rig.session).shown();
  EXPECT_TRUE(IsTimeCode(line));
  EXPECT_EQ(TimeCodeSeconds(line), UtcSecondsNow(rig.platform) + 18)
      << "no held time code from the pause";
}

TEST(ReceiverModel, UnpluggedDeviceIsGoneUntilReplugged) {
  Rig rig;
  rig.model.unplug(1s);
  rig.model.replug(4s);
  rig.waitFor(1500ms);
  EXPECT_FALSE(rig.model.present(rig.platform.now()));
  EXPECT_NE(rig.platform.serialWrite("*idn?\r\n"), 0);
  EXPECT_TRUE(ReadReply(rig.session).timedOut());
  rig.waitFor(4s - rig.platform.now());
  EXPECT_TRUE(rig.model.present(rig.platform.now()));
  EXPECT_EQ(rig.send({"*idn?"}, 2), (Lines{"*idn?", kIdent}));
}

}  // namespace
}  // namespace quastro::sim
