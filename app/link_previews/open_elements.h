#pragma once
// The SVG and MathML elements open where the page reader is, and the HTML
// elements inside them: a stack, and how many elements of each name it
// holds, so that an end tag of a name that is not open costs one lookup
// however deep the stack is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/link_previews/markup_names.h"

namespace tv::app::markup {

class OpenElements {
 public:
  bool empty() const { return stack_.empty(); }
  std::size_t size() const { return stack_.size(); }
  const OpenElement& back() const { return stack_.back(); }

  // The key of a lower-cased name longer than packed() takes: numbered when
  // it is first asked for where `add`; nullopt for one never added.
  std::optional<std::uint64_t> longKeyOf(std::string_view name, bool add);

  void push(const OpenElement& element) {
    if (counts_.empty()) start();
    Count& count = counts_[slotOf(element.key)];
    count.key = element.key;
    ++count.open;
    stack_.push_back(element);
  }

  void pop() {
    const std::size_t slot = slotOf(stack_.back().key);
    // A count falls to zero only when the element pushed as its name's slot
    // was taken leaves: every name that met that slot taken and went past
    // it came later, was pushed above it and has left already. The slot is
    // freed as it is, and no probe for a name still open crosses it.
    if (--counts_[slot].open == 0) counts_[slot] = Count{};
    stack_.pop_back();
  }

  // Whether an element of the name `key` is open.
  bool holds(std::uint64_t key) const { return !counts_.empty() && counts_[slotOf(key)].key == key; }

 private:
  // How many open elements have a key, in a table probed from the slot the
  // key hashes to. The hash is keyed at random per reader, so that names
  // chosen to meet in one slot cannot be written into a page.
  struct Count {
    std::uint64_t key = 0;  // 0: a free slot (no name's key is 0)
    std::size_t open = 0;
  };
  static constexpr int kSlotBits = 10;  // twice the deepest stack the reader keeps
  static constexpr std::size_t kSlotMask = (std::size_t{1} << kSlotBits) - 1;

  std::size_t home(std::uint64_t key) const { return static_cast<std::size_t>((key * multiplier_) >> (64 - kSlotBits)); }
  // The slot that holds `key`, or the free slot where it would go.
  std::size_t slotOf(std::uint64_t key) const {
    std::size_t at = home(key);
    while (counts_[at].key != 0 && counts_[at].key != key) at = (at + 1) & kSlotMask;
    return at;
  }
  void start();

  std::vector<OpenElement> stack_;
  std::vector<Count> counts_;  // made with the first push
  std::uint64_t multiplier_ = 0;
  std::unordered_map<std::string, std::uint64_t> longNames_;
};

}  // namespace tv::app::markup
