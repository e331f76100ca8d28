#pragma once
// JSON helpers for test tables: a value from literal text (plain or as a
// frame is read), its written form,
// and a check that names only the members a case is about.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/userid/userid.h"

namespace tv::testing {

// The value of `text`; a text that is not one JSON value fails the test.
inline json::Value parsed(std::string_view text) {
  json::Value v;
  Error e = json::decode(text, v);
  EXPECT_FALSE(e) << text << ": " << e.message();
  return v;
}

// The value of `text` as a realtime frame is read (account IDs under their
// rules); a text that is not such a value fails the test.
inline json::Value frameValue(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(userid::Decode(text, v)) << text;
  return v;
}

// The written form of `v`, or "<unwritable>".
inline std::string written(const json::Value& v) { return json::to_json(v).value_or("<unwritable>"); }

// Every member of `want` is in `got` with the same JSON text; objects, also
// inside lists of the same length, are compared member by member, so a case
// names only what it is about.
inline void expectSubset(const json::Value& want, const json::Value& got, const std::string& path = "") {
  if (want.is_array() && got.is_array() && want.size() == got.size()) {
    for (std::size_t i = 0; i < want.size(); ++i) expectSubset(*want.at(i), *got.at(i), path + "/" + std::to_string(i));
    return;
  }
  if (!want.is_object()) {
    EXPECT_EQ(written(got), written(want)) << "at " << path;
    return;
  }
  ASSERT_TRUE(got.is_object()) << "at " << path << ": " << written(got);
  for (const json::Member& m : want.members()) {
    const json::Value* g = got.get(m.key());
    std::string sub = path + "/" + std::string(m.key());
    if (g == nullptr) {
      ADD_FAILURE() << "missing " << sub << " in " << written(got);
      continue;
    }
    expectSubset(m.value, *g, sub);
  }
}

}  // namespace tv::testing
