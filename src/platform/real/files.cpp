// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/failures.h"
#include "platform/paths.h"
#include "platform/real/unique_fd.h"

namespace quastro {

namespace {

// The most of a file read while looking for its first line end: the settings
// file holds one short line.
constexpr std::size_t kMaxFirstLine = 64 * 1024;

int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string ProgramFilePath() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  // A program file replaced while it runs reads as "path (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return path;
}

int ReadFirstLineOf(const std::string& path, std::string& line) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failure::kFileNotFound;
  std::string content;
  char buffer[4096];
  int result = 0;
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = failure::kFileNotFound;  // a directory, an unreadable device
      break;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.find_first_of("\r\n") != std::string::npos || content.size() >= kMaxFirstLine) break;
  }
  if (result != 0) return result;
  if (content.empty()) return failure::kInputPastEnd;
  line = content.substr(0, content.find_first_of("\r\n"));
  return 0;
}

int ReplaceFileContent(const std::string& path, std::string_view content) {
  std::string directory = DirectoryOf(path);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string temp = directory + "/." + name + ".XXXXXX";
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    // The configuration directory of a new user (~/.config) may not be
    // there yet: make it, private, as such directories are.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    temp = directory + "/." + name + ".XXXXXX";
    fd.reset(mkostemp(temp.data(), O_CLOEXEC));
  }
  if (!fd) return errno;
  // The new file gets the old one's permissions, or those of a newly
  // created file (0666 less the umask).
  struct stat old;
  mode_t mode;
  if (stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  int result = fchmod(fd.get(), mode) == 0 ? 0 : errno;
  if (result == 0) result = WriteAll(fd.get(), content);
  if (result == 0 && fsync(fd.get()) != 0) result = errno;
  // A file system may report a failed write only at the close.
  if (fd.reset() != 0 && result == 0) result = errno;
  if (result == 0 && rename(temp.c_str(), path.c_str()) != 0) result = errno;
  if (result != 0) {
    unlink(temp.c_str());
    return result;
  }
  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  UniqueFd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
  return 0;
}

bool DirectoryIsWritable(const std::string& directory) {
  return access(directory.empty() ? "." : directory.c_str(), W_OK) == 0;
}

}  // namespace quastro
