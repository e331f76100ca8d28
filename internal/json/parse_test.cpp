/*
 * Tests the JSON reader declared in parse.h. Most tests build a table of cases and run each one
 * through decode(), parse_first() or scan_first(), printing the input with any failure. Results
 * are checked in three ways: the exact error text and offset, the shared error value through
 * Error::is, and the value written back by to_json. Several tests start `v` as a non-null value,
 * so a later is_null() check shows that a failed read cleared it. Nothing here depends on the
 * order the tests run in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::json {
namespace {

std::string reencode(const Value& v) {
  // to_json can fail. The placeholder turns that failure into a readable mismatch in EXPECT_EQ
  // instead of a dereference of an empty result.
  auto s = to_json(v);
  return s ? *s : std::string("<unwritable>");
}

struct Accepted {
  std::string in;
  std::string out;  // the value written back
};

TEST(Parse, AcceptsAndWritesBack) {
  // Each output shows how the value is written back: numbers keep their literal text ("1.50" and
  // "1e999" stay as they are), the escape \/ comes back as a plain slash, white space is dropped,
  // and object keys are sorted, so "b" then "a" comes back with "a" first.
  const std::vector<Accepted> cases = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {" \t\r\n 0 \t\r\n", "0"},
      {"-0", "-0"},
      {"-0.0", "-0.0"},
      {"1E+2", "1E+2"},
      {"1e-2", "1e-2"},
      {"1.50", "1.50"},
      {"0.000", "0.000"},
      {"9007199254740993", "9007199254740993"},
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890.123456789e-300", "123456789012345678901234567890.123456789e-300"},
      {"1e999", "1e999"},
      {R"("")", R"("")"},
      {R"("plain")", R"("plain")"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u4e2d")", "\"A\xC3\xA9\xE4\xB8\xAD\""},
      {R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
      {"\"\xF0\x9F\x98\x80 caf\xC3\xA9\"", "\"\xF0\x9F\x98\x80 caf\xC3\xA9\""},
      {"[]", "[]"},
      {"[ ]", "[]"},
      {"{}", "{}"},
      {"{ }", "{}"},
      {"[1,[2,[3,{}]],\"x\"]", "[1,[2,[3,{}]],\"x\"]"},
      {R"({ "b" : 1 , "a" : [ true , null ] })", R"({"a":[true,null],"b":1})"},
      {R"({"":0})", R"({"":0})"},
      {"\"\x7F\"", "\"\x7F\""},
  };
  for (const auto& c : cases) {
    Value v;
    // With the default kRefuseData policy, the trailing white space in the fourth case is
    // accepted, and nothing else may follow a value.
    tv::Error e = decode(c.in, v);
    EXPECT_FALSE(e) << c.in << ": " << e.message();
    EXPECT_EQ(reencode(v), c.out) << c.in;
  }
}

struct Refused {
  std::string in;
  ParseCode code;
  std::size_t offset;
};

TEST(Parse, RefusesWithFixedErrorsAndOffsets) {
  // The offset is where the reader stopped. For "nul" it is 3, the end of the input. For "1.e3" it
  // is 2, the 'e' where a digit must follow the point. For "01" the read succeeds with the value 0
  // ending at 1.
  const std::vector<Refused> cases = {
      {"", ParseCode::kUnexpectedEnd, 0},
      {"   ", ParseCode::kUnexpectedEnd, 3},
      {"\xEF\xBB\xBF{}", ParseCode::kUnexpectedCharacter, 0},  // a byte-order mark is not white space
      {"\v1", ParseCode::kUnexpectedCharacter, 0},
      {"\xC2\xA0" "1", ParseCode::kUnexpectedCharacter, 0},  // no-break space is not JSON white space
      {"nul", ParseCode::kUnexpectedEnd, 3},
      {"nulL", ParseCode::kInvalidLiteral, 3},
      {"True", ParseCode::kUnexpectedCharacter, 0},
      {"+1", ParseCode::kUnexpectedCharacter, 0},
      {"01", ParseCode::kOk, 1},  // the first value is 0; see the trailing policies
      {"-", ParseCode::kUnexpectedEnd, 1},
      {"-a", ParseCode::kInvalidNumber, 1},
      {"1.", ParseCode::kUnexpectedEnd, 2},
      {"1.e3", ParseCode::kInvalidNumber, 2},
      {".5", ParseCode::kUnexpectedCharacter, 0},
      {"1e", ParseCode::kUnexpectedEnd, 2},
      {"1e+", ParseCode::kUnexpectedEnd, 3},
      {"1ex", ParseCode::kInvalidNumber, 2},
      {"NaN", ParseCode::kUnexpectedCharacter, 0},
      {"Infinity", ParseCode::kUnexpectedCharacter, 0},
      {"\"abc", ParseCode::kUnexpectedEnd, 4},
      {"\"a\tb\"", ParseCode::kControlCharacter, 2},
      {"\"a\nb\"", ParseCode::kControlCharacter, 2},
      {std::string("\"a\0b\"", 5), ParseCode::kControlCharacter, 2},
      {R"("\x")", ParseCode::kInvalidEscape, 2},
      {R"("\')", ParseCode::kInvalidEscape, 2},
      {R"("\u12G4")", ParseCode::kInvalidEscape, 5},
      {R"("\u12)", ParseCode::kUnexpectedEnd, 5},
      {R"("\)", ParseCode::kUnexpectedEnd, 2},
      {"'a'", ParseCode::kUnexpectedCharacter, 0},
      {"[", ParseCode::kUnexpectedEnd, 1},
      {"[1", ParseCode::kUnexpectedEnd, 2},
      {"[1,", ParseCode::kUnexpectedEnd, 3},
      {"[1,]", ParseCode::kUnexpectedCharacter, 3},
      {"[,1]", ParseCode::kUnexpectedCharacter, 1},
      {"[1 2]", ParseCode::kUnexpectedCharacter, 3},
      {"{", ParseCode::kUnexpectedEnd, 1},
      {"{\"a\"", ParseCode::kUnexpectedEnd, 4},
      {"{\"a\":", ParseCode::kUnexpectedEnd, 5},
      {"{\"a\" 1}", ParseCode::kUnexpectedCharacter, 5},
      {"{a:1}", ParseCode::kUnexpectedCharacter, 1},
      {"{1:1}", ParseCode::kUnexpectedCharacter, 1},
      {"{\"a\":1,}", ParseCode::kUnexpectedCharacter, 7},
      {"{\"a\":1 \"b\":2}", ParseCode::kUnexpectedCharacter, 7},
      {"{\"a\":1]", ParseCode::kUnexpectedCharacter, 6},
      {"[1}", ParseCode::kUnexpectedCharacter, 2},
      {"]", ParseCode::kUnexpectedCharacter, 0},
      {"/*c*/1", ParseCode::kUnexpectedCharacter, 0},
  };
  for (const auto& c : cases) {
    // The value starts as a non-null array, so the is_null() check below shows that a failed parse
    // overwrote it.
    Value v = Value::array({1});
    ParseStatus st = parse_first(c.in, v);
    EXPECT_EQ(st.code, c.code) << c.in;
    EXPECT_EQ(st.offset, c.offset) << c.in;
    if (!st.ok()) {
      EXPECT_TRUE(v.is_null()) << c.in;
      // decode() gives the same fixed text, whatever the input held.
      std::size_t off = 99;
      tv::Error e = decode(c.in, v, Trailing::kRefuseData, {}, &off);
      EXPECT_EQ(e.message(), parse_message(c.code)) << c.in;
      EXPECT_TRUE(e.is(parse_error(c.code))) << c.in;
      EXPECT_EQ(off, c.offset) << c.in;
    }
  }
}

TEST(Parse, ErrorTextsNeverQuoteTheInput) {
  // A body may carry a token; whatever breaks, the text must not echo it.
  const std::string secret = "eyJhbGciOiJIUzI1NiJ9.secret";
  // The four inputs break in different places: a stray character after a string, a bare token at
  // the top level, an invalid escape, and a key followed by something other than a colon.
  for (const std::string& in : {"{\"token\":\"" + secret + "\"x}", secret, "[\"" + secret + "\\q\"]",
                                "{\"" + secret + "\" " + secret + "}"}) {
    Value v;
    tv::Error e = decode(in, v);
    ASSERT_TRUE(e) << in;
    // Both the word and the token's first bytes are searched for, so neither a full nor a partial
    // echo of the input is missed.
    EXPECT_EQ(e.message().find("secret"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("eyJ"), std::string::npos) << e.message();
  }
}

TEST(Parse, FirstValueEndIsReported) {
  // The reported end leaves out trailing white space and ignores what follows. "  {} []" ends at
  // 4, two spaces plus "{}", and "-0.5e+3," ends at 7, just before the comma.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"1 2", 1}, {"  {} []", 4}, {"\"a\"x", 3}, {"truex", 4}, {"[1]   ", 3}, {"-0.5e+3,", 7},
  };
  for (const auto& [in, end] : cases) {
    Value v;
    ParseStatus st = parse_first(in, v);
    EXPECT_TRUE(st.ok()) << in;
    EXPECT_EQ(st.offset, end) << in;
    // scan_first must agree with parse_first on the end of the value even though it builds
    // nothing.
    EXPECT_EQ(scan_first(in).offset, end) << in;
  }
}

struct TrailingCase {
  std::string in;
  Trailing policy;
  std::string error;  // empty: success
  std::string value;  // written back on success
};

TEST(Parse, TrailingPolicies) {
  const auto D = Trailing::kRefuseData;
  const auto V = Trailing::kRefuseValue;
  const auto I = Trailing::kIgnore;
  // "01" under kRefuseValue fails because 0 is a complete value and 1 is a second one. In "[1] {}
  // {", the complete "{}" is met before the unterminated "{", so the trailing-value error wins. In
  // "[1] x", the syntax error itself is reported.
  const std::vector<TrailingCase> cases = {
      {"{} \r\n\t ", D, "", "{}"},
      {"{} \r\n\t ", V, "", "{}"},
      {"{} \r\n\t ", I, "", "{}"},
      {"{}{}", D, "invalid trailing JSON data", ""},
      {"{}{}", V, "unexpected trailing JSON", ""},
      {"{}{}", I, "", "{}"},
      {"1 2", D, "invalid trailing JSON data", ""},
      {"1 2", V, "unexpected trailing JSON", ""},
      {"1 2", I, "", "1"},
      {"01", V, "unexpected trailing JSON", ""},
      {"[1] x", D, "invalid trailing JSON data", ""},
      {"[1] x", V, "invalid character in JSON input", ""},
      {"[1] x", I, "", "[1]"},
      {"[1] [", V, "unexpected end of JSON input", ""},
      {"[1] \"abc", V, "unexpected end of JSON input", ""},
      {"[1] {\"a\":}", V, "invalid character in JSON input", ""},
      {"[1] tru", V, "unexpected end of JSON input", ""},
      {"[1] {} {", V, "unexpected trailing JSON", ""},
      {"[1] \v", D, "invalid trailing JSON data", ""},
      {"[1] \v", V, "invalid character in JSON input", ""},
      {"[1] \xC2\xA0", V, "invalid character in JSON input", ""},
      {"[1] \xC2\xA0", I, "", "[1]"},
      {"[1", I, "unexpected end of JSON input", ""},
      {"", I, "unexpected end of JSON input", ""},
  };
  for (const auto& c : cases) {
    // Starting from a non-null array makes the is_null() check on failure meaningful.
    Value v = Value::array({7});
    tv::Error e = decode(c.in, v, c.policy);
    EXPECT_EQ(e.message(), c.error) << c.in << " policy " << static_cast<int>(c.policy);
    if (c.error.empty()) {
      EXPECT_EQ(reencode(v), c.value) << c.in;
    } else {
      EXPECT_TRUE(v.is_null()) << c.in;
    }
  }
  Value v;
  // Beyond matching the text, each policy's error is the one shared value, so callers can test for
  // it with Error::is.
  EXPECT_TRUE(decode("1 2", v, D).is(trailing_data_error()));
  EXPECT_TRUE(decode("1 2", v, V).is(trailing_value_error()));
}

TEST(Parse, TrailingOffsetPointsAtTheExtraData) {
  Value v;
  std::size_t off = 0;
  // Under kRefuseData the offset is 5, the index of "x", where the extra data begins.
  EXPECT_TRUE(decode("[1]  x", v, Trailing::kRefuseData, {}, &off));
  EXPECT_EQ(off, 5u);
  // Under kRefuseValue the second value is read and runs out at the end of input. The offset is
  // therefore 8, the length of the string, not the start of the second value.
  EXPECT_TRUE(decode("[1]  [2,", v, Trailing::kRefuseValue, {}, &off));
  EXPECT_EQ(off, 8u);
}

TEST(Parse, BoundedPrefix) {
  // The first 13 bytes are exactly the object, so a limit of 13 and a limit of 1000 give the same
  // value.
  const std::string body = R"({"a":[1,2,3]} and then anything at all)";
  Value v;
  EXPECT_FALSE(decode_prefix(body, 13, v));
  EXPECT_EQ(reencode(v), R"({"a":[1,2,3]})");
  EXPECT_FALSE(decode_prefix(body, 1000, v));
  EXPECT_EQ(reencode(v), R"({"a":[1,2,3]})");
  // The cap cuts the value: that is an unexpected end, not a success.
  EXPECT_EQ(decode_prefix(body, 12, v).message(), "unexpected end of JSON input");
  EXPECT_TRUE(v.is_null());
  // A number cut by the cap reads as the shorter number, as a stream would.
  EXPECT_FALSE(decode_prefix("12345", 3, v));
  EXPECT_EQ(reencode(v), "123");
  // A zero limit leaves no bytes at all, which is an unexpected end, as for an empty input.
  EXPECT_EQ(decode_prefix("{}", 0, v).message(), "unexpected end of JSON input");
}

struct TextCase {
  std::string in;        // a JSON string literal
  std::string expected;  // decoded bytes
};

TEST(Parse, StringsReplaceInvalidUtf8AndLoneSurrogates) {
  // R is the UTF-8 encoding of U+FFFD, which the header says replaces each offending byte and each
  // unpaired surrogate.
  const std::string R = "\xEF\xBF\xBD";
  // Each bad byte gets its own replacement, so the count of R in an expected value equals the
  // number of bytes refused. An unpaired high surrogate followed by a valid pair gives one R, then
  // the paired character.
  const std::vector<TextCase> cases = {
      {R"("\ud800")", R},
      {R"("\udc00")", R},
      {R"("\ud800x")", R + "x"},
      {R"("\ud800\u0041")", R + "A"},
      {R"("\ud800\ud800\udc00")", R + "\xF0\x90\x80\x80"},
      {R"("\udc00\ud800")", R + R},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\ud800\n")", R + "\n"},
      {"\"\xFF\"", R},
      {"\"a\xC0\xAF" "b\"", "a" + R + R + "b"},                   // overlong '/'
      {"\"\xE0\x80\xAF\"", R + R + R},                           // overlong, three bytes
      {"\"\xED\xA0\x80\"", R + R + R},                           // surrogate in UTF-8
      {"\"\xF4\x90\x80\x80\"", R + R + R + R},                   // above U+10FFFF
      {"\"\xE2\x82\"", R + R},                                   // cut sequence before the quote
      {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},                      // the euro sign is fine
      {"\"\x80\x80\x80\x80\x80\x80\x80\x80\x80\"", R + R + R + R + R + R + R + R + R},
      {"\"ok \xC3\xA9 then bad \xC3 end\"", "ok \xC3\xA9 then bad " + R + " end"},
      {"\"\\\\\xFF\"", "\\" + R},
  };
  for (const auto& c : cases) {
    Value v;
    tv::Error e = decode(c.in, v);
    ASSERT_FALSE(e) << c.in << ": " << e.message();
    ASSERT_TRUE(v.is_string()) << c.in;
    EXPECT_EQ(*v.as_string(), c.expected) << c.in;
  }
}

TEST(Parse, LongStringsAcrossWordBoundaries) {
  // Every position of a special byte relative to the 8-byte scan.
  for (std::size_t pad = 0; pad < 20; ++pad) {
    std::string head(pad, 'a');
    Value v;
    ASSERT_FALSE(decode("\"" + head + "\\n" + head + "\"", v)) << pad;
    EXPECT_EQ(*v.as_string(), head + "\n" + head);
    ASSERT_FALSE(decode("\"" + head + "\xC3\xA9" + head + "\"", v)) << pad;
    EXPECT_EQ(*v.as_string(), head + "\xC3\xA9" + head);
    // A control byte must be refused even when it sits in the middle of a word, not only at a word
    // boundary.
    EXPECT_EQ(decode("\"" + head + "\x01\"", v).message(), "invalid control character in JSON string");
    EXPECT_EQ(decode("\"" + head, v).message(), "unexpected end of JSON input");
  }
}

TEST(Parse, DuplicateKeysLastWinsAndKeysSorted) {
  Value v;
  // Duplicates collapse to the last value at every level, including the nested object's "x".
  ASSERT_FALSE(decode(R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":[2]},"a":4})", v));
  EXPECT_EQ(reencode(v), R"({"a":4,"b":3,"c":{"x":[2]}})");
  EXPECT_EQ(v.size(), 3u);
  // Escaped and plain spellings of one key are the same key.
  ASSERT_FALSE(decode(R"({"a":1,"\u0061":2})", v));
  EXPECT_EQ(reencode(v), R"({"a":2})");
  // A large object takes the sorting path for big inputs.
  std::string big = "{";
  // Counting i down from 40 to 0 writes 41 members over 20 keys, k0 to k19, with value i. Every
  // key appears more than once, and the comma is left off after i = 0, which closes the object
  // instead.
  for (int i = 40; i >= 0; --i) {
    big += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + (i ? "," : "}");
  }
  ASSERT_FALSE(decode(big, v));
  EXPECT_EQ(v.size(), 20u);
  // k0 appears at i = 40, 20 and 0, so its last value is "0".
  EXPECT_EQ(*v.get("k0")->literal(), "0");    // last occurrence of k0 is i=0
  EXPECT_EQ(*v.get("k19")->literal(), "19");  // i=39 then i=19
  std::string prev;
  // The strict less-than check also proves that no key appears twice.
  for (const Member& m : v.members()) {
    EXPECT_LT(prev, std::string(m.key()));
    prev = std::string(m.key());
  }
}

TEST(Parse, KeysSortByBytesIncludingNulAndLongPrefixes) {
  // Keys that share long prefixes, hold NUL bytes or non-ASCII bytes must
  // come out in plain byte order whatever order they arrive in.
  const std::vector<std::string> keys = {
      "abcdefgh", "abcdefghi", "abcdefg", std::string("abcdefgh\0", 9), std::string("a\0", 2), "a", "",
      std::string("\0", 1), "\xC3\xA9", "\x7F", "abcdefgh\xC3\xBF", "abcdefgi", "B", "b", "zzzzzzzzzzzzzzzzzzzzzzzzzzzz",
      "zzzzzzzzzzzzzzzzzzzzzzzzzzzy", "user_id", "user_id_str", "user", "id", "id_str",
  };
  for (int rotation = 0; rotation < 7; ++rotation) {
    std::string doc = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string& k = keys[(i * 5 + static_cast<std::size_t>(rotation)) % keys.size()];
      if (i) doc += ",";
      // The key is written through to_json, so NUL and non-ASCII bytes come out as a valid JSON
      // string literal.
      Value key(k);
      doc += to_json(key).value() + ":" + std::to_string(i);
    }
    doc += "}";
    Value v;
    ASSERT_FALSE(decode(doc, v)) << doc;
    std::vector<std::string> want = keys;
    // std::sort on std::string compares characters as unsigned bytes, which is the plain byte
    // order the reader must produce.
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    for (const Member& m : v.members()) got.emplace_back(m.key());
    EXPECT_EQ(got, want) << rotation;
    // Every key, including the empty key and the keys holding NUL bytes, must still be found by
    // lookup.
    for (const auto& k : keys) EXPECT_NE(v.get(k), nullptr);
  }
}

TEST(Parse, NestingIsCapped) {
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
  };
  Value v;
  // A depth of exactly kDefaultMaxDepth is accepted, and one level more is refused.
  EXPECT_FALSE(decode(nested(kDefaultMaxDepth, '[', ']'), v));
  EXPECT_EQ(decode(nested(kDefaultMaxDepth + 1, '[', ']'), v).message(), "JSON nesting too deep");
  std::string objs;
  // The objects nest 513 deep around a single 1, with 513 closing braces, so the depth check
  // covers objects as well as arrays.
  for (int i = 0; i < kDefaultMaxDepth + 1; ++i) objs += "{\"a\":";
  objs += "1" + std::string(kDefaultMaxDepth + 1, '}');
  EXPECT_EQ(decode(objs, v).message(), "JSON nesting too deep");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(decode(std::string(1000000, '['), v).message(), "JSON nesting too deep");
  EXPECT_EQ(scan_first(std::string(1000000, '[')).code, ParseCode::kTooDeep);
  ParseOptions shallow;
  shallow.max_depth = 2;
  // "[[1]]" nests exactly 2 deep and passes. The next line nests 3 deep, and the truthy Error
  // shows it was refused.
  EXPECT_FALSE(decode("[[1]]", v, Trailing::kRefuseData, shallow));
  EXPECT_TRUE(decode("[[[1]]]", v, Trailing::kRefuseData, shallow));
}

TEST(Parse, RawMembersKeepTheirExactText) {
  ParseOptions o;
  // With raw_depth 1, each member of the top-level object is kept as its exact text and is not
  // decoded.
  o.raw_depth = 1;
  Value v;
  EXPECT_TRUE(decode(R"({"id": 0012 , "b":{ "x" : [1, 2] },"s":"\u0041","n":null})", v,
                     Trailing::kRefuseData, o));
  // Leading zeros are not JSON: the raw reader still refuses them.
  EXPECT_TRUE(v.is_null());
  ASSERT_FALSE(decode(R"({"id": 12 , "b":{ "x" : [1, 2] },"s":"\u0041","n":null})", v,
                      Trailing::kRefuseData, o));
  // The raw text is trimmed of the white space around it: " 12 " is stored as "12".
  EXPECT_EQ(*v.get("id")->raw_text(), "12");
  EXPECT_EQ(*v.get("b")->raw_text(), R"({ "x" : [1, 2] })");
  EXPECT_EQ(*v.get("s")->raw_text(), R"("\u0041")");
  EXPECT_EQ(*v.get("n")->raw_text(), "null");
  // Written back compacted.
  EXPECT_EQ(reencode(v), R"({"b":{"x":[1,2]},"id":12,"n":null,"s":"\u0041"})");
  // With raw_depth 0, the whole top-level value is raw, again without the white space around it.
  o.raw_depth = 0;
  ASSERT_FALSE(decode(" [1, 2] ", v, Trailing::kRefuseData, o));
  EXPECT_EQ(*v.raw_text(), "[1, 2]");
  // Errors inside a raw member are still errors.
  o.raw_depth = 1;
  EXPECT_EQ(decode(R"({"a":[1,}])", v, Trailing::kRefuseData, o).message(), "invalid character in JSON input");
}

TEST(Parse, NumbersKeepTheirLiteral) {
  Value v;
  ASSERT_FALSE(decode(R"([9007199254740993, 18446744073709551616, -0, 1E+2, 1.50])", v));
  const char* texts[] = {"9007199254740993", "18446744073709551616", "-0", "1E+2", "1.50"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(v.at(i)->number_kind(), NumberKind::kLiteral);
    EXPECT_EQ(*v.at(i)->literal(), texts[i]);
  }
  // 9007199254740993 lies above 2^53, so reading it exactly as an int64 shows that it never passed
  // through a double.
  EXPECT_EQ(*v.at(0)->as_int64(), 9007199254740993);
  // 18446744073709551616 is 2^64, one past the largest uint64, so the checked conversion gives
  // nothing.
  EXPECT_FALSE(v.at(1)->as_uint64());
  EXPECT_EQ(*v.at(2)->as_int64(), 0);
  // "1E+2" is refused as an integer, in line with the rule that integer fields take only an
  // integer literal, but it reads as the double 100.
  EXPECT_FALSE(v.at(3)->as_int64());
  EXPECT_EQ(*v.at(3)->as_double(), 100.0);
  EXPECT_EQ(*v.at(4)->as_double(), 1.5);
}

}  // namespace
}  // namespace tv::json
