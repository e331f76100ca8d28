#pragma once
// Errors of the operating system in the form the program's messages use:
// "open /a/b: no such file or directory".
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace tv {

// The system's text of an error number, starting lower-case ("no such file
// or directory").
std::string errno_text(int e);

// "<op> <path>: <what>".
Error path_error(std::string_view op, std::string_view path, std::string_view what);
// The same with the text of an error number.
inline Error path_errno(std::string_view op, std::string_view path, int e) {
  return path_error(op, path, errno_text(e));
}

// Writes all of `bytes` to `fd`, going on after interruptions and short
// writes; a failure reads "write <path>: <what>".
Error write_all(int fd, std::string_view bytes, std::string_view path);

}  // namespace tv
