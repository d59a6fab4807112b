// SPDX-License-Identifier: BSD-2-Clause
// The system's file store on a folder of the test's own: folders made with
// the history's mode, appends that add to a file's end, the last byte read
// back, listing and removal; and the history writer and reader through it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/history_files.h"
#include "platform/file_store.h"

namespace quastro {
namespace {

namespace fs = std::filesystem;

// Each test gets an empty folder of its own and a store, and leaves neither files nor a changed
// umask behind.
struct SystemFileStore : ::testing::Test {
  fs::path dir;
  std::unique_ptr<FileStore> store = MakeSystemFileStore();
  mode_t savedMask = 0;

  void SetUp() override {
    char name[] = "/tmp/quastro-store-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    // The umask belongs to the whole process and cuts bits from the mode of each new file or
    // folder. A fixed 022 makes the modes checked below independent of the caller's shell; a umask
    // of 077 would turn 0750 into 0700.
    savedMask = umask(022);
  }
  void TearDown() override {
    umask(savedMask);
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(SystemFileStore, MakesMissingFoldersOwnerAndGroupOnly) {
  // Neither level exists yet, so one call has to make both.
  const std::string deep = path("state/quastro");
  EXPECT_EQ(store->kindOf(deep), PathKind::kMissing);
  ASSERT_FALSE(store->makeDirectory(deep).failed());
  EXPECT_EQ(store->kindOf(deep), PathKind::kDirectory);
  struct stat st {};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  // A folder asked for with 0777 would come out as 0755 under this umask, so 0750 shows that the
  // store sets a narrower mode itself.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // Once more: there already.
  EXPECT_FALSE(store->makeDirectory(deep + "/").failed());
  // A file in the way.
  ASSERT_FALSE(store->append(path("file"), "x").failed());
  EXPECT_TRUE(store->makeDirectory(path("file")).failed());
  EXPECT_TRUE(store->makeDirectory(path("file/below")).failed());
}

TEST_F(SystemFileStore, AppendsReadsListsAndRemoves) {
  const std::string file = path("quastro-2026-12-31.csv");
  // Starts filled, so that the check shows a missing file empties it, and does so without an
  // error.
  std::optional<char> last = 'x';
  ASSERT_FALSE(store->lastByte(file, last).failed());
  EXPECT_EQ(last, std::nullopt);
  ASSERT_FALSE(store->append(file, "one\n").failed());
  ASSERT_FALSE(store->append(file, "two").failed());
  ASSERT_FALSE(store->lastByte(file, last).failed());
  EXPECT_EQ(last, 'o');
  std::string content;
  ASSERT_FALSE(store->readFile(file, content).failed());
  EXPECT_EQ(content, "one\ntwo");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(store->kindOf(file), PathKind::kFile);

  ASSERT_FALSE(store->replaceFile(path("out.svg"), "<svg/>").failed());
  // Replacing a file does not make the folder it should stand in.
  EXPECT_EQ(store->replaceFile(path("missing/out.svg"), "<svg/>").kind, ErrorKind::kNotFound);
  EXPECT_EQ(store->kindOf(path("missing")), PathKind::kMissing);
  std::vector<std::string> names;
  ASSERT_FALSE(store->listDirectory(dir.string(), names).failed());
  std::sort(names.begin(), names.end());
  // The exact list also shows that replaceFile left no temporary file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"out.svg", "quastro-2026-12-31.csv"}));
  ASSERT_FALSE(store->removeFile(file).failed());
  EXPECT_EQ(store->kindOf(file), PathKind::kMissing);
  EXPECT_EQ(store->removeFile(file).kind, ErrorKind::kNotFound);
  EXPECT_EQ(store->readFile(file, content).kind, ErrorKind::kNotFound);
  EXPECT_EQ(store->listDirectory(path("none"), names).kind, ErrorKind::kNotFound);
}

TEST_F(SystemFileStore, TheHistoryWrittenAndReadBackOnDisk) {
  const std::string folder = path("history");
  HistoryWriter writer(*store, folder, 2);
  ReceiverHealth s;
  s.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 30} + std::chrono::hours{23};
  s.state = "holdover";
  s.tiNs = 12.5;
  std::vector<ReceiverHealth> written;
  // The samples fall at 23:00 on the 30th, then 11:00 and 23:00 on the 31st: one in the first
  // day's file and two in the second's. The step also runs after the last sample, leaving s.time
  // at 11:00 on 1 January.
  for (int i = 0; i < 3; ++i, s.time += std::chrono::hours{12}) {
    ASSERT_FALSE(writer.append(s).failed());
    written.push_back(s);
  }
  // A torn line as a killed writer leaves it; the next run ends it.
  ASSERT_FALSE(store->append(writer.currentFile(), "2026-12-31T23:00:02Z,lo").failed());
  HistoryWriter next(*store, folder, 2);
  // Set back from there to 23:00:10 on the 31st, so that the new writer goes on in the file that
  // holds the torn line.
  s.time = written.back().time + std::chrono::seconds{10};
  ASSERT_FALSE(next.append(s).failed());
  std::string content;
  ASSERT_FALSE(store->readFile(next.currentFile(), content).failed());
  // The new writer finishes the fragment with a mark and a line end before its own sample, so the
  // two do not run together.
  EXPECT_TRUE(content.ends_with(",lo #torn\n" + FormatSampleLine(s))) << content;
  const HistoryRead read = ReadHistory(*store, {folder});
  EXPECT_EQ(read.files, 2u);
  // Three samples from the first writer and one from the second; the torn line is counted apart.
  EXPECT_EQ(read.samples.size(), 4u);
  EXPECT_EQ(read.torn, 1u);
}

}  // namespace
}  // namespace quastro
