#pragma once
// Which of a fixed list of names a key is, comparing it with at most one
// name: the one its length and first, second and last bytes point to.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/text/short_bytes.h"

namespace tv::chat {

template <std::size_t N, std::size_t MaxLength>
class NameIndex {
  static_assert(N < 255 && MaxLength < 256, "positions and lengths are kept in single bytes");

 public:
  constexpr explicit NameIndex(const std::array<std::string_view, N>& names) : names_(names) {
    // The first multiplier under which no two names share a slot.
    for (std::uint32_t m = 0x9E3779B1u; m != 0x9E3779B1u + 2 * kTries; m += 2) {
      if (place(names, m)) {
        multiplier_ = m;
        return;
      }
    }
  }

  // Whether every name is short enough to be found and has a slot of its
  // own (asserted where an index is made).
  constexpr bool complete() const { return multiplier_ != 0; }

  // The position of the name equal to `key`; N when there is none.
  std::size_t find(std::string_view key) const {
    if (key.empty() || key.size() > MaxLength) return N;
    const std::uint8_t slot = slots_[slotOf(key.data(), key.size(), multiplier_)];
    if (slot == 0) return N;
    const std::string_view name = names_[slot - 1];
    if (name.size() != key.size() || !text::SameBytes(name.data(), key.data(), key.size())) return N;
    return slot - 1u;
  }

 private:
  static constexpr std::size_t kSlotBits = 8;
  static constexpr std::uint32_t kTries = 4096;

  // The length and the first, second and last bytes, mixed by one multiply.
  static constexpr std::size_t slotOf(const char* key, std::size_t size, std::uint32_t multiplier) {
    const auto byte = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c)); };
    const std::uint32_t x = static_cast<std::uint32_t>(size) | byte(key[0]) << 8 |
                            byte(key[size > 1 ? 1 : 0]) << 16 | byte(key[size - 1]) << 24;
    return static_cast<std::uint32_t>(x * multiplier) >> (32 - kSlotBits);
  }

  constexpr bool place(const std::array<std::string_view, N>& names, std::uint32_t multiplier) {
    slots_ = {};
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      if (name.empty() || name.size() > MaxLength) return false;
      std::uint8_t& slot = slots_[slotOf(name.data(), name.size(), multiplier)];
      if (slot != 0) return false;
      slot = static_cast<std::uint8_t>(i + 1);
    }
    return true;
  }

  std::array<std::string_view, N> names_;
  std::array<std::uint8_t, std::size_t{1} << kSlotBits> slots_{};  // position + 1; 0 for none
  std::uint32_t multiplier_ = 0;
};

}  // namespace tv::chat
