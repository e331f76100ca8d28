#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::json {
namespace {

// A failed write becomes the marker text, so a test shows a plain mismatch instead of reading an
// empty result.
std::string w(const Value& v) {
  auto s = to_json(v);
  return s ? *s : std::string("<unwritable>");
}

TEST(Write, EscapesTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F", "\"\x7F\""},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},
      {"\xC3(", R"("\ufffd(")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xE2\x80", R"("\ufffd\ufffd")"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(w(Value(in)), out);
    std::string q;
    append_quoted(q, in);
    EXPECT_EQ(q, out);
    // The output always reads back as valid JSON.
    Value back;
    // `decode` returns an error that is false on success, so EXPECT_FALSE means the text parsed.
    EXPECT_FALSE(decode(out, back)) << out;
  }
  // An empty view made from nothing has no bytes behind it at all.
  std::string q = "k:";
  // Each call appends a pair of quotes, so two empty views give `k:""""`.
  append_quoted(q, std::string_view{});
  append_quoted_reread(q, std::string_view{});
  EXPECT_EQ(q, R"(k:"""")");
}

TEST(Write, EscapesAtEveryPositionAndLength) {
  // Short texts are checked inside the value, long ones in blocks with an
  // overlapping tail: a character to escape must be found wherever it sits.
  // Texts with nothing to escape are copied as they are checked, and are
  // written as the general quoting writes them.
  for (std::size_t len = 0; len <= 80; ++len) {
    std::string text(len, 'a');
    // Characters run from 0x21 up to 0x7A in steps of 7 modulo 90: i=0 gives `!`, i=1 gives `(`.
    // The five characters that need escaping are then replaced by `x`.
    for (std::size_t i = 0; i < len; ++i) text[i] = static_cast<char>(' ' + (i * 7) % 90 + 1);
    for (char& c : text) {
      if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\\') c = 'x';
    }
    std::string q;
    append_quoted(q, text);
    // With nothing to escape the quoted text must be the input copied byte for byte.
    ASSERT_EQ(q, "\"" + text + "\"");
    ASSERT_EQ(w(Value(text)), q) << len;
  }
  // One special byte is put at every position of every length up to 70, so it lands at each offset
  // within a scanned block and its tail. Both writing paths must agree.
  for (std::size_t len = 1; len <= 70; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      for (char special : {'<', '>', '"', '\\', '\n', '\x7f', '\xe9', '\xff'}) {
        std::string text(len, 'a');
        text[at] = special;
        std::string q;
        append_quoted(q, text);
        ASSERT_EQ(w(Value(text)), q) << len << " " << at;
      }
    }
  }
  // The same text is used as a key, since keys take the escaping path too; decoding must give back
  // the exact text and key.
  for (std::size_t len = 1; len <= 48; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      for (char special : {'<', '"', '\n', '&'}) {
        std::string text(len, 'a');
        text[at] = special;
        std::string out = w(Value(text));
        Value key_holder = Value::object();
        key_holder.set(text, 1);
        std::string out_key = w(key_holder);
        ASSERT_EQ(out.find('<'), std::string::npos) << len << " " << at;
        ASSERT_EQ(out.find('&'), std::string::npos) << len << " " << at;
        ASSERT_EQ(out_key.find('<'), std::string::npos) << len << " " << at;
        Value back;
        ASSERT_FALSE(decode(out, back)) << out;
        ASSERT_EQ(*back.as_string(), text);
        ASSERT_FALSE(decode(out_key, back)) << out_key;
        ASSERT_NE(back.get(text), nullptr) << out_key;
      }
    }
  }
}

TEST(Write, KeysAreEscapedToo) {
  Value v = Value::object();
  v.set("<k>", 1);
  v.set("\xFF", 2);
  EXPECT_EQ(w(v), R"({"\u003ck\u003e":1,"\ufffd":2})");
}

TEST(Write, MapsInByteOrderRecordsInFieldOrder) {
  Value m = Value::object();
  for (const char* k : {"zeta", "Alpha", "alpha", "_x", "\xC3\xA9", "a", "aa", ""}) m.set(k, 1);
  // Byte order puts the empty key first and `Alpha` (0x41) before `_x` (0x5F) before the lowercase
  // keys. The UTF-8 key comes last, since its lead byte 0xC3 is above all ASCII.
  EXPECT_EQ(w(m), "{\"\":1,\"Alpha\":1,\"_x\":1,\"a\":1,\"aa\":1,\"alpha\":1,\"zeta\":1,\"\xC3\xA9\":1}");
  Value r = Value::record();
  for (const char* k : {"zeta", "Alpha", "alpha", "_x"}) r.set(k, 1);
  r.set("Alpha", 2);  // replacing keeps the field's place
  // Setting `Alpha` again changes its value but not its place.
  EXPECT_EQ(w(r), R"({"zeta":1,"Alpha":2,"alpha":1,"_x":1})");
  Value nested = Value::record({{"b", Value::object({{"y", 1}, {"x", 2}})}, {"a", Value::record({{"y", 1}, {"x", 2}})}});
  // Order is decided by each container's own kind: the inner object is sorted, the inner record is
  // not.
  EXPECT_EQ(w(nested), R"({"b":{"x":2,"y":1},"a":{"y":1,"x":2}})");
}

TEST(Write, Numbers) {
  // Doubles are written in plain decimals up to 1e20 and down to 1e-6; outside that range they
  // take an exponent. 9007199254740993.0 is not representable and is stored as ...992. Number
  // literals keep their text exactly, including `1.50` and values beyond uint64.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(0), "0"},
      {Value(-42), "-42"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(1.5), "1.5"},
      {Value(1000000.0), "1000000"},
      {Value(1e20), "100000000000000000000"},
      {Value(1e21), "1e+21"},
      {Value(0.000001), "0.000001"},
      {Value(0.0000001), "1e-7"},
      {Value(-0.0), "-0"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(9007199254740993.0), "9007199254740992"},
      {*Value::number_literal("1.50"), "1.50"},
      {*Value::number_literal("-0"), "-0"},
      {*Value::number_literal("1E+2"), "1E+2"},
      {*Value::number_literal("18446744073709551616"), "18446744073709551616"},
  };
  for (const auto& [v, out] : cases) EXPECT_EQ(w(v), out);
}

TEST(Write, IntegersOfEveryLength) {
  // Built integers are written in chunks of eight digits: every length and
  // each side of every power of ten must come out as the decimal text.
  std::vector<std::uint64_t> values = {0, 1, 9, 99, 100, 12345678, 99999999, 100000000, 100000001,
                                       1234567890123456789ull, std::numeric_limits<std::uint64_t>::max()};
  // p runs from 1 to 1e18; the next step, 1e19, ends the loop and still fits in uint64, so `9*p+7`
  // never overflows.
  for (std::uint64_t p = 1; p <= 1000000000000000000ull; p *= 10) {
    for (std::uint64_t v : {p - 1, p, p + 1, 2 * p, 9 * p + 7}) values.push_back(v);
  }
  for (std::uint64_t v : values) {
    EXPECT_EQ(w(Value(v)), std::to_string(v));
    // Only values up to int64 max are negated, so `-i` is always defined.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      const auto i = static_cast<std::int64_t>(v);
      EXPECT_EQ(w(Value(i)), std::to_string(i));
      EXPECT_EQ(w(Value(-i)), std::to_string(-i));
    }
  }
  EXPECT_EQ(w(Value(std::numeric_limits<std::int64_t>::min() + 1)), "-9223372036854775807");
}

TEST(Write, RefusesNonFiniteDoublesAndLeavesOutputAlone) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out = "prefix";
    Value v = Value::array({1, Value::object({{"x", d}})});
    // The non-finite value sits two levels deep, so refusal must leave `out` untouched even after
    // part of the array could have been written.
    tv::Error e = encode(v, out);
    EXPECT_TRUE(e.is(unsupported_value_error()));
    EXPECT_EQ(out, "prefix");
    EXPECT_FALSE(to_json(Value(d)));
  }
}

TEST(Write, RawValues) {
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"1", "1"},
      {" { \"a\" : [ 1 , 2 ] } ", R"({"a":[1,2]})"},
      {"\"a b\"", "\"a b\""},
      {"\"<&>\\u003c\"", R"("\u003c\u0026\u003e\u003c")"},
      {"\"\\\" \\\\ x\"", R"("\" \\ x")"},
      {"\"\xE2\x80\xA8\xFF\"", R"("\u2028\ufffd")"},
      {"{\"b\":1,\"a\":2}", R"({"b":1,"a":2})"},  // passed through: order kept
  };
  // Raw text is parsed and written compactly with the writer's own escaping, but member order is
  // kept as given.
  for (const auto& [raw, out] : ok) EXPECT_EQ(w(Value::raw(raw)), out) << raw;
  // Whitespace only, trailing content, a trailing comma and a raw control byte inside a string all
  // fail, and nothing is written.
  for (const std::string raw : {"", " ", "{", "1 2", "[1,]", "nul", "\"\x01\""}) {
    std::string out;
    EXPECT_TRUE(encode(Value::record({{"r", Value::raw(raw)}}), out).is(invalid_raw_error())) << raw;
    EXPECT_EQ(out, "");
  }
}

TEST(Write, NestingIsCapped) {
  Value v = Value::array();
  Value* cur = &v;
  // The outer array plus kDefaultMaxDepth-1 nested ones reach exactly the cap, which still writes;
  // the push below goes one level past it.
  for (int i = 1; i < kDefaultMaxDepth; ++i) cur = &cur->push_back(Value::array());
  EXPECT_TRUE(to_json(v));
  cur->push_back(Value::array());
  EXPECT_FALSE(to_json(v));
}

TEST(Write, RoundTrips) {
  const std::vector<std::string> docs = {
      R"({"a":[1,2.5,-0,1E+2,"x"],"b":{"c":null,"d":true,"e":false},"f":"\u003c\u2028"})",
      R"([{"id":1234567890123456789,"id_str":"1234567890123456789","v":18446744073709551616}])",
      "\"\xF0\x9F\x98\x80\"",
      R"({"":{"":[[],{}]}})",
  };
  // Each document must be written back byte for byte, including `-0`, `1E+2` and an integer beyond
  // uint64.
  for (const auto& d : docs) {
    Value v;
    ASSERT_FALSE(decode(d, v)) << d;
    std::string once = w(v);
    EXPECT_EQ(once, d);
    Value again;
    ASSERT_FALSE(decode(once, again));
    EXPECT_EQ(again, v);
    EXPECT_EQ(w(again), once);
  }
}

}  // namespace
}  // namespace tv::json
