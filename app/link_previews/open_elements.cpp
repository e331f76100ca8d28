#include "app/link_previews/open_elements.h"

#include <chrono>
#include <exception>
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

namespace {

// An odd number no page can know. Where the system has no random source to
// give, the clock's count stands in: a page still cannot know it.
std::uint64_t makeRandomOdd() {
  try {
    std::random_device random;
    return (std::uint64_t{random()} << 32 | random()) | 1;
  } catch (const std::exception&) {
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (now * 0x9E3779B97F4A7C15u) | 1;
  }
}

// Made once for the process: asking the system for random bytes costs more
// than reading a small page, and a page sees no more of it than of one made
// for its reader.
std::uint64_t randomOdd() {
  static const std::uint64_t odd = makeRandomOdd();
  return odd;
}

}  // namespace

// Room for the deepest stack, made with the first element pushed: most
// pages open none.
void OpenElements::start() { stack_.resize(kForeignDepthLimit); }

void OpenElements::count(std::uint64_t key) {
  if (counts_.empty()) {
    // The table and its hash are made when first needed: most pages never
    // hold so many open elements.
    counts_.resize(kSlotMask + 1);
    multiplier_ = randomOdd();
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
