// SPDX-License-Identifier: BSD-2-Clause
// The receiver family: each model's command line and time code (T1, T2 and
// their timing), the 7O1 line read at 8N1, the synchronization states in the
// health replies and flags, the week rollover and the control lines. The
// model is driven directly on virtual time, each byte seen with the instant
// it reaches the computer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/receiver_control.h"
#include "sim/receiver_model.h"
#include "sim/serial_wire.h"

namespace quastro::sim {
namespace {

using namespace std::chrono_literals;

constexpr long long kStartUtc = 1798718400;  // 2026-12-31 12:00:00 UTC
const LineSettings k8N1{9600, 'N', 8, 1};
const LineSettings k19200_7O1{19200, 'O', 7, 1};
const LineSettings k19200_8N1{19200, 'N', 8, 1};

// The model on its line, the computer at `computer`.
struct Line {
  ReceiverModel model;
  MonoTime now{0};
  std::string text;                   // all that reached the computer
  std::vector<MonoTime> arrivals;     // when each byte of it did

  Line(ReceiverConfig config, const LineSettings& computer, long long startUtc = kStartUtc)
      : model(std::move(config),
              [startUtc](MonoTime t) { return RealTime(std::chrono::seconds(startUtc)) + t; }) {
    model.opened(computer, 0ns);
  }
  explicit Line(ReceiverKind kind) : Line(ConfigFor(kind), FactsOf(kind).factoryLine) {}

  void runTo(MonoTime until) {
    if (until < now) return;
    while (true) {
      const MonoTime next = model.nextArrival(now);
      if (next > until) break;
      now = next;
      const std::string bytes = model.toComputer(now, 4096);
      text += bytes;
      arrivals.insert(arrivals.end(), bytes.size(), now);
    }
    now = until;
    model.update(now);
  }
  // What `line` brings back within `length`.
  std::string send(std::string_view line, MonoTime length = 200ms) {
    const std::size_t from = text.size();
    model.fromComputer(line, now);
    runTo(now + length);
    return text.substr(from);
  }
};

// ---- the T1 and T2 codes -----------------------------------------------------------

TEST(ReceiverFamily, TimeCodesMatchPublishedLines) {
  struct Case {
    const char* line;
    long long seconds;  // T2: zone time since 1970; T1: GPS seconds
    TimeCodeFlags flags;
  } cases[] = {
      {"T2199505112055233000049", 800225723, {3, 0, '0', false, false}},
      {"T220060105075143300003B", 1136447503, {3, 0, '0', false, false}},
      {"T2200702042004323100034", 1170619472, {3, 1, '0', false, false}},
      {"T1#H3337DCA732000B4", 0x3337DCA7, {3, 2, '0', false, false}},
  };
  for (const Case& c : cases) {
    const std::string line = c.line;
    EXPECT_EQ(TimeCodeChecksum(line.substr(0, line.size() - 2)), line.substr(line.size() - 2))
        << line;
    EXPECT_EQ(line[1] == '2' ? EncodeT2(c.seconds, c.flags) : EncodeT1(c.seconds, c.flags), line);
  }
  EXPECT_EQ(FlagText({9, 3, '+', true, true}), "93+11");
}

// ---- each model's command line -------------------------------------------------------

TEST(ReceiverFamily, EachModelsCommandLine) {
  struct Case {
    ReceiverKind kind;
    const char* sent;
    const char* back;
  } cases[] = {
      {ReceiverKind::kZ3816A, "*idn?\r",
       "*idn?\r\nHEWLETT-PACKARD,Z3816A,3718A01234,3805-A\r\nscpi > "},
      {ReceiverKind::kZ3816A, ":ptim:tcod:form?\r", ":ptim:tcod:form?\r\nE-113> "},
      {ReceiverKind::kZ3816A, ":ptim:leap:acc?\r", ":ptim:leap:acc?\r\n+18\r\nE-113> "},
      {ReceiverKind::k58503A, "*idn?\r",
       "*idn?\r\nHEWLETT-PACKARD,58503A,3710A01056,3704-C\r\nscpi > "},
      {ReceiverKind::k58503A, ":PTIM:TCOD:FORM?\r", ":PTIM:TCOD:FORM?\r\nF2\r\nscpi > "},
      {ReceiverKind::k58503A, ":ptim:tcod:form f1\r", ":ptim:tcod:form f1\r\nscpi > "},
      {ReceiverKind::k58503A, ":ptim:tcod:form?\r", ":ptim:tcod:form?\r\nF1\r\nscpi > "},
      {ReceiverKind::k58503A, "\r", "\r\nscpi > "},
      {ReceiverKind::kZ3801A, "*idn?\r", "HEWLETT-PACKARD,Z3801A,3542A01548,3543-A\r\nscpi > "},
      {ReceiverKind::kZ3801A, "\r", "scpi > "},
      {ReceiverKind::kZ3801A, ":ptim:tzon -5\r", "scpi > "},
      {ReceiverKind::kZ3801A, ":ptim:tzon?\r", "-5,+0\r\nscpi > "},
      {ReceiverKind::kZ3801A, ":ptim:tcod:form?\r", "F1\r\nscpi > "},
      {ReceiverKind::kZ3801A, ":ptim:tcod:cont 1\r", "E-113> "},
      {ReceiverKind::kZ3801A, ":ptim:tcod:cont 0\r", "E-113> "},
      {ReceiverKind::kZ3801A, ":syst:err?\r", "-113,\"Undefined header\"\r\nE-113> "},
      {ReceiverKind::kZ3801A, "*cls\r", "scpi > "},
      {ReceiverKind::kZ3801A, ":syst:comm:ser:fdup?\r", "0\r\nscpi > "},
      {ReceiverKind::kZ3801A, ":syst:comm:ser:baud?\r", "+19200\r\nscpi > "},
  };
  // The cases of one model run one after the other on the same receiver.
  std::optional<Line> line;
  ReceiverKind current = ReceiverKind::kZ3801A;
  for (const Case& c : cases) {
    if (!line || c.kind != current) {
      line.emplace(c.kind);
      current = c.kind;
    }
    EXPECT_EQ(line->send(c.sent), c.back) << FactsOf(c.kind).name << " " << c.sent;
  }
  EXPECT_FALSE(line->model.timeCodeOn());
}

// ---- time-code timing ------------------------------------------------------------------

// The T2 line for second S+1 leaves 20 ms after the edge of second S, the
// prompt after it; the 17-position code keeps its own timing (serial_wire_test).
TEST(ReceiverFamily, ContinuousT2FollowsEachEdgeBy20Milliseconds) {
  Line line(ReceiverKind::k58503A);
  line.runTo(300ms);
  line.send(":ptim:tcod:cont 1\r", 3500ms - line.now);
  std::string expected = ":ptim:tcod:cont 1\r\nscpi > ";
  for (int k = 1; k <= 3; ++k) {
    char body[32];
    std::snprintf(body, sizeof body, "T220261231120%03d30000", k + 1);
    expected += body + TimeCodeChecksum(body) + "\r\nscpi > ";
    const std::size_t first = line.text.find("T2", line.text.find(body) - 1);
    ASSERT_NE(first, std::string::npos) << body;
    EXPECT_EQ(line.arrivals[first], std::chrono::seconds(k) + kTimeCodeAfterEdge +
                                        MonoTime(k8N1.characterNanos()))
        << body;
  }
  EXPECT_EQ(line.text, expected);
}

TEST(ReceiverFamily, PolledTimeCodeAnswersAtTheNextMoment) {
  struct Case {
    const char* before;  // sets the form
    bool t2;
  } cases[] = {{"", false}, {":ptim:tcod:form f2\r", true}, {":PTIM:TCOD:FORM F1\r", false}};
  for (const Case& c : cases) {
    Line line(ReceiverKind::kZ3801A);
    line.send(c.before);
    line.runTo(1300ms);
    EXPECT_EQ(line.send(":ptim:tcod?\r", 700ms), "") << "nothing before the edge";
    line.runTo(4s);
    // The line names second 3, the one after the edge at 2 s.
    char body[32];
    if (c.t2)
      std::snprintf(body, sizeof body, "T22026123112000330000");
    else
      std::snprintf(body, sizeof body, "T1#H%08llX30000", kStartUtc + 3 + 18 - kGpsEpoch);
    const std::string all = line.text;
    EXPECT_EQ(all.substr(all.size() - 7 - 2 - 2 - std::string(body).size()),
              body + TimeCodeChecksum(body) + "\r\nscpi > ")
        << c.before;
    const std::size_t first = all.find(body);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(line.arrivals[first],
              2s + kTimeCodeAfterEdge + MonoTime(k19200_7O1.characterNanos()));
    EXPECT_EQ(all.find('T', first + 1), std::string::npos) << "one line, not continuous";
  }
}

// ---- the 7O1 receiver read at 8N1 ------------------------------------------------------

TEST(ReceiverFamily, SevenOddReadAtEightNoneBitForBit) {
  const LineSettings k7O1{9600, 'O', 7, 1};
  struct Case {
    unsigned char value;
    LineSettings sent, read;
    unsigned char got;
    bool parityError, framingError;
  } cases[] = {
      {'T', k7O1, k8N1, 0x54, false, false},  // odd already: parity bit 0
      {'-', k7O1, k8N1, 0xAD, false, false},  // even: parity bit 1 as bit 7
      {0xD4, k7O1, k7O1, 0x54, false, false},  // seven data bits at its own frame
      {'T', k8N1, k7O1, 'T', false, false},
      {0xAD, k8N1, k7O1, '-', false, false},
      {'-', k8N1, k7O1, '-', true, false},   // bit 7 clear, odd parity needs it set
      {'\r', k8N1, k7O1, '\r', false, false},
      {'T', k8N1, LineSettings{9600, 'N', 7, 2}, 'T', false, true},  // bit 7 as a stop bit
  };
  for (const Case& c : cases) {
    const auto read = ReadAcross(c.value, c.sent, c.read);
    ASSERT_TRUE(read) << int{c.value};
    EXPECT_EQ(read->value, c.got) << int{c.value};
    EXPECT_EQ(read->parityError, c.parityError) << int{c.value};
    EXPECT_EQ(read->framingError, c.framingError) << int{c.value};
  }
  EXPECT_FALSE(ReadAcross('T', k8N1, LineSettings{9600, 'N', 7, 1}));  // 9 bits against 10
  EXPECT_FALSE(ReadAcross('T', k8N1, k19200_7O1));                     // another rate
  // Modelled bit for bit only for a 7O1 receiver at an 8N1 computer's rate.
  EXPECT_TRUE(ReadBitForBit(k7O1, k8N1));
  EXPECT_FALSE(ReadBitForBit(k8N1, k7O1));
  EXPECT_FALSE(ReadBitForBit(k19200_7O1, k8N1));
}

TEST(ReceiverFamily, Z3801AAtItsRateButEightNone) {
  struct Case {
    LineSettings computer;
    const char* sent;
    const char* back;  // as the computer reads it
    const char* logged;
    const char* prompt;
  } cases[] = {
      // The prompt with each even character's parity bit as bit 7.
      {k19200_8N1, "\r", "s\xE3p\xE9 > ", "", "scpi > "},
      // 'i' and '?' have an even number of ones: a parity error each.
      {k19200_8N1, "*idn?\r", "E\xAD\xB3\xB6" "1> ", kGarbledLine, "E-361> "},
      // Eleven bits against ten: framing, and the prompt as garbage.
      {LineSettings{19200, 'N', 8, 2}, "*idn?\r", nullptr, kGarbledLine, "E-362> "},
  };
  for (const Case& c : cases) {
    Line line(ConfigFor(ReceiverKind::kZ3801A), c.computer);
    const std::string back = line.send(c.sent);
    if (c.back) {
      EXPECT_EQ(back, c.back) << c.sent;
    } else {
      for (char b : back) EXPECT_GE(static_cast<unsigned char>(b), 0x80u);
    }
    ASSERT_EQ(line.model.received().size(), 1u);
    EXPECT_EQ(line.model.received()[0], c.logged);
    EXPECT_EQ(line.model.prompt(), c.prompt);
  }
}

// ---- states in the health replies and the flags ----------------------------------------

// What `query` answers on a receiver without echo: its reply line, or the
// error prompt alone; the error queue is cleared after.
std::string Ask(Line& line, const std::string& query) {
  std::string back = line.send(query + "\r", 50ms);
  line.send("*cls\r", 50ms);
  const std::size_t end = back.find("\r\n");
  return end == std::string::npos ? back : back.substr(0, end);
}

TEST(ReceiverFamily, StatesShowInTheHealthRepliesAndFlags) {
  struct Case {
    SyncState state;
    const char* tfom;
    const char* ffom;
    const char* flags;  // of the T2 line: t f l r v
    const char* cond;
    const char* tracked;
    bool ti, present, predict, leap, survey;
    const char* mode;  // the status page's marked row
    const char* sync;
  } cases[] = {
      {SyncState::kPowerUp, "+9", "+3", "93001", "+1", "+0", false, false, false, false, true,
       ">> Power-up: GPS acquisition", "[ Outputs Invalid ]"},
      {SyncState::kLocked, "+3", "+0", "30000", "+26", "+6", true, false, true, true, false,
       ">> Locked to GPS", "[ Outputs Valid ]"},
      {SyncState::kHoldover, "+4", "+2", "42000", "+12", "+0", false, true, true, true, false,
       ">> Holdover: GPS 1PPS invalid", "[ Outputs Valid ]"},
      {SyncState::kRecovery, "+8", "+1", "81000", "+24", "+6", true, false, true, true, false,
       ">> Recovery", "[ Outputs Valid ]"},
  };
  for (const Case& c : cases) {
    ReceiverConfig config = ConfigFor(ReceiverKind::kZ3801A);
    config.state = c.state;
    Line line(config, k19200_7O1);
    const char* name = SyncStateName(c.state);
    EXPECT_EQ(Ask(line, ":sync:tfom?"), c.tfom) << name;
    EXPECT_EQ(Ask(line, ":SYNC:FFOM?"), c.ffom) << name;
    EXPECT_EQ(Ask(line, ":stat:oper:cond?"), c.cond) << name;
    EXPECT_EQ(Ask(line, ":gps:sat:trac:coun?"), c.tracked) << name;
    EXPECT_EQ(Ask(line, ":ptim:leap:dur?"), "+60") << name;
    // Values the receiver has not got answer only E-230 (or -221, no survey).
    auto present = [&](const char* query, bool has, const char* error = "E-230> ") {
      const std::string got = Ask(line, query);
      if (has) {
        EXPECT_NE(got.rfind("E-", 0), 0u) << name << " " << query << " " << got;
      } else {
        EXPECT_EQ(got, error) << name << " " << query;
      }
    };
    present(":sync:tint?", c.ti);
    present(":sync:hold:tunc?", c.present);
    present(":sync:hold:tunc:pred?", c.predict);
    present(":ptim:leap:acc?", c.leap);
    present(":gps:pos:surv:prog?", c.survey, "E-221> ");
    const std::string code = line.send(":ptim:tcod:form f2\r:ptim:tcod?\r", 1500ms);
    ASSERT_EQ(code.rfind("scpi > T2", 0), 0u) << name << " " << code;
    EXPECT_EQ(code.substr(7 + 16, 5), c.flags) << name;
    const std::string page = line.send(":syst:stat?\r", 2s);
    EXPECT_NE(page.find(c.mode), std::string::npos) << name;
    EXPECT_NE(page.find(c.sync), std::string::npos) << name;
  }
}

TEST(ReceiverFamily, HoldoverAndRecoveryRunTheirCourse) {
  Line line(ConfigFor(ReceiverKind::kZ3801A), k19200_7O1);
  EXPECT_EQ(Ask(line, ":sync:hold:dur?"), "+0.00000E+000,0");
  const std::string locked = Ask(line, ":diag:rosc:efc:rel?");
  EXPECT_EQ(locked.substr(0, 4), "+2.6") << locked;
  line.runTo(10s);
  line.model.setState(SyncState::kHoldover, line.now);
  // Each query is answered when its line is complete: a few milliseconds on.
  auto duration = [&](const char* in) {
    const std::string reply = Ask(line, ":sync:hold:dur?");
    EXPECT_EQ(reply.substr(reply.size() - 2), in) << reply;
    return std::stod(reply);
  };
  struct Step {
    MonoTime at;
    const char* tfom;
    double duration;
    const char* uncertainty;
  } steps[] = {
      {24s, "+4", 14, "+1.0E-006"},
      {10s + 5min, "+5", 300, "+1.1E-006"},
      {10s + 30min, "+9", 1800, nullptr},
  };
  std::string before = "+0";
  for (const Step& s : steps) {
    line.runTo(s.at);
    EXPECT_NEAR(duration(",1"), s.duration, 0.1);
    const std::string tunc = Ask(line, ":sync:hold:tunc?");
    EXPECT_EQ(Ask(line, ":sync:tfom?"), s.tfom);
    if (s.uncertainty) {
      EXPECT_EQ(tunc, s.uncertainty);
    }
    EXPECT_GT(std::stod(tunc), std::stod(before)) << "grows";
    before = tunc;
  }
  line.runTo(10s + 31min);
  line.model.setState(SyncState::kRecovery, line.now);
  EXPECT_NEAR(duration(",0"), 31 * 60, 0.5);
  EXPECT_EQ(Ask(line, ":sync:hold:tunc?"), "E-230> ");
  std::vector<std::string> falling;
  for (MonoTime m : {0min, 1min, 2min, 4min, 5min}) {
    line.runTo(10s + 31min + m + 30s);
    falling.push_back(Ask(line, ":sync:tfom?"));
  }
  EXPECT_EQ(falling, (std::vector<std::string>{"+8", "+7", "+6", "+4", "+3"}));
  EXPECT_EQ(line.model.state(), SyncState::kLocked);
  EXPECT_EQ(Ask(line, ":sync:ffom?"), "+0");
}

TEST(ReceiverFamily, WanderIsTheSameForTheSameSeed) {
  auto series = [](std::uint32_t seed) {
    ReceiverConfig config = ConfigFor(ReceiverKind::kZ3801A);
    config.stateSeed = seed;
    Line line(config, k19200_7O1);
    std::vector<std::string> values;
    for (int i = 0; i < 6; ++i) {
      line.runTo(std::chrono::seconds(10 * i) + 500ms);
      values.push_back(Ask(line, ":sync:tint?") + " " + Ask(line, ":diag:rosc:efc:abs?"));
    }
    return values;
  };
  const auto first = series(7);
  EXPECT_EQ(series(7), first);
  EXPECT_NE(series(8), first);
  for (const std::string& v : first) {
    const double ti = std::stod(v);
    EXPECT_LT(std::abs(ti), 10e-9) << v;  // a few nanoseconds
    const long efc = std::stol(v.substr(v.find(' ') + 1));
    EXPECT_GT(efc, 650000) << "EFC near +26 %: " << v;
    EXPECT_LT(efc, 670000) << "EFC near +26 %: " << v;
  }
}

// ---- week rollover ---------------------------------------------------------------------

TEST(ReceiverFamily, RolloverMovesTheDatesBackByWholePeriods) {
  struct Case {
    ReceiverKind kind;
    int periods;
    const char* code;   // the start of the time code naming 2026-12-31 12:00:0x
    const char* page;   // the status page's date
  } cases[] = {
      {ReceiverKind::k58503A, 1, "T220070517120", "17 May 2007"},
      {ReceiverKind::k58503A, 2, "T219871001120", "01 Oct 1987"},
      {ReceiverKind::kZ3801A, 0, "T220261231120", "31 Dec 2026"},
  };
  for (const Case& c : cases) {
    ReceiverConfig config = ConfigFor(c.kind);
    config.rolloverPeriods = c.periods;
    Line line(config, config.line);
    line.send(c.kind == ReceiverKind::kZ3801A ? ":ptim:tcod:form f2\r:ptim:tcod?\r"
                                              : ":ptim:tcod:cont 1\r",
              1500ms);
    EXPECT_NE(line.text.find(c.code), std::string::npos) << c.periods << " " << line.text;
    EXPECT_NE(line.send(":syst:stat?\r", 3s).find(c.page), std::string::npos) << c.periods;
  }
  // T1: GPS seconds exactly 7168 days fewer; the 17-position code's year
  // two periods back reads 87, its day of the year and time unchanged.
  auto firstCode = [](ReceiverKind kind, int periods, const char* ask) {
    ReceiverConfig config = ConfigFor(kind);
    config.rolloverPeriods = periods;
    Line line(config, config.line);
    line.send(ask, 1500ms);
    const std::size_t at = kind == ReceiverKind::kZ3801A ? line.text.find("T1#H") + 4
                                                         : line.text.find("scpi > ") + 7;
    return line.text.substr(at, kind == ReceiverKind::kZ3801A ? 8 : 17);
  };
  auto gpsSeconds = [&](int periods) {
    return std::stoll(firstCode(ReceiverKind::kZ3801A, periods, ":ptim:tcod?\r"), nullptr, 16);
  };
  const long long now = gpsSeconds(0);
  const long long back = gpsSeconds(1);
  EXPECT_EQ(now - back, 7168LL * 86400);
  const std::string today = firstCode(ReceiverKind::kZ3816A, 0, ":ptim:tcod:cont 1\r");
  const std::string rolled = firstCode(ReceiverKind::kZ3816A, 2, ":ptim:tcod:cont 1\r");
  EXPECT_EQ(today.substr(0, 2), std::string("\x02\x06", 2));
  EXPECT_EQ(rolled.substr(0, 2), std::string("\x08\x07", 2));
  EXPECT_EQ(rolled.substr(5), today.substr(5)) << "the time of day and the rest";
}

// ---- control lines ---------------------------------------------------------------------

TEST(ReceiverFamily, ControlLines) {
  ReceiverModel model(ReceiverConfig{}, [](MonoTime t) { return RealTime(t); });
  struct Case {
    MonoTime at;
    const char* line;
    const char* answer;
  } cases[] = {
      {0s, "state?", "locked"},
      {1s, "step", "holdover"},
      {2s, "step", "recovery"},
      {3s, "state?", "recovery"},
      {3s + kRecoveryLength, "state?", "locked"},
      {400s, "state power-up", "ok"},
      {400s, "step", "locked"},
      {401s, "state  holdover ", "ok"},
      {401s, "state sleeping", "error: unknown state sleeping"},
      {402s, "rollover 2", "ok"},
      {402s, "rollover?", "2"},
      {402s, "rollover 10", "error: bad rollover 10"},
      {402s, "jump", "error: unknown command jump"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyControlLine(c.line, model, c.at), c.answer) << c.line;
  EXPECT_EQ(model.state(), SyncState::kHoldover);
  EXPECT_EQ(ApplyControlText("state locked\n\nstate?\r\nrollover 0", model, 403s),
            "ok\nlocked\nok\n");
}

}  // namespace
}  // namespace quastro::sim
