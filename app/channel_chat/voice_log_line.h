#pragma once
// One log line of a voice frame, put together piece by piece and written
// when it goes: the text text::log_line makes of the same format with %s for
// each text and %d for each count, without reading the format at run time.
// The pieces are copied into a buffer of the line's own (a string takes over
// only for a line longer than it), so that putting one is a copy and nothing
// else.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/text/log.h"

namespace tv::app {

class VoiceLogLine {
 public:
  VoiceLogLine() = default;
  ~VoiceLogLine() { text::log_print(spilled_ ? std::string_view(long_) : std::string_view(buffer_, size_)); }
  VoiceLogLine(const VoiceLogLine&) = delete;
  VoiceLogLine& operator=(const VoiceLogLine&) = delete;

  VoiceLogLine& put(std::string_view text) {
    if (!spilled_ && text.size() <= sizeof buffer_ - size_) {
      if (!text.empty()) std::memcpy(buffer_ + size_, text.data(), text.size());
      size_ += text.size();
      return *this;
    }
    if (!spilled_) {
      long_.assign(buffer_, size_);
      spilled_ = true;
    }
    long_.append(text);
    return *this;
  }
  VoiceLogLine& put(const char* text) { return put(std::string_view(text)); }
  VoiceLogLine& put(std::uint64_t n) {
    char digits[24];
    return put(std::string_view(digits, static_cast<std::size_t>(
                                            std::to_chars(digits, digits + sizeof digits, n).ptr - digits)));
  }

 private:
  char buffer_[256];
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string long_;
};

}  // namespace tv::app
