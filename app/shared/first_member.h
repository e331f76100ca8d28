#pragma once
// For readers that find several members of an object in one walk of its
// members instead of a look-up each.
#include "internal/json/value.h"

namespace tv::app {

// Points `slot` at `value` unless an earlier member already filled it: the
// first member under a key counts, as a look-up by key finds it.
inline void keepFirst(const json::Value*& slot, const json::Value& value) {
  if (slot == nullptr) slot = &value;
}

}  // namespace tv::app
