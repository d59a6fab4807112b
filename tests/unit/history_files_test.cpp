// SPDX-License-Identifier: BSD-2-Clause
// The health history's lines and files: a sample through its CSV line and
// back, the writer's one write per line, its day files and their pruning,
// the end it gives a line an earlier run left torn, and the reader that
// passes over such lines.
#include "history/history_files.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/memory_file_store.h"

namespace quastro {
namespace {

using namespace std::chrono;
using test::MemoryFileStore;

// Carries health samples through the CSV history and back: first single lines in both directions,
// then the writer that appends them to one file per UTC day, then the reader that gathers them
// from files and folders. Writer and reader share a MemoryFileStore, which keeps files as strings
// and records each append, so a test can count writes, plant a torn line or make a write fail.
// Later tests build their expected text with FormatSampleLine, which the first test ties to
// literal lines.
sys_seconds At(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// Sets every field that has a column. The operation and GPS-UTC replies have none and stay unset,
// as they could not come back from a line.
ReceiverHealth Full() {
  ReceiverHealth s;
  s.time = At(2026, 12, 31, 16, 35, 40);
  s.state = "locked";
  s.tfom = 3;
  s.ffom = 1;
  s.tiNs = -2.5;
  s.efcPercent = 50.125;
  s.holdoverS = 0;
  s.predictUs = 432;
  s.satellites = 8;
  s.chronyOffsetUs = 0.1;
  return s;
}

// A sample with nothing but its time, which must still write nine empty fields after it.
ReceiverHealth TimeOnly(sys_seconds t) {
  ReceiverHealth s;
  s.time = t;
  return s;
}

std::string Header() { return std::string(kHistoryHeader) + "\n"; }

TEST(SampleLine, WritesTheColumnsInTheHeadersOrder) {
  EXPECT_EQ(FormatSampleLine(Full()), "2026-12-31T16:35:40Z,locked,3,1,-2.5,50.125,0,432,8,0.1\n");
  EXPECT_EQ(FormatSampleLine(TimeOnly(At(1999, 1, 2, 3, 4, 5))), "1999-01-02T03:04:05Z,,,,,,,,,\n");
  // What no reader could take back is written as absent.
  ReceiverHealth odd = TimeOnly(At(2026, 1, 1));
  // The parser refuses a whole line for an unknown state, a nan or an inf, so writing any of these
  // would lose the sample's other fields too.
  odd.state = "Locked";
  odd.tiNs = NAN;
  odd.efcPercent = INFINITY;
  EXPECT_EQ(FormatSampleLine(odd), "2026-01-01T00:00:00Z,,,,,,,,,\n");
}

TEST(SampleLine, EverySampleReadsBackAsItWasWritten) {
  std::vector<ReceiverHealth> cases = {Full(), TimeOnly(At(2026, 2, 28, 23, 59, 59))};
  for (const char* state : {"power-up", "holdover", "recovery", ""}) {
    ReceiverHealth s = Full();
    s.state = state;
    cases.push_back(s);
  }
  ReceiverHealth extremes = TimeOnly(At(2028, 2, 29, 12));
  // The comparison below is exact, so the writer must give enough digits: 1.0 / 3 cut to six
  // places would read back as a different double.
  extremes.tiNs = 1e-300;
  extremes.efcPercent = -0.1;
  extremes.predictUs = 1.0 / 3;
  extremes.chronyOffsetUs = -123456789.125;
  extremes.satellites = 0;
  extremes.tfom = 9;
  cases.push_back(extremes);
  ReceiverHealth someAbsent = Full();
  // Absent fields between present ones must keep their commas, or the later values would move into
  // the wrong columns.
  someAbsent.ffom.reset();
  someAbsent.efcPercent.reset();
  someAbsent.chronyOffsetUs.reset();
  cases.push_back(someAbsent);
  for (const ReceiverHealth& s : cases) {
    const std::string line = FormatSampleLine(s);
    SCOPED_TRACE(line);
    ASSERT_EQ(line.back(), '\n');
    // The parser takes the line without its newline.
    EXPECT_EQ(ParseSampleLine(std::string_view(line).substr(0, line.size() - 1)), s);
  }
}

TEST(SampleLine, ALineThatIsNoSampleIsRefused) {
  // Several of these look right at a glance: 30 February and hour 24 have the proper shape but
  // name no time, and 3.0 stands in a column of whole numbers. The forms nan, inf, 0x10 and a
  // leading space are ones that strtod would accept, so the number parser must be stricter than
  // that.
  const char* cases[] = {
      "",
      "time,state,tfom,ffom,ti_ns,efc_percent,holdover_s,predict_us,satellites,chrony_offset_us",
      "2026-12-31T16:35:40Z,locked,3,1,-2.5,50.125,0,432,8",       // a field short
      "2026-12-31T16:35:40Z,locked,3,1,-2.5,50.125,0,432,8,0.1,",  // a field over
      "2026-12-31 16:35:40Z,locked,,,,,,,,",
      "2026-12-31T16:35:40,locked,,,,,,,,",
      "2026-02-30T16:35:40Z,locked,,,,,,,,",
      "2026-12-31T24:00:00Z,locked,,,,,,,,",
      "2026-12-31T16:35:40Z,Locked,,,,,,,,",
      "2026-12-31T16:35:40Z,locked,-1,,,,,,,",
      "2026-12-31T16:35:40Z,locked,3.0,,,,,,,",
      "2026-12-31T16:35:40Z,locked,,,1e,,,,,",
      "2026-12-31T16:35:40Z,locked,,,nan,,,,,",
      "2026-12-31T16:35:40Z,locked,,,inf,,,,,",
      "2026-12-31T16:35:40Z,locked,,, 1,,,,,",
      "2026-12-31T16:35:40Z,locked,,,0x10,,,,,",
      "2026-12-31T16:35:40Z,locked,,,,,,,,1.5 #torn",
  };
  for (const char* line : cases) EXPECT_EQ(ParseSampleLine(line), std::nullopt) << line;
}

TEST(HistoryFiles, OneFilePerUtcDayNamedByItsDate) {
  // The day is rounded down, so the last second of 31 December still belongs to that day's file.
  EXPECT_EQ(HistoryFileName(floor<days>(At(2026, 12, 31, 23, 59, 59))), "quastro-2026-12-31.csv");
  // The name is read back strictly. Pruning and reading a folder must pass over files that are not
  // the history's own, and a looser match could take them in.
  EXPECT_EQ(HistoryFileDay("quastro-2027-01-01.csv"), floor<days>(At(2027, 1, 1)));
  for (const char* other : {"quastro-2027-1-01.csv", "quastro-2027-02-30.csv",
                            "quastro-2027-01-01.csv~", "x-quastro-2027-01-01.csv", "notes.txt"})
    EXPECT_EQ(HistoryFileDay(other), std::nullopt) << other;
}

TEST(HistoryFiles, TheDefaultFolderFollowsSystemdThenXdgThenHome) {
  struct Case {
    const char *stateDirectory, *xdgStateHome, *home, *folder;
  };
  // STATE_DIRECTORY may be a list parted by colons, of which the first folder is used as it
  // stands. The other two bases get quastro added, without a doubled slash when the base already
  // ends in one. With nothing set the result is empty.
  const Case cases[] = {
      {"/var/lib/quastro", "/x", "/home/u", "/var/lib/quastro"},
      {"/var/lib/quastro:/var/lib/other", "", "", "/var/lib/quastro"},
      {"", "/home/u/state", "/home/u", "/home/u/state/quastro"},
      {"", "/home/u/state/", "/home/u", "/home/u/state/quastro"},
      // A relative XDG_STATE_HOME is no base directory.
      {"", "state", "/home/u", "/home/u/.local/state/quastro"},
      {"", "", "/home/u", "/home/u/.local/state/quastro"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    // The lookup is passed in as a function, so the cases neither read nor change the environment
    // of the test process.
    const auto environment = [&c](const char* name) -> std::string {
      if (std::string_view(name) == "STATE_DIRECTORY") return c.stateDirectory;
      if (std::string_view(name) == "XDG_STATE_HOME") return c.xdgStateHome;
      if (std::string_view(name) == "HOME") return c.home;
      return "";
    };
    EXPECT_EQ(DefaultHistoryDirectory(environment), c.folder) << c.stateDirectory << c.xdgStateHome;
  }
}

TEST(HistoryWriter, MakesTheFolderAndWritesEachLineInOneWriteAfterOneHeader) {
  MemoryFileStore store;
  HistoryWriter writer(store, "/state/quastro");
  const ReceiverHealth a = Full();
  ReceiverHealth b = Full();
  b.time += seconds{10};
  ASSERT_FALSE(writer.append(a).failed());
  ASSERT_FALSE(writer.append(b).failed());
  EXPECT_TRUE(store.directories.count("/state/quastro"));
  const std::string path = "/state/quastro/quastro-2026-12-31.csv";
  EXPECT_EQ(writer.currentFile(), path);
  // The header travels in the same write as the first line, so two samples make two appends and
  // not three.
  ASSERT_EQ(store.appends.size(), 2u);
  EXPECT_EQ(store.appends[0].second, Header() + FormatSampleLine(a));
  EXPECT_EQ(store.appends[1].second, FormatSampleLine(b));
  EXPECT_EQ(store.files[path], Header() + FormatSampleLine(a) + FormatSampleLine(b));
}

TEST(HistoryWriter, EndsALineAnEarlierRunLeftTornBeforeItAppends) {
  MemoryFileStore store;
  const std::string path = "/h/quastro-2026-12-31.csv";
  const std::string whole = FormatSampleLine(Full());
  // Killed in the middle of its last field.
  store.files[path] = Header() + whole + whole.substr(0, whole.size() - 3);
  HistoryWriter writer(store, "/h");
  ReceiverHealth next = Full();
  next.time += seconds{10};
  ASSERT_FALSE(writer.append(next).failed());
  ASSERT_EQ(store.appends.size(), 1u);
  // The cut took off the newline and two characters, leaving a line that ends in ,8,0. That has
  // all ten fields and would pass for a sample with a clock offset of 0. The mark written before
  // the new line spoils it, and the reader then counts it as torn and not as malformed.
  EXPECT_EQ(store.appends[0].second, std::string(kTornLineEnd) + FormatSampleLine(next));

  // The torn line is no sample, not even its cut-off value; the lines
  // around it are.
  const HistoryRead read = ReadHistory(store, {"/h"});
  EXPECT_EQ(read.torn, 1u);
  EXPECT_EQ(read.malformed, 0u);
  ASSERT_EQ(read.samples.size(), 2u);
  EXPECT_EQ(read.samples[0], Full());
  EXPECT_EQ(read.samples[1], next);
}

TEST(HistoryWriter, AfterAFailedWriteLooksAtTheFilesEndAgain) {
  MemoryFileStore store;
  HistoryWriter writer(store, "/h");
  ReceiverHealth s = Full();
  ASSERT_FALSE(writer.append(s).failed());
  // The failing append leaves the start of its line in the file, as the torn count of 1 below
  // shows.
  store.failNextAppendAfter = 12;
  s.time += seconds{10};
  EXPECT_TRUE(writer.append(s).failed());
  s.time += seconds{10};
  ASSERT_FALSE(writer.append(s).failed());
  // After a failure the writer cannot rely on the file ending with a newline, so it looks again
  // and closes the torn line first. The sample that failed is not written later: the two that read
  // back are the first and the third.
  EXPECT_EQ(store.appends.back().second, std::string(kTornLineEnd) + FormatSampleLine(s));
  const HistoryRead read = ReadHistory(store, {"/h"});
  EXPECT_EQ(read.samples.size(), 2u);
  EXPECT_EQ(read.torn, 1u);
}

TEST(HistoryWriter, ANewUtcDayOpensANewFileAndPrunesTheDaysPastThoseKept) {
  struct Case {
    int keepDays;
    std::vector<std::string> before;
    std::vector<std::string> after;  // besides the new day's file
  };
  const std::string today = "quastro-2027-01-01.csv";
  // The new day counts among those kept, so the oldest day that stays is the new day less keepDays
  // - 1. With 3 that is 30 December and the 29th goes; with 400 it is 399 days before 1 January
  // 2027, which is 28 November 2025. Names that hold no date stay whatever the number.
  const Case cases[] = {
      {3,
       {"quastro-2026-12-29.csv", "quastro-2026-12-30.csv", "quastro-2026-12-31.csv", "notes.txt",
        "quastro-old.csv"},
       {"quastro-2026-12-30.csv", "quastro-2026-12-31.csv", "notes.txt", "quastro-old.csv"}},
      {1, {"quastro-2026-12-31.csv", "quastro-2025-01-01.csv"}, {}},
      {400, {"quastro-2025-11-27.csv", "quastro-2025-11-28.csv"}, {"quastro-2025-11-28.csv"}},
      // A file dated after the new day (a clock that was set back) stays.
      {2, {"quastro-2027-01-05.csv", "quastro-2026-12-30.csv"}, {"quastro-2027-01-05.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepDays);
    MemoryFileStore store;
    store.directories.insert("/h");
    // Content plays no part in pruning, so a bare header will do; the age comes from the date in
    // the name.
    for (const std::string& name : c.before) store.files["/h/" + name] = Header();
    HistoryWriter writer(store, "/h", c.keepDays);
    ReceiverHealth late = Full();
    // Ten seconds before midnight, so the second append is the one that turns the day.
    late.time = At(2026, 12, 31, 23, 59, 50);
    ReceiverHealth early = Full();
    early.time = At(2027, 1, 1, 0, 0, 0);
    ASSERT_FALSE(writer.append(late).failed());
    ASSERT_FALSE(writer.append(early).failed());
    EXPECT_EQ(writer.currentFile(), "/h/" + today);
    EXPECT_EQ(store.files["/h/" + today], Header() + FormatSampleLine(early));
    std::set<std::string> expected{"/h/" + today};
    for (const std::string& name : c.after) expected.insert("/h/" + name);
    std::set<std::string> left;
    for (const auto& [path, content] : store.files) left.insert(path);
    // The last day's file, written before the day turned, may be pruned
    // itself only when a single day is kept.
    if (c.keepDays > 1) expected.insert("/h/quastro-2026-12-31.csv");
    // Comparing the whole set of paths catches a file wrongly kept as well as one wrongly removed.
    EXPECT_EQ(left, expected);
  }
}

TEST(HistoryReader, PassesOverTheHeaderATornLastLineAndMalformedLines) {
  const std::string a = FormatSampleLine(Full());
  ReceiverHealth later = Full();
  later.time += seconds{10};
  const std::string b = FormatSampleLine(later);
  struct Case {
    std::string content;
    std::size_t samples, malformed, torn;
  };
  // A last piece without a line end counts as torn, while a line that has its end but cannot be
  // read counts as malformed. Blank lines and repeated headers count as neither. The four zero
  // bytes are given with their length, since the literal alone would stop at the first of them.
  const Case cases[] = {
      {Header() + a + b, 2, 0, 0},
      {Header() + a + b.substr(0, 30), 1, 0, 1},
      {Header() + a + "garbage\n" + b, 2, 1, 0},
      {Header() + a + "\n\n" + b, 2, 0, 0},
      // Line ends of a file that went through a Windows editor.
      {Header() + a.substr(0, a.size() - 1) + "\r\n" + b, 2, 0, 0},
      // A header in the middle: files joined with cat.
      {Header() + a + Header() + b, 2, 0, 0},
      {"", 0, 0, 0},
      {Header(), 0, 0, 0},
      {std::string("\0\0\0\0", 4), 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    HistoryRead read;
    ReadHistoryText(c.content, std::nullopt, read);
    EXPECT_EQ(read.samples.size(), c.samples);
    EXPECT_EQ(read.malformed, c.malformed);
    EXPECT_EQ(read.torn, c.torn);
  }
}

TEST(HistoryReader, ReadsAFoldersDaysInDateOrderFromTheSpanAsked) {
  MemoryFileStore store;
  HistoryWriter writer(store, "/h");
  std::vector<ReceiverHealth> written;
  // Four days, one sample every six hours.
  for (int i = 0; i < 16; ++i) {
    ReceiverHealth s = Full();
    s.time = At(2026, 12, 28) + hours{6 * i};
    s.satellites = i;
    written.push_back(s);
    ASSERT_FALSE(writer.append(s).failed());
  }
  // This must change neither the file count nor the samples, because its name is not that of a day
  // file.
  store.files["/h/notes.txt"] = "not a history\n";
  struct Case {
    std::optional<sys_seconds> from;
    std::size_t first, files;
  };
  // With four samples a day, the index is four times the days since the 28th plus the hour over
  // six: noon on the 30th is 2 * 4 + 2 = 10. The start is inclusive, so noon itself gives 10 and a
  // second later gives 11. Files of days before the start are not counted: from the 30th on there
  // are 2.
  const Case cases[] = {
      {std::nullopt, 0, 4},
      {At(2026, 12, 30, 12), 10, 2},
      {At(2026, 12, 30, 11, 59, 59), 10, 2},
      {At(2026, 12, 30, 12, 0, 1), 11, 2},
      {At(2026, 12, 31, 18), 15, 1},
      {At(2027, 1, 1), 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const HistoryRead read = ReadHistory(store, {"/h"}, c.from);
    EXPECT_EQ(read.files, c.files);
    EXPECT_EQ(read.samples, std::vector<ReceiverHealth>(written.begin() + c.first, written.end()));
    EXPECT_TRUE(read.unreadable.empty());
  }
  // A file named on its own is read whatever its name; several inputs are
  // put in time order together.
  store.files["/elsewhere.csv"] = Header() + FormatSampleLine(written[0]);
  const HistoryRead both = ReadHistory(store, {"/h/quastro-2026-12-29.csv", "/elsewhere.csv"});
  // Four samples come from the 29th and one from the other file, which is named last but holds the
  // earliest sample and so must be sorted to the front.
  ASSERT_EQ(both.samples.size(), 5u);
  EXPECT_EQ(both.samples[0], written[0]);
  EXPECT_EQ(both.samples[1], written[4]);
  const HistoryRead missing = ReadHistory(store, {"/h", "/nowhere"});
  EXPECT_EQ(missing.unreadable, std::vector<std::string>{"/nowhere: no such file or folder"});
}

// The keeper's start is a comment line among the samples. A reader that
// knows no such line (ParseSampleLine alone, as readers did before) passes
// over it as a line that is no sample; this reader gives it as a start.
TEST(KeeperStart, AWriterRecordsItAndTheReaderTellsItFromTheSamples) {
  EXPECT_EQ(KeeperStartLine(At(2026, 12, 31, 16, 35, 40)),
            "# keeper started 2026-12-31T16:35:40Z\n");
  EXPECT_EQ(ParseKeeperStartLine("# keeper started 2026-12-31T16:35:40Z"),
            At(2026, 12, 31, 16, 35, 40));
  // The mark needs its exact wording and a full time; anything short of that is an ordinary
  // comment.
  for (const char* other : {"# keeper started", "# keeper started 2026-12-31", "# note",
                            "#keeper started 2026-12-31T16:35:40Z"})
    EXPECT_EQ(ParseKeeperStartLine(other), std::nullopt) << other;
  EXPECT_EQ(ParseSampleLine("# keeper started 2026-12-31T16:35:40Z"), std::nullopt);

  MemoryFileStore store;
  HistoryWriter writer(store, "/h");
  // Five seconds before the sample and on the same UTC day, so both go to one file.
  const sys_seconds started = At(2026, 12, 31, 16, 35, 35);
  ASSERT_FALSE(writer.appendKeeperStart(started).failed());
  ASSERT_FALSE(writer.append(Full()).failed());
  const std::string path = "/h/quastro-2026-12-31.csv";
  // The header first, in the same write as the mark.
  ASSERT_EQ(store.appends.size(), 2u);
  EXPECT_EQ(store.appends[0].second, Header() + KeeperStartLine(started));
  EXPECT_EQ(store.files[path], Header() + KeeperStartLine(started) + FormatSampleLine(Full()));

  const HistoryRead read = ReadHistory(store, {"/h"});
  EXPECT_EQ(read.malformed, 0u);
  EXPECT_EQ(read.samples, std::vector<ReceiverHealth>{Full()});
  EXPECT_EQ(read.keeperStarts, std::vector<sys_seconds>{started});
  // Another comment is no sample and no start.
  HistoryRead other;
  ReadHistoryText(Header() + "# a note\n" + FormatSampleLine(Full()), std::nullopt, other);
  // Only the keeper's mark is known among comments; any other is counted as malformed, and the
  // sample after it is still read.
  EXPECT_EQ(other.malformed, 1u);
  EXPECT_TRUE(other.keeperStarts.empty());
}

}  // namespace
}  // namespace quastro
