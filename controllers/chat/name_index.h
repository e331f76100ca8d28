#pragma once
// Which of a fixed list of names a key is, comparing it only with the few
// names of its own length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "controllers/chat/same_bytes.h"

namespace tv::chat {

template <std::size_t N, std::size_t MaxLength>
class NameIndex {
  static_assert(N < 256 && MaxLength < 256, "positions are kept in single bytes");

 public:
  constexpr explicit NameIndex(const std::array<std::string_view, N>& names) : names_(names) {
    std::size_t next = 0;
    for (std::size_t len = 0; len <= MaxLength; ++len) {
      first_[len] = static_cast<std::uint8_t>(next);
      for (std::size_t i = 0; i < N; ++i) {
        if (names[i].size() == len) order_[next++] = static_cast<std::uint8_t>(i);
      }
    }
    first_[MaxLength + 1] = static_cast<std::uint8_t>(next);
  }

  // Whether every name is short enough to be found (asserted where an
  // index is made).
  constexpr bool complete() const { return first_[MaxLength + 1] == N; }

  // The position of the name equal to `key`; N when there is none.
  std::size_t find(std::string_view key) const {
    if (key.size() > MaxLength) return N;
    for (std::size_t j = first_[key.size()]; j < first_[key.size() + 1]; ++j) {
      const std::size_t i = order_[j];
      const std::string_view name = names_[i];
      if ((key.empty() || name[0] == key[0]) && SameBytes(name.data(), key.data(), key.size())) return i;
    }
    return N;
  }

 private:
  std::array<std::string_view, N> names_;
  std::array<std::uint8_t, MaxLength + 2> first_{};  // names of length n: order_[first_[n] .. first_[n + 1])
  std::array<std::uint8_t, N> order_{};
};

}  // namespace tv::chat
