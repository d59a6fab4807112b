// SPDX-License-Identifier: BSD-2-Clause
// Whether the receiver's outputs may feed: events in (health rounds, status
// pages, time codes), the verdict, its reason and what is said out.
#include "time/output_validity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quastro {
namespace {

// Runs lists of receiver events through an OutputValidity and checks what it says on the way and
// the verdict it ends with. The small builders make the health replies, page rows and flags that
// an event carries, and the switch in the first test passes each event to one method. The object
// remembers earlier events, so their order is part of a case: a first "not valid" from the health
// is held back until a page, or the failure to read one, follows. Once the health has given a
// verdict, a page can lend its words but cannot overturn it.
struct Event {
  // kHealth and kValidityRound both end in health(), with true for a whole round and false for the
  // first short one. kCodeNotValid and kNoGpsUtc share codeNotValid() in the same way.
  enum Kind { kHealth, kValidityRound, kPage, kPageFailed, kCodeNotValid, kNoGpsUtc, kCodeAccepted };
  Kind kind;
  ReceiverHealth health{};
  StatusRows rows{};
  std::optional<CodeFlags> flags{};
};

// The operation text goes through TakeHealthReply, so the cases also depend on how that reads a
// reply such as "+2". A null operation leaves the state unset, which gives "state not known" in
// the reason, and an empty ffom stands for a reply that did not come.
ReceiverHealth Health(const char* operation, std::optional<int> ffom) {
  ReceiverHealth h;
  if (operation) TakeHealthReply(HealthQuery::kOperation, operation, h);
  h.ffom = ffom;
  return h;
}
// "+2": locked; "+1": power-up; "+4": holdover.
Event Round(const char* operation, std::optional<int> ffom) {
  return {Event::kHealth, Health(operation, ffom)};
}
// Carries the same data as Round but is passed on as the first round, where a missing FFOM does
// not yet call for the page.
Event ValidityRound(const char* operation, std::optional<int> ffom) {
  return {Event::kValidityRound, Health(operation, ffom)};
}
// A null state leaves just the title row, which makes the page without a synchronization row.
// Otherwise the state stands in brackets, as in "[ Outputs Valid ]".
Event Page(const char* state) {
  StatusRows rows = {"---- Receiver Status ----"};
  if (state) rows.push_back(std::string("SYNCHRONIZATION ......... [ ") + state + " ]");
  return {Event::kPage, {}, rows};
}
CodeFlags Flags(int tfom, int ffom) {
  CodeFlags f;
  f.tfom = tfom;
  f.ffom = ffom;
  return f;
}

TEST(OutputValidity, EventsGiveTheVerdictItsReasonAndWhatIsSaid) {
  struct Case {
    const char* legend;
    std::vector<Event> events;
    std::vector<std::string> said;
    bool valid;
    // False as long as neither the health nor a page has given a verdict. valid is false then too,
    // so only this field tells "not yet" from "not valid".
    bool known;
    const char* reason;
  };
  // The reason goes between the two pieces: "holdover, FFOM 3" gives "receiver's outputs are not
  // valid (holdover, FFOM 3): no samples until they are".
  const std::string notValid = "receiver's outputs are not valid (";
  const std::string noSamples = "): no samples until they are";
  // Trouble with the time code is said but kept apart from the verdict on the outputs. In the last
  // case two lines are said about the code, yet known stays false because no health or page came.
  // In the case before it the outputs stay valid while the code is not.
  const Case cases[] = {
      {.legend = "nothing yet: not valid, nothing said",
       .events = {},
       .said = {},
       .valid = false,
       .known = false,
       .reason = ""},
      {.legend = "a locked receiver: valid at once, said by nobody",
       .events = {ValidityRound("+2", 0)},
       .said = {},
       .valid = true,
       .known = true,
       .reason = "locked, FFOM 0"},
      {.legend = "a first not valid of the health waits for the page, which names it",
       .events = {ValidityRound("+1", 3), Page("Outputs Invalid")},
       .said = {notValid + "Outputs Invalid" + noSamples},
       .valid = false,
       .known = true,
       .reason = "Outputs Invalid"},
      {.legend = "a page that says valid does not name the health's not valid",
       .events = {ValidityRound("+1", 3), Page("Outputs Valid")},
       .said = {notValid + "power-up, FFOM 3" + noSamples},
       .valid = false,
       .known = true,
       .reason = "power-up, FFOM 3"},
      {.legend = "a page that does not come: said in the health's words",
       .events = {ValidityRound(nullptr, 3), {Event::kPageFailed}},
       .said = {notValid + "state not known, FFOM 3" + noSamples},
       .valid = false,
       .known = true,
       .reason = "state not known, FFOM 3"},
      {.legend = "not valid, then valid again, each said once",
       .events = {ValidityRound("+2", 0), Round("+4", 3), Round("+4", 3), Round("+2", 1),
                  Round("+2", 0)},
       .said = {notValid + "holdover, FFOM 3" + noSamples,
                "receiver's outputs are valid again (locked, FFOM 1): samples go on"},
       .valid = true,
       .known = true,
       .reason = "locked, FFOM 0"},
      {.legend = "the health says it: the page's row is not heeded",
       .events = {ValidityRound("+2", 0), Page("Outputs Invalid")},
       .said = {},
       .valid = true,
       .known = true,
       .reason = "locked, FFOM 0"},
      {.legend = "a receiver without health: its page decides",
       .events = {Page("Outputs Invalid"), Page("Outputs Valid/Reduced Accuracy")},
       .said = {notValid + "Outputs Invalid" + noSamples,
                "receiver's outputs are valid again (Outputs Valid/Reduced Accuracy): samples go "
                "on"},
       .valid = true,
       .known = true,
       .reason = "Outputs Valid/Reduced Accuracy"},
      {.legend = "a page without a synchronization row: not valid",
       .events = {Page(nullptr)},
       .said = {notValid + "no synchronization row" + noSamples},
       .valid = false,
       .known = true,
       .reason = "no synchronization row"},
      {.legend = "a health without the FFOM: the whole round wants the page, the first does not",
       .events = {ValidityRound("+2", std::nullopt)},
       .said = {},
       .valid = false,
       .known = false,
       .reason = ""},
      {.legend = "a time code not valid, said once, and again when it is",
       .events = {ValidityRound("+2", 0), {Event::kCodeNotValid, {}, {}, Flags(9, 3)},
                  {Event::kCodeNotValid, {}, {}, Flags(9, 3)},
                  {Event::kCodeAccepted, {}, {}, Flags(3, 0)},
                  {Event::kCodeAccepted, {}, {}, Flags(3, 0)}},
       .said = {"the receiver's time is not valid (TFOM 9, FFOM 3): it is still starting: no "
                "samples until it is",
                "the receiver's time is valid again (" + FlagsLine(Flags(3, 0)) +
                    "): samples go on"},
       .valid = true,
       .known = true,
       .reason = "locked, FFOM 0"},
      {.legend = "a GPS code without the GPS-UTC offset",
       .events = {{Event::kNoGpsUtc, {}, {}, Flags(3, 0)}, {Event::kCodeAccepted}},
       .said = {"the receiver gives no GPS-UTC offset yet for its GPS time code: no samples "
                "until it is",
                "the receiver's time is valid again: samples go on"},
       .valid = false,
       .known = false,
       .reason = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // A new object for each case, since what was already said decides whether an event is said
    // again.
    OutputValidity validity;
    std::vector<std::string> said;
    for (const Event& e : c.events) {
      OutputValidity::Said s;
      switch (e.kind) {
        case Event::kHealth: s = validity.health(e.health, true); break;
        case Event::kValidityRound: s = validity.health(e.health, false); break;
        case Event::kPage: s = validity.page(e.rows); break;
        case Event::kPageFailed: s = validity.pageFailed(); break;
        case Event::kCodeNotValid: s = validity.codeNotValid(e.flags, false); break;
        // With true the line names the missing GPS-UTC offset and leaves out the flags, even
        // though the event carries TFOM 3 and FFOM 0.
        case Event::kNoGpsUtc: s = validity.codeNotValid(e.flags, true); break;
        case Event::kCodeAccepted: s = validity.codeAccepted(e.flags); break;
      }
      // Events that say nothing add nothing, so comparing the lists also proves the silences: two
      // rounds of holdover must yield one line.
      if (s) said.push_back(*s);
    }
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(validity.valid(), c.valid);
    EXPECT_EQ(validity.known(), c.known);
    EXPECT_EQ(validity.reason(), c.reason);
  }
}

TEST(OutputValidity, AHealthWithoutTheFfomWantsThePageUntilTheHealthOrThePageSaysIt) {
  OutputValidity validity;
  validity.health(Health("+2", std::nullopt), false);
  EXPECT_FALSE(validity.wantsPage());
  // The same health again, now as a whole round. Only this flag changes, and it alone makes the
  // page wanted.
  validity.health(Health("+2", std::nullopt), true);
  EXPECT_TRUE(validity.wantsPage());
  validity.page(Page("Outputs Valid").rows);
  EXPECT_FALSE(validity.wantsPage());
  EXPECT_TRUE(validity.valid());
  // The FFOM is still missing, so the verdict rests on the page and must not be credited to the
  // health.
  EXPECT_FALSE(validity.fromHealth());
}

}  // namespace
}  // namespace quastro
