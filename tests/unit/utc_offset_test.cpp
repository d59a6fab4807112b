// SPDX-License-Identifier: BSD-2-Clause
#include "time/utc_offset.h"

#include <gtest/gtest.h>

#include "support/sim_platform.h"

namespace quastro {
namespace {

using sim::Key;
using sim::SimPlatform;

constexpr const char* kIni = "/opt/quastro/bin/quastro.ini";

// Queues the keys ahead of the question, so a test calls this before AskUtcOffset. An empty text
// sends Enter alone, which accepts the offset offered.
void Type(SimPlatform& platform, const std::string& text) {
  for (char c : text) platform.pressKeyAt(MonoTime{0}, Key(c));
  platform.pressKeyAt(MonoTime{0}, Key(kEnter));
}

TEST(SettingsFileName, BesideTheProgram) {
  // The name is cut at its first dot, so a.b.exe gives a.ini, and .hidden, with nothing before the
  // dot, gives .ini. The gpsqbx name, in small or capital letters, gives gps.ini without a folder;
  // QBX in the folder alone changes nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/tools/clock", "/opt/tools/clock.ini"},
      {"build/quastro", "build/quastro.ini"},  // no "." in the name: its own base name
      {"quastro", "quastro.ini"},
      {"/opt/tools/clock.exe", "/opt/tools/clock.ini"},
      {"/opt/v1.2/a.b.exe", "/opt/v1.2/a.ini"},  // dots in the directory do not count
      {"/opt/tools/.hidden", "/opt/tools/.ini"},
      {"/opt/tools/gpsqbx", "gps.ini"},
      {"/opt/tools/GPSQBX.EXE", "gps.ini"},
      {"/opt/QBX/clock", "/opt/QBX/clock.ini"},
  };
  for (auto [path, expected] : cases) EXPECT_EQ(SettingsFileBesideProgram(path), expected) << path;
  // Windows paths: either separator ends a folder.
  const std::pair<const char*, const char*> windows[] = {
      {"C:\\v1.2\\quastro.exe", "C:\\v1.2\\quastro.ini"},
      {"C:/tools\\clock.exe", "C:/tools\\clock.ini"},
      {"D:\\GPSQBX.EXE", "gps.ini"},
  };
  for (auto [path, expected] : windows)
    EXPECT_EQ(SettingsFileBesideProgram(path, kWindowsConventions.pathSeparators), expected) << path;
}

TEST(SettingsFileName, OnWindowsBesideTheProgramElseInAppData) {
  struct Case {
    const char* program;
    bool besideExists;
    const char* appData;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Tools\\quastro.exe", true, "C:\\Users\\u\\AppData\\Roaming", "C:\\Tools\\quastro.ini"},
      {"C:\\Tools\\quastro.exe", false, "C:\\Users\\u\\AppData\\Roaming",
       "C:\\Users\\u\\AppData\\Roaming\\quastro\\quastro.ini"},
      {"C:\\usr\\quastro.exe", true, "", "C:\\usr\\quastro.ini"},  // no installed tree
      {"C:\\Tools\\quastro.exe", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    SimPlatform platform;
    platform.setConventions(kWindowsConventions);
    platform.setProgramPath(c.program);
    if (c.besideExists)
      platform.files()[SettingsFileBesideProgram(c.program, "\\/")] = "2 \r\n";
    platform.setEnv("APPDATA", c.appData);
    // These two are set so that a derivation following the XDG rules under Windows conventions
    // would give a name no case expects.
    platform.setEnv("XDG_CONFIG_HOME", "/x/conf");
    platform.setEnv("HOME", "/home/u");
    const SettingsFiles files =
        DeriveSettingsFileName(platform, platform, platform.conventions(), false);
    EXPECT_EQ(files.settingsFileName, c.expected);
    EXPECT_EQ(files.settingsSystemFile, "");
  }
}

TEST(SettingsFileName, APortableCopyBesideTheProgramElseTheUsersConfiguration) {
  struct Case {
    const char* label;
    const char* program;
    bool besideExists;
    const char* xdg;
    const char* home;
    const char* expected;  // read and written
  };
  // The first two cases differ only in the file beside the program: with it the name stays in that
  // folder, without it the name moves to XDG_CONFIG_HOME. If that is empty or relative, .config
  // under HOME is used, and with HOME empty too there is no name.
  const Case cases[] = {
      {"a portable copy keeps its file", "/opt/quastro/bin/quastro", true, "/x/conf", "/home/u",
       kIni},
      {"no file beside it", "/opt/quastro/bin/quastro", false, "/x/conf", "/home/u",
       "/x/conf/quastro.ini"},
      {"nothing under /usr is used", "/usr/bin/quastro", true, "", "/home/u",
       "/home/u/.config/quastro.ini"},
      {"a relative XDG_CONFIG_HOME is ignored", "/usr/bin/quastro", false, "conf", "/home/u",
       "/home/u/.config/quastro.ini"},
      {"no home: no file", "/usr/bin/quastro", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform platform;
    platform.setProgramPath(c.program);
    if (c.besideExists) platform.files()[SettingsFileBesideProgram(c.program)] = "2 \r\n";
    platform.setEnv("XDG_CONFIG_HOME", c.xdg);
    platform.setEnv("HOME", c.home);
    const SettingsFiles files =
        DeriveSettingsFileName(platform, platform, platform.conventions(), false);
    EXPECT_EQ(files.settingsFileName, c.expected);
    EXPECT_EQ(files.settingsSystemFile, "/etc/quastro.ini");
  }
}

TEST(SettingsFileName, TheSystemFileIsReadWhenTheUserHasNoneAndNeverWritten) {
  SimPlatform platform;
  platform.setProgramPath("/usr/bin/quastro");
  platform.setEnv("HOME", "/home/u");
  platform.files()["/etc/quastro.ini"] = "-7 \r\n";
  const SettingsFiles files =
      DeriveSettingsFileName(platform, platform, platform.conventions(), false);
  // The user's file does not exist yet, so the read falls back to the system file. The same
  // SettingsFiles serves the later read, so the choice between the two is made at each read, not
  // when the names are derived.
  EXPECT_EQ(ReadStoredOffset(platform, files), -7);
  StoreOffset(platform, files, 3);
  EXPECT_EQ(platform.files()["/etc/quastro.ini"], "-7 \r\n");
  EXPECT_EQ(platform.files()["/home/u/.config/quastro.ini"], " 3 \r\n");
  EXPECT_EQ(ReadStoredOffset(platform, files), 3) << "the user's file wins once it is there";
}

TEST(StoredOffset, ReadsTheFirstLineAsARoundedNumber) {
  // Only the first line counts, so an empty one gives 0 though 7 follows. Text that is no number
  // gives 0, and so does 40000, which is above 32767, the top of a signed 16-bit value. 2.5 gives
  // 2, the even neighbour.
  const std::pair<const char*, int> cases[] = {
      {" 3 \r\n", 3},     {"-5 \r\n", -5},   {"-5 \r\n9 \r\n", -5}, {"", 0},
      {"abc\r\n", 0},     {"\r\n7 \r\n", 0}, {" 2.5 \r\n", 2},      {"40000\r\n", 0},
  };
  for (auto [content, expected] : cases) {
    SimPlatform platform;
    SettingsFiles files;
    files.settingsFileName = kIni;
    platform.files()[kIni] = content;
    EXPECT_EQ(ReadStoredOffset(platform, files), expected) << content;
  }
  SimPlatform platform;
  SettingsFiles files;
  files.settingsFileName = kIni;
  EXPECT_EQ(ReadStoredOffset(platform, files), 0);
}

TEST(StoredOffset, FileBytesAndAnUnwritableDirectory) {
  SimPlatform platform;
  SettingsFiles files;
  files.settingsFileName = kIni;
  // The place of the sign is kept, as a blank for 3, and a blank and CR LF follow the digit.
  StoreOffset(platform, files, -5);
  EXPECT_EQ(platform.files()[kIni], "-5 \r\n");
  StoreOffset(platform, files, 3);
  EXPECT_EQ(platform.files()[kIni], " 3 \r\n");
  // From here the folder of kIni refuses writes. Storing 7 must then return without an exception
  // and leave the 3 in the file.
  platform.writableDirectories()["/opt/quastro/bin"] = false;
  StoreOffset(platform, files, 7);
  EXPECT_EQ(platform.files()[kIni], " 3 \r\n");
}

struct EntryCase {
  const char* stored;  // file content, nullptr for no file
  const char* typed;
  bool clockSetting;
  int offset;
  bool leave;
  const char* fileAfter;  // nullptr for no file
};

TEST(AskUtcOffset, Entries) {
  // Enter alone takes the stored offset, or 0 without a file, and writes nothing. Other entries
  // are rounded and stored: 4.5 gives 4 and 5.5 gives 6, halves going to the even number, and abc
  // is stored as 0. A ? leaves only in the clock setting, where the stored 2 is still returned; in
  // the clock display it replaces the 2 with 0.
  const EntryCase cases[] = {
      {nullptr, "", true, 0, false, nullptr},
      {"-5 \r\n", "", true, -5, false, "-5 \r\n"},
      {nullptr, "-5", true, -5, false, "-5 \r\n"},
      {nullptr, "3", false, 3, false, " 3 \r\n"},
      {nullptr, "4.5", true, 4, false, " 4 \r\n"},
      {nullptr, "5.5", true, 6, false, " 6 \r\n"},
      {nullptr, "-4.6", true, -5, false, "-5 \r\n"},
      {nullptr, "abc", true, 0, false, " 0 \r\n"},
      {" 2 \r\n", "?", true, 2, true, " 2 \r\n"},  // leave: nothing stored
      {" 2 \r\n", "?", false, 0, false, " 0 \r\n"},  // read as a number in the clock display
      {nullptr, "  -7  ", true, -7, false, "-7 \r\n"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    SimPlatform platform;
    SettingsFiles files;
    files.settingsFileName = kIni;
    if (c.stored) platform.files()[kIni] = c.stored;
    Type(platform, c.typed);
    OffsetAnswer answer = AskUtcOffset(platform, files, c.clockSetting);
    EXPECT_EQ(answer.offset, c.offset);
    EXPECT_EQ(answer.leave, c.leave);
    if (c.fileAfter) {
      EXPECT_EQ(platform.files()[kIni], c.fileAfter);
    } else {
      EXPECT_EQ(platform.files().count(kIni), 0u);
    }
  }
}

TEST(AskUtcOffset, AValueBeyondSixteenBitsIsAskedAgain) {
  SimPlatform platform;
  SettingsFiles files;
  files.settingsFileName = kIni;
  // Both entries are queued before the question. 40000 does not fit in 16 bits and is refused with
  // the message, then 2 answers the repeated question; the empty queue at the end shows that both
  // were read.
  Type(platform, "40000");
  Type(platform, "2");
  EXPECT_EQ(AskUtcOffset(platform, files, true).offset, 2);
  EXPECT_TRUE(platform.screenShows("Redo from start"));
  EXPECT_EQ(platform.files()[kIni], " 2 \r\n");
  EXPECT_EQ(platform.keysLeft(), 0u);
}

TEST(AskUtcOffset, RowsAndCursor) {
  for (bool clockSetting : {true, false}) {
    SimPlatform platform;
    SettingsFiles files;
    files.settingsFileName = kIni;
    platform.files()[kIni] = "-5 \r\n";
    // Old text must be gone when the question shows, since row 1 is expected to hold the heading.
    platform.terminal().screen().printLine("old text");
    std::vector<std::string> rows;
    int row = 0, column = 0;
    // The screen is recorded inside the condition, which runs while the question waits; after
    // AskUtcOffset returns, the cursor has already moved to row 12. Returning true releases the 1,
    // and Enter ends the entry.
    platform.pressKeyWhen(
        [&](SimPlatform& p) {
          for (int r = 1; r <= 12; ++r) rows.push_back(p.terminal().screen().rowText(r));
          row = p.terminal().screen().row();
          column = p.terminal().screen().column();
          return true;
        },
        Key('1'));
    platform.pressKeyAt(MonoTime{0}, Key(kEnter));
    AskUtcOffset(platform, files, clockSetting);

    // The rows read back are a full 80 columns wide, so the expected text is filled with blanks.
    // It must not be longer than 80, or the unsigned subtraction wraps round.
    auto padded = [](std::string text) { return text.append(80 - text.size(), ' '); };
    EXPECT_EQ(rows[0], padded("Some U.S. Time Zone Offsets Are:"));
    EXPECT_EQ(rows[1], padded(""));
    EXPECT_EQ(rows[2], padded("          EST = -5      EDT = -4"));
    EXPECT_EQ(rows[3], padded("          CST = -6      CDT = -5"));
    EXPECT_EQ(rows[4], padded("          MST = -7      MDT = -6"));
    EXPECT_EQ(rows[5], padded("          PST = -8      PDT = -7"));
    EXPECT_EQ(rows[6], padded(""));
    // The hint follows "] " and runs on into row 9; "? " was written over it.
    std::string prompt = "Enter the offset between UTC and local time [-5] ";
    std::string hint = "   Press Enter to accept the value in [ ]";
    std::string flowing = prompt + hint;
    // The prompt has 49 characters and the hint 41, together 90, so row 8 takes 80 and row 9 the
    // last ten. Replacing two of the three blanks that open the hint keeps that length.
    flowing.replace(prompt.size(), 2, "? ");
    EXPECT_EQ(rows[7], flowing.substr(0, 80));
    EXPECT_EQ(rows[8], padded(flowing.substr(80)));
    EXPECT_EQ(rows[9], padded(clockSetting ? "   Enter a ? to exit without setting the clock" : ""));
    EXPECT_EQ(row, 8);
    // Columns count from 1: after 49 characters of prompt and the two written over the hint, the
    // cursor stands at 52.
    EXPECT_EQ(column, static_cast<int>(prompt.size()) + 3);
    EXPECT_EQ(platform.terminal().screen().row(), 12);
    EXPECT_EQ(platform.terminal().screen().column(), 1);
  }
}

}  // namespace
}  // namespace quastro
