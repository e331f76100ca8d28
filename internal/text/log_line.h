#pragma once
// Log lines written for every realtime frame. The directives these lines use
// (%s, %d, %v and %t, bare, each given a text, an integer or a boolean as
// fits) are written straight into the line; a line with any other directive
// or argument goes through the formatter whole.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "internal/text/format.h"
#include "internal/text/log.h"

namespace tv::text {

// Writes `format` with `args` into `out` when every directive is one of the
// bare ones above with an argument it prints as it is, and the arguments
// match the directives one for one; false (with `out` partly written)
// otherwise.
bool format_plain(std::string& out, std::string_view format, std::span<const fmt_detail::Arg> args);

// The same line log_printf writes.
template <class... A>
void log_line(std::string_view format, const A&... args) {
  const std::array<fmt_detail::Arg, sizeof...(A)> list{fmt_detail::to_arg(args)...};
  std::string line;
  if (!format_plain(line, format, list)) {
    line.clear();
    fmt_detail::vformat(line, format, list);
  }
  log_print(line);
}

}  // namespace tv::text
