#pragma once
// Reading a file the user named (a picked image, a path from the page) into
// memory, and saving one where the user chose. Only regular files are read
// or written: a folder, a FIFO or a device such as /dev/zero is refused at
// once, so it can neither hang the call nor fill the memory. With a limit,
// at most limit + 1 bytes are read.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "platform/desktop.h"

namespace tv::app {

struct LocalFileRead {
  std::string bytes;      // the content; with a limit, at most limit + 1 bytes
  std::int64_t size = 0;  // the file's length (at least bytes.size())
  bool tooLarge = false;  // more than the limit
  Error err;              // "open <path>: ...", "read <path>: ..."
};

// What stat(2) says of the path as given (links followed).
struct LocalFileStatus {
  std::int64_t size = 0;
  bool directory = false;
  Error err;  // "stat <path>: ..."
};
LocalFileStatus statLocalFile(std::string_view path);

// A regular file opened for reading, with its size at open. Owns the
// descriptor.
class LocalFile {
 public:
  LocalFile() = default;
  explicit LocalFile(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  LocalFile(LocalFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  LocalFile& operator=(LocalFile&& o) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  int fd() const { return fd_; }
  std::int64_t size() const { return size_; }
  // Gives the descriptor up to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

struct LocalFileOpen {
  LocalFile file;
  Error err;  // "open <path>: ...", "read <path>: is a directory", "read <path>: not a regular file"
  // It opened, but is no regular file (a folder, a FIFO, a device).
  bool notRegular = false;
};

// Opens the file at `path` (as given) without blocking on a FIFO, and
// refuses anything but a regular file before a byte is read.
LocalFileOpen openLocalFile(std::string_view path);

// Reads the file at `path` (the text as given, not trimmed).
LocalFileRead readLocalFile(std::string_view path, std::optional<std::size_t> limit = std::nullopt);

// The last element of a path: trailing separators removed; "." for an
// empty path, "/" for a path of separators only.
std::string localFileBaseName(std::string_view path);

// The path a save writes to: `chosen` with `extension` (".pdf") appended
// unless it ends in it already, in any case. `appended` tells which.
std::string savePathWithExtension(std::string_view chosen, std::string_view extension, bool& appended);

// Asks where to save through the save dialog and returns the path to write,
// the extension added as savePathWithExtension does (the chosen path trimmed
// first with `trimChosen`); empty when the user cancelled. The dialog
// confirmed overwriting the name it returned, not one with the extension
// appended: when that name exists, it asks again with it rather than
// replace a file unasked.
std::string chooseSavePath(platform::Dialogs& dialogs, platform::SaveDialogOptions options,
                           std::string_view extension, bool trimChosen);

// Creates or truncates `path` with `mode` (less the umask) for a new file
// and writes `bytes`; "open <path>: ..." or "write <path>: ..." on failure.
// A path that names anything but a regular file (FIFO, device, folder) is
// refused at once with "open <path>: not a regular file".
Error writeLocalFile(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace tv::app
