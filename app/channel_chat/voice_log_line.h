#pragma once
// One log line of a voice frame, put together piece by piece in the log's
// reused line buffer and written when it goes: the text text::log_line makes
// of the same format with %s for each text and %d for each count, without
// reading the format at run time.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/text/log.h"
#include "internal/text/log_line.h"

namespace tv::app {

class VoiceLogLine {
 public:
  VoiceLogLine() : line_(text::log_line_buffer()) { line_.clear(); }
  ~VoiceLogLine() { text::log_print(line_); }
  VoiceLogLine(const VoiceLogLine&) = delete;
  VoiceLogLine& operator=(const VoiceLogLine&) = delete;

  VoiceLogLine& put(std::string_view text) {
    line_.append(text);
    return *this;
  }
  VoiceLogLine& put(const char* text) { return put(std::string_view(text)); }
  VoiceLogLine& put(std::uint64_t n) {
    char digits[24];
    line_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    return *this;
  }

 private:
  std::string& line_;
};

}  // namespace tv::app
