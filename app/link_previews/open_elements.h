#pragma once
// The SVG and MathML elements open where the page reader is, and the HTML
// elements inside them: a stack, and how many elements of each name it
// holds, so that an end tag of a name that is not open costs one lookup
// however deep the stack is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/link_previews/markup_names.h"
#include "app/link_previews/page_reader.h"

namespace tv::app::markup {

class OpenElements {
 public:
  bool empty() const { return depth_ == 0; }
  std::size_t size() const { return depth_; }
  const OpenElement& back() const { return stack_[depth_ - 1]; }

  // The key of a lower-cased name longer than packed() takes: numbered when
  // it is first asked for where `add`; 0 for one never added.
  std::uint64_t longKeyOf(std::string_view name, bool add);

  // At most kForeignDepthLimit elements are open at once.
  void push(const OpenElement& element) {
    if (stack_.empty()) start();
    stack_[depth_++] = element;
    if (depth_ - counted_ > kUncounted) count(stack_[counted_++].key);
  }

  void pop() {
    if (depth_ == counted_) uncount(stack_[--counted_].key);
    --depth_;
  }

  // Whether an element of the name `key` is open.
  bool holds(std::uint64_t key) const {
    for (std::size_t k = counted_; k < depth_; ++k) {
      if (stack_[k].key == key) return true;
    }
    return counted_ != 0 && counts_[slotOf(key)].key == key;
  }

 private:
  // How many open elements have a key, in a table probed from the slot the
  // key hashes to. The hash is keyed at random per process, so that names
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
  // The elements below `counted_` are counted, in the order they came in;
  // the few above are looked through instead, so that an element opened
  // and closed again soon, as most are, is never counted.
  static constexpr std::size_t kUncounted = 8;
  void start();
  void count(std::uint64_t key);
  void uncount(std::uint64_t key);

  std::vector<OpenElement> stack_;  // room for the deepest stack, made with the first push
  std::size_t depth_ = 0;
  std::size_t counted_ = 0;
  std::vector<Count> counts_;  // made with the first count
  std::uint64_t multiplier_ = 0;
  std::unordered_map<std::string, std::uint64_t> longNames_;
};

}  // namespace tv::app::markup
