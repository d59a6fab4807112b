// SPDX-License-Identifier: BSD-2-Clause
// The rules a row of time codes must pass before the clock is set from it,
// fed as the clock setting feeds them: lines with the instants they were
// read, the boundary byte, a stall.
#include "time/time_code_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quastro {
namespace {

using namespace std::chrono_literals;
using Next = TimeCodeRun::Next;

// The time code of 12:00:ss on 31 December 2026 (no leap seconds), each
// position a byte whose value is the digit; `minutes` can be put out of range.
std::string Code(int ss, int minutes = 0) {
  const int digits[17] = {2, 6, 3, 6, 5, 1, 2, minutes / 10, minutes % 10, ss / 10, ss % 10,
                          0, 0, 0, 0, 0, 0};
  std::string code;
  for (int d : digits) code += static_cast<char>(d);
  return code;
}
// Day 60 of 2100: 29 February in the decoder's calendar, a day that never comes.
std::string CodeOf29February2100() {
  const int digits[17] = {0, 0, 0, 6, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string code;
  for (int d : digits) code += static_cast<char>(d);
  code[0] = 10;  // year within the century: 10 * 10 + 0 = 100
  return code;
}
// The instant the code of second `ss` names: the start of the next code.
std::chrono::sys_seconds InstantOf(int ss) {
  using namespace std::chrono;
  return sys_days{2026y / December / 31} + 12h + seconds(ss + 1);
}

MonoTime At(double seconds) {
  return std::chrono::duration_cast<MonoTime>(std::chrono::duration<double>(seconds));
}

// One character at 9600 baud, 8N1.
constexpr double kCharacter = 10.0 / 9600;
// A code's line takes this long from its first byte's start until it is read.
constexpr double kLineTime = 0.02;

struct Step {
  enum Kind { kLine, kBoundary, kStall } kind;
  std::string text;  // kLine
  double at;         // kLine: read whole; kBoundary: the byte seen; kStall: now
  double started;    // kLine, kBoundary: the first byte's start; < 0: not seen
  double waitStart;  // kBoundary: the wait began
  Next expect;
};
Step Line(std::string text, double at, Next expect) {
  return {Step::kLine, std::move(text), at, at - kLineTime, 0, expect};
}
Step LineStarted(std::string text, double at, double started, Next expect) {
  return {Step::kLine, std::move(text), at, started, 0, expect};
}
// The boundary byte, started at `started` and seen one character later.
Step Boundary(double waitStart, double started) {
  return {Step::kBoundary, "", started + kCharacter, started, waitStart, Next::kReadConfirming};
}
Step Stall(double at) { return {Step::kStall, "", at, 0, 0, Next::kReadLine}; }

// Four codes a second apart, the fourth read at `last`, then the boundary
// byte a second after the fourth began, `late` seconds late: the row up to
// the confirming line.
std::vector<Step> GoodRow(int first, double last, double late = 0) {
  return {Line(Code(first), last - 3, Next::kReadLine),
          Line(Code(first + 1), last - 2, Next::kReadLine),
          Line(Code(first + 2), last - 1, Next::kReadLine),
          Line(Code(first + 3), last, Next::kAwaitBoundary),
          Boundary(last, last - kLineTime + 1 + late)};
}
std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TimeCodeRun, HostileRows) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
    int acceptedSecond;  // with kSetClock last: the code the clock is set from
  };
  const Case cases[] = {
      {"four good codes and a confirming code set the clock",
       Join(GoodRow(10, 4.05), {Line(Code(14), 5.05, Next::kSetClock)}), 13},
      {"the prompt in front of the first code does not count",
       Join({Line("scpi > " + Code(9), 0.05, Next::kReadLine)},
            Join(GoodRow(10, 4.05), {Line(Code(14), 5.05, Next::kSetClock)})),
       13},
      {"codes read before the settle time are not used",
       {Line(Code(10), 0.1, Next::kReadLine), Line(Code(11), 0.2, Next::kReadLine),
        Line(Code(12), 0.3, Next::kReadLine), Line(Code(13), 0.4, Next::kReadLine),
        Line(Code(14), 1.5, Next::kAwaitBoundary), Boundary(1.5, 2.48),
        Line(Code(15), 2.5, Next::kSetClock)},
       14},
      {"a line of another length restarts the count",
       {Line(Code(10), 1.1, Next::kReadLine), Line(Code(11), 2.1, Next::kReadLine),
        Line(Code(12).substr(0, 16), 3.1, Next::kReadLine), Line(Code(13), 4.1, Next::kReadLine),
        Line(Code(14), 5.1, Next::kReadLine), Line(Code(15), 6.1, Next::kAwaitBoundary)},
       0},
      {"a code that skips a second restarts the count",
       {Line(Code(10), 1.1, Next::kReadLine), Line(Code(11), 2.1, Next::kReadLine),
        Line(Code(12), 3.1, Next::kReadLine), Line(Code(23), 4.1, Next::kReadLine),
        Line(Code(24), 5.1, Next::kReadLine)},
       0},
      {"a code repeated restarts the count",
       {Line(Code(10), 1.1, Next::kReadLine), Line(Code(11), 2.1, Next::kReadLine),
        Line(Code(12), 3.1, Next::kReadLine), Line(Code(12), 4.1, Next::kReadLine),
        Line(Code(13), 5.1, Next::kReadLine)},
       0},
      {"a code that names no real day breaks the row",
       {Line(Code(10), 1.1, Next::kReadLine), Line(Code(11), 2.1, Next::kReadLine),
        Line(Code(12), 3.1, Next::kReadLine), Line(CodeOf29February2100(), 4.1, Next::kReadLine),
        Line(Code(14), 5.1, Next::kReadLine)},
       0},
      {"an out-of-range code before the row is full only restarts it",
       {Line(Code(10), 1.1, Next::kReadLine), Line(Code(11, 61), 2.1, Next::kReadLine),
        Line(Code(12), 3.1, Next::kReadLine), Line(Code(13), 4.1, Next::kReadLine),
        Line(Code(14), 5.1, Next::kReadLine), Line(Code(15), 6.1, Next::kAwaitBoundary)},
       0},
      {"an out-of-range code after a full row ends the attempt",
       {Line(Code(10), 0.1, Next::kReadLine), Line(Code(11), 0.2, Next::kReadLine),
        Line(Code(12), 0.3, Next::kReadLine), Line(Code(13), 0.4, Next::kReadLine),
        Line(Code(14, 61), 0.5, Next::kBadCode)},
       0},
      // A slow accepted line: the byte is due where it came, but it came too
      // soon after that line was read to be the next code's start.
      {"a boundary byte right behind the accepted code is not its start",
       Join({Line(Code(10), 1.05, Next::kReadLine), Line(Code(11), 2.05, Next::kReadLine),
             Line(Code(12), 3.05, Next::kReadLine),
             LineStarted(Code(13), 4.05, 3.45, Next::kAwaitBoundary), Boundary(4.05, 4.45),
             Line(Code(14), 5.05, Next::kReadLine)},
            {Line(Code(15), 6.05, Next::kReadLine)}),
       0},
      {"a boundary byte seen a character late is trusted",
       Join(GoodRow(10, 4.05, kCharacter), {Line(Code(14), 5.05, Next::kSetClock)}), 13},
      {"a boundary byte seen 0.1 s late (a stall) is not",
       Join(GoodRow(10, 4.05, 0.1), {Line(Code(14), 5.15, Next::kReadLine)}), 0},
      {"a boundary byte seen 3 ms early is not",
       Join(GoodRow(10, 4.05, -0.003), {Line(Code(14), 5.05, Next::kReadLine)}), 0},
      {"a code whose start was not seen cannot predict the boundary",
       {Line(Code(10), 1.05, Next::kReadLine), Line(Code(11), 2.05, Next::kReadLine),
        Line(Code(12), 3.05, Next::kReadLine),
        LineStarted(Code(13), 4.05, -1, Next::kAwaitBoundary), Boundary(4.05, 5.03),
        Line(Code(14), 5.05, Next::kReadLine)},
       0},
      // An adapter that hands bytes over in packets: the codes stray by up to
      // 16 ms, and the window widens with them.
      {"codes that stray widen the window",
       {LineStarted(Code(10), 1.05, 1.000, Next::kReadLine),
        LineStarted(Code(11), 2.05, 2.016, Next::kReadLine),
        LineStarted(Code(12), 3.05, 3.005, Next::kReadLine),
        LineStarted(Code(13), 4.05, 4.000, Next::kAwaitBoundary), Boundary(4.05, 5.017),
        Line(Code(14), 5.05, Next::kSetClock)},
       13},
      {"never wider than 20 ms",
       {LineStarted(Code(10), 1.05, 1.000, Next::kReadLine),
        LineStarted(Code(11), 2.05, 2.030, Next::kReadLine),
        LineStarted(Code(12), 3.05, 3.005, Next::kReadLine),
        LineStarted(Code(13), 4.05, 4.000, Next::kAwaitBoundary), Boundary(4.05, 5.025),
        Line(Code(14), 5.05, Next::kReadLine)},
       0},
      {"a confirming line that does not begin with the byte",
       Join(GoodRow(10, 4.05), {Line(Code(14).replace(0, 1, 1, ' '), 5.05, Next::kReadLine)}), 0},
      {"a confirming code of the wrong second",
       Join(GoodRow(10, 4.05), {Line(Code(15), 5.05, Next::kReadLine)}), 0},
      {"a confirming line that is no code",
       Join(GoodRow(10, 4.05), {Line("scpi > ", 5.05, Next::kReadLine)}), 0},
      {"the row starts again from a failed confirmation",
       Join(Join(GoodRow(10, 4.05), {Line(Code(15), 5.05, Next::kReadLine)}),
            {Line(Code(16), 6.05, Next::kReadLine), Line(Code(17), 7.05, Next::kReadLine),
             Line(Code(18), 8.05, Next::kAwaitBoundary)}),
       0},
      {"a stall starts the row again, the settle time counted from it",
       {Line(Code(10), 1.05, Next::kReadLine), Line(Code(11), 2.05, Next::kReadLine),
        Line(Code(12), 3.05, Next::kReadLine), Line(Code(13), 4.05, Next::kAwaitBoundary),
        // The two codes that waited behind the stall: when they came is not
        // known, and they tell nothing of the second.
        Stall(6.4), LineStarted(Code(14), 6.45, -1, Next::kReadLine),
        LineStarted(Code(15), 6.5, -1, Next::kReadLine), Line(Code(16), 7.05, Next::kReadLine),
        Line(Code(17), 8.05, Next::kAwaitBoundary), Boundary(8.05, 9.03),
        Line(Code(18), 9.05, Next::kSetClock)},
       17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TimeCodeRun run(-5, MonoTime{0}, At(kCharacter));
    Next last = Next::kReadLine;
    std::optional<TimeSample> boundaryStart;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      std::optional<TimeSample> started;
      if (step.started >= 0) started = TimeSample{At(step.started), At(1e9 + step.started)};
      switch (step.kind) {
        case Step::kLine:
          last = run.line(step.text, At(step.at), started);
          break;
        case Step::kBoundary:
          boundaryStart = started;
          last = run.boundary(At(step.waitStart),
                              SerialArrival{{At(step.at), At(1e9 + step.at)}, false}, started);
          break;
        case Step::kStall:
          last = run.stalled(At(step.at));
          EXPECT_EQ(run.start(), At(step.at));
          break;
      }
      ASSERT_EQ(last, step.expect) << "step " << i;
    }
    if (last == Next::kSetClock) {
      EXPECT_EQ(run.setInstant(), InstantOf(c.acceptedSecond));
      EXPECT_EQ(run.setStart().real, boundaryStart->real);
      // The texts shown are those of the accepted code, in local time.
      EXPECT_EQ(run.result().localTime, "07:00:" + std::to_string(c.acceptedSecond + 1));
    }
  }
}

// The feed goes on from code to code, each marked by its own start: a code
// is accepted once three codes of the seconds before it came a second
// apart, a code seen late or naming the wrong second gives nothing and the
// row starts again from it, and a code whose arrival was not seen (the
// program was held up) starts the row and its settling afresh.
TEST(MarkedCodeRow, GoesOnFromCodeToCode) {
  using Row = MarkedCodeRow::Next;
  struct Code {
    int second;       // the second it names
    double started;   // when its first byte started (< 0: not seen)
    Row expect;
  };
  struct Case {
    const char* label;
    std::vector<Code> codes;
    std::vector<int> accepted;
  };
  const Case cases[] = {
      {"code after code",
       {{10, 2.0, Row::kCounted}, {11, 3.0, Row::kCounted}, {12, 4.0, Row::kCounted},
        {13, 5.0, Row::kAccept}, {14, 6.0, Row::kAccept}},
       {13, 14}},
      {"a late code gives nothing and the row starts again from it",
       {{10, 2.0, Row::kCounted}, {11, 3.0, Row::kCounted}, {12, 4.0, Row::kCounted},
        {13, 5.1, Row::kUntrusted}, {14, 6.1, Row::kCounted}, {15, 7.1, Row::kCounted},
        {16, 8.1, Row::kAccept}},
       {16}},
      {"a code of the wrong second restarts the row",
       {{10, 2.0, Row::kCounted}, {11, 3.0, Row::kCounted}, {12, 4.0, Row::kCounted},
        {14, 5.0, Row::kCounted}, {15, 6.0, Row::kCounted}}, {}},
      {"a code that was waiting already restarts the row and its settling",
       {{10, 2.0, Row::kCounted}, {11, 3.0, Row::kCounted}, {12, -1, Row::kHeldUp},
        {13, 5.0, Row::kCounted}, {14, 6.0, Row::kCounted}, {15, 7.0, Row::kCounted},
        {16, 8.0, Row::kAccept}},
       {16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MarkedCodeRow row(MonoTime{0}, At(kCharacter));
    std::vector<int> accepted;
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      const Code& code = c.codes[i];
      std::optional<TimeSample> started;
      if (code.started >= 0) started = TimeSample{At(code.started), At(1e9 + code.started)};
      const Row next = row.code(InstantOf(code.second), At(code.started + 0.02), started);
      ASSERT_EQ(next, code.expect) << "code " << i;
      if (next == Row::kAccept) accepted.push_back(code.second);
    }
    EXPECT_EQ(accepted, c.accepted);
  }
}

}  // namespace
}  // namespace quastro
