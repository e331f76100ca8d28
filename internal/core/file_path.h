#pragma once
// Path forms the program compares and hands to other programs.
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace tv {

// `path` made absolute (a relative path is taken from the working folder)
// and cleaned lexically: no "." elements, ".." resolved against the element
// before it, no doubled or trailing "/". Fails only when the working folder
// cannot be read. Symbolic links are left as they are.
struct PathResult {
  std::filesystem::path path;
  Error error;
};
PathResult clean_absolute_path(const std::filesystem::path& path);

// The extension of the last element of `path` (a "/" or a backslash
// separates elements), from its last point, in ASCII lower case; empty when that
// element has no point.
std::string lower_extension(std::string_view path);

}  // namespace tv
