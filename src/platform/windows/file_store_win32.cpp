// SPDX-License-Identifier: BSD-2-Clause
// The file store on Win32 files: each append one WriteFile on a handle
// opened with FILE_APPEND_DATA only, which the system writes at the file's
// end in one piece.
#include <windows.h>

#include "platform/file_store.h"
#include "platform/windows/files_win32.h"
#include "platform/windows/win32_text.h"

namespace quastro {

namespace {

// Carries out file and folder operations through Win32 calls and reports failures as a
// PlatformError holding a broad kind and the system's own code. The store keeps no state between
// calls: a method that needs a handle opens its own and releases it before returning. Both append
// and replaceFile turn links away through RefusedLink before they write. After that append adds to
// the file in place, while replaceFile leaves the swap to ReplaceFileContent.
ErrorKind KindOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED: return ErrorKind::kPermissionDenied;
    default: return ErrorKind::kOther;
  }
}

PlatformError LastError() {
  // The code is taken first, since later system calls may overwrite the thread's last error.
  const DWORD error = GetLastError();
  return Win32Error(KindOf(error), error);
}

UniqueHandle OpenForReading(const std::string& path) {
  return UniqueHandle(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

class Win32FileStore final : public FileStore {
 public:
  PathKind kindOf(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    // Any failure to read the attributes counts as missing, so a path that may not be queried
    // looks the same as one that does not exist.
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::kOther;
    return PathKind::kFile;
  }

  PlatformError makeDirectory(const std::string& path) override {
    // Makes the folders from the outermost inwards, as CreateDirectoryW adds only one level. For
    // C:\a\b the parts are C:, C:\a and C:\a\b. The search starts at index 1 so that a leading
    // separator does not yield an empty part.
    for (std::size_t cut = path.find_first_of("\\/", 1);;
         cut = path.find_first_of("\\/", cut + 1)) {
      const std::string part = path.substr(0, cut);
      // A drive ("C:") is there already.
      if (!part.empty() && part.back() != ':' && !CreateDirectoryW(Widen(part).c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS)
        return LastError();
      if (cut == std::string::npos) break;
    }
    // ERROR_ALREADY_EXISTS also comes back when a plain file has the name, so the loop alone does
    // not prove that a folder is there.
    if (kindOf(path) != PathKind::kDirectory) return Win32Error(ErrorKind::kOther, ERROR_DIRECTORY);
    return {};
  }

  PlatformError listDirectory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Widen(path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return LastError();
    // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW
    // is asked for another.
    do {
      const std::string name = Narrow(found.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    // FindNextFileW returns false both at the end and on a failure; only the code tells them
    // apart, and it must be read before FindClose can change it.
    const DWORD error = GetLastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? PlatformError{} : Win32Error(KindOf(error), error);
  }

  PlatformError readFile(const std::string& path, std::string& content) override {
    content.clear();
    const UniqueHandle file = OpenForReading(path);
    if (!file) return LastError();
    char buffer[1 << 16];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return LastError();
      // A successful read of zero bytes is the end of the file. If a later read fails, content
      // keeps the pieces already added.
      if (n == 0) return {};
      content.append(buffer, n);
    }
  }

  PlatformError lastByte(const std::string& path, std::optional<char>& byte) override {
    byte.reset();
    const UniqueHandle file = OpenForReading(path);
    // A missing file is no error here: the result is success with byte left unset, the same as for
    // an empty file. A missing folder is still reported.
    if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND ? PlatformError{} : LastError();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return LastError();
    if (size.QuadPart == 0) return {};
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return LastError();
    char c = 0;
    DWORD n = 0;
    if (!ReadFile(file.get(), &c, 1, &n, nullptr)) return LastError();
    if (n == 1) byte = c;
    return {};
  }

  PlatformError append(const std::string& path, std::string_view bytes) override {
    // Checked before the opening, because CreateFileW would follow a symbolic link and OPEN_ALWAYS
    // could create its target.
    if (PlatformError refused = RefusedLink(path); refused.failed()) return refused;
    const UniqueHandle file(CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return LastError();
    DWORD n = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
      return LastError();
    // A short write is reported as a full disk; the part that was written stays in the file.
    if (n != bytes.size()) return Win32Error(ErrorKind::kOther, ERROR_DISK_FULL);
    return {};
  }

  PlatformError replaceFile(const std::string& path, std::string_view content) override {
    // The settings' replacement makes a missing folder; a file the user
    // names goes only where a folder is.
    const std::size_t cut = path.find_last_of("\\/:");
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    if (kindOf(folder) != PathKind::kDirectory)
      return Win32Error(ErrorKind::kNotFound, ERROR_PATH_NOT_FOUND);
    if (PlatformError refused = RefusedLink(path); refused.failed()) return refused;
    const unsigned long error = ReplaceFileContent(path, content, false);
    return error == 0 ? PlatformError{} : Win32Error(KindOf(error), error);
  }

  PlatformError removeFile(const std::string& path) override {
    return DeleteFileW(Widen(path).c_str()) ? PlatformError{} : LastError();
  }
};

}  // namespace

std::unique_ptr<FileStore> MakeSystemFileStore() { return std::make_unique<Win32FileStore>(); }

OutputSize StandardOutputSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Fails when standard output is a file or a pipe, and the caller then gets a default OutputSize.
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return {};
  // The window's edges are inclusive, hence the added one: Left 0 and Right 79 make 80 columns.
  return {info.srWindow.Right - info.srWindow.Left + 1,
          info.srWindow.Bottom - info.srWindow.Top + 1};
}

}  // namespace quastro
