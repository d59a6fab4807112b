// SPDX-License-Identifier: BSD-2-Clause
// The one rule of every file quastro writes in a folder, on real folders,
// for each of its writers (the settings' replacement, the history's append,
// the metrics' replacement): a plain file is written, a link of the user's
// own in a private folder followed, a link in a folder other users may
// write refused whoever made it, and another user's link or file refused;
// each refusal with its reason, nothing left behind. Another user is
// modelled by chown, which needs root: those cases are passed over
// otherwise. And the folders the writers make, with their modes whatever
// the umask.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "history/history_files.h"
#include "platform/file_store.h"
#include "platform/real/real_platform.h"
#include "serve/metrics.h"

namespace quastro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The other user of the cases that need one: nobody.
constexpr uid_t kOther = 65534;

ReceiverHealth Sample() {
  ReceiverHealth s;
  s.time = sys_days{year{2026} / 12 / 31} + hours{16};
  s.state = "locked";
  s.tiNs = 3.5;
  return s;
}

ReceiverHealth Snapshot() {
  ReceiverHealth h;
  h.ffom = 0;
  h.state = "locked";
  return h;
}

struct WrittenFiles : ::testing::Test {
  fs::path dir;
  RealPlatform platform{{}};
  std::unique_ptr<FileStore> store = MakeSystemFileStore();
  mode_t savedMask = 0;

  void SetUp() override {
    char name[] = "/tmp/quastro-written-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    savedMask = umask(022);
  }
  void TearDown() override {
    umask(savedMask);
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void put(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static int Entries(const fs::path& folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
  }
};

// One writer of a file in a folder, as the program calls it.
struct Writer {
  const char* name;
  const char* file;  // its name in the folder
  std::function<PlatformError(WrittenFiles&, const std::string& folder)> write;
  std::string wrote;  // what a file written holds at its end
};

TEST_F(WrittenFiles, OneRuleForTheSettingsTheHistoryAndTheMetrics) {
  const std::string day = HistoryFileName(floor<days>(Sample().time));
  const Writer writers[] = {
      {"the settings", "quastro.ini",
       [](WrittenFiles& f, const std::string& folder) {
         return f.platform.writeWholeFile(folder + "/quastro.ini", " 2 \r\n",
                                          MissingFolder::kOwnerOnly);
       },
       " 2 \r\n"},
      {"the history", day.c_str(),
       [](WrittenFiles& f, const std::string& folder) {
         return HistoryWriter(*f.store, folder).append(Sample());
       },
       FormatSampleLine(Sample())},
      {"the metrics", kMetricsFileName,
       [](WrittenFiles& f, const std::string& folder) {
         return WriteMetrics(f.platform, folder, "/dev/ttyUSB0", Snapshot());
       },
       MetricsText("/dev/ttyUSB0", Snapshot())},
  };
  // The writer writes in the folder w; a link there leads to t/FILE.
  enum class Where { kFolder, kTarget, kNowhere };
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(WrittenFiles&, const std::string& file)> make;
    Where written;    // where the new bytes go
    const char* why;  // a refusal's reason, after "<w>/FILE"
  };
  const auto link = [](WrittenFiles& f, const std::string& file) {
    f.put("t/" + file, "old\n");
    fs::create_symlink("../t/" + file, f.dir / "w" / file);
  };
  const Case cases[] = {
      {"a plain file", false, [](WrittenFiles& f, const std::string& file) { f.put("w/" + file, "old\n"); },
       Where::kFolder, ""},
      {"no file yet", false, [](WrittenFiles&, const std::string&) {}, Where::kFolder, ""},
      {"a link of ours in a private folder", false, link, Where::kTarget, ""},
      {"a link of ours in a world-writable folder", false,
       [&](WrittenFiles& f, const std::string& file) {
         link(f, file);
         fs::permissions(f.dir / "w", static_cast<fs::perms>(0777));
       },
       Where::kNowhere, " is a link in a folder other users may write"},
      // The sticky bit makes no difference.
      {"a link of ours in a group-writable folder with the sticky bit", false,
       [&](WrittenFiles& f, const std::string& file) {
         link(f, file);
         fs::permissions(f.dir / "w", static_cast<fs::perms>(01770));
       },
       Where::kNowhere, " is a link in a folder other users may write"},
      {"a link of another user", true,
       [&](WrittenFiles& f, const std::string& file) {
         link(f, file);
         ASSERT_EQ(lchown(f.path("w/" + file).c_str(), kOther, kOther), 0);
       },
       Where::kNowhere, " is a link of another user (uid 65534)"},
      {"a file of another user", true,
       [](WrittenFiles& f, const std::string& file) {
         f.put("w/" + file, "old\n");
         ASSERT_EQ(chown(f.path("w/" + file).c_str(), kOther, kOther), 0);
       },
       Where::kNowhere, " belongs to another user (uid 65534)"},
  };
  int passedOver = 0;
  for (const Writer& w : writers) {
    for (const Case& c : cases) {
      if (c.needsRoot && geteuid() != 0) {
        ++passedOver;
        continue;
      }
      const std::string what = std::string(w.name) + ", " + c.name;
      fs::remove_all(dir);
      fs::create_directories(dir / "w");
      fs::create_directories(dir / "t");
      c.make(*this, w.file);
      const int entries = Entries(dir / "w");
      const bool wasLink = fs::is_symlink(dir / "w" / w.file);

      const PlatformError error = w.write(*this, path("w"));

      const std::string inFolder = get(std::string("w/") + w.file);
      const std::string inTarget = get(std::string("t/") + w.file);
      switch (c.written) {
        case Where::kFolder:
          EXPECT_FALSE(error.failed()) << what << ": " << error.text;
          EXPECT_TRUE(inFolder.ends_with(w.wrote)) << what << ": " << inFolder;
          break;
        case Where::kTarget:
          EXPECT_FALSE(error.failed()) << what << ": " << error.text;
          EXPECT_TRUE(inTarget.ends_with(w.wrote)) << what << ": " << inTarget;
          break;
        case Where::kNowhere:
          EXPECT_EQ(error.kind, ErrorKind::kPermissionDenied) << what;
          EXPECT_EQ(error.text, path("w/") + w.file + c.why) << what;
          EXPECT_EQ(fs::exists(dir / "t" / w.file) ? inTarget : inFolder, "old\n") << what;
          break;
      }
      EXPECT_EQ(fs::is_symlink(dir / "w" / w.file), wasLink) << what;
      EXPECT_EQ(Entries(dir / "w"), c.written == Where::kFolder && entries == 0 ? 1 : entries)
          << what << ": a file was left behind";
    }
  }
  if (passedOver > 0)
    std::printf("%d cases of another user's passed over: they need root to chown\n", passedOver);
}

// The folders the writers make when they are missing, with their modes
// whatever the umask: the settings' own 0700, the history's 0750 (its group
// reads it), the metrics' 0755 (the exporter's user reads it).
TEST_F(WrittenFiles, TheFoldersMadeHaveTheirModes) {
  umask(077);
  ASSERT_FALSE(
      platform.writeWholeFile(path("config/quastro.ini"), " 1 \r\n", MissingFolder::kOwnerOnly)
          .failed());
  ASSERT_FALSE(HistoryWriter(*store, path("state/quastro")).append(Sample()).failed());
  ASSERT_FALSE(WriteMetrics(platform, path("textfile"), "/dev/ttyUSB0", Snapshot()).failed());
  EXPECT_EQ(ModeOf(dir / "config"), 0700u);
  EXPECT_EQ(ModeOf(dir / "state"), 0750u);
  EXPECT_EQ(ModeOf(dir / "state/quastro"), 0750u);
  EXPECT_EQ(ModeOf(dir / "textfile"), 0755u);
  // Only the last folder of a file replaced: the metrics' folder above must
  // be there.
  EXPECT_EQ(WriteMetrics(platform, path("no/textfile"), "/dev/ttyUSB0", Snapshot()).kind,
            ErrorKind::kNotFound);
  EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
}  // namespace quastro
