// SPDX-License-Identifier: BSD-2-Clause
// The settings file on Windows: read, replaced in one step, its folder made
// when missing, a read-only file left as it is.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/windows/files_win32.h"
#include "platform/windows/win32_text.h"

namespace quastro {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = Narrow(temp) + "quastro-files-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(Widen(folder_).c_str(), nullptr));
  }
  void TearDown() override {
    // What a test made: the settings folder and its file, the plain files.
    for (const char* name : {"\\quastro\\quastro.ini", "\\empty.ini", "\\locked.ini", "\\a.ini"}) {
      const std::wstring path = Widen(folder_ + name);
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(Widen(folder_ + "\\quastro").c_str());
    EXPECT_TRUE(RemoveDirectoryW(Widen(folder_).c_str())) << "a file was left behind in " << folder_;
  }
  std::string Path(const char* name) const { return folder_ + "\\" + name; }

  std::string folder_;
};

TEST_F(FilesTest, ReplacedInOneStepWithItsFolderMadeAndNothingLeftBeside) {
  const std::string ini = Path("quastro\\quastro.ini");  // as under %APPDATA%
  std::string line;
  EXPECT_EQ(ReadFirstLineOf(ini, line).kind, ErrorKind::kNotFound);
  ASSERT_EQ(ReplaceFileContent(ini, "-5 \r\n"), 0u);
  ASSERT_EQ(ReadFirstLineOf(ini, line).kind, ErrorKind::kNone);
  EXPECT_EQ(line, "-5 ");
  ASSERT_EQ(ReplaceFileContent(ini, "2 \r\nmore\r\n"), 0u);
  ASSERT_EQ(ReadFirstLineOf(ini, line).kind, ErrorKind::kNone);
  EXPECT_EQ(line, "2 ");
  // TearDown finds no temporary file left in the folder.
}

TEST_F(FilesTest, AReadOnlyFileIsReadButNotReplaced) {
  const std::string locked = Path("locked.ini");
  ASSERT_EQ(ReplaceFileContent(locked, "3 \r\n"), 0u);
  ASSERT_TRUE(SetFileAttributesW(Widen(locked).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(ReplaceFileContent(locked, "4 \r\n"), 0u);
  std::string line;
  ASSERT_EQ(ReadFirstLineOf(locked, line).kind, ErrorKind::kNone);
  EXPECT_EQ(line, "3 ");
}

TEST_F(FilesTest, ReadingRefusals) {
  ASSERT_EQ(ReplaceFileContent(Path("empty.ini"), ""), 0u);
  std::string line = "stale";
  EXPECT_EQ(ReadFirstLineOf(Path("empty.ini"), line).kind, ErrorKind::kEmpty);
  EXPECT_EQ(line, "");
  EXPECT_EQ(ReadFirstLineOf(Path("missing.ini"), line).kind, ErrorKind::kNotFound);
  EXPECT_EQ(ReadFirstLineOf(folder_, line).kind, ErrorKind::kNotFound);  // a folder is no file
}

TEST_F(FilesTest, WritableFoldersAndTheProgramsPath) {
  EXPECT_TRUE(DirectoryIsWritable(folder_));
  EXPECT_FALSE(DirectoryIsWritable(Path("no-such-folder")));
  const std::string program = ProgramFilePath();
  EXPECT_TRUE(program.ends_with("quastro_tests_windows.exe")) << program;
}

}  // namespace
}  // namespace quastro
