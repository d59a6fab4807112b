// SPDX-License-Identifier: BSD-2-Clause
// quastro history from its command line: the window the charts are fitted
// to, and the exit status of each way the command ends.
#include "app/history_mode.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/options.h"
#include "history/history_files.h"
#include "support/memory_file_store.h"
#include "support/sim_platform.h"

namespace quastro {
namespace {

// Runs the history command's entry points against a simulated platform and compares what they
// return. ChartWindow finds COLUMNS and LINES in that platform's environment and takes the
// terminal's size as an argument. RunHistoryMode reads from a store in memory, filled once through
// HistoryWriter and shared by the cases, and writes to temporary files whose text is not looked
// at.
TEST(ChartWindow, ColumnsAndLinesWinThenTheTerminalThenEightyByTwentyFour) {
  struct Case {
    const char *columns, *lines;
    OutputSize terminal;
    int wantColumns, wantRows;
  };
  // Each dimension is settled by itself: COLUMNS of 100 alone gives 100 by 24. Text, a negative
  // number, 0 and 99999 are passed over as if unset.
  const Case cases[] = {
      {nullptr, nullptr, {}, 80, 24},     {nullptr, nullptr, {132, 50}, 132, 50},
      {"100", "40", {132, 50}, 100, 40},  {"100", nullptr, {}, 100, 24},
      {"wide", "-3", {120, 30}, 120, 30}, {"0", "99999", {}, 80, 24},
  };
  for (const Case& c : cases) {
    sim::SimPlatform platform;
    if (c.columns) platform.setEnv("COLUMNS", c.columns);
    if (c.lines) platform.setEnv("LINES", c.lines);
    const OutputSize size = ChartWindow(platform, c.terminal);
    EXPECT_EQ(size.columns, c.wantColumns) << (c.columns ? c.columns : "unset");
    EXPECT_EQ(size.rows, c.wantRows) << (c.lines ? c.lines : "unset");
  }
}

TEST(RunHistoryMode, EachEndHasItsStatus) {
  test::MemoryFileStore store;
  HistoryWriter writer(store, "/state");
  ReceiverHealth s;
  s.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 31};
  s.tiNs = 1;
  for (int i = 0; i < 10; ++i, s.time += std::chrono::seconds{10})
    ASSERT_FALSE(writer.append(s).failed());
  // A folder that exists without history ends with 1; a path the store does not know ends with
  // kStatusNoInput, even beside a good one.
  store.directories.insert("/empty");
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"history", "/state"}, 0},
      {{"history"}, 0},  // STATE_DIRECTORY
      {{"history", "/empty"}, 1},
      {{"history", "/state", "/nowhere"}, kStatusNoInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    sim::SimPlatform platform;
    platform.setEnv("STATE_DIRECTORY", "/state");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(RunHistoryMode(ParseCommandLine(c.arguments), platform, store, {}, out, err),
              c.status);
    std::fclose(out);
    std::fclose(err);
  }
}

}  // namespace
}  // namespace quastro
