// SPDX-License-Identifier: BSD-2-Clause
#include "platform/real/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

PlatformError ReadFirstLineOf(const std::string& path, std::string& line) {
  std::string content;
  if (!ReadRegularFile(path, content, kMaxFirstLine, true)) return NoFileError();
  if (content.empty()) return EmptyFileError();
  line = content.substr(0, content.find_first_of("\r\n"));
  return {};
}

namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinks = 40;
// How often a file is looked at again when a link took its place between
// the look and the opening.
constexpr int kMaxLinkRaces = 3;

PlatformError Refused(const std::string& why) {
  return {ErrorKind::kPermissionDenied, EPERM, why};
}

// True when users other than `user` may make, remove or rename the entries
// of the folder `folder`: it is writable by its group or by everyone, or it
// belongs to another user (who may change its mode at will; root aside,
// who may do anything anyway). With the sticky bit or without: the sticky
// bit keeps others from removing or renaming what is ours, not from making
// a name of their own where ours is still to be made (or was removed, by
// us or by a cleaner of old files), so a link there may always be
// another's doing. Not even the running user's own link is followed in
// such a folder: who owns a link says who made it, not who chose where it
// leads (a link of root's in a folder of root's may be a tool's, made on
// another's word), and a file written in a shared folder has no need of
// one. A folder writable by a group that is the user's alone (a user
// private group under umask 002) counts as well: who else is in a group
// cannot be told from the folder.
bool OthersMayWrite(const struct stat& folder, uid_t user) {
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  return folder.st_uid != user && folder.st_uid != 0;
}

UniqueFd OpenAtRetrying(int folder, const std::string& name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
  }
}

// The folder `path`, held for the names in it: O_PATH, which needs no right
// to read it, only to pass through it.
UniqueFd OpenFolder(const std::string& path) {
  return UniqueFd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The file a path stands for, as the rule reaches it.
struct FileInFolder {
  UniqueFd folder;         // the folder it is in (O_PATH)
  std::string folderPath;  // that folder's path
  std::string name;        // its name there
  std::string path;        // the path given, or the last link's target
  bool exists = false;
  struct stat st {};       // what is at the name (a link not followed)
};

// Follows `path`, link by link, to the file that is to be written, each
// link by the rule: none in a folder other users may write, and only the
// running user's own elsewhere. What is at the end is looked at, not
// judged: what may be done to it is the caller's. The folders of a path are
// taken as it names them (a link among them followed, as the user chose
// it): the rule is for the file's own name, the place where another user
// may put something in a folder they share.
PlatformError Reach(const std::string& path, MissingFolder missing, uid_t user, FileInFolder& file) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    FileInFolder here;
    const std::size_t slash = current.rfind('/');
    here.folderPath = DirectoryOf(current);
    here.name = slash == std::string::npos ? current : current.substr(slash + 1);
    here.path = current;
    if (here.name.empty() || here.name == "." || here.name == "..") return ErrnoError(EISDIR);
    here.folder = OpenFolder(here.folderPath);
    if (!here.folder && errno == ENOENT && hops == 0 && missing != MissingFolder::kRefused) {
      // The last folder only, with its mode whatever the umask.
      const mode_t mode = missing == MissingFolder::kReadable ? 0755 : 0700;
      if (mkdir(here.folderPath.c_str(), mode) == 0) {
        if (chmod(here.folderPath.c_str(), mode) != 0) return ErrnoError(errno);
      } else if (errno != EEXIST) {
        return ErrnoError(errno);
      }
      here.folder = OpenFolder(here.folderPath);
    }
    if (!here.folder) return ErrnoError(errno);
    struct stat folder {};
    if (fstat(here.folder.get(), &folder) != 0) return ErrnoError(errno);
    if (fstatat(here.folder.get(), here.name.c_str(), &here.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return ErrnoError(errno);
      file = std::move(here);  // nothing there (yet): the file to make
      return {};
    }
    here.exists = true;
    if (!S_ISLNK(here.st.st_mode)) {
      file = std::move(here);
      return {};
    }
    if (OthersMayWrite(folder, user))
      return Refused(current + " is a link in a folder other users may write");
    if (here.st.st_uid != user)
      return Refused(current + " is a link of another user (uid " + std::to_string(here.st.st_uid) +
                     ")");
    std::vector<char> buffer(static_cast<std::size_t>(here.st.st_size > 0 ? here.st.st_size : 255) + 2);
    const ssize_t n = readlinkat(here.folder.get(), here.name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return ErrnoError(errno);
    if (static_cast<std::size_t>(n) >= buffer.size()) return ErrnoError(ENAMETOOLONG);  // changed meanwhile
    const std::string next(buffer.data(), static_cast<std::size_t>(n));
    if (next.empty()) return ErrnoError(ENOENT);
    // A relative link is taken from the folder the link is in.
    current = next.front() == '/' ? next : here.folderPath + "/" + next;
  }
  return ErrnoError(ELOOP);
}

// What may be written of the file `st` at `file`: a regular file of the
// running user's own.
PlatformError Writable(const FileInFolder& file, const struct stat& st, uid_t user) {
  if (S_ISDIR(st.st_mode)) return ErrnoError(EISDIR);
  if (!S_ISREG(st.st_mode)) return ErrnoError(EINVAL);  // a FIFO or device is not ours to write
  if (st.st_uid != user)
    return Refused(file.path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  return {};
}

// A name for a temporary file that no other process makes at the same time.
std::string TemporaryName(const std::string& name) {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(getpid()) << 32) ^ (++counter * 0x9e3779b97f4a7c15u);
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i, x /= 62) suffix += kLetters[x % 62];
  return "." + name + "." + suffix;
}

}  // namespace

PlatformError ReplaceFileContent(const std::string& path, std::string_view content,
                                 MissingFolder missing) {
  const uid_t user = geteuid();
  FileInFolder file;
  if (PlatformError error = Reach(path, missing, user, file); error.failed()) return error;
  const int folder = file.folder.get();
  // The new file gets the old one's permission bits, or those of a newly
  // created file (0666 less the umask).
  mode_t mode;
  if (file.exists) {
    if (PlatformError error = Writable(file, file.st, user); error.failed()) return error;
    // A file made read-only, or one the user may not write, stays as it is:
    // the rename would need only the folder's permission.
    if ((file.st.st_mode & 0222) == 0 || faccessat(folder, file.name.c_str(), W_OK, 0) != 0)
      return ErrnoError(EACCES);
    mode = file.st.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  // Made new (O_EXCL), never through a link, readable by its owner only
  // until it is whole.
  std::string temp;
  UniqueFd fd;
  for (int tries = 0; tries < 100 && !fd; ++tries) {
    temp = TemporaryName(file.name);
    fd = OpenAtRetrying(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd && errno != EEXIST) return ErrnoError(errno);
  }
  if (!fd) return ErrnoError(EEXIST);
  int result = 0;
  // The old file's group stays where the process may give it.
  if (file.exists && fchown(fd.get(), file.st.st_uid, file.st.st_gid) != 0) {
    // Not allowed: the new file has the process's group.
  }
  if (fchmod(fd.get(), mode) != 0) result = errno;
  if (result == 0) result = WriteAll(fd.get(), content);
  if (result == 0 && fsync(fd.get()) != 0) result = errno;
  // A file system may report a failed write only at the close.
  if (fd.reset() != 0 && result == 0) result = errno;
  // The rename replaces the name itself: a link put there meanwhile is
  // replaced, not followed.
  if (result == 0 && renameat(folder, temp.c_str(), folder, file.name.c_str()) != 0) result = errno;
  if (result != 0) {
    unlinkat(folder, temp.c_str(), 0);
    return ErrnoError(result);
  }
  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  UniqueFd dir = OpenAtRetrying(folder, ".", O_RDONLY | O_DIRECTORY);
  if (dir) fsync(dir.get());
  return {};
}

PlatformError AppendFileContent(const std::string& path, std::string_view bytes, mode_t mode) {
  const uid_t user = geteuid();
  for (int races = 0;; ++races) {
    FileInFolder file;
    if (PlatformError error = Reach(path, MissingFolder::kRefused, user, file); error.failed())
      return error;
    if (file.exists) {
      if (PlatformError error = Writable(file, file.st, user); error.failed()) return error;
    }
    // O_NOFOLLOW: a link put there since the look is not followed but
    // looked at again, by the rule. O_NONBLOCK: a FIFO put there cannot
    // hold the program up (it is refused below).
    UniqueFd fd = OpenAtRetrying(file.folder.get(), file.name,
                                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                                 mode);
    if (!fd && errno == ELOOP && races < kMaxLinkRaces) continue;
    if (!fd) return ErrnoError(errno);
    // What was opened, which may not be what was looked at.
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return ErrnoError(errno);
    if (PlatformError error = Writable(file, st, user); error.failed()) return error;
    ssize_t n = -1;
    do {
      n = write(fd.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return ErrnoError(errno);
    if (static_cast<std::size_t>(n) != bytes.size()) return ErrnoError(ENOSPC);
    return {};
  }
}

bool DirectoryIsWritable(const std::string& directory) {
  return access(directory.empty() ? "." : directory.c_str(), W_OK) == 0;
}

}  // namespace quastro
