#include "app/link_previews/open_elements.h"

#include <random>

namespace tv::app::markup {

static_assert((std::size_t{1} << 10) >= 2 * kForeignDepthLimit, "the count table stays at most half full");

std::uint64_t OpenElements::longKeyOf(std::string_view name, bool add) {
  if (const auto it = longNames_.find(std::string(name)); it != longNames_.end()) return it->second;
  if (!add) return 0;
  // The top bit set: no packed name has it.
  const std::uint64_t key = (std::uint64_t{1} << 63) | longNames_.size();
  longNames_.emplace(std::string(name), key);
  return key;
}

// Room for the deepest stack, made with the first element pushed: most
// pages open none.
void OpenElements::start() { stack_.resize(kForeignDepthLimit); }

void OpenElements::count(std::uint64_t key) {
  if (counts_.empty()) {
    // The table and its hash are made when first needed: most pages never
    // hold so many open elements.
    counts_.resize(kSlotMask + 1);
    std::random_device random;
    multiplier_ = (std::uint64_t{random()} << 32 | random()) | 1;
  }
  Count& count = counts_[slotOf(key)];
  count.key = key;
  ++count.open;
}

void OpenElements::uncount(std::uint64_t key) {
  const std::size_t slot = slotOf(key);
  // A count falls to zero only when the element counted as its name's slot
  // was taken leaves: every name that met that slot taken and went past it
  // came later, was counted above it and has left already. The slot is
  // freed as it is, and no probe for a name still counted crosses it.
  if (--counts_[slot].open == 0) counts_[slot] = Count{};
}

}  // namespace tv::app::markup
