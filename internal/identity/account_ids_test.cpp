/*
 * Tests the identity key tables, the single-field readers, normalize and the marshal paths.
 * Table-driven cases parse JSON text with tv::testing::parsed, compare results with expected text
 * from tv::testing::written, and match errors with Error::is against the shared userid and json
 * error objects. rewrite_cases feeds normalize and all three marshal entry points, so every path
 * is held to the same expected output. The round-trip tests check that Marshal, which writes in
 * one pass, matches detail::marshalByRoundTrip byte for byte, with the same error presence, over
 * hand-picked, decoded, built and pseudo-randomly generated values.
 */
#include "internal/identity/account_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/json_expect.h"
#include "internal/identity/frontend_writer.h"
#include "internal/identity/id_keys.h"
#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/userid/userid.h"

namespace tv::identity {
namespace {

using tv::testing::parsed;
using tv::testing::written;

// The cases name the errors they expect through these references and compare with Error::is.
const Error& kInvalid = userid::invalid_error();
const Error& kConflict = userid::conflicting_error();

// Covers plain user-ID keys, case sensitivity ("USER_ID" is false) and twin keys, which are in no
// table. It also covers the typed rule: a type key that is present decides alone and only the
// exact texts "user" and "account" count, so "User", " user", null and "" all give false, even for
// owner_id, which is true when owner_type is absent.
TEST(AccountIDs, TypedReferenceRule) {
  struct Case {
    std::string object;
    std::string key;
    bool user;
  };
  const std::vector<Case> cases = {
      {R"({})", "user_id", true},
      {R"({})", "ended_by", true},
      {R"({})", "room_owner", true},
      {R"({})", "id", false},
      {R"({})", "user_id_str", false},
      {R"({})", "USER_ID", false},
      // Typed keys that are also user-ID keys default to a user.
      {R"({})", "owner_id", true},
      {R"({})", "recipient_id", true},
      {R"({"owner_type":"user"})", "owner_id", true},
      {R"({"owner_type":"account"})", "owner_id", true},
      {R"({"owner_type":"guild"})", "owner_id", false},
      {R"({"owner_type":"User"})", "owner_id", false},
      {R"({"owner_type":" user"})", "owner_id", false},
      {R"({"owner_type":null})", "owner_id", false},
      {R"({"owner_type":""})", "owner_id", false},
      {R"({"sender_type":"bot"})", "sender_id", false},
      // Typed keys that are not user-ID keys need a user type.
      {R"({})", "subject_id", false},
      {R"({"subject_type":"user"})", "subject_id", true},
      {R"({"sender_subject_type":"account"})", "sender_subject_id", true},
      {R"({"receiver_subject_type":"guild"})", "receiver_subject_id", false},
      // A type key only speaks for its own reference key.
      {R"({"owner_type":"guild"})", "user_id", true},
      {R"({"subject_type":"user"})", "owner_id", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUserReference(parsed(c.object), c.key), c.user) << c.key << " in " << c.object;
  }
  // TypeKeyOf answers only for an exact typed key, and IsIDListKey("user_ids_str") is false
  // because twins are found by their suffix, not by the tables.
  EXPECT_EQ(TypeKeyOf("receiver_subject_id"), "receiver_subject_type");
  EXPECT_EQ(TypeKeyOf("user_id"), std::nullopt);
  EXPECT_TRUE(IsOpaquePayloadKey("provider_metadata"));
  EXPECT_FALSE(IsOpaquePayloadKey("data"));
  EXPECT_TRUE(IsIDListKey("mention_user_ids"));
  EXPECT_FALSE(IsIDListKey("user_ids_str"));
}

// The maximum int64 passes the word-size check, so this test expects a build where INTPTR_MAX is
// at least that large.
TEST(AccountIDs, Int) {
  EXPECT_EQ(requires_64bit_error().message(), "account ID requires a 64-bit client");
  IntResult r = Int("9223372036854775807");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, std::numeric_limits<std::int64_t>::max());
  r = Int("42");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, 42);
  // Each bad text fails with userid's invalid error and leaves value at 0. Here "0" is not an ID,
  // unlike in Reference, where it means no reference, and one past the int64 maximum is refused by
  // userid::Parse before the word-size check.
  for (std::string_view bad : {"0", "-1", "9223372036854775808", "", "x"}) {
    r = Int(bad);
    EXPECT_TRUE(r.err.is(kInvalid)) << bad;
    EXPECT_EQ(r.value, 0) << bad;
  }
}

// Each case names the error it expects, or nullptr for success; on any failure Decode must also
// leave the target null.
TEST(AccountIDs, DecodeRefusesAnyTrailingData) {
  struct Case {
    std::string name;
    std::string body;
    const Error* err;  // nullptr: success
  };
  const auto& trailing = json::trailing_data_error();
  // "1\v" fails because a vertical tab is not JSON white space. The too-deep body opens
  // kMaxDepth+1 arrays, one more than the parse options allow, and fails with the parser's
  // kTooDeep error.
  const std::vector<Case> cases = {
      {"one value", "{\"user_id\":1}", nullptr},
      {"white space after", "[1] \r\n\t", nullptr},
      {"second value", "1 2", &trailing},
      {"second object", "{}{}", &trailing},
      {"stray character", "1 x", &trailing},
      {"cut second value", "1 [", &trailing},
      {"vertical tab", "1\v", &trailing},
      {"broken first value", "{\"a\" 1}", &json::parse_error(json::ParseCode::kUnexpectedCharacter)},
      {"empty body", "", &json::parse_error(json::ParseCode::kUnexpectedEnd)},
      {"too deep", std::string(userid::kMaxDepth + 1, '[') + std::string(userid::kMaxDepth + 1, ']'),
       &json::parse_error(json::ParseCode::kTooDeep)},
  };
  for (const auto& c : cases) {
    json::Value v;
    Error e = Decode(c.body, v);
    if (c.err == nullptr) {
      EXPECT_FALSE(e) << c.name << ": " << e.message();
    } else {
      EXPECT_TRUE(e.is(*c.err)) << c.name << ": got '" << e.message() << "'";
      EXPECT_TRUE(v.is_null()) << c.name;
    }
  }
  EXPECT_EQ(trailing.message(), "invalid trailing JSON data");
}

// Absent, null, 0, "0" and "" without a twin read as 0 with no error, and so does a built integer
// 0. With a twin present, a plain "0" or null is resolved against the twin and fails as invalid,
// while a pair that disagrees fails as conflicting. -0, 0.0 and true are not empty forms and fail
// as invalid IDs, and 2^63 is refused by userid.
TEST(AccountIDs, Reference) {
  struct Case {
    json::Value object;
    std::int64_t want;
    const Error* err;
  };
  const std::vector<Case> cases = {
      {parsed(R"({})"), 0, nullptr},
      {parsed(R"({"user_id":null})"), 0, nullptr},
      {parsed(R"({"user_id":0})"), 0, nullptr},
      {parsed(R"({"user_id":"0"})"), 0, nullptr},
      {parsed(R"({"user_id":""})"), 0, nullptr},
      {json::Value::object({{"user_id", json::Value(0)}}), 0, nullptr},
      {parsed(R"({"user_id":5})"), 5, nullptr},
      {parsed(R"({"user_id":"5"})"), 5, nullptr},
      {parsed(R"({"user_id_str":"9"})"), 9, nullptr},
      {parsed(R"({"user_id":9223372036854775807})"), std::numeric_limits<std::int64_t>::max(), nullptr},
      // With a twin, an empty plain value is no longer "nobody".
      {parsed(R"({"user_id":"0","user_id_str":"5"})"), 0, &kInvalid},
      {parsed(R"({"user_id":null,"user_id_str":"5"})"), 0, &kInvalid},
      {parsed(R"({"user_id":6,"user_id_str":"5"})"), 0, &kConflict},
      {parsed(R"({"user_id_str":""})"), 0, &kInvalid},
      {parsed(R"({"user_id":"abc"})"), 0, &kInvalid},
      {parsed(R"({"user_id":-0})"), 0, &kInvalid},
      {parsed(R"({"user_id":0.0})"), 0, &kInvalid},
      {parsed(R"({"user_id":true})"), 0, &kInvalid},
      {parsed(R"({"user_id":9223372036854775808})"), 0, &kInvalid},
  };
  // value is checked in every case, so each error must also leave it at 0.
  for (const auto& c : cases) {
    IntResult r = Reference(c.object, "user_id");
    if (c.err == nullptr) {
      EXPECT_FALSE(r.err) << written(c.object) << ": " << r.err.message();
    } else {
      EXPECT_TRUE(r.err.is(*c.err)) << written(c.object) << ": got '" << r.err.message() << "'";
    }
    EXPECT_EQ(r.value, c.want) << written(c.object);
  }
}

// Plain lists may mix numbers and texts, and a twin alone must hold texts. With both present, the
// lengths must match and each pair must agree: 9007199254740992 against "9007199254740993" is a
// conflict, so the numbers are compared exactly, not as doubles. A null twin is invalid although a
// null plain list is empty, and elements of 0, null or 1.5 are invalid.
TEST(AccountIDs, StringIDs) {
  struct Case {
    std::string object;
    std::vector<std::string> want;
    const Error* err;
  };
  const std::vector<Case> cases = {
      {R"({})", {}, nullptr},
      {R"({"user_ids":null})", {}, nullptr},
      {R"({"user_ids":[]})", {}, nullptr},
      {R"({"user_ids":[1,"2"]})", {"1", "2"}, nullptr},
      {R"({"user_ids":[9007199254740993]})", {"9007199254740993"}, nullptr},
      {R"({"user_ids_str":["3","4"]})", {"3", "4"}, nullptr},
      {R"({"user_ids":null,"user_ids_str":["3"]})", {"3"}, nullptr},
      {R"({"user_ids":[3,"4"],"user_ids_str":["3","4"]})", {"3", "4"}, nullptr},
      {R"({"user_ids":[1],"user_ids_str":["1","2"]})", {}, &kInvalid},
      {R"({"user_ids":[1,2],"user_ids_str":["1"]})", {}, &kInvalid},
      {R"({"user_ids":[1,3],"user_ids_str":["1","2"]})", {}, &kConflict},
      {R"({"user_ids":[9007199254740992],"user_ids_str":["9007199254740993"]})", {}, &kConflict},
      {R"({"user_ids":"1,2"})", {}, &kInvalid},
      {R"({"user_ids":{"a":1}})", {}, &kInvalid},
      {R"({"user_ids_str":"1"})", {}, &kInvalid},
      {R"({"user_ids_str":null})", {}, &kInvalid},
      {R"({"user_ids":1,"user_ids_str":["1"]})", {}, &kInvalid},
      {R"({"user_ids_str":[1]})", {}, &kInvalid},
      {R"({"user_ids":[0]})", {}, &kInvalid},
      {R"({"user_ids":[null]})", {}, &kInvalid},
      {R"({"user_ids":[1.5]})", {}, &kInvalid},
  };
  for (const auto& c : cases) {
    IDListResult r = StringIDs(parsed(c.object), "user_ids");
    if (c.err == nullptr) {
      EXPECT_FALSE(r.err) << c.object << ": " << r.err.message();
    } else {
      EXPECT_TRUE(r.err.is(*c.err)) << c.object << ": got '" << r.err.message() << "'";
    }
    EXPECT_EQ(r.ids, c.want) << c.object;
  }
}

// Payload in, payload out (written with keys in byte order), or the error.
struct RewriteCase {
  // The expected text is written with keys in byte order, which is why some outputs list keys in a
  // different order from their inputs.
  std::string in;
  std::string out;          // expected JSON when err is null
  const Error* err = nullptr;
};

// normalize and the marshal tests share these cases, so they are held to one table; the
// function-local static builds it once.
const std::vector<RewriteCase>& rewrite_cases() {
  static const std::vector<RewriteCase> cases = {
      // Empty references become null; IDs become texts.
      {R"({"user_id":0})", R"({"user_id":null})"},
      {R"({"user_id":"0"})", R"({"user_id":null})"},
      {R"({"user_id":""})", R"({"user_id":null})"},
      {R"({"user_id":null})", R"({"user_id":null})"},
      {R"({"user_id":12})", R"({"user_id":"12"})"},
      {R"({"user_id":"12"})", R"({"user_id":"12"})"},
      {R"({"user_id":9007199254740993})", R"({"user_id":"9007199254740993"})"},
      {R"({"user_id":"9007199254740993"})", R"({"user_id":"9007199254740993"})"},
      {R"({"author_id":3,"ended_by":4,"room_owner":5})", R"({"author_id":"3","ended_by":"4","room_owner":"5"})"},
      // Twins fill a missing plain key and stay as they are.
      {R"({"user_id_str":"12"})", R"({"user_id":"12","user_id_str":"12"})"},
      {R"({"user_id":12,"user_id_str":"12"})", R"({"user_id":"12","user_id_str":"12"})"},
      {R"({"user_id":0,"user_id_str":"12"})", "", &kInvalid},
      {R"({"user_id":6,"user_id_str":"5"})", "", &kConflict},
      {R"({"user_id":null,"user_id_str":"5"})", "", &kInvalid},
      {R"({"user_id_str":5})", "", &kInvalid},
      // Typed references.
      {R"({"owner_id":5,"owner_type":"guild"})", R"({"owner_id":5,"owner_type":"guild"})"},
      {R"({"owner_id":5,"owner_type":"user"})", R"({"owner_id":"5","owner_type":"user"})"},
      {R"({"owner_id":5,"owner_type":"account"})", R"({"owner_id":"5","owner_type":"account"})"},
      {R"({"owner_id":5})", R"({"owner_id":"5"})"},
      {R"({"subject_id":5})", R"({"subject_id":5})"},
      {R"({"subject_id":5,"subject_type":"user"})", R"({"subject_id":"5","subject_type":"user"})"},
      {R"({"subject_id_str":"5","subject_type":"user"})",
       R"({"subject_id":"5","subject_id_str":"5","subject_type":"user"})"},
      {R"({"subject_id_str":"5"})", R"({"subject_id_str":"5"})"},
      {R"({"owner_id_str":"5","owner_type":"guild"})", R"({"owner_id_str":"5","owner_type":"guild"})"},
      {R"({"sender_id":0,"sender_type":"user"})", R"({"sender_id":null,"sender_type":"user"})"},
      // A non-user reference is not read as an ID, however odd its value.
      {R"({"owner_id":"g-1","owner_type":"guild"})", R"({"owner_id":"g-1","owner_type":"guild"})"},
      // Opaque payloads pass untouched; other members are walked.
      {R"({"metadata":{"user_id":5}})", R"({"metadata":{"user_id":5}})"},
      {R"({"payload":{"user_id":6,"user_id_str":"5"}})", R"({"payload":{"user_id":6,"user_id_str":"5"}})"},
      {R"({"items":[{"user_id":5}]})", R"({"items":[{"user_id":"5"}]})"},
      {R"({"data":{"message":{"sender_id":7,"content":{"user_id":8}}}})",
       R"({"data":{"message":{"content":{"user_id":8},"sender_id":"7"}}})"},
      {R"([{"user_id":1},{"user_id":2}])", R"([{"user_id":"1"},{"user_id":"2"}])"},
      {R"([{"user_id":1},{"user_id":"x"}])", "", &kInvalid},
      {R"({"a":{"b":[{"user_id":6,"user_id_str":"5"}]}})", "", &kConflict},
      // ID lists.
      {R"({"user_ids":[1,"2"]})", R"({"user_ids":["1","2"]})"},
      {R"({"user_ids":null})", R"({"user_ids":null})"},
      {R"({"user_ids":[]})", R"({"user_ids":[]})"},
      {R"({"user_ids_str":["3"]})", R"({"user_ids":["3"],"user_ids_str":["3"]})"},
      {R"({"user_ids":[1],"user_ids_str":["1","2"]})", "", &kInvalid},
      {R"({"member_user_ids":[1,2],"private_user_ids":[3]})", R"({"member_user_ids":["1","2"],"private_user_ids":["3"]})"},
      // Other numbers are written back as they came.
      {R"({"amount":1.50,"n":1E+2,"id":9007199254740993,"neg":-0})",
       R"({"amount":1.50,"id":9007199254740993,"n":1E+2,"neg":-0})"},
      // Scalars are left alone.
      {R"("x")", R"("x")"},
      {R"(12)", R"(12)"},
  };
  return cases;
}

// On error only the error is compared, since a failed rewrite may leave the value partly changed.
TEST(AccountIDs, NormalizeRewritesPayloads) {
  for (const auto& c : rewrite_cases()) {
    json::Value v = parsed(c.in);
    Error e = normalize(v);
    if (c.err == nullptr) {
      EXPECT_FALSE(e) << c.in << ": " << e.message();
      EXPECT_EQ(written(v), c.out) << c.in;
    } else {
      EXPECT_TRUE(e.is(*c.err)) << c.in << ": got '" << e.message() << "'";
    }
  }
}

// Marshal, MarshalInto and Event must give the same error presence and the same text for each
// case. On success the text is the case's expected output; on error Marshal's text is empty and
// Event's payload is null.
TEST(AccountIDs, MarshalAndEventGiveTheSameRewrite) {
  // One buffer for every case, as an emitter keeps it: each text is
  // written over what the case before left in it.
  std::string buffer;
  for (const auto& c : rewrite_cases()) {
    MarshalResult m = Marshal(parsed(c.in));
    // The view is compared in this iteration, before the next case writes into the buffer and the
    // view no longer holds this text.
    MarshalView into = MarshalInto(parsed(c.in), buffer);
    EXPECT_EQ(static_cast<bool>(into.err), static_cast<bool>(m.err)) << c.in;
    EXPECT_EQ(into.json, m.json) << c.in;
    EventResult ev = Event(parsed(c.in));
    if (c.err == nullptr) {
      EXPECT_FALSE(m.err) << c.in << ": " << m.err.message();
      EXPECT_EQ(m.json, c.out) << c.in;
      EXPECT_FALSE(ev.err) << c.in << ": " << ev.err.message();
      EXPECT_EQ(written(ev.payload), c.out) << c.in;
    } else {
      EXPECT_TRUE(m.err.is(*c.err)) << c.in << ": got '" << m.err.message() << "'";
      EXPECT_TRUE(m.json.empty()) << c.in;
      EXPECT_TRUE(ev.err.is(*c.err)) << c.in << ": got '" << ev.err.message() << "'";
      EXPECT_TRUE(ev.payload.is_null()) << c.in;
    }
  }
}

TEST(AccountIDs, MarshalReadsBuiltValues) {
  // A record is written with its declared keys and comes out sorted; built
  // numbers are read back exactly as the writer wrote them.
  json::Value rec = json::Value::record({
      {"user_id", json::Value(std::int64_t{9007199254740993})},
      {"peer_id", json::Value(5.0)},
      {"amount", json::Value(1.5)},
      {"big", json::Value(std::uint64_t{18446744073709551615ull})},
      {"html", json::Value("<b>&</b>")},
  });
  MarshalResult m = Marshal(rec);
  ASSERT_FALSE(m.err) << m.err.message();
  EXPECT_EQ(m.json,
            R"({"amount":1.5,"big":18446744073709551615,"html":"\u003cb\u003e\u0026\u003c/b\u003e",)"
            R"("peer_id":"5","user_id":"9007199254740993"})");

  EventResult ev = Event(rec);
  ASSERT_FALSE(ev.err) << ev.err.message();
  // Event keeps numbers exact, so amount reads back as the literal "1.5".
  EXPECT_EQ(ev.payload.get("user_id")->as_string(), "9007199254740993");
  EXPECT_EQ(ev.payload.get("amount")->literal(), "1.5");

  // A double that is not an integral ID is refused, not rounded.
  m = Marshal(json::Value::object({{"user_id", json::Value(5.5)}}));
  // 5.5 fails with userid's invalid error.
  EXPECT_TRUE(m.err.is(kInvalid)) << m.err.message();
  // What cannot be written at all is refused with the writer's error.
  m = Marshal(json::Value::object({{"x", json::Value(std::nan(""))}}));
  // NaN has no JSON form, so the writer's unsupported-value error is what Marshal returns.
  EXPECT_TRUE(m.err.is(json::unsupported_value_error())) << m.err.message();
}

// nest wraps one object in `depth` arrays, so with the top at depth 0 the object sits at depth
// `depth`, and normalize refuses it once that reaches kMaxDepth.
TEST(AccountIDs, DeepValuesAreRefusedNotWalked) {
  auto nest = [](int depth) {
    json::Value v = json::Value::object({{"user_id", json::Value(1)}});
    for (int i = 0; i < depth; ++i) v = json::Value::array({std::move(v)});
    return v;
  };
  // Within the cap the innermost ID is still rewritten.
  json::Value ok = nest(userid::kMaxDepth - 1);
  EXPECT_FALSE(normalize(ok));
  // Follows the first element down through the arrays to the object.
  const json::Value* inner = &ok;
  while (inner->is_array()) inner = inner->at(0);
  EXPECT_EQ(inner->get("user_id")->as_string(), "1");

  json::Value deep = nest(userid::kMaxDepth);
  Error e = normalize(deep);
  EXPECT_TRUE(e.is(json::parse_error(json::ParseCode::kTooDeep))) << e.message();
  // Well past the cap Marshal must fail too; only the presence of an error is checked.
  EXPECT_TRUE(Marshal(nest(userid::kMaxDepth + 10)).err);
}

// target starts as the text "stale" so that each case shows it is replaced: null on every failure,
// the decoded object on success. Both user_id and owner_id are listed, so owner_id_str fills
// owner_id. "" fails here although Reference reads it as 0. Bodies that are not objects fail with
// an error kept inside the source file, so only its presence is checked.
TEST(AccountIDs, QuotedFields) {
  struct Case {
    std::string data;
    std::string out;  // the target written back, when err is null
    const Error* err = nullptr;
    bool refused = false;  // refused with an error of its own
  };
  const std::vector<Case> cases = {
      {R"({"id":7,"user_id":12,"name":"a"})", R"({"id":7,"name":"a","user_id":12})"},
      {R"({"user_id":"12"})", R"({"user_id":12})"},
      {R"({"user_id_str":"12"})", R"({"user_id":12,"user_id_str":"12"})"},
      {R"({"user_id":12,"user_id_str":"12"})", R"({"user_id":12,"user_id_str":"12"})"},
      {R"({"user_id":9223372036854775807})", R"({"user_id":9223372036854775807})"},
      {R"({"user_id":null})", R"({"user_id":0})"},
      {R"({"user_id":0})", R"({"user_id":0})"},
      {R"({"user_id":"0"})", R"({"user_id":0})"},
      {R"({"name":"a"})", R"({"name":"a"})"},
      {R"(null)", R"({})"},
      // Two fields, each read on its own.
      {R"({"user_id":1,"owner_id_str":"2"})", R"({"owner_id":2,"owner_id_str":"2","user_id":1})"},
      // Other numbers stay exact.
      {R"({"user_id":1,"amount":1.50})", R"({"amount":1.50,"user_id":1})"},
      {R"({"user_id":6,"user_id_str":"5"})", "", &kConflict},
      {R"({"user_id":null,"user_id_str":"5"})", "", &kInvalid},
      {R"({"user_id":""})", "", &kInvalid},
      {R"({"user_id":-0})", "", &kInvalid},
      {R"({"user_id":1.5})", "", &kInvalid},
      {R"({"user_id_str":7})", "", &kInvalid},
      {R"({"user_id":1} {})", "", &json::trailing_data_error()},
      {R"([1])", "", nullptr, true},
      {R"("12")", "", nullptr, true},
  };
  const std::string_view fields[] = {"user_id", "owner_id"};
  for (const auto& c : cases) {
    json::Value target = json::Value("stale");
    Error e = QuotedFields(c.data, target, fields);
    if (c.refused) {
      EXPECT_TRUE(e) << c.data;
      EXPECT_TRUE(target.is_null()) << c.data;
    } else if (c.err == nullptr) {
      EXPECT_FALSE(e) << c.data << ": " << e.message();
      EXPECT_EQ(written(target), c.out) << c.data;
    } else {
      EXPECT_TRUE(e.is(*c.err)) << c.data << ": got '" << e.message() << "'";
      EXPECT_TRUE(target.is_null()) << c.data;
    }
  }
  // The fields come out as integers a record reader can take directly.
  json::Value target;
  // The braced list goes through the initializer_list overload, which wraps it in a span.
  ASSERT_FALSE(QuotedFields(R"({"user_id":"9007199254740993"})", target, {"user_id"}));
  // 9007199254740993 is above 2^53, so reading back this same int64 shows the text became an exact
  // integer and not a double.
  EXPECT_EQ(target.get("user_id")->as_int64(), 9007199254740993);
}

// Marshal writes in one pass what the round trip (write, read back with exact
// numbers, rewrite, write again) gives; both must agree to the byte, errors
// included, on every shape of value.
void expectSameAsRoundTrip(const json::Value& v, const std::string& label) {
  // Marshal and the round trip run on the same value, then MarshalInto writes into a buffer
  // already holding 300 bytes, so leftover bytes past the new text must not show in the view.
  // Error presence is compared for all three, and messages only when Marshal and the round trip
  // both fail.
  MarshalResult fast = Marshal(v);
  detail::RoundTrip slow = detail::marshalByRoundTrip(v);
  EXPECT_EQ(fast.json, slow.json) << label;
  // Written into a buffer that holds an earlier, longer text.
  std::string buffer(300, 'x');
  MarshalView into = MarshalInto(v, buffer);
  EXPECT_EQ(into.json, slow.json) << label;
  EXPECT_EQ(static_cast<bool>(into.err), static_cast<bool>(slow.err)) << label;
  EXPECT_EQ(static_cast<bool>(fast.err), static_cast<bool>(slow.err)) << label;
  if (fast.err && slow.err) {
    EXPECT_EQ(fast.err.message(), slow.err.message()) << label;
  }
}

// Covers records with keys in declared order, repeated or not, twin fills, typed references,
// opaque payloads, built and odd numbers, invalid UTF-8 in texts and keys, keys and texts the
// writer escapes, raw JSON valid and broken, NaN and scalars at the top.
TEST(AccountIDs, OnePassRewriteMatchesTheRoundTrip) {
  using json::Value;
  const std::vector<std::pair<std::string, Value>> cases = {
      {"record out of order", Value::record({{"z", 1}, {"user_id", 7}, {"a", "x"}})},
      {"record with a repeated key", Value::record({{"user_id", 7}, {"user_id", "8"}})},
      {"twin fills its plain key", Value::object({{"sender_id_str", "12"}, {"a", 1}})},
      {"twin fills in a record", Value::record({{"user_ids_str", Value::array({"3", "4"})}, {"b", true}})},
      {"typed reference to a guild", Value::object({{"owner_id", 55}, {"owner_type", "guild"}})},
      {"typed reference to a user", Value::object({{"owner_id", 55}, {"owner_type", "user"}})},
      {"typed twin fill", Value::object({{"subject_id_str", "9"}, {"subject_type", "account"}})},
      {"opaque payload keeps numbers", Value::object({{"metadata", Value::record({{"user_id", 7}, {"b", 1.5}})}})},
      {"built double ID", Value::object({{"user_id", 5.0}})},
      {"fractional ID", Value::object({{"user_id", 5.5}})},
      {"unsigned ID", Value::object({{"user_id", std::uint64_t{18446744073709551615ull}}})},
      {"zero and empty IDs", Value::object({{"user_id", 0}, {"author_id", ""}, {"peer_id", "0"}, {"actor_id", nullptr}})},
      {"zero with a twin", Value::object({{"user_id", 0}, {"user_id_str", "0"}})},
      {"conflicting twin", Value::object({{"user_id", 5}, {"user_id_str", "6"}})},
      {"ID list of built numbers", Value::object({{"user_ids", Value::array({1, 2})}})},
      {"ID list with twins", Value::object({{"user_ids", Value::array({Value::number_literal("1").value()})},
                                            {"user_ids_str", Value::array({"1"})}})},
      {"ID list null", Value::object({{"mention_user_ids", nullptr}})},
      {"ID list not a list", Value::object({{"mention_user_ids", "1"}})},
      {"ID field holding an object", Value::object({{"user_id", Value::object({{"a", 1}})}})},
      {"invalid UTF-8 text", Value::object({{"content", "a\xff" "b"}, {"name", "c\xc3"}})},
      {"invalid UTF-8 key", Value::object({{"k\xff", 1}, {"k", 2}})},
      {"keys the writer escapes", Value::object({{"a<b>&c", 1}, {"q\"k\\", "x"}, {"t\tk\x7f", 2}, {"user_id", 3}})},
      {"an escaped key beside a twin fill",
       Value::record({{"x\n", 1}, {"sender_id_str", "12"}, {"\x1f", Value::object({{"k&", "v"}})}})},
      {"escapes and separators", Value::object({{"t", "<a>&\"\\\n\x01\xe2\x80\xa8\xc3\xa9"}})},
      {"raw JSON", Value::object({{"r", Value::raw(R"({"user_id": 5, "b" : [1 ,2]})")}})},
      {"invalid raw JSON", Value::object({{"r", Value::raw("{")}})},
      {"NaN", Value::object({{"x", std::nan("")}})},
      {"doubles", Value::array({0.1, 1e21, -0.0, 1e-7, 123456789.0})},
      {"scalars at the top", Value("text")},
      {"nested lists", Value::array({Value::array({Value::object({{"user_id", "3"}})}), nullptr, false})},
      {"record in key order", Value::record({{"a", 1}, {"user_id", 7}, {"z", "x"}})},
      {"record in key order with a twin fill", Value::record({{"a", 1}, {"sender_id_str", "12"}, {"z", 2}})},
      {"record in key order with its twin",
       Value::record({{"user_id", "5"}, {"user_id2", 1}, {"user_id_a", 2}, {"user_id_str", "5"}})},
      {"record in key order, conflicting twin", Value::record({{"user_id", 5}, {"user_id_str", "6"}})},
      {"record in key order with escaped keys", Value::record({{"\x1f", 1}, {"a<b", 2}, {"user_id", 3}})},
      {"record in key order with a key in error", Value::record({{"a", 1}, {"k\xff", 2}})},
      {"record with a prefix after its key", Value::record({{"ab", 1}, {"a", 2}})},
      {"record in key order but for a repeat", Value::record({{"a", 1}, {"b", 2}, {"b", 3}})},
      {"larger record out of order", [] {
         // Keys k124 down to k100 are appended in descending order, then three more keys, two of
         // them twins, that are out of byte order among themselves.
         Value r = Value::record();
         for (int i = 24; i >= 0; --i) r.append("k" + std::to_string(100 + i), i);
         r.append("peer_id", "7");
         r.append("user_ids_str", Value::array({"1", "2"}));
         r.append("sender_id_str", "9");
         return r;
       }()},
      {"larger record out of order with a repeat", [] {
         // k105 appears twice, the second time holding the text "again".
         Value r = Value::record();
         for (int i = 20; i >= 0; --i) r.append("k" + std::to_string(100 + i), i);
         r.append("k105", "again");
         return r;
       }()},
      {"twin fill behind a key in error",
       Value::object({{"user_id_a", Value::object({{"k\xff", 1}})}, {"user_id_str", "5"}})},
      {"twin fill behind raw JSON", Value::object({{"a", Value::raw("[1,")}, {"sender_id_str", "5"}})},
      {"twin fill behind a NaN", Value::object({{"peer_id_a", std::nan("")}, {"peer_id_str", "5"}})},
      {"twin fill behind an unreadable ID",
       Value::object({{"peer_id", Value::object({{"user_id", "bad"}})}, {"peer_id_str", "bad2"}, {"z_str", "1"}})},
  };
  for (const auto& [label, v] : cases) expectSameAsRoundTrip(v, label);

  // Ordinary payloads (records, twins, built IDs, non-ASCII texts) are
  // written in the one pass; only the unusual ones take the round trip.
  for (std::string_view label : {"record out of order", "twin fills in a record", "built double ID",
                                 "record in key order", "record in key order with a twin fill",
                                 "record in key order with its twin", "larger record out of order",
                                 "conflicting twin", "invalid UTF-8 text", "escapes and separators",
                                 "keys the writer escapes", "an escaped key beside a twin fill"}) {
    // Each label is looked up, so a renamed case stops the test instead of being skipped.
    const auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == label; });
    ASSERT_NE(it, cases.end());
    std::string out;
    Error err;
    // out and err are scratch; only the outcome is checked.
    EXPECT_NE(detail::writeFrontendForm(it->second, out, err), detail::WriteOutcome::kUseRoundTrip) << label;
  }

  auto nest = [](int depth) {
    Value v = Value::object({{"user_id", 1}});
    for (int i = 0; i < depth; ++i) v = Value::array({std::move(v)});
    return v;
  };
  // The depths fall on both sides of kMaxDepth, so the two paths must agree both while the
  // innermost ID is rewritten and once the value is refused.
  for (int depth : {userid::kMaxDepth - 12, userid::kMaxDepth - 2, userid::kMaxDepth, userid::kMaxDepth + 3}) {
    expectSameAsRoundTrip(nest(depth), "depth " + std::to_string(depth));
  }
}

// Payloads as the services send them, decoded from text: IDs as numbers and
// as texts, at and past their limits, in lists and nested objects, beside
// keys that only look like ID keys, with non-ASCII and escaped texts.
TEST(AccountIDs, OnePassRewriteMatchesTheRoundTripOnDecodedPayloads) {
  const std::vector<std::string> payloads = {
      R"({"user_id":412345678901234567,"peer_id":"412345678901234567","author_id":1})",
      R"({"user_id":"9223372036854775807","sender_id":9223372036854775807})",
      R"({"user_id":"9223372036854775808"})",
      R"({"user_id":9223372036854775808})",
      R"({"user_id":18446744073709551616})",
      R"({"user_id":"18446744073709551616"})",
      R"({"user_id":-5})",
      R"({"user_id":"-5"})",
      R"({"user_id":"+5"})",
      R"({"user_id":"05"})",
      R"({"user_id":" 5"})",
      R"({"user_id":"5 "})",
      R"({"user_id":5.0})",
      R"({"user_id":5e0})",
      R"({"user_id":"5e0"})",
      R"({"user_id":"1234567890123456789012"})",
      R"({"user_id":"12345678a"})",
      R"({"user_id":"\u0035"})",
      R"({"user_id":"\u0661"})",
      R"({"user_id":0,"peer_id":"0","author_id":"","actor_id":null,"owner_id":false})",
      R"({"user_id":true})",
      R"({"user_id":[1,2]})",
      R"({"user_id":{"id":1}})",
      R"({"user_id_str":"12","user_id":12})",
      R"({"user_id_str":"12","user_id":"12"})",
      R"({"user_id_str":"12","user_id":13})",
      R"({"user_id_str":12})",
      R"({"user_id_str":"012"})",
      R"({"sender_id_str":"412345678901234567","a":1,"z":[{"user_id":"7"}]})",
      R"({"user_ids":["412345678901234001","412345678901234002"],"mention_user_ids":[1,"2",3]})",
      R"({"user_ids":["1","01"]})",
      R"({"user_ids":["1",null]})",
      R"({"user_ids":["1",-2]})",
      R"({"user_ids":["9223372036854775807","9223372036854775808"]})",
      R"({"user_ids":[],"member_user_ids":null,"private_user_ids":"1"})",
      R"({"user_ids":[["1"]]})",
      R"({"user_ids_str":["1","2"],"user_ids":[1,2]})",
      R"({"user_ids_str":["1","2"],"user_ids":[1,3]})",
      R"({"user_ids_str":["1","2"]})",
      R"({"user_idx":5,"xuser_id":6,"USER_ID":7,"user":8,"user_id_":9,"_user_id":10,"id":11})",
      R"({"owner_id":5,"owner_type":"guild","sender_id":"6","sender_type":"account","subject_id":7})",
      R"({"owner_id":5,"owner_type":"user","receiver_id":"x","receiver_type":"bot"})",
      R"({"metadata":{"user_id":5,"user_ids":[1]},"content":{"user_id":"x"},"extra":[{"user_id":1.5}]})",
      R"({"a":[[[{"user_id":"1"}]],{"b":{"c":[{"peer_id":2}]}}]})",
      R"({"text":"caf\u00e9 \u4e2d \ud83d\ude00","k\u00e9y":1})",
      R"({"text":"<b>&amp;</b> \"q\" \\ \n\t\u0001\u2028\u2029"})",
      R"({"a<b>":1,"q\"k":2,"t\tk":3,"user_id":"4"})",
      R"({"0123456789abcdef":"0123456789abcdef","0123456789abcdefg":"0123456789abcdefg"})",
      R"({"0123456789abcdefghijkl":"0123456789abcdefghijkl","0123456789abcdefghijklm":"0123456789abcdefghijklm"})",
      R"({"long":"a text longer than twenty-two bytes, with <angle> brackets later on"})",
      R"({"n":[0,-0,1.50,1E+2,-1e-7,18446744073709551616,-9223372036854775809,123456789012345678901234567890]})",
      R"({"dup":1,"dup":2,"user_id":"3"})",
      R"({"":"","_str":"1","user_id_str":"5"})",
      R"({"user_id":"bad","k\u00e9y":1})",
      // Keys between a key and its twin (a map's keys are in byte order),
      // twins that fill their plain keys behind members that cannot be
      // read or written, twins of twins.
      R"({"user_id":5,"user_id2":1,"user_id_a":2,"user_id_str":"5"})",
      R"({"user_id":5,"user_id2":1,"user_id_a":2,"user_id_str":"6"})",
      R"({"user_id":"5","user_id0":{"user_id":"1"},"user_id_str":"5","user_id_strz":"9"})",
      R"({"user_id2":1,"user_id_a":2,"user_id_str":"6"})",
      R"({"user_id_a":{"user_id":"bad"},"user_id_str":"bad2"})",
      R"({"user_id_a":{"user_id":"bad"},"user_id_str":"7"})",
      R"({"a":{"user_id":"bad"},"peer_id_a":{"user_id":"bad3"},"peer_id_str":"bad2","user_id":"5"})",
      R"({"a":{"user_id":"bad"},"z_str":"1"})",
      R"({"user_ids":["1"],"user_ids2":[],"user_ids_str":["1"]})",
      R"({"user_ids_a":[1],"user_ids_str":["1","2"]})",
      R"({"user_ids_a":[1],"user_ids_str":["1","x"]})",
      R"({"a_str":"1","user_id_str":"3","user_id_str_str":"2"})",
      R"({"user_id":"1","user_id_str":"1","user_id_str_str":"x"})",
      R"({"owner_id_str":"5","owner_type":"user"})",
      R"({"owner_id_str":"5","owner_type":"guild"})",
      R"({"owner_id":"x","owner_id_str":"5","owner_type":"user"})",
      R"([{"user_id":1},{"user_id":"2"},null,true,"x",1.5])",
      R"("412345678901234567")",
      R"(412345678901234567)",
  };
  for (const std::string& text : payloads) {
    json::Value v;
    // userid::Decode must accept every text, so any difference below comes from the rewrite or the
    // writing, not from parsing.
    ASSERT_FALSE(userid::Decode(text, v)) << text;
    expectSameAsRoundTrip(v, text);
  }
  // A key that is not valid UTF-8 sends the whole payload to the round
  // trip, also when an earlier member cannot be read.
  expectSameAsRoundTrip(json::Value::record({{"user_id", "bad"}, {"k\xff", 1}}), "bad ID before a key in error");
  expectSameAsRoundTrip(json::Value::object({{"user_id", "5"}, {"k\xff", 1}}), "ID before a key in error");
}

// Built payloads, as the program makes its events: integers of every width,
// records in field order, texts of every storage size.
TEST(AccountIDs, OnePassRewriteMatchesTheRoundTripOnBuiltPayloads) {
  using json::Value;
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Covers int64 and uint64 extremes, uint64 values just past the int64 maximum, integral and
  // fractional doubles, texts, null and true. 9007199254740993.0 cannot be held by a double and is
  // stored as 9007199254740992.
  const std::vector<Value> ids = {
      Value(std::int64_t{412345678901234567}), Value(std::int64_t{1}), Value(std::int64_t{0}),
      Value(std::int64_t{-1}), Value(kMax), Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::uint64_t{1}), Value(std::uint64_t{0}), Value(static_cast<std::uint64_t>(kMax)),
      Value(static_cast<std::uint64_t>(kMax) + 1), Value(std::numeric_limits<std::uint64_t>::max()),
      Value(9007199254740991.0), Value(9007199254740993.0), Value(-3.0), Value(0.5),
      Value("412345678901234567"), Value(""), Value("0"), Value("x"), Value(nullptr), Value(true),
  };
  for (const Value& id : ids) {
    // user_id and peer_id are plain user-ID keys, owner_id is typed with no type key beside it,
    // and name holds no ID.
    for (std::string key : {"user_id", "peer_id", "owner_id", "name"}) {
      const std::string label = key + "=" + written(id);
      expectSameAsRoundTrip(Value::record({{key, Value(id)}, {"a", 1}}), label);
      // Records whose keys the writer orders itself: a key beside its twin
      // (one a prefix of the other) either way round, and a key repeated in
      // place.
      const Value twin("412345678901234567");
      // The twin goes after and then before its key, so the record's written order puts the key or
      // its prefix-sharing twin first.
      expectSameAsRoundTrip(Value::record({{key, Value(id)}, {key + "_str", twin}}), label + " twin after");
      expectSameAsRoundTrip(Value::record({{key + "_str", twin}, {key, Value(id)}}), label + " twin first");
      // The key repeats in place, the second time with the text "5".
      expectSameAsRoundTrip(Value::record({{"a", 1}, {key, Value(id)}, {key, "5"}}), label + " repeated");
      expectSameAsRoundTrip(Value::object({{key, Value(id)}, {key + "_str", "412345678901234567"}}), label + " twin");
      expectSameAsRoundTrip(Value::object({{"user_ids", Value::array({Value(id), Value("5")})}}), label + " list");
    }
  }
  // Keys and texts of lengths around 16, 22, 32 and 64 bytes end in a letter, in characters the
  // writer must escape, or in 0xE9, which on its own is invalid UTF-8.
  for (std::size_t len : {0, 1, 15, 16, 17, 21, 22, 23, 31, 32, 33, 40, 48, 64, 65}) {
    for (char c : {'a', '<', '"', '\x01', '\xe9'}) {
      std::string text(len, 'k');
      if (len > 0) text[len - 1] = c;
      // to_string on a char writes its numeric value, so labels stay printable.
      const std::string label = "text of " + std::to_string(len) + " ending in " + std::to_string(c);
      expectSameAsRoundTrip(Value::object({{text, Value(text)}, {"user_id", 5}}), label);
      expectSameAsRoundTrip(Value::record({{"user_id", 5}, {text, Value::array({Value(text)})}}), label + " record");
    }
  }
}

// The merged table must give the same answers as the four separate searches, for keys in two
// tables (owner_id), twins, the wrong case, the empty key and a non-ASCII key.
TEST(AccountIDs, OneLookUpClassifiesAKeyAsTheTablesDo) {
  for (std::string_view key : {"user_id", "owner_id", "sender_id", "subject_id", "receiver_subject_id", "metadata",
                               "content", "user_ids", "mention_user_ids", "actor_id", "room_owner", "unpinned_by",
                               "user_id_str", "USER_ID", "", "u", "id", "owner_type", "z", "\xc3\xa9"}) {
    const detail::KeyKind kind = detail::classifyKey(key);
    EXPECT_EQ(kind.userID, IsUserIDKey(key)) << key;
    EXPECT_EQ(kind.opaque, IsOpaquePayloadKey(key)) << key;
    EXPECT_EQ(kind.idList, IsIDListKey(key)) << key;
    // A key with no type key gives an empty view, matched against value_or("").
    EXPECT_EQ(kind.typeKey(), TypeKeyOf(key).value_or("")) << key;
  }
}

// 3000 pseudo-random values, each checked to give the same text and error presence on the one-pass
// and round-trip paths.
TEST(AccountIDs, OnePassRewriteMatchesTheRoundTripOnGeneratedValues) {
  // Objects built from the keys that matter to the rewrite, with every kind
  // of value under them, nested a few levels.
  const std::vector<std::string_view> keys = {
      "user_id", "user_id_str", "owner_id", "owner_type", "sender_id_str", "user_ids", "user_ids_str",
      "metadata", "content", "name", "z", "a", "subject_id", "subject_type", "mention_user_ids",
      // Keys that sort between a key and its twin.
      "user_id0", "user_id_a", "user_ids_a", "subject_id_str"};
  // An xorshift generator with a fixed seed, so every run generates the same values and a failure
  // can be reproduced; next(n) reduces the state modulo n.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&state](std::uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  std::function<json::Value(int)> make = [&](int depth) -> json::Value {
    // Past depth 2 only cases 0 to 8 can be drawn, and all of them are scalars, so nesting ends
    // within a few levels.
    switch (next(depth > 2 ? 9 : 12)) {
      case 0: return json::Value();
      // Values 0 to 3, so zero references come up often.
      case 1: return json::Value(static_cast<std::int64_t>(next(4)));
      case 2: return json::Value("12");
      case 3: return json::Value(static_cast<std::int64_t>(next(1000000)));
      case 4: return json::Value("user");
      // Integral doubles 0.0, 2.0 and 4.0, which land under ID keys as built numbers.
      case 5: return json::Value(2.0 * static_cast<double>(next(3)));
      // The literal "42" is an integer and "1.0" is not.
      case 6: return json::Value::number_literal(next(2) ? "42" : "1.0").value();
      case 7: return json::Value("");
      case 8: return json::Value(next(2) == 0);
      case 9: {
        json::Value list = json::Value::array();
        for (std::uint64_t i = next(3); i > 0; --i) list.push_back(make(depth + 1));
        return list;
      }
      default: {
        // An object or a record is chosen at random, so both member orders are exercised.
        json::Value obj = next(2) ? json::Value::object() : json::Value::record();
        for (std::uint64_t i = next(5); i > 0; --i) {
          // Keys are drawn with repetition, so one object may set the same key more than once.
          obj.set(keys[next(keys.size())], make(depth + 1));
        }
        return obj;
      }
    }
  };
  for (int i = 0; i < 3000; ++i) {
    json::Value v = make(0);
    // The written value serves as the label, so a failure shows its input.
    expectSameAsRoundTrip(v, written(v));
  }
}

}  // namespace
}  // namespace tv::identity
