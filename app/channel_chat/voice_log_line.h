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

  // Inline, so that a piece of a known size is copied as such.
  [[gnu::always_inline]] VoiceLogLine& put(std::string_view text) {
    if (!spilled_ && text.size() <= sizeof buffer_ - size_) {
      copy(buffer_ + size_, text.data(), text.size());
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
  // Several pieces in a row, as put of each: the room is checked once for
  // all of them, and the place of the next one is kept in a register. Put
  // one at a time, it is read back from the line after every copy, which
  // might have written over it as far as the compiler can tell.
  template <class... Texts>
  [[gnu::always_inline]] VoiceLogLine& putAll(const Texts&... texts) {
    const std::string_view pieces[] = {std::string_view(texts)...};
    std::size_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    if (spilled_ || total > sizeof buffer_ - size_) {
      for (const std::string_view piece : pieces) put(piece);
      return *this;
    }
    char* at = buffer_ + size_;
    for (const std::string_view piece : pieces) {
      copy(at, piece.data(), piece.size());
      at += piece.size();
    }
    size_ = static_cast<std::size_t>(at - buffer_);
    return *this;
  }

  // A count's decimal digits, for putAll.
  class Digits {
   public:
    explicit Digits(std::uint64_t n)
        : length_(static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, n).ptr - digits_)) {}
    std::string_view text() const { return {digits_, length_}; }
    operator std::string_view() const { return text(); }

   private:
    char digits_[24];
    std::size_t length_;
  };

 private:
  // memcpy, without a call for the short pieces a line is made of (IDs,
  // names, counts): two loads and two stores, overlapping, each within the
  // piece's own bytes.
  [[gnu::always_inline]] static void copy(char* to, const char* from, std::size_t n) {
    if (n > 32) {
      std::memcpy(to, from, n);
    } else if (n >= 16) {
      copyEnds<16>(to, from, n);
    } else if (n >= 8) {
      copyEnds<8>(to, from, n);
    } else if (n >= 4) {
      copyEnds<4>(to, from, n);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  // The first and the last W bytes of n (W <= n <= 2W).
  template <std::size_t W>
  [[gnu::always_inline]] static void copyEnds(char* to, const char* from, std::size_t n) {
    char head[W];
    char tail[W];
    std::memcpy(head, from, W);
    std::memcpy(tail, from + n - W, W);
    std::memcpy(to, head, W);
    std::memcpy(to + n - W, tail, W);
  }

  char buffer_[256];
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string long_;
};

}  // namespace tv::app
