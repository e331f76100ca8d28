/*
 * A byte-at-a-time state machine that can be fed any split of the stream. It waits for the CR LF
 * CR LF that ends the HTTP head, collects each frame header until its full size is known, and
 * skips the announced payload. After it clears a forbidden 64-bit length it stops looking at
 * anything.
 */
#include "internal/net/ws_frame_guard.h"

#include <algorithm>

namespace tv::net {

void FrameHeaderWatch::inspect(unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    switch (phase_) {
      case Phase::stopped:
        return;
      case Phase::head:
        // The frames start after the blank line that ends the HTTP answer.
        tail_ = (tail_ << 8) | p[i++];
        if (tail_ == 0x0D0A0D0Au) phase_ = Phase::header;
        break;
      case Phase::payload: {
        std::uint64_t skip = std::min<std::uint64_t>(payload_left_, n - i);
        i += static_cast<std::size_t>(skip);
        payload_left_ -= skip;
        if (payload_left_ == 0) phase_ = Phase::header;
        break;
      }
      case Phase::header: {
        if (zero_left_ > 0) {
          p[i++] = 0;
          if (--zero_left_ == 0) phase_ = Phase::stopped;
          break;
        }
        const unsigned char b = p[i];
        header_[have_++] = b;
        if (have_ == 2) {
          const unsigned len7 = b & 0x7Fu;
          // The size follows from the second byte: two base bytes, plus 2 or 8 extended length
          // bytes for 126 or 127, plus 4 for a mask; e.g. 0xFE gives 2 + 2 + 4 = 8.
          need_ = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((b & 0x80u) ? 4 : 0);
        }
        // Only the first extended byte of a 127 length carries the top bit, so the whole length
        // reaches the parser as zero.
        if (have_ == 3 && (header_[1] & 0x7Fu) == 127 && (b & 0x80u)) {
          // Cleared here and in the seven bytes after it.
          bad_length_ = true;
          zero_left_ = 7;
          p[i++] = 0;
          break;
        }
        ++i;
        if (have_ < need_) break;
        const unsigned len7 = header_[1] & 0x7Fu;
        std::uint64_t len = len7;
        if (len7 == 126) len = (std::uint64_t{header_[2]} << 8) | header_[3];
        if (len7 == 127) {
          len = 0;
          for (int k = 2; k < 10; ++k) len = (len << 8) | header_[k];
        }
        have_ = 0;
        need_ = 2;
        payload_left_ = len;
        // A zero-length frame has nothing to skip, so the next byte already starts another header.
        if (len > 0) phase_ = Phase::payload;
        break;
      }
    }
  }
}

}  // namespace tv::net
