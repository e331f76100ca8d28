/*
 * Wraps POSIX calls for local files by path. openLocalFile opens only regular files, read-only,
 * and returns a LocalFile that owns the descriptor and closes it on destruction. readLocalFile
 * builds on it to read a whole file under an optional size limit. chooseSavePath reruns the save
 * dialog while an appended extension would land on an existing name. writeLocalFile creates or
 * truncates only regular files. Failures come back as path errors that name the operation.
 */
#include "app/shared/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/core/os_error.h"
#include "internal/text/text.h"

namespace tv::app {

LocalFileStatus statLocalFile(std::string_view path) {
  LocalFileStatus out;
  // Checking before stat matters because c_str would cut the path at a NUL. An empty path reports
  // ENOENT and an embedded NUL reports EINVAL.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    out.err = path_error("stat", path, path.empty() ? errno_text(ENOENT) : errno_text(EINVAL));
    return out;
  }
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) {
    out.err = path_error("stat", path, errno_text(errno));
    return out;
  }
  // stat follows symbolic links, so the size and the directory flag describe the target.
  out.size = st.st_size;
  out.directory = S_ISDIR(st.st_mode);
  return out;
}

// The current descriptor is closed before another is taken. The source is left at -1, so its
// destructor closes nothing, and the self-check keeps a self-move from closing the kept
// descriptor.
LocalFile& LocalFile::operator=(LocalFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

LocalFileOpen openLocalFile(std::string_view path) {
  LocalFileOpen out;
  // A NUL would cut the path short and name another file.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    out.err = path_error("open", path, path.empty() ? errno_text(ENOENT) : errno_text(EINVAL));
    return out;
  }
  const std::string p(path);
  // Non-blocking, so opening a FIFO without a writer returns at once.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    out.err = path_error("open", path, errno_text(errno));
    return out;
  }
  // From here the descriptor is owned, so each early return below closes it.
  LocalFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.err = path_error("read", path, errno_text(errno));
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.err = path_error("read", path, errno_text(EISDIR));
    out.notRegular = true;
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.err = path_error("read", path, "not a regular file");
    out.notRegular = true;
    return out;
  }
  // Restores blocking reads; if F_GETFL fails, the flags are left as they are.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  out.file = LocalFile(file.release(), st.st_size);
  return out;
}

LocalFileRead readLocalFile(std::string_view path, std::optional<std::size_t> limit) {
  LocalFileRead out;
  LocalFileOpen opened = openLocalFile(path);
  if (opened.err) {
    out.err = std::move(opened.err);
    return out;
  }
  const int fd = opened.file.fd();
  const std::int64_t statSize = opened.file.size();
  // The cap sits one byte past the limit, so reading that byte proves the file is too large
  // without reading all of it. With a limit of 10, at most 11 bytes are read.
  const std::size_t cap = limit ? *limit + 1 : static_cast<std::size_t>(-1);
  const std::size_t expected = statSize > 0 ? static_cast<std::size_t>(statSize) : 0;
  // A file whose stat size is 0 reserves nothing but is still read until end of file.
  out.bytes.reserve(std::min(cap, expected));
  char buf[65536];
  while (out.bytes.size() < cap) {
    const std::size_t want = std::min(sizeof buf, cap - out.bytes.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.err = path_error("read", path, errno_text(errno));
      // On a read error, partial bytes are discarded.
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  // The larger of bytes read and stat size is reported. A 1 MB file read with a limit of 10
  // therefore reports 1 MB.
  out.size = std::max<std::int64_t>(static_cast<std::int64_t>(out.bytes.size()), statSize);
  out.tooLarge = limit && out.bytes.size() > *limit;
  return out;
}

// "a/b/" gives "b", "///" gives "/" and "" gives ".".
std::string localFileBaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string savePathWithExtension(std::string_view chosen, std::string_view extension, bool& appended) {
  std::string path(chosen);
  // The comparison ignores case, so "Photo.PNG" keeps its name while "photo" gains ".png".
  appended = !text::to_lower(path).ends_with(text::to_lower(extension));
  if (appended) path += extension;
  return path;
}

std::string chooseSavePath(platform::Dialogs& dialogs, platform::SaveDialogOptions options,
                           std::string_view extension, bool trimChosen) {
  for (;;) {
    const std::optional<std::string> chosen = dialogs.save(options);
    // A cancelled dialog or a blank name gives "".
    if (!chosen || text::trim(*chosen).empty()) return std::string();
    bool appended = false;
    std::string path =
        savePathWithExtension(trimChosen ? text::trim(*chosen) : std::string_view(*chosen), extension, appended);
    struct stat st {};
    // A path that already ended in the extension is returned as chosen. Only an appended name that
    // already exists brings the dialog back, opened on that directory and name; lstat makes a
    // dangling link count as existing.
    if (!appended || ::lstat(path.c_str(), &st) != 0) return path;
    const std::size_t slash = path.rfind('/');
    options.directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    options.file_name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
}

Error writeLocalFile(const std::string& path, std::string_view bytes, mode_t mode) {
  // Without O_NONBLOCK, opening a FIFO for writing waits for a reader that
  // may never come; the check after the open refuses a FIFO or device that
  // took the name in the meantime.
  const Error notAFile = path_error("open", path, "not a regular file");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notAFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return path_errno("open", path, errno);
  // fstat on the open descriptor catches a non-regular file that took the name after the stat
  // check.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notAFile;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (Error err = write_all(fd, bytes, path)) {
    ::close(fd);
    return err;
  }
  // A failed close is reported as an error rather than ignored.
  if (::close(fd) != 0) return path_errno("close", path, errno);
  return {};
}

}  // namespace tv::app
