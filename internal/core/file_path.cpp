/*
 * Builds absolute, lexically cleaned paths, and takes the ASCII-lowercased extension of a path's
 * last element.
 */
#include "internal/core/file_path.h"

namespace tv {

namespace fs = std::filesystem;

PathResult clean_absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return {{}, Error(ec.message())};
  abs = abs.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty filename, as in "/a/b/", and
  // parent_path drops it; the root "/" also has no filename and is kept.
  if (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();
  return {abs, Error()};
}

std::string lower_extension(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace tv
