#include "internal/identity/frontend_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/json/number.h"
#include "internal/json/scan.h"
#include "internal/json/write.h"
#include "internal/userid/userid.h"

namespace tv::identity::detail {
namespace {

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

// A member as it is written: a key and the value under it (for a plain key
// filled from its twin, the twin's value).
struct Entry {
  std::string_view key;
  const json::Value* value;
};

// A text that the writer copies between quotes unchanged.
bool plainText(std::string_view s) {
  return json::detail::find_escape_special(s.data(), s.data() + s.size()) == s.data() + s.size();
}

class Writer {
 public:
  Writer(std::string& out, Error& err) : out_(out), err_(err) {}

  // Writes `v` with its account IDs rewritten (`rewrite`) or as it stands
  // (inside opaque payload keys).
  WriteOutcome value(const json::Value& v, bool rewrite, int depth) {
    if (depth >= kDepthLimit) return WriteOutcome::kUseRoundTrip;
    switch (v.kind()) {
      case json::Kind::kNull:
        out_ += "null";
        return WriteOutcome::kWritten;
      case json::Kind::kBool:
        out_ += *v.as_bool() ? "true" : "false";
        return WriteOutcome::kWritten;
      case json::Kind::kNumber:
        return number(v);
      case json::Kind::kString:
        quoted(*v.as_string());
        return WriteOutcome::kWritten;
      case json::Kind::kRaw:
        return WriteOutcome::kUseRoundTrip;
      case json::Kind::kArray: {
        out_ += '[';
        bool first = true;
        for (const json::Value& item : v.items()) {
          if (!first) out_ += ',';
          first = false;
          if (WriteOutcome o = value(item, rewrite, depth + 1); o != WriteOutcome::kWritten) return o;
        }
        out_ += ']';
        return WriteOutcome::kWritten;
      }
      case json::Kind::kObject:
        return object(v, rewrite, depth);
    }
    return WriteOutcome::kUseRoundTrip;
  }

 private:
  WriteOutcome number(const json::Value& v) {
    switch (v.number_kind()) {
      case json::NumberKind::kLiteral:
        out_ += *v.literal();
        return WriteOutcome::kWritten;
      case json::NumberKind::kInt:
        json::append_int(out_, *v.as_int64());
        return WriteOutcome::kWritten;
      case json::NumberKind::kUint:
        json::append_uint(out_, *v.as_uint64());
        return WriteOutcome::kWritten;
      default: {
        const double d = *v.as_double();
        if (!std::isfinite(d)) return WriteOutcome::kUseRoundTrip;
        json::append_double_json(out_, d);
        return WriteOutcome::kWritten;
      }
    }
  }

  void quoted(std::string_view s) {
    if (plainText(s)) {
      out_ += '"';
      out_ += s;
      out_ += '"';
      return;
    }
    json::append_quoted_reread(out_, s);
  }

  // A plain key that is missing beside its twin `key` and is filled from it.
  static std::optional<std::string_view> filledBase(const json::Value& obj, std::string_view key) {
    if (!key.ends_with(kTwinSuffix)) return std::nullopt;
    const std::string_view base = key.substr(0, key.size() - kTwinSuffix.size());
    if (obj.contains(base)) return std::nullopt;
    const KeyKind kind = classifyKey(base);
    if (!kind.idList && !isUserReference(obj, kind)) return std::nullopt;
    return base;
  }

  WriteOutcome object(const json::Value& obj, bool rewrite, int depth) {
    // Read back, every object is a map: members in byte order of their keys,
    // each key once. Plain keys missing beside their twins join them.
    bool reorder = !obj.is_map();
    bool plainKeys = true;  // every key is copied between quotes as it is
    for (const json::Member& m : obj.members()) {
      switch (keyText(m.key())) {
        case KeyText::kNotASCII:
          return WriteOutcome::kUseRoundTrip;
        case KeyText::kEscaped:
          plainKeys = false;
          break;
        case KeyText::kPlain:
          break;
      }
      if (rewrite && !reorder && filledBase(obj, m.key())) reorder = true;
    }
    out_ += '{';
    bool first = true;
    const auto put = [&](std::string_view key, const json::Value& v) {
      if (!first) out_ += ',';
      first = false;
      if (plainKeys) {
        out_ += '"';
        out_ += key;
        out_.append("\":", 2);
      } else {
        quoted(key);
        out_ += ':';
      }
      return rewrite ? member(obj, key, v, depth) : value(v, false, depth + 1);
    };
    if (!reorder) {
      for (const json::Member& m : obj.members()) {
        if (WriteOutcome o = put(m.key(), m.value); o != WriteOutcome::kWritten) return o;
      }
    } else {
      std::vector<Entry> list;
      list.reserve(obj.size() + 2);
      for (const json::Member& m : obj.members()) {
        list.push_back({m.key(), &m.value});
        if (!rewrite) continue;
        if (auto base = filledBase(obj, m.key())) list.push_back({*base, &m.value});
      }
      std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
      const auto same = [](const Entry& a, const Entry& b) { return a.key == b.key; };
      if (std::adjacent_find(list.begin(), list.end(), same) != list.end()) return WriteOutcome::kUseRoundTrip;
      for (const Entry& e : list) {
        if (WriteOutcome o = put(e.key, *e.value); o != WriteOutcome::kWritten) return o;
      }
    }
    out_ += '}';
    return WriteOutcome::kWritten;
  }

  // One member of an object whose account IDs are rewritten.
  WriteOutcome member(const json::Value& obj, std::string_view key, const json::Value& v, int depth) {
    const KeyKind kind = classifyKey(key);
    if (kind.opaque) return value(v, false, depth + 1);
    if (isUserReference(obj, kind)) return reference(v, twinOf(obj, key));
    if (kind.idList) {
      const json::Value* twin = twinOf(obj, key);
      if (v.is_null() && twin == nullptr) {
        out_ += "null";
        return WriteOutcome::kWritten;
      }
      if (!plainIDList(&v) || !plainIDList(twin)) return WriteOutcome::kUseRoundTrip;
      IDListResult ids = stringIDs(&v, twin);
      if (ids.err) return refuse(std::move(ids.err));
      out_ += '[';
      for (std::size_t i = 0; i < ids.ids.size(); ++i) {
        if (i > 0) out_ += ',';
        json::append_quoted(out_, ids.ids[i]);
      }
      out_ += ']';
      return WriteOutcome::kWritten;
    }
    return value(v, true, depth + 1);
  }

  // An account reference: its decimal text, or null for nobody.
  WriteOutcome reference(const json::Value& plain, const json::Value* twin) {
    Reread plainRead, twinRead;
    if (!plainRead.of(&plain) || !twinRead.of(twin)) return WriteOutcome::kUseRoundTrip;
    if (twin == nullptr && isEmptyReference(*plainRead.value)) {
      out_ += "null";
      return WriteOutcome::kWritten;
    }
    userid::IDResult id = userid::ResolveForms(plainRead.value, twinRead.value);
    if (id.err) return refuse(std::move(id.err));
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, id.id);
    out_ += '"';
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
    out_ += '"';
    return WriteOutcome::kWritten;
  }

  // A scalar as the reader gives it back: a built number becomes the
  // literal of its text; anything else stands as it is. Lists, objects, raw
  // JSON and numbers without a JSON form are left to the round trip.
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
          if (v->is_literal()) return true;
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

  std::string& out_;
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
  // The text is written into a buffer the thread keeps, so writing never
  // grows a string step by step; the result is one allocation of its size.
  // A buffer grown by a very large payload is not kept.
  constexpr std::size_t kKeptBuffer = 64 * 1024;
  thread_local std::string buffer;
  buffer.clear();
  Writer w(buffer, err);
  const WriteOutcome outcome = w.value(v, true, 0);
  if (outcome == WriteOutcome::kWritten) {
    out.assign(buffer);
  } else {
    out.clear();
  }
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
  return outcome;
}

}  // namespace tv::identity::detail
