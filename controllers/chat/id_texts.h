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
#include <string_view>

#include "internal/json/write_out.h"
#include "internal/text/short_bytes.h"

namespace tv::chat {

namespace id_texts_detail {

// The two account IDs this thread read last from their decimal texts, with
// those texts, the one kept last replacing the older. A slot with no ID
// holds -1, which no text reads as.
struct Kept {
  struct Slot {
    std::int64_t id = -1;
    std::size_t size = 0;
    char text[24] = {};
  };
  Slot slots[2];
  unsigned older = 0;
};
inline thread_local Kept kept;

}  // namespace id_texts_detail

// A direct message's sender and recipient, read from their texts, are
// written into its JSON text right after, on the same thread: the digits are
// kept and taken back instead of the numbers being formatted again. Whatever
// ID is asked for, the text given is that ID's own.
//
// Keeps `digits`, a text ReadPlainID read as `id` (and so the very text the
// number is written as: one to eighteen digits).
inline void KeepReadIDText(std::uint64_t id, std::string_view digits) {
  id_texts_detail::Kept& kept = id_texts_detail::kept;
  id_texts_detail::Kept::Slot& slot = kept.slots[kept.older];
  kept.older ^= 1u;
  slot.id = static_cast<std::int64_t>(id);
  slot.size = digits.size();
  text::CopyBytes(slot.text, digits.data(), digits.size());
}

// Writes the kept text of `v` at `p`, which has room for 24 bytes, and
// returns its size; 0, with nothing written, when `v` is not kept.
inline std::size_t PutKeptIDText(char* p, std::int64_t v) {
  for (const id_texts_detail::Kept::Slot& slot : id_texts_detail::kept.slots) {
    if (slot.id == v) {
      std::memcpy(p, slot.text, sizeof slot.text);
      return slot.size;
    }
  }
  return 0;
}

class IDTexts {
 public:
  void put(json::detail::Out& o, std::int64_t v) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (known_[i].value == v) {
        // Copied as a whole block of 24 bytes, in a few moves instead of a
        // call: the bytes past the digits (whatever followed them, or the
        // room ahead) are written over or not committed.
        char* p = o.reserve(24);
        char block[24];
        std::memcpy(block, o.written().data() + known_[i].at, sizeof block);
        std::memcpy(p, block, sizeof block);
        o.commit(known_[i].size);
        return;
      }
    }
    const std::size_t at = o.size();
    char* p = o.reserve(24);
    const std::size_t kept = PutKeptIDText(p, v);
    char* end = kept != 0 ? p + kept : json::detail::put_decimal(p, v);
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
