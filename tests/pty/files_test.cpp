// SPDX-License-Identifier: BSD-2-Clause
// The settings file on a temporary directory: replaced through its links,
// with the old file's permission bits and no set-id bits, made with the
// umask's mode when new; read only when it is a regular file, so that a FIFO
// or a directory at its path reads as a missing file at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/real/files.h"
#include "platform/real/real_platform.h"

namespace quastro {
namespace {

namespace fs = std::filesystem;

struct SettingsFile : ::testing::Test {
  fs::path dir;
  RealPlatform platform{{}};
  mode_t savedMask = 0;

  void SetUp() override {
    char name[] = "/tmp/quastro-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    savedMask = umask(022);
  }
  void TearDown() override {
    umask(savedMask);
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void put(const std::string& name, const std::string& content, mode_t mode = 0644) {
    std::ofstream(dir / name, std::ios::binary) << content;
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  }
  std::string get(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  mode_t modeOf(const std::string& name) const {
    struct stat st{};
    lstat(path(name).c_str(), &st);
    return st.st_mode & 07777;
  }
  bool isLink(const std::string& name) const { return fs::is_symlink(dir / name); }
  int entries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir)) ++n;
    return n;
  }
};

TEST_F(SettingsFile, ReplacingKeepsLinksAndPermissionBitsAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<void(SettingsFile&)> make;  // what stands at quastro.ini before
    mode_t umask;
    const char* file;  // the file that must hold the new content
    mode_t mode;       // and its permission bits after
    int entries;       // the directory's entries after
  };
  const Case cases[] = {
      {"a plain file", [](SettingsFile& f) { f.put("quastro.ini", "old\r\n", 0640); }, 022,
       "quastro.ini", 0640, 1},
      {"a link to a file",
       [](SettingsFile& f) {
         f.put("real.ini", "old\r\n", 0600);
         fs::create_symlink("real.ini", f.dir / "quastro.ini");
       },
       022, "real.ini", 0600, 2},
      {"a link to a link to a file in another directory",
       [](SettingsFile& f) {
         fs::create_directory(f.dir / "dotfiles");
         f.put("dotfiles/real.ini", "old\r\n", 0644);
         fs::create_symlink(f.dir / "dotfiles/real.ini", f.dir / "middle.ini");
         fs::create_symlink("middle.ini", f.dir / "quastro.ini");
       },
       022, "dotfiles/real.ini", 0644, 4},
      {"a link to no file yet",
       [](SettingsFile& f) { fs::create_symlink("later.ini", f.dir / "quastro.ini"); }, 027,
       "later.ini", 0640, 2},
      {"a set-uid file", [](SettingsFile& f) { f.put("quastro.ini", "old\r\n", 04755); }, 022,
       "quastro.ini", 0755, 1},
      {"set-gid and sticky", [](SettingsFile& f) { f.put("quastro.ini", "old\r\n", 03664); }, 022,
       "quastro.ini", 0664, 1},
      {"no file, umask 022", [](SettingsFile&) {}, 022, "quastro.ini", 0644, 1},
      {"no file, umask 077", [](SettingsFile&) {}, 077, "quastro.ini", 0600, 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    c.make(*this);
    const bool wasLink = isLink("quastro.ini");
    umask(c.umask);
    EXPECT_FALSE(platform.replaceFile(path("quastro.ini"), " 2 \r\n").failed()) << c.name;
    umask(022);
    EXPECT_EQ(get(c.file), " 2 \r\n") << c.name;
    EXPECT_EQ(modeOf(c.file), c.mode) << c.name << ": mode " << std::oct << modeOf(c.file);
    EXPECT_EQ(isLink("quastro.ini"), wasLink) << c.name;
    EXPECT_EQ(entries(), c.entries) << c.name;
    std::string line;
    EXPECT_EQ(platform.readFirstLine(path("quastro.ini"), line).kind, ErrorKind::kNone) << c.name;
    EXPECT_EQ(line, " 2 ") << c.name;
  }
}

// A link or a file that is not the running user's is never written
// through, even by root (root's run with a user's HOME, whose link leads to
// a file of another's). Another user is modelled by chown, so these cases
// need the superuser.
TEST_F(SettingsFile, WhatIsNotTheUsersOwnIsNeverReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    std::function<void(SettingsFile&)> make;
    int replaced;     // errno of the replacement
    const char* why;  // the refusal's reason, after the folder's path
  };
  const Case cases[] = {
      {"another's file", [](SettingsFile& f) {
         f.put("quastro.ini", "old\r\n");
         ASSERT_EQ(chown(f.path("quastro.ini").c_str(), kOther, kOther), 0);
       }, EPERM, "/quastro.ini belongs to another user (uid 65534)"},
      {"a link of ours to another's file", [](SettingsFile& f) {
         f.put("target", "old\r\n");
         ASSERT_EQ(chown(f.path("target").c_str(), kOther, kOther), 0);
         fs::create_symlink("target", f.dir / "quastro.ini");
       }, EPERM, "/target belongs to another user (uid 65534)"},
      {"another's link to our file", [](SettingsFile& f) {
         f.put("target", "old\r\n");
         fs::create_symlink("target", f.dir / "quastro.ini");
         ASSERT_EQ(lchown(f.path("quastro.ini").c_str(), kOther, kOther), 0);
       }, EPERM, "/quastro.ini is a link of another user (uid 65534)"},
      {"our link to our file", [](SettingsFile& f) {
         f.put("target", "old\r\n");
         fs::create_symlink("target", f.dir / "quastro.ini");
       }, 0, ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    c.make(*this);
    const std::string file = isLink("quastro.ini") ? "target" : "quastro.ini";
    const int entriesBefore = entries();
    EXPECT_EQ(ReplaceFileContent(path("quastro.ini"), "1\r\n", MissingFolder::kOwnerOnly).number,
              c.replaced)
        << c.name;
    EXPECT_EQ(get(file), c.replaced == 0 ? "1\r\n" : "old\r\n") << c.name;
    EXPECT_EQ(entries(), entriesBefore) << c.name << ": a temporary file was left";
    if (c.replaced != 0) {
      const PlatformError error =
          platform.writeWholeFile(path("quastro.ini"), "1\r\n", MissingFolder::kOwnerOnly);
      EXPECT_EQ(error.kind, ErrorKind::kPermissionDenied) << c.name;
      EXPECT_EQ(error.text, dir.string() + c.why) << c.name;
    }
  }
}

TEST_F(SettingsFile, AFileMadeReadOnlyIsReadButNeverReplaced) {
  // Root may write anything, and a rename needs only the directory: the
  // file's own mode says it is not to be changed.
  put("quastro.ini", "-4 \r\n", 0444);
  EXPECT_TRUE(platform.replaceFile(path("quastro.ini"), " 2 \r\n").failed());
  EXPECT_EQ(get("quastro.ini"), "-4 \r\n");
  EXPECT_EQ(modeOf("quastro.ini"), 0444u);
  EXPECT_EQ(entries(), 1);
  std::string line;
  EXPECT_EQ(platform.readFirstLine(path("quastro.ini"), line).kind, ErrorKind::kNone);
  EXPECT_EQ(line, "-4 ");
}

TEST_F(SettingsFile, WhatIsNotARegularFileIsNeitherReadNorReplaced) {
  struct Case {
    const char* name;
    std::function<void(SettingsFile&)> make;
    int replaced;  // errno of the replacement
  };
  const Case cases[] = {
      {"nothing", [](SettingsFile&) {}, 0},
      // Opened without waiting for a writer: no hang at start-up.
      {"a FIFO", [](SettingsFile& f) { ASSERT_EQ(mkfifo(f.path("quastro.ini").c_str(), 0644), 0); },
       EINVAL},
      {"a link to a FIFO",
       [](SettingsFile& f) {
         ASSERT_EQ(mkfifo(f.path("pipe").c_str(), 0644), 0);
         fs::create_symlink("pipe", f.dir / "quastro.ini");
       },
       EINVAL},
      {"a directory", [](SettingsFile& f) { fs::create_directory(f.dir / "quastro.ini"); }, EISDIR},
      {"links that go round",
       [](SettingsFile& f) {
         fs::create_symlink("b.ini", f.dir / "quastro.ini");
         fs::create_symlink("quastro.ini", f.dir / "b.ini");
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    c.make(*this);
    std::string line = "unchanged";
    EXPECT_EQ(platform.readFirstLine(path("quastro.ini"), line).kind, ErrorKind::kNotFound) << c.name;
    EXPECT_EQ(line, "unchanged") << c.name;
    const int entriesBefore = entries();
    EXPECT_EQ(ReplaceFileContent(path("quastro.ini"), "1\r\n", MissingFolder::kOwnerOnly).number,
              c.replaced)
        << c.name;
    if (c.replaced != 0) {
      EXPECT_TRUE(platform.replaceFile(path("quastro.ini"), "1\r\n").failed()) << c.name;
      EXPECT_EQ(entries(), entriesBefore) << c.name << ": a temporary file was left";
    }
  }
}

}  // namespace
}  // namespace quastro
