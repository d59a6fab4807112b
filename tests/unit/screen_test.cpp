// SPDX-License-Identifier: BSD-2-Clause
#include "platform/screen.h"

#include <gtest/gtest.h>

#include "base/program.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

using sim::Key;

TEST(Screen, LineEndOnRow24Or25ScrollsRowsOneTo24AndLeavesRow25) {
  for (int startRow : {24, 25}) {
    Screen s;
    // Background 1 is set first, so the background 4 found on row 24 afterwards can only come from
    // the colours set just before the line end.
    s.setColor(7, 1);
    s.clear();
    s.locate(1, 1);
    s.print("top");
    s.locate(2, 1);
    s.print("second");
    s.locate(25, 1);
    s.print("bottom");
    s.locate(startRow, 1);
    s.setColor(15, 4);
    s.printLine("x");
    EXPECT_EQ(s.rowText(1).substr(0, 6), "second") << startRow;
    EXPECT_EQ(s.row(), 24);
    EXPECT_EQ(s.column(), 1);
    EXPECT_EQ(s.cell(24, 1).bg, 4) << "the scrolled-in row takes the current colours";
    // From row 25 the x overwrites the b of "bottom" and stays there; from row 24 it scrolls up to
    // row 23 and row 25 is untouched.
    EXPECT_EQ(s.rowText(25).substr(0, 6), startRow == 25 ? "xottom" : "bottom");
  }
}

TEST(Screen, WritingInTheLastColumnDefersTheWrap) {
  Screen s;
  s.locate(3, 1);
  s.print(std::string(80, '-'));
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.column(), 1);
  s.printLine();  // the line end only completes the wrap
  EXPECT_EQ(s.row(), 4);
  // Nine characters from column 72 end exactly in column 80.
  s.locate(25, 72);
  s.print("Help = F1");  // the last cell of row 25 never scrolls
  EXPECT_EQ(s.rowText(1), std::string(80, ' '));
  EXPECT_EQ(s.rowText(25).substr(71), "Help = F1");
  // Columns 79 and 80 take a and b, so c lands in column 1 of row 11.
  s.locate(10, 79);
  s.print("abc");  // runs on into the next row
  EXPECT_EQ(s.rowText(11).substr(0, 1), "c");
}

TEST(Screen, TabAdvancesOrStartsANewLine) {
  Screen s;
  s.locate(6, 1);
  s.tab(7);
  s.print("x");
  EXPECT_EQ(s.rowText(6).substr(0, 7), "      x");
  // The x left the cursor in column 8, already past column 3, so the tab moves to the next row
  // first.
  s.tab(3);
  EXPECT_EQ(s.row(), 7);
  EXPECT_EQ(s.column(), 3);
}

TEST(Screen, WidthChangeClearsAndPagesKeepTheirCells) {
  Screen s;
  s.print("page zero");
  s.setPage(1);
  s.clear();
  s.print("help");
  s.setPage(0);
  EXPECT_EQ(s.rowText(1).substr(0, 9), "page zero");
  // The second argument names the page, so page 1 is read while page 0 is the current one.
  EXPECT_EQ(s.rowText(1, 1).substr(0, 4), "help");
  s.setWidth(40);
  EXPECT_EQ(s.width(), 40);
  EXPECT_EQ(s.rowText(1), std::string(40, ' '));
}

// A number that is not negative gets a blank in the sign place, and a zero before the point is
// dropped: 0.5 becomes " .5" and -0.25 becomes "-.25".
TEST(NumberText, SignPlaceDigitsAndFractionOnlyWhenNotWhole) {
  const std::pair<double, const char*> cases[] = {
      {6, " 6"}, {0, " 0"}, {-5, "-5"}, {19200, " 19200"}, {7.5, " 7.5"}, {0.5, " .5"},
      {-0.25, "-.25"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(NumberText(value), text) << value;
  Screen s;
  // A printed number is followed by a blank: sign place, digit and blank fill columns 1 to 3,
  // leaving the cursor in column 4.
  s.printNumber(3);
  EXPECT_EQ(s.rowText(1).substr(0, 4), " 3  ");
  EXPECT_EQ(s.column(), 4);
}

TEST(LineEntry, EchoesEditsAndRefusesACommaOutsideQuotes) {
  struct Case {
    std::vector<std::string> keys;
    std::string result;
    bool redo;
  };
  const Case cases[] = {
      {{"-", "5"}, "-5", false},
      {{" ", "4", ".", "5", " "}, "4.5", false},
      {{"1", "2", std::string(1, '\b'), "3"}, "13", false},
      {{}, "", false},
      {{"\"", "a", ",", "b", "\""}, "a,b", false},
      {{"1", ",", "2"}, "7", true},
  };
  for (const Case& c : cases) {
    sim::SimPlatform platform;
    for (const auto& k : c.keys) platform.pressKeyAt(std::chrono::milliseconds(0), k);
    // Every key, Enter included, is queued before the read begins, so ReadLineEntry finds a
    // complete line.
    platform.pressKeyAt(std::chrono::milliseconds(0), Key(13));
    if (c.redo) {
      platform.pressKeyAt(std::chrono::milliseconds(0), Key('7'));
      platform.pressKeyAt(std::chrono::milliseconds(0), Key(13));
    }
    platform.terminal().screen().locate(8, 10);
    EXPECT_EQ(ReadLineEntry(platform), c.result);
    Screen& s = platform.terminal().screen();
    EXPECT_EQ(s.rowText(8).substr(9, 2), "? ");
    // A refused entry uses row 8, the message row 9 and the second prompt row 10, so the final
    // Enter ends on row 11 instead of row 9.
    if (c.redo) {
      EXPECT_EQ(s.rowText(9).substr(0, 15), "Redo from start");
      EXPECT_EQ(s.rowText(10).substr(0, 3), "? 7");
      EXPECT_EQ(s.row(), 11);
    } else {
      EXPECT_EQ(s.row(), 9);
    }
    EXPECT_EQ(s.column(), 1);
  }
}

TEST(LineEntry, WithoutAKeyboardIsAnEmptyEntry) {
  sim::SimPlatform platform;
  platform.setKeyboardEnded(true);
  EXPECT_EQ(ReadLineEntry(platform), "");
  // With the keyboard gone, waiting for a key must return too; it gives Escape (27).
  EXPECT_EQ(WaitForKey(platform).key, std::string(1, 27));
}

}  // namespace
}  // namespace quastro
