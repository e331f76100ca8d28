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

// Reads the file at `path` (the text as given, not trimmed).
LocalFileRead readLocalFile(std::string_view path, std::optional<std::size_t> limit = std::nullopt);

// The last element of a path: trailing separators removed; "." for an
// empty path, "/" for a path of separators only.
std::string localFileBaseName(std::string_view path);

}  // namespace tv::app
