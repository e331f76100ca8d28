/*
 * Exercises the JSON Value through its public interface, using decode to build values from text
 * and to_json (through w) to write them back, so most checks compare written text and cover the
 * writer's key order along with the contents. Most tests are tables of cases run in a loop, with
 * the case's text or key streamed into each failure. Together they cover kinds, exact numeric
 * conversions, the split between decoded literals and built numbers, deep copies and moves, map
 * byte order against record insertion order, take_members, case-folded lookup, building on the
 * wrong kind and growth past many elements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/json/write.h"

namespace tv::json {
namespace {

// Reports a decode failure with its message as a non-fatal expectation and still returns v, so the
// calling test goes on and fails on its own checks.
Value parsed(std::string_view text) {
  Value v;
  tv::Error e = decode(text, v);
  EXPECT_FALSE(e) << text << ": " << e.message();
  return v;
}

// An unwritable value yields a marker that no JSON writer produces, so a comparison against
// expected JSON fails visibly instead of matching an empty string.
std::string w(const Value& v) { return to_json(v).value_or("<unwritable>"); }

// Strings of 1 and 100 bytes fall on both sides of the 22-byte inline room, and the 40-digit
// literal is too large for any 64-bit integer yet still counts as a literal.
TEST(Value, KindsAndNumberKinds) {
  struct Case {
    Value v;
    Kind kind;
    NumberKind nk;
  };
  const std::vector<Case> cases = {
      {Value(), Kind::kNull, NumberKind::kNone},
      {Value(true), Kind::kBool, NumberKind::kNone},
      {Value("x"), Kind::kString, NumberKind::kNone},
      {Value(std::string(100, 'x')), Kind::kString, NumberKind::kNone},
      {Value(1), Kind::kNumber, NumberKind::kInt},
      {Value(1u), Kind::kNumber, NumberKind::kUint},
      {Value(std::uint64_t{1}), Kind::kNumber, NumberKind::kUint},
      {Value(1.0), Kind::kNumber, NumberKind::kDouble},
      {Value(static_cast<const char*>(nullptr)), Kind::kNull, NumberKind::kNone},
      {*Value::number_literal("1"), Kind::kNumber, NumberKind::kLiteral},
      {*Value::number_literal(std::string(40, '9')), Kind::kNumber, NumberKind::kLiteral},
      {Value::raw("[]"), Kind::kRaw, NumberKind::kNone},
      {Value::array(), Kind::kArray, NumberKind::kNone},
      {Value::object(), Kind::kObject, NumberKind::kNone},
      {Value::record(), Kind::kObject, NumberKind::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.kind(), c.kind);
    EXPECT_EQ(c.v.number_kind(), c.nk);
  }
  // The literal grammar admits nothing extra: a leading zero and a leading space are both refused.
  EXPECT_FALSE(Value::number_literal("01"));
  EXPECT_FALSE(Value::number_literal(" 1"));
}

TEST(Value, GettersNeverThrowAndConvertOnlyExactly) {
  struct Case {
    Value v;
    std::optional<std::int64_t> i;
    std::optional<std::uint64_t> u;
    std::optional<double> d;
  };
  // 2^63 is exact as a double and one past INT64_MAX, so it converts only to uint64, while its
  // negation is exactly INT64_MIN.
  const double two63 = 9223372036854775808.0;
  // Each row gives the expected int64, uint64 and double results; for example 5.0 is integral and
  // converts to all three, 5.5 only to double, the literal "1.0" has a fraction so no integer
  // conversion applies, and "1e400" overflows a double so nothing comes back.
  const std::vector<Case> cases = {
      {Value(-5), -5, std::nullopt, -5.0},
      {Value(std::numeric_limits<std::uint64_t>::max()), std::nullopt, UINT64_MAX, 18446744073709551615.0},
      {Value(std::uint64_t{1} << 63), std::nullopt, std::uint64_t{1} << 63, two63},
      {Value(5.0), 5, 5u, 5.0},
      {Value(5.5), std::nullopt, std::nullopt, 5.5},
      {Value(-1.0), -1, std::nullopt, -1.0},
      {Value(two63), std::nullopt, std::uint64_t{1} << 63, two63},
      {Value(-two63), INT64_MIN, std::nullopt, -two63},
      {Value(1e300), std::nullopt, std::nullopt, 1e300},
      {Value(std::nan("")), std::nullopt, std::nullopt, std::nullopt},
      {*Value::number_literal("12"), 12, 12u, 12.0},
      {*Value::number_literal("-12"), -12, std::nullopt, -12.0},
      {*Value::number_literal("1.0"), std::nullopt, std::nullopt, 1.0},
      {*Value::number_literal("1e400"), std::nullopt, std::nullopt, std::nullopt},
      {Value("12"), std::nullopt, std::nullopt, std::nullopt},
      {Value(true), std::nullopt, std::nullopt, std::nullopt},
      {Value(), std::nullopt, std::nullopt, std::nullopt},
      {Value::array({1}), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(w(c.v));
    EXPECT_EQ(c.v.as_int64(), c.i);
    EXPECT_EQ(c.v.as_uint64(), c.u);
    auto d = c.v.as_double();
    // NaN never compares equal, so the NaN row's nullopt means only "not compared" and is skipped
    // here and on the next line; the NaN result is checked directly below.
    if (c.d && std::isnan(*c.d)) continue;
    if (c.v.number_kind() == NumberKind::kDouble && std::isnan(*c.v.as_double())) continue;
    EXPECT_EQ(d, c.d);
  }
  EXPECT_TRUE(std::isnan(*Value(std::nan("")).as_double()));
  EXPECT_FALSE(Value(1).as_string());
  EXPECT_FALSE(Value(1).as_bool());
  EXPECT_FALSE(Value("x").literal());
  EXPECT_EQ(*Value("x").as_string(), "x");
  EXPECT_FALSE(*Value(false).as_bool());
  EXPECT_EQ(*Value(7).number_text(), "7");
  // Large doubles are written in exponent form, here 1e21 as "1e+21".
  EXPECT_EQ(*Value(1e21).number_text(), "1e+21");
  // A literal keeps its trailing zero on the way out, unlike a built double.
  EXPECT_EQ(*Value::number_literal("1.50")->number_text(), "1.50");
  EXPECT_FALSE(Value(std::numeric_limits<double>::infinity()).number_text());
  EXPECT_FALSE(Value("1").number_text());
}

// Equality keeps the two number families apart and also separates built types: int 1, unsigned 1
// and 1.0 all differ, while int and int64_t are the same signed type.
TEST(Value, DecodedAndBuiltNumbersStayDistinct) {
  Value decoded = parsed("1.5");
  EXPECT_EQ(decoded.number_kind(), NumberKind::kLiteral);
  EXPECT_FALSE(decoded == Value(1.5));
  EXPECT_EQ(decoded, *Value::number_literal("1.5"));
  EXPECT_FALSE(decoded == *Value::number_literal("1.50"));
  EXPECT_FALSE(Value(1) == Value(1u));
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_EQ(Value(1), Value(std::int64_t{1}));
}

TEST(Value, CopyIsDeep) {
  // The long text exceeds the inline room, so the copy must duplicate heap-owned text as well as
  // the nested array and map.
  Value a = parsed(R"({"list":[1,{"k":"a long text that certainly lives on the heap"}],"n":{"m":null}})");
  Value b = a;
  EXPECT_EQ(a, b);
  (*b.get("list")->at(1))["k"] = "changed";
  b["n"]["m"] = 5;
  b.get("list")->push_back(3);
  EXPECT_EQ(w(a), R"({"list":[1,{"k":"a long text that certainly lives on the heap"}],"n":{"m":null}})");
  EXPECT_EQ(w(b), R"({"list":[1,{"k":"changed"},3],"n":{"m":5}})");
  Value c;
  c = b;
  // Self-assignment must not free the tree before copying it.
  c = c;  // self-assignment keeps the value
  EXPECT_EQ(c, b);
  Value d = std::move(c);
  // A move leaves the source null, which the next checks rely on.
  EXPECT_TRUE(c.is_null());  // NOLINT(bugprone-use-after-move): moved-from is null by contract
  EXPECT_EQ(d, b);
}

TEST(Value, MapKeepsByteOrderAndUniqueKeys) {
  // A default Value is null, and operator[] turns it into a map, so writing shows byte order and
  // not insertion order.
  Value m;
  m["b"] = 1;
  m["a"] = 2;
  m.set("c", 3);
  // Setting an existing key replaces its value in place; the later write shows one "a" holding 4.
  m.set("a", 4);
  EXPECT_TRUE(m.is_map());
  EXPECT_EQ(w(m), R"({"a":4,"b":1,"c":3})");
  EXPECT_TRUE(m.erase("b"));
  // A second erase of the same key reports false.
  EXPECT_FALSE(m.erase("b"));
  EXPECT_EQ(w(m), R"({"a":4,"c":3})");
  // Many keys: lookups by binary search must agree with insertion.
  Value big = Value::object();
  // Inserting in descending order puts each key at the front; byte order makes "key10" sort before
  // "key2", which the binary search must follow.
  for (int i = 99; i >= 0; --i) big.set("key" + std::to_string(i), i);
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(big.get("key" + std::to_string(i)), nullptr) << i;
    EXPECT_EQ(*big.get("key" + std::to_string(i))->as_int64(), i);
  }
  EXPECT_EQ(big.get("key100"), nullptr);
  EXPECT_EQ(big.size(), 100u);
}

// An object filled from another in its own room: the members move over
// whole when they fit with the room asked for beside them, and the other is
// taken whole when they do not; either way the result is the other object,
// flavour included, and the other is null.
TEST(Value, MembersTakenIntoAnEmptiedObjectsRoom) {
  // room is decoded first and then refilled; extra is the further member space asked for beside
  // from's members; record swaps from for a record. The rows place from's size around room's, let
  // room hold heap-owned members, use an empty from, and use an array as room, which is not an
  // object and so takes from whole.
  struct Case {
    std::string room, from;
    std::size_t extra;
    bool record;
  } cases[] = {
      {R"({"a":1,"b":"a text longer than fits in place","c":[1,{"d":2}]})", R"({"x":"y","z":[3]})", 1, false},
      {R"({"a":1,"b":2,"c":3})", R"({"x":1,"y":2,"z":3})", 0, false},
      {R"({"a":1,"b":2,"c":3})", R"({"x":1,"y":2,"z":3})", 1, false},
      {R"({"a":1})", R"({"v":1,"w":2,"x":3,"y":4,"z":5})", 1, false},
      {R"({"a":1,"b":2})", R"({})", 1, false},
      {R"({"a":1,"b":2,"c":3})", R"({})", 1, true},
      {R"([1,2,3])", R"({"x":1})", 1, false},
  };
  for (const Case& c : cases) {
    Value room;
    ASSERT_FALSE(decode(c.room, room)) << c.room;
    Value from;
    ASSERT_FALSE(decode(c.from, from)) << c.from;
    // A record keeps its keys out of byte order.
    if (c.record) from = Value::record({{"z", 1}, {"y", 2}});
    // The expected text is taken before the move, since from is null afterwards.
    const std::string want = w(from);
    room.take_members(std::move(from), c.extra);
    EXPECT_EQ(w(room), want) << c.room << " " << c.from;
    EXPECT_EQ(room.is_record(), c.record) << c.room << " " << c.from;
    EXPECT_TRUE(from.is_null()) << c.room << " " << c.from;
    // What comes after takes its place as in any map.
    if (!c.record) {
      // "0" sorts before every key in these objects, so position 0 is its proper place, and the
      // six-character prefix confirms the map still accepts insertion after the take; the record
      // case is skipped because insert_at on a record acts as set() and appends.
      room.insert_at(0, "0", Value(0));
      EXPECT_EQ(w(room).substr(0, 6), R"({"0":0)") << c.room << " " << c.from;
    }
  }
}

// In a record, set on an existing key replaces it where it stands and a new key goes at the end;
// erase leaves the others in order.
TEST(Value, RecordKeepsFieldOrder) {
  Value r = Value::record({{"type", "x"}, {"v", 1}});
  r.set("guild_id", "7");
  r.set("type", "y");
  EXPECT_EQ(w(r), R"({"type":"y","v":1,"guild_id":"7"})");
  EXPECT_TRUE(r.erase("v"));
  EXPECT_EQ(w(r), R"({"type":"y","guild_id":"7"})");
}

TEST(Value, ObjectEqualityIgnoresOrderAndFlavour) {
  // The map and record hold the same members in opposite orders, and only a changed value makes
  // them differ.
  Value m = Value::object({{"a", 1}, {"b", 2}});
  Value r = Value::record({{"b", 2}, {"a", 1}});
  EXPECT_EQ(m, r);
  r.set("a", 3);
  EXPECT_FALSE(m == r);
}

TEST(Value, CaseInsensitiveLookup) {
  Value v = parsed(R"({"UserID":1,"userid":2,"Name":3,"uſer":4,"\u212Aind":5,"ÉTÉ":6,"ΣΟΦΙΑ":7})");
  struct Case {
    const char* key;
    std::optional<int> want;
  };
  // "USERID" folds to both "UserID" and "userid" and gets the first one, which comes first in byte
  // order since 'U' sorts before 'u'; "ete" finds nothing because folding changes case but keeps
  // accents.
  const std::vector<Case> cases = {
      {"userid", 2},  // exact match wins
      {"UserID", 1},
      {"USERID", 1},  // first folded match in the object's (byte) order: "UserID" < "userid"
      {"name", 3},
      {"NAME", 3},
      {"nam", std::nullopt},
      {"names", std::nullopt},
      {"user", 4},  // long s folds to s
      {"USER", 4},
      {"kind", 5},  // Kelvin sign folds to k
      {"été", 6},
      {"σοφια", 7},
      {"ete", std::nullopt},
  };
  for (const auto& c : cases) {
    const Value* got = v.get_fold(c.key);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.key;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.key;
    EXPECT_EQ(*got->as_int64(), *c.want) << c.key;
  }
  EXPECT_EQ(v.get("name"), nullptr);  // the plain lookup is exact
  // A non-object gives nullptr for folded lookup just as for exact lookup.
  EXPECT_EQ(Value(1).get_fold("a"), nullptr);
}

TEST(Value, FoldEqual) {
  // An unaccented letter never matches its accented form, an invalid byte matches only the same
  // byte, and ß is left unchanged while the ASCII around it folds.
  EXPECT_TRUE(fold_equal("", ""));
  EXPECT_TRUE(fold_equal("Guild_ID", "guild_id"));
  EXPECT_FALSE(fold_equal("guild_id", "guild_idx"));
  EXPECT_FALSE(fold_equal("a", "\xC3\xA0"));
  EXPECT_TRUE(fold_equal("\xFF", "\xFF"));        // same invalid byte
  EXPECT_FALSE(fold_equal("\xFF", "\xC3\xBF"));  // an invalid byte is not U+00FF
  EXPECT_TRUE(fold_equal("stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"));
  EXPECT_TRUE(fold_equal("\xC4\x80", "\xC4\x81"));  // Ā ā
  EXPECT_TRUE(fold_equal("\xC5\x81", "\xC5\x82"));  // Ł ł
  EXPECT_TRUE(fold_equal("\xC5\xB8", "\xC3\xBF"));  // Ÿ ÿ
  EXPECT_TRUE(fold_equal("\xD0\x96", "\xD0\xB6"));  // Ж ж
  EXPECT_TRUE(fold_equal("\xD0\x81", "\xD1\x91"));  // Ё ё
  EXPECT_TRUE(fold_equal("\xCF\x82", "\xCE\xA3"));  // ς Σ
}

TEST(Value, ArraysAndMisuse) {
  Value a;
  // push_back on null makes an array first.
  a.push_back(1);
  a.push_back("two");
  a.push_back(Value::array({3}));
  EXPECT_EQ(w(a), R"([1,"two",[3]])");
  EXPECT_EQ(a.size(), 3u);
  // Index 3 is one past the end and gives nullptr; object accessors on an array give nothing.
  EXPECT_EQ(a.at(3), nullptr);
  EXPECT_EQ(a.get("x"), nullptr);
  EXPECT_TRUE(a.members().empty());
  // Building on the wrong kind changes nothing.
  Value s("text");
  s.push_back(1);
  // On a string, operator[] hands back the shared scratch null, so this assignment is discarded
  // and the string is written unchanged.
  s["k"] = 2;
  EXPECT_EQ(s.set("k", 3), nullptr);
  EXPECT_EQ(w(s), R"("text")");
  EXPECT_TRUE(s.items().empty());
  // The const operator[] returns a null for an absent key without inserting one.
  const Value& missing = static_cast<const Value&>(a)["nothing"];
  EXPECT_TRUE(missing.is_null());
}

TEST(Value, ManyElementsGrowCorrectly) {
  Value a = Value::array();
  std::string expect = "[";
  for (int i = 0; i < 1000; ++i) {
    // Lengths 0 to 39 mix inline and heap strings throughout the growth, and the copy below must
    // reproduce all of them.
    a.push_back(std::string(i % 40, 'x'));
    expect += (i ? "," : "") + std::string("\"") + std::string(i % 40, 'x') + "\"";
  }
  expect += "]";
  EXPECT_EQ(w(a), expect);
  Value copy = a;
  EXPECT_EQ(copy, a);

  // Maps and records growing member by member past the blocks the allocator
  // keeps per thread, keys and texts long enough to live on the heap; the map
  // takes its keys backwards, so each lands in front of the others.
  Value map = Value::object();
  Value rec = Value::record();
  for (int i = 99; i >= 0; --i) {
    // Keys of 14 to 33 bytes, with counts running backwards, so each new map key sorts before the
    // rest and lands at position 0, while append keeps the record in insertion order.
    const std::string key = "key_number_" + std::to_string(100 + i) + std::string(i % 20, 'k');
    map.set(key, std::string(i % 40, 'v'));
    rec.append(key, i);
  }
  ASSERT_EQ(map.size(), 100u);
  ASSERT_EQ(rec.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    const std::string key = "key_number_" + std::to_string(100 + i) + std::string(i % 20, 'k');
    ASSERT_NE(map.get(key), nullptr) << key;
    EXPECT_EQ(map.get(key)->as_string(), std::string(i % 40, 'v'));
    EXPECT_EQ(rec.get(key)->as_int64(), i);
  }
  // The record's first member is the first one appended, key 199 with nineteen trailing 'k's, of
  // which the twenty-character prefix shows four.
  EXPECT_EQ(w(rec).substr(0, 20), R"({"key_number_199kkkk)");
}

}  // namespace
}  // namespace tv::json
