// SPDX-License-Identifier: BSD-2-Clause
// The keeper's port through its troubles: what is said, and how long each
// pause before the next try is.
#include "time/port_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quastro {
namespace {

using namespace std::chrono_literals;

// Plays the troubles of a serial port to a PortRetry and checks the lines it says and the pauses
// it asks for. Failed opens and silences each return a pause and perhaps a line, while a good open
// or an answer returns at most a line. The object remembers the last trouble, so a repeat is
// silent and its end is told once. A second test checks how TroubleOf turns a list of open
// problems into the state, words and holder of one port.
TEST(PortRetry, EachTroubleSaidOnceItsEndOnceAndThePausesDoubleToTheirMost) {
  enum Kind { kUnopened, kOpened, kSilent, kAnswers };
  struct Step {
    Kind kind;
    // Read for kUnopened steps alone; the other kinds leave it empty.
    const char* why = "";
  };
  struct Case {
    const char* legend;
    std::vector<Step> steps;
    std::vector<std::string> said;
    std::vector<long long> pausesMs;  // of each unopened and silent step
  };
  // The 4 s named here is the limit that the pauses of a failed open reach, and the silent line
  // below names its own limit of 30 s.
  const std::string absent =
      "receiver's port /dev/ttyUSB0: no such device: trying again, at most every 4 s";
  const std::string silent = "receiver at /dev/ttyUSB0 is silent: asking again, at most every 30 s";
  // Pauses double from 1 s up to the limit, so 16 s is followed by 30 s and not 32 s. A new reason
  // is said again but does not restart the pauses, as 1000, 2000, 4000 shows. A good open or an
  // answer does restart them.
  const Case cases[] = {
      {.legend = "opened at once: nothing said",
       .steps = {{kOpened}, {kAnswers}},
       .said = {},
       .pausesMs = {}},
      {.legend = "a port that is not there, then is",
       .steps = {{kUnopened, "no such device"}, {kUnopened, "no such device"},
                 {kUnopened, "no such device"}, {kUnopened, "no such device"},
                 {kUnopened, "no such device"}, {kOpened}},
       .said = {absent, "receiver's port /dev/ttyUSB0 is open"},
       .pausesMs = {1000, 2000, 4000, 4000, 4000}},
      {.legend = "a reason that changes is said again",
       .steps = {{kUnopened, "no such device"}, {kUnopened, "held by process 42"},
                 {kUnopened, "held by process 42"}},
       .said = {absent,
                "receiver's port /dev/ttyUSB0: held by process 42: trying again, at most every 4 s"},
       .pausesMs = {1000, 2000, 4000}},
      {.legend = "the pause starts again at 1 s after an open",
       .steps = {{kUnopened, "no such device"}, {kUnopened, "no such device"}, {kOpened},
                 {kUnopened, "no such device"}},
       .said = {absent, "receiver's port /dev/ttyUSB0 is open", absent},
       .pausesMs = {1000, 2000, 1000}},
      {.legend = "a silence said once, its pauses up to 30 s, its end once",
       .steps = {{kOpened}, {kSilent}, {kSilent}, {kSilent}, {kSilent}, {kSilent}, {kSilent},
                 {kSilent}, {kAnswers}, {kAnswers}, {kSilent}},
       .said = {silent, "receiver at /dev/ttyUSB0 answers again", silent},
       .pausesMs = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PortRetry retry("/dev/ttyUSB0");
    std::vector<std::string> said;
    std::vector<long long> pauses;
    for (const Step& step : c.steps) {
      std::optional<std::string> line;
      if (step.kind == kUnopened || step.kind == kSilent) {
        // Both calls give a pause every time, even when there is nothing to say, so pauses has one
        // entry for each failed step.
        const PortRetry::Next next = step.kind == kUnopened ? retry.unopened(step.why) : retry.silent();
        line = next.said;
        pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(next.pause).count());
      } else {
        // Without an earlier trouble neither call says anything, which the first case checks.
        line = step.kind == kOpened ? retry.opened() : retry.answers();
      }
      if (line) said.push_back(*line);
    }
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(pauses, c.pausesMs);
  }
}

TEST(PortRetry, TheOpenProblemsOfThePortGiveItsStateWordsAndHolder) {
  struct Case {
    const char* legend;
    OpenFailure reason;
    // Becomes the holder only when it is a number: "4242" is passed on as a pid, while "minicom"
    // still means held but leaves the holder empty.
    std::string detail;
    PortState state;
    std::string holder;
  };
  const Case cases[] = {
      {"no such device", OpenFailure::kNoSuchDevice, "", PortState::kAbsent, ""},
      {"busy, its pid known", OpenFailure::kBusy, "4242", PortState::kHeld, "4242"},
      {"locked, its owner not a number", OpenFailure::kLocked, "minicom", PortState::kHeld, ""},
      {"not allowed", OpenFailure::kPermissionDenied, "", PortState::kNotAllowed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // The other port comes first on purpose. A search that took the first entry instead of port 1
    // would report kAbsent and fail the last three cases.
    const std::vector<PortOpenProblem> problems = {
        {.port = 2, .reason = OpenFailure::kNoSuchDevice, .device = "/dev/ttyS1", .detail = ""},
        {.port = 1, .reason = c.reason, .device = "/dev/ttyUSB0", .detail = c.detail}};
    const PortTrouble trouble = TroubleOf(problems, 1);
    EXPECT_EQ(trouble.state, c.state);
    EXPECT_EQ(trouble.holder, c.holder);
    EXPECT_FALSE(trouble.why.empty());
  }
  // With no problem listed for the port there is still a state and a wording to show.
  const PortTrouble none = TroubleOf({}, 1);
  EXPECT_EQ(none.state, PortState::kUnusable);
  EXPECT_EQ(none.why, "cannot be opened");
}

}  // namespace
}  // namespace quastro
