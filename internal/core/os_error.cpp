#include "internal/core/os_error.h"

#include <cstring>

namespace tv {

std::string errno_text(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error path_error(std::string_view op, std::string_view path, std::string_view what) {
  return Error(std::string(op) + " " + std::string(path) + ": " + std::string(what));
}

}  // namespace tv
