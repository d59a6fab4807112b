// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <optional>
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

bool ReadRegularFile(const std::string& path, std::string& content, std::size_t max,
                     bool firstLine) {
  content.clear();
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char buffer[4096];
  while (content.size() < max) {
    ssize_t n = read(fd.get(), buffer, std::min(sizeof buffer, max - content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (firstLine && content.find_first_of("\r\n") != std::string::npos) break;
  }
  return true;
}

int ReadFirstLineOf(const std::string& path, std::string& line) {
  std::string content;
  if (!ReadRegularFile(path, content, kMaxFirstLine, true)) return failure::kFileNotFound;
  if (content.empty()) return failure::kInputPastEnd;
  line = content.substr(0, content.find_first_of("\r\n"));
  return 0;
}

int ResolveLinks(const std::string& path, std::string& target, std::optional<uid_t> owner) {
  // As many links as the kernel follows in one path before it gives up.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      target = current;  // nothing there (yet): the file to make
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = current;
      return 0;
    }
    if (owner && st.st_uid != *owner) return EPERM;
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= buffer.size()) return ENAMETOOLONG;  // changed meanwhile
    std::string next(buffer.data(), static_cast<std::size_t>(n));
    if (next.empty()) return ENOENT;
    // A relative link is taken from the directory the link is in.
    current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
  }
  return ELOOP;
}

int ReplaceFileContent(const std::string& path, std::string_view content) {
  // Only links of the user's own are followed, and only a file of the
  // user's own is replaced: a link that another user put in the way (in a
  // home folder that root's run reads) leads nowhere.
  const uid_t user = geteuid();
  std::string target;
  if (int error = ResolveLinks(path, target, user); error != 0) return error;
  // The new file gets the old one's permission bits, or those of a newly
  // created file (0666 less the umask). What is there is looked at through
  // a descriptor of its own, which a link put there meanwhile cannot give.
  struct stat old;
  UniqueFd existing(open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!existing && errno != ENOENT) return errno == ELOOP ? EPERM : errno;
  const bool existed = existing && fstat(existing.get(), &old) == 0;
  existing.reset();
  if (existed && S_ISDIR(old.st_mode)) return EISDIR;
  if (existed && !S_ISREG(old.st_mode)) return EINVAL;  // a FIFO or device is not ours to replace
  if (existed && old.st_uid != user) return EPERM;
  // A file made read-only, or one the user may not write, stays as it is:
  // the rename would need only the directory's permission.
  if (existed && ((old.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)) return EACCES;
  mode_t mode;
  if (existed) {
    mode = old.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  const std::string directory = DirectoryOf(target);
  const std::string name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  // mkostemp makes the file with O_CREAT | O_EXCL, readable by its owner only.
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
  int result = 0;
  // The old file's group stays where the process may give it.
  if (existed && fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
    // Not allowed: the new file has the process's group.
  }
  if (fchmod(fd.get(), mode) != 0) result = errno;
  if (result == 0) result = WriteAll(fd.get(), content);
  if (result == 0 && fsync(fd.get()) != 0) result = errno;
  // A file system may report a failed write only at the close.
  if (fd.reset() != 0 && result == 0) result = errno;
  if (result == 0 && rename(temp.c_str(), target.c_str()) != 0) result = errno;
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
