#pragma once
// Log lines written for every realtime frame: formatted into a buffer of the
// calling thread that is reused from line to line, so once the buffer has
// grown a line costs no temporary text.
#include <array>
#include <string>
#include <string_view>

#include "internal/text/format.h"
#include "internal/text/log.h"

namespace tv::text {

// The calling thread's buffer of log_line; nothing else may hold on to it.
std::string& log_line_buffer();

// The same line log_printf writes.
template <class... A>
void log_line(std::string_view format, const A&... args) {
  const std::array<fmt_detail::Arg, sizeof...(A)> list{fmt_detail::to_arg(args)...};
  std::string& line = log_line_buffer();
  line.clear();
  fmt_detail::vformat(line, format, list);
  log_print(line);
}

}  // namespace tv::text
