/*
 * Formats system errors as lower-case "<op> <path>: <what>" texts, and writes buffers fully to a
 * descriptor.
 */
#include "internal/core/os_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv {

std::string errno_text(int e) {
  std::string s = std::strerror(e);
  // Lowers only the first letter, and only when the second is not a capital, so a text opening
  // with an all-capital word stays as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error path_error(std::string_view op, std::string_view path, std::string_view what) {
  return Error(std::string(op) + " " + std::string(path) + ": " + std::string(what));
}

Error write_all(int fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as EIO, so the loop cannot spin without progress.
    if (n <= 0) return path_errno("write", path, n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

}  // namespace tv
