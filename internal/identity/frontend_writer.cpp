#include "internal/identity/frontend_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/identity/account_ids.h"
#include "internal/identity/id_keys.h"
#include "internal/json/number.h"
#include "internal/json/parse.h"
#include "internal/json/scan.h"
#include "internal/json/write.h"
#include "internal/json/write_out.h"
#include "internal/userid/userid.h"

namespace tv::identity::detail {
namespace {

using json::ValueAccess;
using json::detail::Invalid;
using json::detail::Out;
using Tag = ValueAccess::T;

constexpr std::string_view kTwinSuffix = "_str";
// Well inside the writer's and the reader's depth limits, so the round trip
// answers for anything that deep.
constexpr int kDepthLimit = userid::kMaxDepth - 8;

// What the writer makes of a key, from one pass over its bytes.
enum class KeyText {
  kPlain,     // ASCII the writer copies between quotes unchanged
  kEscaped,   // ASCII with bytes the writer escapes
  kNotASCII,  // left to the round trip
};
KeyText keyText(std::string_view key) {
  KeyText out = KeyText::kPlain;
  for (char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c & 0x80) return KeyText::kNotASCII;
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') out = KeyText::kEscaped;
  }
  return out;
}

bool endsWithTwinSuffix(std::string_view key) {
  return key.size() > kTwinSuffix.size() &&
         std::memcmp(key.data() + key.size() - kTwinSuffix.size(), kTwinSuffix.data(), kTwinSuffix.size()) == 0;
}

// The text of an account ID as userid::Parse accepts it (1 to 19 digits, no
// leading zero, at most 2^63 - 1), which is also the ID's canonical text.
bool canonicalIDText(std::string_view s) {
  constexpr std::string_view kMax = "9223372036854775807";
  const std::size_t n = s.size();
  if (n == 0 || n > kMax.size() || s.front() < '1' || s.front() > '9') return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return n < kMax.size() || s <= kMax;
}

// A member as it is written: a key and the value under it (for a plain key
// filled from its twin, the twin's value).
struct Entry {
  std::string_view key;
  const json::Value* value;
};

class Writer {
 public:
  Writer(Out& out, Error& err) : out_(out), err_(err) {}

  // Writes `v` with its account IDs rewritten (`rewrite`) or as it stands
  // (inside opaque payload keys).
  WriteOutcome value(const json::Value& v, bool rewrite, int depth) {
    if (depth >= kDepthLimit) return WriteOutcome::kUseRoundTrip;
    if (scalar(v)) return WriteOutcome::kWritten;
    switch (ValueAccess::tag(v)) {
      case Tag::kTDouble: {
        const double d = ValueAccess::dbl(v);
        if (!std::isfinite(d)) return WriteOutcome::kUseRoundTrip;
        std::string text;
        json::append_double_json(text, d);
        out_.put(text);
        return WriteOutcome::kWritten;
      }
      case Tag::kTArr: {
        const json::Value* items = ValueAccess::items(v);
        const std::uint32_t n = ValueAccess::count(v);
        out_.put('[');
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i > 0) out_.put(',');
          if (WriteOutcome o = child(items[i], rewrite, depth + 1); o != WriteOutcome::kWritten) return o;
        }
        out_.put(']');
        return WriteOutcome::kWritten;
      }
      case Tag::kTMap:
      case Tag::kTRec:
        return object(v, rewrite, depth);
      default:  // raw JSON
        return WriteOutcome::kUseRoundTrip;
    }
  }

 private:
  // A value inside a list or an object: the scalars the writer meets most
  // are written here, without a call of their own.
  [[gnu::always_inline]] WriteOutcome child(const json::Value& v, bool rewrite, int depth) {
    if (depth < kDepthLimit && scalar(v)) return WriteOutcome::kWritten;
    return value(v, rewrite, depth);
  }

  // Writes a scalar that reads back as it stands; false (nothing written)
  // for lists, objects, raw JSON and built doubles.
  [[gnu::always_inline]] bool scalar(const json::Value& v) {
    switch (ValueAccess::tag(v)) {
      case Tag::kTNull:
        out_.put(std::string_view("null"));
        return true;
      case Tag::kTFalse:
        out_.put(std::string_view("false"));
        return true;
      case Tag::kTTrue:
        out_.put(std::string_view("true"));
        return true;
      case Tag::kTInt:
        putDecimal(ValueAccess::i64(v));
        return true;
      case Tag::kTUint:
        putDecimal(ValueAccess::u64(v));
        return true;
      case Tag::kTStrS:
      case Tag::kTStrH:
        json::detail::put_text(out_, v, Invalid::kReplacementBytes);
        return true;
      case Tag::kTLitS:
      case Tag::kTLitH:
        out_.put(ValueAccess::text(v));
        return true;
      default:
        return false;
    }
  }

  template <class I>
  void putDecimal(I n) {
    char* p = out_.reserve(24);
    out_.commit(static_cast<std::size_t>(json::detail::put_decimal(p, n) - p));
  }

  // A plain key that is missing beside its twin `key` and is filled from it.
  static std::optional<std::string_view> filledBase(const json::Value& obj, std::string_view key) {
    if (!endsWithTwinSuffix(key)) return std::nullopt;
    const std::string_view base = key.substr(0, key.size() - kTwinSuffix.size());
    if (obj.contains(base)) return std::nullopt;
    const KeyKind kind = classifyKey(base);
    if (!kind.idList && !isUserReference(obj, kind)) return std::nullopt;
    return base;
  }

  // What the members of one object have in common.
  struct ObjectShape {
    bool twins = false;  // some key ends in the twin suffix
  };

  // Whether a key ends in the twin suffix; a short key is read from its
  // value's block, where the four bytes before its end may be read at once.
  static bool twinKey(const json::Value& key) {
    if (ValueAccess::tag(key) == Tag::kTStrS) {
      const std::size_t n = ValueAccess::small_size(key);
      if (n <= kTwinSuffix.size()) return false;
      return std::memcmp(ValueAccess::block(key) + n - kTwinSuffix.size(), kTwinSuffix.data(), kTwinSuffix.size()) ==
             0;
    }
    return endsWithTwinSuffix(ValueAccess::text(key));
  }

  WriteOutcome object(const json::Value& obj, bool rewrite, int depth) {
    const json::Member* members = ValueAccess::members(obj);
    const std::uint32_t n = ValueAccess::count(obj);
    ObjectShape shape;
    for (std::uint32_t i = 0; rewrite && i < n && !shape.twins; ++i) shape.twins = twinKey(ValueAccess::key(members[i]));
    // Read back, every object is a map: members in byte order of their keys,
    // each key once. Plain keys missing beside their twins join them.
    bool reorder = !obj.is_map();
    if (shape.twins && !reorder) {
      for (std::uint32_t i = 0; i < n && !reorder; ++i) reorder = filledBase(obj, members[i].key()).has_value();
    }
    if (!reorder) {
      out_.put('{');
      for (std::uint32_t i = 0; i < n; ++i) {
        const json::Value& key = ValueAccess::key(members[i]);
        const json::Value& v = members[i].value;
        const KeyKind kind = rewrite ? classifyKey(ValueAccess::text(key)) : KeyKind{};
        // A scalar under a key of no table, as the reader gives it back,
        // is written with its key.
        const bool plainValue = kind.none() && depth + 1 < kDepthLimit;
        switch (keyAndScalar(key, v, i == 0, plainValue)) {
          case Written::kBoth:
            continue;
          case Written::kNothing:
            return WriteOutcome::kUseRoundTrip;
          case Written::kKey:
            break;
        }
        WriteOutcome o;
        if (!rewrite) {
          o = child(v, false, depth + 1);
        } else {
          o = kind.none() ? child(v, true, depth + 1) : member(obj, ValueAccess::text(key), kind, v, shape, depth);
        }
        if (o != WriteOutcome::kWritten) return o;
      }
      out_.put('}');
      return WriteOutcome::kWritten;
    }
    std::vector<Entry> list;
    list.reserve(n + 2);
    for (std::uint32_t i = 0; i < n; ++i) {
      list.push_back({members[i].key(), &members[i].value});
      if (!shape.twins) continue;
      if (auto base = filledBase(obj, members[i].key())) list.push_back({*base, &members[i].value});
    }
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    const auto same = [](const Entry& a, const Entry& b) { return a.key == b.key; };
    if (std::adjacent_find(list.begin(), list.end(), same) != list.end()) return WriteOutcome::kUseRoundTrip;
    out_.put('{');
    bool first = true;
    for (const Entry& e : list) {
      if (!first) out_.put(',');
      first = false;
      if (!putKey(e.key)) return WriteOutcome::kUseRoundTrip;
      WriteOutcome o = rewrite ? member(obj, e.key, classifyKey(e.key), *e.value, shape, depth)
                               : child(*e.value, false, depth + 1);
      if (o != WriteOutcome::kWritten) return o;
    }
    out_.put('}');
    return WriteOutcome::kWritten;
  }

  enum class Written { kBoth, kKey, kNothing };

  // A member's key with its comma and colon and, when `scalar` allows, a
  // scalar value that reads back as it stands. Nothing is written (for the
  // round trip) when the key is not ASCII.
  [[gnu::always_inline]] Written keyAndScalar(const json::Value& key, const json::Value& v, bool first, bool scalar) {
    switch (json::detail::put_key_and_scalar(out_, key, v, first, scalar)) {
      case json::detail::MemberStart::kKeyAndValue:
        return Written::kBoth;
      case json::detail::MemberStart::kKey:
        return Written::kKey;
      case json::detail::MemberStart::kNothing:
        break;
    }
    return putKey(key, first) ? Written::kKey : Written::kNothing;
  }

  // A key followed by its colon, after a comma unless it is the first.
  // False (for the round trip) when the key is not ASCII.
  bool putKey(const json::Value& key, bool first) {
    if (!first) out_.put(',');
    return putKey(ValueAccess::text(key));
  }

  bool putKey(std::string_view key) {
    switch (keyText(key)) {
      case KeyText::kNotASCII:
        return false;
      case KeyText::kEscaped:
        json::detail::put_quoted(out_, key, Invalid::kReplacementBytes);
        out_.put(':');
        return true;
      case KeyText::kPlain:
        break;
    }
    char* p = out_.reserve(key.size() + 3);
    p[0] = '"';
    std::memcpy(p + 1, key.data(), key.size());
    p[key.size() + 1] = '"';
    p[key.size() + 2] = ':';
    out_.commit(key.size() + 3);
    return true;
  }

  // One member of an object whose account IDs are rewritten, under a key
  // of kind `kind`.
  WriteOutcome member(const json::Value& obj, std::string_view key, const KeyKind& kind, const json::Value& v,
                      const ObjectShape& shape, int depth) {
    if (kind.none()) return child(v, true, depth + 1);
    if (kind.opaque) return child(v, false, depth + 1);
    // Without a key in the twin suffix there is no twin to look up.
    const bool reference = kind.typed == 0 ? kind.userID : isUserReference(obj, kind);
    if (reference) return this->reference(v, shape.twins ? twinOf(obj, key) : nullptr);
    if (kind.idList) return idList(v, shape.twins ? twinOf(obj, key) : nullptr);
    return child(v, true, depth + 1);
  }

  WriteOutcome idList(const json::Value& v, const json::Value* twin) {
    if (v.is_null() && twin == nullptr) {
      out_.put(std::string_view("null"));
      return WriteOutcome::kWritten;
    }
    if (twin == nullptr && v.is_array() && plainIDs(v)) {
      // Every element is already an ID's canonical text or literal.
      const json::Value* items = ValueAccess::items(v);
      const std::uint32_t n = ValueAccess::count(v);
      out_.put('[');
      for (std::uint32_t i = 0; i < n; ++i) {
        if (i > 0) out_.put(',');
        putQuotedID(ValueAccess::text(items[i]));
      }
      out_.put(']');
      return WriteOutcome::kWritten;
    }
    if (!plainIDList(&v) || !plainIDList(twin)) return WriteOutcome::kUseRoundTrip;
    IDListResult ids = stringIDs(&v, twin);
    if (ids.err) return refuse(std::move(ids.err));
    out_.put('[');
    for (std::size_t i = 0; i < ids.ids.size(); ++i) {
      if (i > 0) out_.put(',');
      putQuotedID(ids.ids[i]);
    }
    out_.put(']');
    return WriteOutcome::kWritten;
  }

  // A list whose elements are all texts or literals in an ID's canonical
  // form.
  static bool plainIDs(const json::Value& list) {
    const json::Value* items = ValueAccess::items(list);
    const std::uint32_t n = ValueAccess::count(list);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t t = ValueAccess::tag(items[i]);
      const bool textOrLiteral = t == Tag::kTStrS || t == Tag::kTStrH || t == Tag::kTLitS || t == Tag::kTLitH;
      if (!textOrLiteral || !canonicalIDText(ValueAccess::text(items[i]))) return false;
    }
    return true;
  }

  void putQuotedID(std::string_view digits) {
    char* p = out_.reserve(digits.size() + 2);
    p[0] = '"';
    std::memcpy(p + 1, digits.data(), digits.size());
    p[digits.size() + 1] = '"';
    out_.commit(digits.size() + 2);
  }

  // An account reference: its decimal text, or null for nobody.
  WriteOutcome reference(const json::Value& plain, const json::Value* twin) {
    if (twin == nullptr) {
      // The usual forms: the ID's text, its number as received, or a
      // number the program built.
      const std::uint8_t t = ValueAccess::tag(plain);
      if (t == Tag::kTStrS || t == Tag::kTStrH || t == Tag::kTLitS || t == Tag::kTLitH) {
        const std::string_view text = ValueAccess::text(plain);
        if (canonicalIDText(text)) {
          putQuotedID(text);
          return WriteOutcome::kWritten;
        }
      } else if ((t == Tag::kTInt && ValueAccess::i64(plain) > 0) ||
                 (t == Tag::kTUint && ValueAccess::u64(plain) > 0 && ValueAccess::u64(plain) <= userid::kMaxID)) {
        out_.put('"');
        putDecimal(ValueAccess::u64(plain));
        out_.put('"');
        return WriteOutcome::kWritten;
      }
    }
    Reread plainRead, twinRead;
    if (!plainRead.of(&plain) || !twinRead.of(twin)) return WriteOutcome::kUseRoundTrip;
    if (twin == nullptr && isEmptyReference(*plainRead.value)) {
      out_.put(std::string_view("null"));
      return WriteOutcome::kWritten;
    }
    userid::IDResult id = userid::ResolveForms(plainRead.value, twinRead.value);
    if (id.err) return refuse(std::move(id.err));
    out_.put('"');
    putDecimal(static_cast<std::uint64_t>(id.id));
    out_.put('"');
    return WriteOutcome::kWritten;
  }

  // A scalar as the reader gives it back: a built number becomes the
  // literal of its text; anything else stands as it is. Lists, objects, raw
  // JSON and numbers without a JSON form are left to the round trip. A built
  // integer reads as an ID exactly as its decimal literal would, so it
  // stands as it is too.
  struct Reread {
    const json::Value* value = nullptr;
    std::optional<json::Value> converted;
    bool of(const json::Value* v) {
      value = v;
      if (v == nullptr) return true;
      switch (v->kind()) {
        case json::Kind::kArray:
        case json::Kind::kObject:
        case json::Kind::kRaw:
          return false;
        case json::Kind::kNumber: {
          if (v->number_kind() != json::NumberKind::kDouble) return true;
          std::optional<std::string> text = v->number_text();
          if (!text) return false;
          converted = json::Value::number_literal(*text);
          if (!converted) return false;
          value = &*converted;
          return true;
        }
        default:
          return true;
      }
    }
  };

  // A list whose elements read back as they stand (no built numbers, lists,
  // objects or raw JSON inside); anything that is not a list qualifies too.
  static bool plainIDList(const json::Value* v) {
    if (v == nullptr || !v->is_array()) return v == nullptr || (!v->is_raw() && !v->is_object());
    return std::all_of(v->items().begin(), v->items().end(), [](const json::Value& item) {
      return item.is_null() || item.is_bool() || item.is_string() || item.is_literal();
    });
  }

  WriteOutcome refuse(Error err) {
    err_ = std::move(err);
    return WriteOutcome::kRefused;
  }

  Out& out_;
  Error& err_;
};

}  // namespace

const json::Value* twinOf(const json::Value& obj, std::string_view key) {
  std::array<char, 64> buf;
  if (key.size() + kTwinSuffix.size() <= buf.size()) {
    std::copy(key.begin(), key.end(), buf.begin());
    std::copy(kTwinSuffix.begin(), kTwinSuffix.end(), buf.begin() + static_cast<std::ptrdiff_t>(key.size()));
    return obj.get(std::string_view(buf.data(), key.size() + kTwinSuffix.size()));
  }
  std::string twin(key);
  twin += kTwinSuffix;
  return obj.get(twin);
}

WriteOutcome writeFrontendForm(const json::Value& v, std::string& out, Error& err) {
  // Room for an event's usual payload at once, rather than grown in steps.
  out.clear();
  out.reserve(1024);
  WriteOutcome outcome;
  {
    Out cursor(out);
    Writer w(cursor, err);
    outcome = w.value(v, true, 0);
  }
  if (outcome != WriteOutcome::kWritten) out.clear();
  return outcome;
}

}  // namespace tv::identity::detail

namespace tv::identity {

detail::RoundTrip detail::marshalByRoundTrip(const json::Value& v) {
  std::string first;
  if (Error err = json::encode(v, first)) return {{}, err};
  json::Value generic;
  if (Error err = userid::Decode(first, generic)) return {{}, err};
  if (Error err = normalize(generic)) return {{}, err};
  RoundTrip out;
  if (Error err = json::encode(generic, out.json)) return {{}, err};
  return out;
}

MarshalResult Marshal(const json::Value& v) {
  MarshalResult out;
  Error err;
  switch (detail::writeFrontendForm(v, out.json, err)) {
    case detail::WriteOutcome::kWritten:
      return out;
    case detail::WriteOutcome::kRefused:
      return {{}, std::move(err)};
    case detail::WriteOutcome::kUseRoundTrip:
      break;
  }
  detail::RoundTrip slow = detail::marshalByRoundTrip(v);
  return {std::move(slow.json), std::move(slow.err)};
}

MarshalView MarshalInto(const json::Value& v, std::string& buffer) {
  MarshalResult text = Marshal(v);
  MarshalView out;
  if (text.err) {
    out.err = std::move(text.err);
    return out;
  }
  buffer = std::move(text.json);
  out.json = buffer;
  return out;
}

EventResult Event(const json::Value& v) {
  MarshalResult text = Marshal(v);
  if (text.err) return {{}, text.err};
  EventResult out;
  if (Error err = userid::Decode(text.json, out.payload)) return {{}, err};
  return out;
}

}  // namespace tv::identity
