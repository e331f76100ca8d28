#pragma once
// Reading a file the user named (a picked image, a path from the page) into
// memory. Only regular files are read: a folder, a FIFO or a device such as
// /dev/zero is refused at once, before any read, so it can neither hang the
// call nor fill the memory. With a limit, at most limit + 1 bytes are read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.h"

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

}  // namespace tv::app
