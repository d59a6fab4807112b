// SPDX-License-Identifier: BSD-2-Clause
// The file store on POSIX files: mkdir(2), readdir(3), unlink(2); appends
// and replacements by the rule of every file the program writes (files.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_store.h"
#include "platform/real/files.h"
#include "platform/real/unique_fd.h"

namespace quastro {

namespace {

constexpr mode_t kDirectoryMode = 0750;
constexpr mode_t kFileMode = 0640;

UniqueFd OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
  }
}

class PosixFileStore final : public FileStore {
 public:
  PathKind kindOf(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    if (S_ISREG(st.st_mode)) return PathKind::kFile;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    return PathKind::kOther;
  }

  PlatformError makeDirectory(const std::string& path) override {
    // Each folder from the top down, so that the missing ones above are
    // made too.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      const std::string part = path.substr(0, slash);
      // The mode as asked, not as the umask left it: the group reads the
      // history.
      if (!part.empty() && ::mkdir(part.c_str(), kDirectoryMode) == 0) {
        if (::chmod(part.c_str(), kDirectoryMode) != 0) return ErrnoError(errno);
      } else if (!part.empty() && errno != EEXIST) {
        return ErrnoError(errno);
      }
      if (slash == std::string::npos) break;
    }
    if (kindOf(path) != PathKind::kDirectory) return ErrnoError(ENOTDIR);
    return {};
  }

  PlatformError listDirectory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return ErrnoError(errno);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    return ErrnoError(error);
  }

  PlatformError readFile(const std::string& path, std::string& content) override {
    content.clear();
    const UniqueFd fd = OpenRetrying(path, O_RDONLY);
    if (!fd) return ErrnoError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
      content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoError(errno);
      if (n == 0) return {};
      content.append(buffer, static_cast<std::size_t>(n));
    }
  }

  PlatformError lastByte(const std::string& path, std::optional<char>& byte) override {
    byte.reset();
    // Without O_NONBLOCK, a FIFO put at the day's name would hold the
    // keeper up here, before the append refuses it.
    const UniqueFd fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK);
    if (!fd) return errno == ENOENT ? PlatformError{} : ErrnoError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ErrnoError(errno);
    if (st.st_size == 0) return {};
    char c = 0;
    for (;;) {
      const ssize_t n = ::pread(fd.get(), &c, 1, st.st_size - 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoError(errno);
      if (n == 1) byte = c;
      return {};
    }
  }

  PlatformError append(const std::string& path, std::string_view bytes) override {
    return AppendFileContent(path, bytes, kFileMode);
  }

  PlatformError replaceFile(const std::string& path, std::string_view content) override {
    // The settings' replacement makes a missing folder; a file the user
    // names goes only where a folder is.
    return ReplaceFileContent(path, content, MissingFolder::kRefused);
  }

  PlatformError removeFile(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? PlatformError{} : ErrnoError(errno);
  }
};

}  // namespace

std::unique_ptr<FileStore> MakeSystemFileStore() { return std::make_unique<PosixFileStore>(); }

OutputSize StandardOutputSize() {
  winsize size{};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
    return {size.ws_col, size.ws_row};
  return {};
}

}  // namespace quastro
