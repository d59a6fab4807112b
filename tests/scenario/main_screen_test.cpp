// SPDX-License-Identifier: BSD-2-Clause
#include "app/main_screen.h"

#include <gtest/gtest.h>

#include "link/session.h"

#include "support/sim_platform.h"

namespace quastro {
namespace {

using sim::Key;
using sim::SimPlatform;

// The members are built in this order: the session needs the platform, and `s` refers to the
// platform's own screen, so drawing on `s` is what the platform's checks see.
struct MainScreenFixture : ::testing::Test {
  SimPlatform platform;
  Session session{platform};
  Screen& s = platform.terminal().screen();

  // The text at a place of the shown page.
  std::string At(int row, int column, std::size_t length) {
    // Rows and columns count from 1 and the string from 0: column 72 with length 9 reads columns
    // 72 to 80, the end of the row.
    return s.rowText(row).substr(static_cast<std::size_t>(column - 1), length);
  }
  void ExpectColours(int row, int column, std::size_t length, int fg, int bg) {
    for (std::size_t i = 0; i < length; ++i) {
      const Cell& c = s.cell(row, column + static_cast<int>(i));
      EXPECT_EQ(c.fg, fg) << "row " << row << " column " << column + static_cast<int>(i);
      EXPECT_EQ(c.bg, bg) << "row " << row << " column " << column + static_cast<int>(i);
    }
  }
};

TEST_F(MainScreenFixture, BannerPanelFrameAndKeysStandWhereTheyBelong) {
  ASSERT_TRUE(DrawMainScreen(s));
  const auto& banner = BannerLines();

  // Ties an index in BannerLines() to the place and foreground colour it must have on the page;
  // the background is 1 for all of them.
  struct Place {
    int line, row, column, fg;
  };
  const Place places[] = {
      {0, 1, 55, 15},  {1, 2, 55, 7},   {2, 4, 55, 7},   {3, 5, 55, 7},   {4, 6, 55, 7},
      {5, 8, 55, 7},   {6, 9, 55, 7},   {7, 10, 55, 7},  {8, 11, 55, 7},  {9, 12, 55, 7},
      {10, 13, 55, 7}, {11, 14, 55, 7}, {12, 15, 55, 7}, {13, 16, 55, 7}, {14, 17, 55, 7},
      {15, 1, 1, 7},   {16, 2, 1, 7},   {17, 1, 27, 15},
  };
  for (const Place& p : places) {
    const std::string& text = banner[static_cast<std::size_t>(p.line)];
    // The panel begins at column 55, so 26 characters end exactly at column 80; one more would not
    // fit in the row.
    EXPECT_LE(text.size(), 26u) << "banner line " << p.line;
    EXPECT_EQ(At(p.row, p.column, text.size()), text) << "banner line " << p.line;
    ExpectColours(p.row, p.column, text.size(), p.fg, 1);
  }
  EXPECT_EQ(At(1, 1, 15), "Version 2.0 DOS");
  EXPECT_EQ(At(2, 1, 10), "07-04-2002");
  EXPECT_EQ(At(1, 27, 21), "Z3816A Initialization");
  // Rows 3 and 7 of the panel have no banner line and must stay blank.
  EXPECT_EQ(At(3, 55, 26), std::string(26, ' '));
  EXPECT_EQ(At(7, 55, 26), std::string(26, ' '));

  for (int row = 1; row <= 17; ++row) EXPECT_EQ(s.cell(row, 51).ch, 179) << "row " << row;
  // Column 51 of row 18 has a character of its own, because the upright line of rows 1 to 17 meets
  // the level one there.
  for (int column = 1; column <= 80; ++column)
    EXPECT_EQ(s.cell(18, column).ch, column == 51 ? 193 : 196) << "column " << column;
  ExpectColours(18, 1, 80, 7, 1);

  struct KeyRow {
    int row;
    const char* name;
    const char* what;
  };
  const KeyRow keys[] = {
      {19, "Press F8", "    Display the GPS Status"},
      {21, "Press F9", "    Clock Display"},
      {23, "Press F10", "   Set the Computer's Clock to GPS Time"},
      {25, "Press Esc", "   Exit This Program"},
  };
  for (const KeyRow& k : keys) {
    std::string name = k.name, what = k.what;
    EXPECT_EQ(At(k.row, 1, name.size()), name);
    ExpectColours(k.row, 1, name.size(), 15, 1);
    // The description follows the name directly, and its leading spaces line the words up: 8 + 4
    // for F8 and 9 + 3 for F10 both start the words at column 13.
    int after = 1 + static_cast<int>(name.size());
    EXPECT_EQ(At(k.row, after, what.size()), what);
    ExpectColours(k.row, after, what.size(), 7, 1);
  }
  for (int row : {20, 22, 24}) EXPECT_EQ(s.rowText(row), std::string(80, ' '));
  EXPECT_EQ(At(25, 72, 9), "Help = F1");
  ExpectColours(25, 72, 9, 15, 1);

  // The cursor and the colours left behind matter too, as the next print starts from them.
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.foreground(), 15);
  EXPECT_EQ(s.background(), 1);
}

TEST_F(MainScreenFixture, BannerCarriesTheChecksumOfThisBuild) {
  EXPECT_TRUE(BannerIntact(BannerLines()));
  auto altered = BannerLines();
  // One added character is enough to break the checksum.
  altered[3] += ".";
  EXPECT_FALSE(BannerIntact(altered));
}

TEST_F(MainScreenFixture, AlteredBannerLeavesOnlyAClearedScreenAndAnyKeyEnds) {
  auto altered = BannerLines();
  altered[0] = "someone else";
  // Text and colour are put on the screen first, so that the blank rows below prove that the
  // refused drawing cleared it.
  s.setColor(kGrey, kBlue);
  s.clear();
  s.print("old text");
  EXPECT_FALSE(DrawMainScreen(s, altered));
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.rowText(row), std::string(80, ' '));

  // Any key goes on, not only Esc; the screen is read as the key comes.
  std::string row5, row6, row25;
  // The rows are copied while the message is up, because ShowIntegrityFailure has cleared them by
  // the time it returns.
  platform.pressKeyWhen(
      [&](SimPlatform& p) {
        if (!p.screenShows("Press Esc to Exit")) return false;
        row5 = s.rowText(5), row6 = s.rowText(6), row25 = s.rowText(25);
        return true;
      },
      Key('x'));
  EXPECT_EQ(ShowIntegrityFailure(session), 0);
  EXPECT_EQ(row5.substr(0, 23), "Program file corrupted:");
  EXPECT_EQ(row6.substr(0, 24), "Program must be reloaded");
  EXPECT_EQ(row25.substr(0, 17), "Press Esc to Exit");
  EXPECT_EQ(s.rowText(5), std::string(80, ' '));  // cleared before the exit
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.column(), 1);
}

}  // namespace
}  // namespace quastro
