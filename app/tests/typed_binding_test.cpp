// Operations bound from their signatures: every shape read from the page's
// arguments (given, absent, null, wrong kind, out of range) and every result
// written, through one probe service whose operations echo what they got.
#include "app/binding/typed_binding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/tessik/operations.h"
#include "internal/json/write.h"

namespace tv::app {
namespace {

// A record with value hooks: {"n": integer} and nothing else.
struct Counter {
  std::int64_t n = 0;
  // fromJSON turns away anything that is not an object, and any object whose "n" is missing or is
  // not an integer. An absent argument also reaches this hook and fails here as "counter: not an
  // object", which is what the "record absent goes to its hook" case expects.
  static Error fromJSON(const json::Value& v, Counter& out) {
    if (!v.is_object()) return Error("counter: not an object");
    const json::Value* n = v.get("n");
    if (n == nullptr || !n->as_int64()) return Error("counter: n is required");
    out.n = *n->as_int64();
    return {};
  }
  // The record operation returns n + 1, so this hook writes the argument {"n":41} back as
  // {"n":42}.
  json::Value toJSON() const { return json::Value::object({{"n", n}}); }
};

// A record read from the raw argument text.
struct RawText {
  std::string text;
  // The hook gets the argument's text unparsed, with its blanks. The comparison includes the
  // quotes, so only the JSON text "refuse" is turned away. An absent argument arrives here as the
  // text null.
  static Error fromJSONText(std::string_view raw, RawText& out) {
    if (raw == "\"refuse\"") return Error("raw: refused");
    out.text = std::string(raw);
    return {};
  }
};

// This writes the value as JSON text. If writing fails it gives the placeholder, so a case's
// expected text can never match by accident.
std::string show(const json::Value& v) { return json::to_json(v).value_or("<unwritable>"); }

// Each operation except mixed raises calls before it returns. That lets the test tell an operation
// that ran apart from arguments that were refused before the call.
struct Probe {
  int calls = 0;

  // The comma operator raises the count first and then yields the copied text as the result.
  std::string text(std::string_view s) { return ++calls, std::string(s); }
  bool flag(bool b) { return ++calls, b; }
  std::int64_t int64(std::int64_t n) { return ++calls, n; }
  int int32(int n) { return ++calls, n; }
  std::uint8_t byte(std::uint8_t n) { return ++calls, n; }
  json::Value object(const json::Value& v) { return ++calls, v; }
  std::vector<std::string> texts(const std::vector<std::string>& v) { return ++calls, v; }
  // Each item is joined with ";". So [1,-2,null] becomes "1;-2;0;": a null item reads as 0,
  // following the integer rule.
  std::string ints(const std::vector<std::int64_t>& v) {
    ++calls;
    std::string out;
    for (auto n : v) out += std::to_string(n) + ";";
    return out;
  }
  // An empty optional, whether the argument was absent or null, is written as null rather than 0.
  std::optional<std::int64_t> maybe(std::optional<std::int64_t> n) { return ++calls, n; }
  // A JSON null argument arrives as a null pointer and gives "none". Otherwise the marker key is
  // added, and the object comes back as a JSON text, so the written result is a quoted, escaped
  // string.
  std::string pointer(json::Value* v) {
    ++calls;
    if (v == nullptr) return "none";
    v->set("changed", true);  // a scratch copy: changing it is fine
    return show(*v);
  }
  // std::map iterates in key order, so {"b":"2","a":null} writes "a=;b=2;". A null value reads as
  // empty text.
  std::string query(const std::map<std::string, std::string>& q) {
    ++calls;
    std::string out;
    for (const auto& [k, v] : q) out += k + "=" + v + ";";
    return out;
  }
  Counter record(const Counter& c) { return ++calls, Counter{c.n + 1}; }
  std::string raw(const RawText& r) { return ++calls, r.text; }
  // An empty message gives a default Error. The case expects that to be written as a successful
  // null, while any other message becomes the failure text.
  Error fail(std::string_view message) { return ++calls, message.empty() ? Error() : Error(std::string(message)); }
  // A void operation's result is written as null.
  void nothing(bool) { ++calls; }
  // There are three outcomes. A negative input is an error, zero is an empty optional written as
  // null, and a positive input is a Counter written through its toJSON hook.
  OrError<std::optional<Counter>> valueOr(std::int64_t n) {
    ++calls;
    if (n < 0) return Error("below zero");
    if (n == 0) return std::optional<Counter>();
    return std::optional<Counter>(Counter{n});
  }
  // Status 0 returns a default Outcome, written as null. Any other status is written as the
  // envelope, whose integer user_id the case expects as the text "7".
  rows::Outcome envelope(std::int64_t status) {
    ++calls;
    if (status == 0) return rows::Outcome{};
    return tessik::localAnswer(status, "", json::Value::object({{"user_id", std::int64_t{7}}}));
  }
  // mixed is const, so it cannot raise calls; this is why the loop skips the count check for it.
  std::string mixed(std::string_view a, std::int64_t b, bool c) const {
    return std::string(a) + "/" + std::to_string(b) + "/" + (c ? "y" : "n");
  }
};

// This free function takes the service as its first parameter, so it binds the same way the member
// operations do.
std::string freeOperation(Probe& p, std::string_view s) { return ++p.calls, "free:" + std::string(s); }

// The loop below finds each case's operation by matching these names against Case::op.
constexpr BoundOperation<Probe> kProbeOperations[] = {
    bind<&Probe::text>("text"),        bind<&Probe::flag>("flag"),
    bind<&Probe::int64>("int64"),      bind<&Probe::int32>("int32"),
    bind<&Probe::byte>("byte"),        bind<&Probe::object>("object"),
    bind<&Probe::texts>("texts"),      bind<&Probe::ints>("ints"),
    bind<&Probe::maybe>("maybe"),      bind<&Probe::pointer>("pointer"),
    bind<&Probe::query>("query"),      bind<&Probe::record>("record"),
    bind<&Probe::raw>("raw"),          bind<&Probe::fail>("fail"),
    bind<&Probe::nothing>("nothing"),  bind<&Probe::envelope>("envelope"),
    bind<&Probe::mixed>("mixed"),      bind<&freeOperation>("free"),
    bind<&Probe::valueOr>("valueOr"),
};

// Arguments are named by their position counted from 1. The mixed cases show positions 2 and 3
// named the same way.
constexpr std::string_view kWrong1 = "argument 1 has the wrong type";

// A case with runs false is one whose arguments are refused before the operation is reached. The
// fail and valueOr error cases keep runs true because the operation itself produced the error.
struct Case {
  const char* label;
  std::string_view op;
  CallArgs args;
  bool ok;
  std::string out;  // the result's JSON, or the failure text
  bool runs = true;  // whether the operation itself ran
};

TEST(TypedBinding, ReadsEachShapeAndWritesEachResult) {
  const Case cases[] = {
      // texts
      {"text", "text", {R"("ab")"}, true, R"("ab")"},
      {"text absent", "text", {}, true, R"("")"},
      {"text null", "text", {"null"}, true, R"("")"},
      {"text from a number", "text", {"5"}, false, std::string(kWrong1), false},
      {"argument that is no JSON", "text", {"{"}, false, std::string(kWrong1), false},
      // truth values
      {"true", "flag", {"true"}, true, "true"},
      {"flag absent", "flag", {}, true, "false"},
      {"flag null", "flag", {"null"}, true, "false"},
      {"flag from a text", "flag", {R"("true")"}, false, std::string(kWrong1), false},
      {"flag from 1", "flag", {"1"}, false, std::string(kWrong1), false},
      // integers and their ranges
      {"int64", "int64", {"-9223372036854775808"}, true, "-9223372036854775808"},
      {"int64 absent", "int64", {}, true, "0"},
      {"int64 null", "int64", {"null"}, true, "0"},
      {"written with a fraction part", "int64", {"2.0"}, false, std::string(kWrong1), false},
      {"fraction", "int64", {"2.5"}, false, std::string(kWrong1), false},
      {"above int64", "int64", {"9223372036854775808"}, false, std::string(kWrong1), false},
      {"int64 from a text", "int64", {R"("7")"}, false, std::string(kWrong1), false},
      {"int at its top", "int32", {"2147483647"}, true, "2147483647"},
      {"above int", "int32", {"2147483648"}, false, std::string(kWrong1), false},
      {"byte", "byte", {"255"}, true, "255"},
      {"above a byte", "byte", {"256"}, false, std::string(kWrong1), false},
      {"negative byte", "byte", {"-1"}, false, std::string(kWrong1), false},
      // objects
      {"object", "object", {R"({"b":1,"a":[2]})"}, true, R"({"a":[2],"b":1})"},
      {"object absent", "object", {}, true, "null"},
      {"object null", "object", {"null"}, true, "null"},
      {"object from an array", "object", {"[1]"}, false, std::string(kWrong1), false},
      {"object from a text", "object", {R"("{}")"}, false, std::string(kWrong1), false},
      // lists
      {"texts", "texts", {R"(["a","b"])"}, true, R"(["a","b"])"},
      {"texts absent", "texts", {}, true, "[]"},
      {"texts null", "texts", {"null"}, true, "[]"},
      {"null item takes the text rule", "texts", {R"(["a",null])"}, true, R"(["a",""])"},
      {"number item", "texts", {R"(["a",1])"}, false, std::string(kWrong1), false},
      {"texts from an object", "texts", {R"({"a":"b"})"}, false, std::string(kWrong1), false},
      {"integer list", "ints", {"[1,-2,null]"}, true, R"("1;-2;0;")"},
      {"integer list with a fraction", "ints", {"[1,1.5]"}, false, std::string(kWrong1), false},
      // optional values
      {"optional given", "maybe", {"4"}, true, "4"},
      {"optional absent", "maybe", {}, true, "null"},
      {"optional null", "maybe", {"null"}, true, "null"},
      {"optional of the wrong kind", "maybe", {"true"}, false, std::string(kWrong1), false},
      {"object pointer", "pointer", {R"({"a":1})"}, true, R"("{\"a\":1,\"changed\":true}")"},
      {"object pointer null", "pointer", {"null"}, true, R"("none")"},
      {"object pointer from a list", "pointer", {"[]"}, false, std::string(kWrong1), false},
      // text-to-text objects
      {"query", "query", {R"({"b":"2","a":null})"}, true, R"("a=;b=2;")"},
      {"query absent", "query", {}, true, R"("")"},
      {"query with a number", "query", {R"({"a":1})"}, false, std::string(kWrong1), false},
      // records
      {"record", "record", {R"({"n":41})"}, true, R"({"n":42})"},
      {"record refused by its hook", "record", {R"({"m":1})"}, false, "counter: n is required", false},
      {"record absent goes to its hook", "record", {}, false, "counter: not an object", false},
      {"record that is no JSON", "record", {"{"}, false, std::string(kWrong1), false},
      {"raw record sees the text", "raw", {R"( {"a" : 1} )"}, true, R"(" {\"a\" : 1} ")"},
      {"raw record absent", "raw", {}, true, R"("null")"},
      {"raw record refused", "raw", {R"("refuse")"}, false, "raw: refused", false},
      // results
      {"error result", "fail", {R"("it broke")"}, false, "it broke"},
      {"no error", "fail", {R"("")"}, true, "null"},
      {"void", "nothing", {"true"}, true, "null"},
      {"value of a value-or-error", "valueOr", {"3"}, true, R"({"n":3})"},
      {"no value of a value-or-error", "valueOr", {"0"}, true, "null"},
      {"error of a value-or-error", "valueOr", {"-1"}, false, "below zero"},
      {"envelope with account IDs as text", "envelope", {"201"}, true,
       R"({"error":"","response":{"user_id":"7"},"status_code":201})"},
      {"no envelope", "envelope", {"0"}, true, "null"},
      // several arguments: the first of the wrong shape is named
      {"mixed", "mixed", {R"("a")", "3", "true"}, true, R"("a/3/y")"},
      {"mixed, extra arguments ignored", "mixed", {R"("a")", "3", "true", "[]"}, true, R"("a/3/y")"},
      {"mixed, second wrong", "mixed", {R"("a")", R"("3")", "7"}, false, "argument 2 has the wrong type", false},
      {"mixed, third wrong", "mixed", {R"("a")", "3", "7"}, false, "argument 3 has the wrong type", false},
      {"free function", "free", {R"("x")"}, true, R"("free:x")"},
  };
  // Each case gets its own Probe, so the call count starts at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const BoundOperation<Probe>* row = nullptr;
    // This is a linear search that keeps the last match; the names in the table are distinct.
    for (const auto& r : kProbeOperations) {
      if (r.name == c.op) row = &r;
    }
    // ASSERT ends the whole test if a case names an operation that is missing from the table.
    ASSERT_NE(row, nullptr);
    Probe probe;
    CallResult r = row->call(probe, c.args);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.out);
    // "mixed" is const and counts nothing; every other operation counts
    // exactly the calls that reached it.
    if (c.op != "mixed") {
      // The count is exactly 1 when the arguments were accepted and 0 when they were refused,
      // which shows refusal happens before the call.
      EXPECT_EQ(probe.calls, c.runs ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace tv::app
