#pragma once
// An object whose keys are known in advance, made by copying a template
// that holds every key (each value null) and filling the values in place:
// the keys are laid out once, in byte order, instead of each being looked up
// and inserted again for every object made.
#include <array>
#include <cstddef>
#include <string_view>

#include "internal/json/value.h"

namespace tv::app {

// At most this many keys.
inline constexpr std::size_t kMaxShapeKeys = 32;

template <std::size_t N>
  requires(N <= kMaxShapeKeys)
class PayloadShape {
 public:
  // The keys, each once; `at` takes the index of a key in this list.
  explicit PayloadShape(const std::array<std::string_view, N>& keys) : template_(json::Value::object()) {
    template_.reserve(N);
    for (std::string_view k : keys) template_.set(k, json::Value());
    const auto members = template_.members();
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t j = 0; j < members.size(); ++j) {
        if (members[j].key() == keys[i]) slot_[i] = j;
      }
    }
  }

  // A new object with every key, each value null.
  json::Value make() const { return template_; }

  // The value of the i-th key of an object `make` gave, as long as no key has
  // been added to it or taken out of it since.
  json::Value& at(json::Value& object, std::size_t i) const { return object.members()[slot_[i]].value; }

 private:
  json::Value template_;
  // Indexed by key. Sized for the largest shape rather than N: GCC's bounds
  // warning otherwise takes an index meant for one shape as one into another.
  std::array<std::size_t, kMaxShapeKeys> slot_{};
};

}  // namespace tv::app
