#include "app/link_previews/open_elements.h"

#include <random>

namespace tv::app::markup {

static_assert((std::size_t{1} << 10) >= 2 * 512, "the count table stays at most half full");

std::optional<std::uint64_t> OpenElements::longKeyOf(std::string_view name, bool add) {
  if (const auto it = longNames_.find(std::string(name)); it != longNames_.end()) return it->second;
  if (!add) return std::nullopt;
  // The top bit set: no packed name has it.
  const std::uint64_t key = (std::uint64_t{1} << 63) | longNames_.size();
  longNames_.emplace(std::string(name), key);
  return key;
}

// The table and its hash are made with the first element pushed: most
// pages open none.
void OpenElements::start() {
  counts_.resize(kSlotMask + 1);
  std::random_device random;
  multiplier_ = (std::uint64_t{random()} << 32 | random()) | 1;
  stack_.reserve(64);
}

}  // namespace tv::app::markup
