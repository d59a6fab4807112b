// SPDX-License-Identifier: BSD-2-Clause
#include "platform/windows/files_win32.h"

#include <windows.h>

#include "platform/windows/win32_text.h"

namespace quastro {

namespace {

// Reads a file's first line, replaces a file's content as a whole, and answers questions about
// links, folders and the program's own path. Replacement goes through a temporary file that is
// written, flushed and closed before it is moved over the target, so a failed write leaves the old
// content alone.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder part of a path ("" when it has none).
std::wstring FolderOf(const std::wstring& path) {
  // The last separator is dropped too: C:\a\b gives C:\a.
  const std::size_t end = path.find_last_of(L"\\/");
  return end == std::wstring::npos ? L"" : path.substr(0, end);
}

}  // namespace

PlatformError ReadFirstLineOf(const std::string& path, std::string& line) {
  line.clear();
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return NoFileError();
  BY_HANDLE_FILE_INFORMATION info;
  // Devices and pipes can be opened by name as well, so the handle's type is checked before
  // anything is read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return NoFileError();
  char buffer[4096];
  DWORD read = 0;
  if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return NoFileError();
  if (read == 0) return EmptyFileError();
  std::string_view text(buffer, read);
  // With no line end in the bytes read, all of them become the line. A file that starts with a
  // line end gives an empty line and success.
  line = std::string(text.substr(0, text.find_first_of("\r\n")));
  return {};
}

PlatformError RefusedLink(const std::string& path) {
  // These are the attributes of the link itself, not of its target. A path that does not exist yet
  // passes.
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return {};
  return {ErrorKind::kPermissionDenied, static_cast<int>(ERROR_ACCESS_DENIED),
          path + " is a link, which is never written through here"};
}

unsigned long ReplaceFileContent(const std::string& path, std::string_view content,
                                 bool makeFolder) {
  const std::wstring target = Widen(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return ERROR_ACCESS_DENIED;
  const std::wstring folder = FolderOf(target);
  if (!folder.empty() && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!makeFolder) return ERROR_PATH_NOT_FOUND;
    // Only the last folder is made, so its parent must exist. One that appeared since the check is
    // accepted.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return GetLastError();
  }
  // Beside the target, so the move stays on one volume; the process id keeps two running programs
  // from sharing a name.
  const std::wstring temporary = target + L".new-" + std::to_wstring(GetCurrentProcessId());
  {
    // Opened without sharing, so the handle must be closed before the move; the enclosing block
    // sees to that.
    UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                              nullptr) &&
                    written == content.size() && FlushFileBuffers(file.get());
    if (!ok) {
      // Saved before the clean-up calls can overwrite it.
      const DWORD error = GetLastError();
      file.reset();
      DeleteFileW(temporary.c_str());
      // A short write may leave no error code, and returning 0 would mean success.
      return error ? error : ERROR_WRITE_FAULT;
    }
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    return error;
  }
  return 0;
}

bool DirectoryIsWritable(const std::string& directory) {
  std::wstring probe = Widen(directory.empty() ? std::string(".") : directory);
  probe += L"\\quastro-probe-" + std::to_wstring(GetCurrentProcessId());
  // Tests by really creating a file, which the system deletes when the handle closes on return.
  UniqueHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return static_cast<bool>(file);
}

std::string ProgramFilePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    // A length equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and on, until it fits.
    if (length < path.size()) {
      path.resize(length);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace quastro
