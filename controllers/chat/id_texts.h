#pragma once
// The account IDs of a direct message's JSON text as decimal texts, each
// formatted once: a conversation's text names its two accounts five times
// (the sender, the message's author, the peer, the target and the
// recipient are the sender or the recipient). A text named again is copied
// from where it was written, long after its digits were stored (reading
// them back at once would stall on the stores).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/json/write_out.h"

namespace tv::chat {

class IDTexts {
 public:
  void put(json::detail::Out& o, std::int64_t v) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (known_[i].value == v) {
        char* p = o.reserve(known_[i].size);
        std::memcpy(p, o.written().data() + known_[i].at, known_[i].size);
        o.commit(known_[i].size);
        return;
      }
    }
    const std::size_t at = o.size();
    char* p = o.reserve(24);
    char* end = json::detail::put_decimal(p, v);
    o.commit_to(end);
    if (count_ < known_.size()) known_[count_++] = {v, at, static_cast<std::size_t>(end - p)};
  }

 private:
  struct Known {
    std::int64_t value;
    std::size_t at;  // where in the text
    std::size_t size;
  };
  std::array<Known, 3> known_;
  std::size_t count_ = 0;
};

}  // namespace tv::chat
