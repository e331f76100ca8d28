#pragma once
// An object whose keys are known in advance, made by copying a template
// that holds every key (each value null) and filling the values in place:
// the keys are laid out once, in byte order, instead of each being looked up
// and inserted again for every object made.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "internal/json/value.h"

namespace tv::app {

// Makes a value null where it is. Assigning a new null instead stores the
// null's one tag byte and then reads the whole value back to copy it: a
// load the store cannot be forwarded to, which stalls for every value
// dropped this way. A null stays null, so callers clearing a whole object
// need not test each value first (that test, null or not by turns, was
// mostly mispredicted).
inline void makeNull(json::Value& v) noexcept {
  std::destroy_at(&v);
  std::construct_at(&v);
}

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
    kept_ = template_;
  }
  PayloadShape(const PayloadShape&) = delete;
  PayloadShape& operator=(const PayloadShape&) = delete;

  // A new object with every key, each value null.
  json::Value make() const { return template_; }

  // The value of the i-th key of an object `make` gave, as long as no key has
  // been added to it or taken out of it since.
  json::Value& at(json::Value& object, std::size_t i) const { return object.members()[slot_[i]].value; }

  // Whether `object` holds exactly this shape's keys in the same places, as
  // an object `make` gave does: `at` then reaches its values, and writing
  // every value over gives the object `make` and the same writes give.
  bool fits(const json::Value& object) const {
    if (!object.is_map() || object.size() != N) return false;
    const auto have = object.members();
    const auto want = template_.members();
    for (std::size_t j = 0; j < N; ++j) {
      if (have[j].key() != want[j].key()) return false;
    }
    return true;
  }

  // A payload of the shape for one emission, made in the object the shape
  // keeps for it: the keys stay laid out, the values are filled in place and
  // dropped when the payload goes (the keys are kept for the next one).
  // Nothing may keep the payload itself, nor add or take out a key. A
  // payload made while the kept object is in use (on another thread, or
  // before an earlier payload of the shape went) gets an object of its own.
  class Payload {
   public:
    explicit Payload(const PayloadShape& shape) : shape_(shape) {
      if (!shape.keptInUse_.exchange(true, std::memory_order_acquire)) {
        object_ = &shape.kept_;
      } else {
        own_ = shape.make();
        object_ = &own_;
      }
    }
    ~Payload() {
      if (object_ == &own_) return;
      for (json::Member& m : object_->members()) {
        makeNull(m.value);
      }
      shape_.keptInUse_.store(false, std::memory_order_release);
    }
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    // The value of the i-th key.
    json::Value& operator[](std::size_t i) { return shape_.at(*object_, i); }
    const json::Value& value() const { return *object_; }

   private:
    const PayloadShape& shape_;
    json::Value own_;
    json::Value* object_ = nullptr;
  };

 private:
  json::Value template_;
  // Indexed by key. Sized for the largest shape rather than N: GCC's bounds
  // warning otherwise takes an index meant for one shape as one into another.
  std::array<std::size_t, kMaxShapeKeys> slot_{};
  // The object payloads are made in; the flag says it is in use.
  mutable json::Value kept_;
  mutable std::atomic<bool> keptInUse_{false};
};

}  // namespace tv::app
