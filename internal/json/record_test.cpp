/*
 * Tests the mapping between JSON values and C++ structs described by record_traits
 * specializations. Each specialization lists its fields as a tuple of field or id_field entries
 * with a name and flags. from_value and read_record walk that list over a decoded object, and
 * to_value writes the fields back in list order. The tests read into a prepared record and write
 * it back, and compare a sorted map with an insertion-ordered record of the same members. They
 * also cover duplicate field names, key lowering, non-object tops, write order and omissions, and
 * a FieldReader driven by hand.
 */
#include "internal/json/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::json {
namespace {

// A stand-in ID rule: the plain key as a decimal text or number; the twin
// must agree. Real records use the account-ID rule of the ID package.
Error testIDs(const Value* plain, const Value* twin, std::uint64_t& out) {
  // Reset first, so every error return leaves the ID at 0.
  out = 0;
  auto read = [](const Value* v) -> std::optional<std::uint64_t> {
    // An absent or null key reads as 0. A record with neither key therefore gets ID 0 and never
    // trips the conflict check.
    if (v == nullptr || v->is_null()) return 0;
    // A string is re-read as a number literal. Text that is not a literal becomes a null Value,
    // whose as_uint64 is nullopt, so {"id":"x"} gives "invalid ID" and {"id_str":"12"} gives 12.
    if (auto s = v->as_string()) return Value::number_literal(*s).value_or(Value()).as_uint64();
    return v->as_uint64();
  };
  auto a = read(plain), b = read(twin);
  if (!a || !b) return Error("invalid ID");
  // Both keys present must agree, so {"id":5,"id_str":"6"} fails with "conflicting IDs".
  if (twin != nullptr && plain != nullptr && *a != *b) return Error("conflicting IDs");
  // The twin wins whenever it is present, even as null.
  out = twin != nullptr ? *b : *a;
  return {};
}

// Nested record used both as a single child and as list elements, with its own not-an-object
// message.
struct Inner {
  std::string Name;
  std::int64_t N = 0;
};

// One field of each kind the mapping handles: integers of several widths, double, optionals,
// lists, map, raw values, nested records and a derived field.
struct Rec {
  std::int64_t ID = 0;
  std::string Text;
  bool Flag = false;
  std::int32_t Small = 0;
  std::uint64_t Big = 0;
  double Ratio = 0;
  std::optional<std::string> Maybe;
  std::vector<std::string> Texts;
  std::optional<std::vector<std::int64_t>> Numbers;
  std::map<std::string, std::string> Table;
  Value Any;
  Value Obj;
  Inner Child;
  std::vector<Inner> Children;
  std::string Derived;
};

// Two fields under one name (a table mistake, but a legal one): both read
// the member, and the member is written once.
struct Twice {
  std::string First;
  std::string Second;
};

}  // namespace

template <>
struct record_traits<Twice> {
  // The third entry reuses "a" for Second. Reading therefore sets Second from "a" rather than "b",
  // and writing emits "a" once, carrying Second's value.
  static constexpr auto fields = std::tuple{field("a", &Twice::First), field("b", &Twice::Second),
                                            field("a", &Twice::Second)};
};

template <>
struct record_traits<Inner> {
  // Replaces the generic "JSON value is not an object" error when an Inner is refused, both at the
  // top and as a nested field.
  static constexpr std::string_view not_object = "inner record must be a JSON object";
  static constexpr auto fields = std::tuple{field("name", &Inner::Name), field("n", &Inner::N)};
};

template <>
struct record_traits<Rec> {
  // List order is the write order. kOmitEmpty drops empty strings, zero doubles and empty
  // containers on write, kWriteOnly keeps "derived" out of reading, and ObjectCodec refuses
  // anything but an object for "obj".
  static constexpr auto fields = std::tuple{
      id_field("id", &Rec::ID, testIDs),
      field("text", &Rec::Text, kOmitEmpty),
      field("flag", &Rec::Flag),
      field("small", &Rec::Small),
      field("big", &Rec::Big),
      field("ratio", &Rec::Ratio, kOmitEmpty),
      field("maybe", &Rec::Maybe),
      field("texts", &Rec::Texts, kOmitEmpty),
      field("numbers", &Rec::Numbers),
      field("table", &Rec::Table, kOmitEmpty),
      field("any", &Rec::Any, kOmitEmpty),
      field<ObjectCodec>("obj", &Rec::Obj, kOmitEmpty),
      field("child", &Rec::Child),
      field("children", &Rec::Children, kOmitEmpty),
      field("derived", &Rec::Derived, kOmitEmpty | kWriteOnly),
  };
  // Builds Derived from Text after a read, e.g. text "d" gives derived "d!".
  static void after_read(Rec& r) { r.Derived = r.Text + "!"; }
};

namespace {

// decode returns an error that tests false on success; the input text is printed when it fails.
Value decoded(std::string_view text) {
  Value v;
  EXPECT_FALSE(decode(text, v)) << text;
  return v;
}

// A placeholder string instead of an empty optional, so a failed write shows up as a mismatch in
// the comparison.
std::string written(const Value& v) { return json::to_json(v).value_or("<unwritable>"); }

TEST(RecordMapping, ReadingTable) {
  // One read case: the expected error message and the expected record text after the read.
  struct Case {
    const char* name;
    const char* in;
    const char* err;   // "" for success
    const char* want;  // the record written back after reading into a prepared one
  };
  // Every case reads into a record that already holds Text "keep" and Maybe "m".
  const Case cases[] = {
      {"absent members leave fields", R"({})", "", R"({"id":"0","text":"keep","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0}})"},
      {"null resets only optionals", R"({"text":null,"maybe":null,"numbers":null})", "",
       R"({"id":"0","text":"keep","flag":false,"small":0,"big":0,"maybe":null,"numbers":null,"child":{"name":"","n":0}})"},
      {"keys match without case, exact first", R"({"TEXT":"a","Flag":true,"flag":false})", "",
       R"({"id":"0","text":"a","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0}})"},
      {"unknown keys ignored", R"({"other":{"x":1},"text":"t"})", "",
       R"({"id":"0","text":"t","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0}})"},
      {"exact numbers", R"({"big":18446744073709551615,"small":-2147483648,"ratio":1.50})", "",
       R"({"id":"0","text":"keep","flag":false,"small":-2147483648,"big":18446744073709551615,"ratio":1.5,"maybe":"m","numbers":null,"child":{"name":"","n":0}})"},
      {"integer beyond its type", R"({"small":2147483648,"text":"still read"})", "invalid JSON value for field \"small\"",
       R"({"id":"0","text":"still read","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0}})"},
      {"fraction is not an integer", R"({"big":4.0})", "invalid JSON value for field \"big\"", nullptr},
      {"text is not a number", R"({"big":"4"})", "invalid JSON value for field \"big\"", nullptr},
      {"first wrong kind reported, value never quoted", R"({"flag":"secret-token","text":7})",
       "invalid JSON value for field \"text\"", nullptr},
      {"list elements: null reads as empty", R"({"texts":["a",null],"numbers":[1,null]})", "",
       R"({"id":"0","text":"keep","flag":false,"small":0,"big":0,"maybe":"m","texts":["a",""],"numbers":[1,0],"child":{"name":"","n":0}})"},
      {"a wrong element fails the whole list", R"({"texts":["a",1]})", "invalid JSON value for field \"texts\"",
       R"({"id":"0","text":"keep","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0}})"},
      {"map by text", R"({"table":{"b":"2","a":null}})", "",
       R"({"id":"0","text":"keep","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"table":{"a":"","b":"2"},"child":{"name":"","n":0}})"},
      {"object codec refuses a list", R"({"obj":[1]})", "invalid JSON value for field \"obj\"", nullptr},
      {"any value kept", R"({"any":[1,"x"],"obj":{"k":true}})", "",
       R"({"id":"0","text":"keep","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"any":[1,"x"],"obj":{"k":true},"child":{"name":"","n":0}})"},
      {"nested record error is reported as itself", R"({"child":{"n":"x"}})", "invalid JSON value for field \"n\"", nullptr},
      {"nested record's own refusal text", R"({"child":5})", "inner record must be a JSON object", nullptr},
      {"list of records, null element empty", R"({"children":[{"name":"a"},null]})", "",
       R"({"id":"0","text":"keep","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0},"children":[{"name":"a","n":0},{"name":"","n":0}]})"},
      {"ID from its twin", R"({"id_str":"12","text":"x"})", "",
       R"({"id":"12","text":"x","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0}})"},
      {"ID keys are exact", R"({"ID":"12"})", "",
       R"({"id":"0","text":"keep","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0}})"},
      {"ID failure refuses the whole record", R"({"id":5,"id_str":"6","text":"lost"})", "conflicting IDs",
       R"({"id":"0","flag":false,"small":0,"big":0,"maybe":null,"numbers":null,"child":{"name":"","n":0}})"},
      {"ID error wins over an earlier field's", R"({"text":1,"id":"x"})", "invalid ID", nullptr},
      {"write-only field is not read", R"({"derived":"ignored","text":"d"})", "",
       R"({"id":"0","text":"d","flag":false,"small":0,"big":0,"maybe":"m","numbers":null,"child":{"name":"","n":0},"derived":"d!"})"},
  };
  // Each case starts from a fresh prepared record, so the written text shows which fields the read
  // kept, changed or reset.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rec r;
    r.Text = "keep";
    r.Maybe = "m";
    // A field error still lets later fields be read, as in "integer beyond its type". An ID
    // failure instead gives back a record reset to defaults, with text gone and maybe null.
    Error err = from_value(decoded(c.in), r);
    // An empty message means success.
    EXPECT_EQ(err.message(), c.err);
    // A null want checks only the error.
    if (c.want == nullptr) continue;
    // after_read may have set Derived. Clearing it lets kOmitEmpty drop it from every want except
    // the write-only case.
    if (std::string_view(c.name) != "write-only field is not read") r.Derived.clear();
    EXPECT_EQ(written(to_value(r)), c.want);
  }
}

// The same members as a record (insertion order) rather than a map: the
// reader then finds each field by its own search, not by walking the map's
// sorted keys beside the table's sorted names.
Value asRecord(const Value& map) {
  // A record keeps members in append order, unlike the key-sorted map that decode produced.
  Value r = Value::record();
  for (const Member& m : map.members()) r.append(m.key(), m.value);
  return r;
}

// The reader must give the same error, refusal flag and fields whichever object form it is handed.
TEST(RecordMapping, MapAndRecordOfTheSameMembersReadAlike) {
  const char* inputs[] = {
      R"({})",
      R"({"text":"a","flag":true,"small":-3,"big":7,"ratio":0.5,"maybe":"x","texts":["p"],"numbers":[1],"table":{"k":"v"},"any":5,"obj":{},"child":{"name":"c","n":2},"children":[{"n":1}],"derived":"no"})",
      R"({"zzz":1,"aaa":2,"text":"between unknown keys","tex":"no","textt":"no","":"empty key"})",
      R"({"id":"12","id_str":"12","text":"with an ID"})",
      R"({"id":"x","text":"refused"})",
      R"({"small":"wrong","big":-1,"flag":null,"maybe":null,"numbers":null})",
      R"({"child":{"name":"n","N":5,"n":6},"children":[null,{"name":1}]})",
      R"({"Text":"folded","flag":true})",
      R"({"téxt":"non-ASCII key","text":"t"})",
      R"({"any":null,"obj":null,"table":null,"texts":null})",
  };
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    const Value map = decoded(in);
    // decode must yield the sorted map form for the comparison to mean anything.
    ASSERT_TRUE(map.is_map());
    Rec fromMap, fromRecord;
    // Maybe starts set on both, so a null that resets it shows in the written text.
    fromMap.Maybe = fromRecord.Maybe = "m";
    const RecordRead a = read_record(map, fromMap);
    const RecordRead b = read_record(asRecord(map), fromRecord);
    EXPECT_EQ(a.err.message(), b.err.message());
    EXPECT_EQ(a.refused, b.refused);
    EXPECT_EQ(written(to_value(fromMap)), written(to_value(fromRecord)));
  }
}

TEST(RecordMapping, FieldsSharingAName) {
  // Both object forms must fill First and Second from "a"; "b" is read first but then overwritten.
  for (const Value& in : {decoded(R"({"a":"x","b":"y"})"), asRecord(decoded(R"({"a":"x","b":"y"})"))}) {
    Twice t;
    EXPECT_FALSE(from_value(in, t));
    EXPECT_EQ(t.First, "x");
    EXPECT_EQ(t.Second, "x");
  }
  // Second's value "2" is written under both names, and "a" appears only once.
  EXPECT_EQ(written(to_value(Twice{"1", "2"})), R"({"a":"2","b":"2"})");
}

// lower_ascii_keys must be true exactly when no key holds an ASCII capital or a byte of 0x80 or
// above.
TEST(RecordMapping, LowerASCIIKeys) {
  // Every byte position of a long key, and the bytes around the capitals.
  auto bytewise = [](const Value& obj) {
    for (const Member& m : obj.members()) {
      for (unsigned char c : m.key()) {
        // Bytes are read unsigned, so 0x80 to 0xff count as non-ASCII.
        if ((c >= 'A' && c <= 'Z') || c >= 0x80) return false;
      }
    }
    return true;
  };
  const std::string base = "abcdefghijklmnopqrstuvw_0123456789";
  std::vector<std::string> keys = {"", "a", "@", "[", "`", "{", "~", "\x7f", "A", "Z", "é", "_str"};
  for (std::size_t i = 0; i < base.size(); ++i) {
    for (char c : {'@', 'A', 'M', 'Z', '[', '\x7f', '\x80', '\xff'}) {
      // Each key is a prefix of base whose last byte is swapped for the probe. For example, i = 2
      // and c = 'A' gives "abA", so the probe reaches every position up to the full length.
      std::string k = base.substr(0, i + 1);
      k[i] = c;
      keys.push_back(k);
    }
  }
  for (const std::string& k : keys) {
    SCOPED_TRACE(k);
    Value obj = Value::record();
    // The probed key is the second member, after a plain one.
    obj.append("plain_key", 1);
    obj.append(k, 2);
    EXPECT_EQ(lower_ascii_keys(obj), bytewise(obj));
  }
}

// null at the top reads as an empty record and resets fields. An array is refused with the generic
// message, and Inner uses its own.
TEST(RecordMapping, NullAndOtherKindsAtTheTop) {
  Rec r;
  r.Text = "x";
  EXPECT_FALSE(from_value(Value(), r));
  EXPECT_EQ(r.Text, "") << "null reads as the empty record";
  RecordRead refused = read_record(decoded("[1]"), r);
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.err.message(), "JSON value is not an object");
  Inner in;
  EXPECT_EQ(from_value(decoded("\"x\""), in).message(), "inner record must be a JSON object");
}

// ID 9 is written as the text "9". Empty text, ratio, table, any and obj are left out, and an
// empty but present Numbers is written as [], since it has no kOmitEmpty.
TEST(RecordMapping, WritingKeepsFieldOrderAndOmissions) {
  Rec r;
  r.ID = 9;
  r.Texts = {"b", "a"};
  r.Numbers = std::vector<std::int64_t>{};
  r.Children = {Inner{"z", -1}};
  r.Derived = "kept";
  EXPECT_EQ(written(to_value(r)),
            R"({"id":"9","flag":false,"small":0,"big":0,"maybe":null,"texts":["b","a"],"numbers":[],)"
            R"("child":{"name":"","n":0},"children":[{"name":"z","n":-1}],"derived":"kept"})");
}

TEST(RecordMapping, FieldReaderByHand) {
  const Value obj = decoded(R"({"Name":"n","count":"3","list":null})");
  // Reads fields one by one without record_traits and keeps the first error.
  FieldReader f(obj);
  std::string name;
  std::int64_t count = 7;
  std::optional<std::vector<std::string>> list = std::vector<std::string>{"x"};
  // "Name" matches "name" without case.
  f.read("name", name);
  // "3" is a string, not an integer, so count keeps 7 and the error names "count".
  f.read("count", count);
  // null resets the optional list.
  f.read("list", list);
  EXPECT_EQ(name, "n");
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(list.has_value());
  EXPECT_EQ(f.err().message(), "invalid JSON value for field \"count\"");
}

}  // namespace
}  // namespace tv::json
