#include "internal/json/write.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "internal/json/number.h"
#include "internal/json/parse.h"
#include "internal/json/utf8.h"

namespace tv::json {

namespace {

// 0: copied as is; 1: escaped; 2: start of a multi-byte sequence to check.
constexpr unsigned char kClass[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10
    0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20: '"' '&'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0,  // 0x30: '<' '>'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  // 0x50: '\\'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x70
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
};

constexpr char kHex[] = "0123456789abcdef";

// An output cursor over a std::string that grows by doubling, so the hot
// loops write through a raw pointer.
class Out {
 public:
  explicit Out(std::string& s) : s_(s), len_(s.size()) {}
  ~Out() { s_.resize(len_); }
  char* reserve(std::size_t n) {
    if (s_.size() - len_ < n) {
      std::size_t want = len_ + n;
      std::size_t grown = s_.size() * 2;
      s_.resize(want < grown ? grown : (want < 64 ? 64 : want));
    }
    return s_.data() + len_;
  }
  void commit(std::size_t n) { len_ += n; }
  void put(char c) {
    *reserve(1) = c;
    ++len_;
  }
  void put(std::string_view v) {
    std::memcpy(reserve(v.size()), v.data(), v.size());
    len_ += v.size();
  }
  void truncate(std::size_t n) { len_ = n; }
  std::size_t size() const { return len_; }

 private:
  std::string& s_;
  std::size_t len_;
};

void put_u4(Out& o, unsigned v) {
  char* p = o.reserve(6);
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(v >> 12) & 0xF];
  p[3] = kHex[(v >> 8) & 0xF];
  p[4] = kHex[(v >> 4) & 0xF];
  p[5] = kHex[v & 0xF];
  o.commit(6);
}

// Escapes one byte of class 1.
void put_escape(Out& o, unsigned char c) {
  char e = 0;
  switch (c) {
    case '"':
      e = '"';
      break;
    case '\\':
      e = '\\';
      break;
    case '\n':
      e = 'n';
      break;
    case '\r':
      e = 'r';
      break;
    case '\t':
      e = 't';
      break;
    case '\b':
      e = 'b';
      break;
    case '\f':
      e = 'f';
      break;
    default:
      put_u4(o, c);
      return;
  }
  char* p = o.reserve(2);
  p[0] = '\\';
  p[1] = e;
  o.commit(2);
}

// Handles the non-ASCII sequence at s[i]; returns the bytes consumed.
std::size_t put_multibyte(Out& o, std::string_view s, std::size_t i) {
  std::size_t n = utf8_sequence_length(s.substr(i));
  if (n == 0) {
    put_u4(o, 0xFFFD);
    return 1;
  }
  if (n == 3 && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
    put_u4(o, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    return 3;
  }
  o.put(s.substr(i, n));
  return n;
}

// The body of a string (without quotes).
void put_string_body(Out& o, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (i < n && kClass[p[i]] == 0) ++i;
    if (i > run) o.put(s.substr(run, i - run));
    if (i == n) break;
    if (kClass[p[i]] == 1) {
      put_escape(o, p[i]);
      ++i;
    } else {
      i += put_multibyte(o, s, i);
    }
  }
}

void put_quoted(Out& o, std::string_view s) {
  o.put('"');
  put_string_body(o, s);
  o.put('"');
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Writes an already checked JSON text without insignificant white space,
// escaping inside strings as every other text is escaped. Escape sequences
// already present are kept as written.
void put_compacted(Out& o, std::string_view t) {
  std::size_t i = 0, n = t.size();
  while (i < n) {
    char c = t[i];
    if (is_ws(c)) {
      ++i;
      continue;
    }
    if (c != '"') {
      o.put(c);
      ++i;
      continue;
    }
    o.put('"');
    ++i;
    for (;;) {
      unsigned char d = static_cast<unsigned char>(t[i]);
      if (d == '"') {
        o.put('"');
        ++i;
        break;
      }
      if (d == '\\') {
        o.put(t.substr(i, 2));
        i += 2;
        continue;
      }
      if (d >= 0x80) {
        i += put_multibyte(o, t, i);
        continue;
      }
      if (kClass[d] == 1) {
        put_escape(o, d);  // only '<', '>' and '&' can reach here
      } else {
        o.put(static_cast<char>(d));
      }
      ++i;
    }
  }
}

class Writer {
 public:
  explicit Writer(Out& o) : o_(o) {}

  bool write(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::kNull:
        o_.put("null");
        return true;
      case Kind::kBool:
        o_.put(*v.as_bool() ? std::string_view("true") : std::string_view("false"));
        return true;
      case Kind::kString:
        put_quoted(o_, *v.as_string());
        return true;
      case Kind::kNumber:
        return number(v);
      case Kind::kRaw: {
        std::string_view t = *v.raw_text();
        ParseStatus st = scan_first(t);
        std::size_t end = st.offset;
        while (st.ok() && end < t.size() && is_ws(t[end])) ++end;
        if (!st.ok() || end != t.size()) {
          error_ = &invalid_raw_error();
          return false;
        }
        put_compacted(o_, t);
        return true;
      }
      case Kind::kArray: {
        if (depth >= kDefaultMaxDepth) return too_deep();
        o_.put('[');
        bool first = true;
        for (const Value& x : v.items()) {
          if (!first) o_.put(',');
          first = false;
          if (!write(x, depth + 1)) return false;
        }
        o_.put(']');
        return true;
      }
      case Kind::kObject: {
        if (depth >= kDefaultMaxDepth) return too_deep();
        o_.put('{');
        bool first = true;
        for (const Member& m : v.members()) {
          if (!first) o_.put(',');
          first = false;
          put_quoted(o_, m.key());
          o_.put(':');
          if (!write(m.value, depth + 1)) return false;
        }
        o_.put('}');
        return true;
      }
    }
    return true;
  }

  const tv::Error* error() const { return error_; }

 private:
  bool too_deep() {
    error_ = &parse_error(ParseCode::kTooDeep);
    return false;
  }

  bool number(const Value& v) {
    switch (v.number_kind()) {
      case NumberKind::kLiteral:
        o_.put(*v.literal());
        return true;
      case NumberKind::kInt: {
        char* p = o_.reserve(24);
        auto r = std::to_chars(p, p + 24, *v.as_int64());
        o_.commit(static_cast<std::size_t>(r.ptr - p));
        return true;
      }
      case NumberKind::kUint: {
        char* p = o_.reserve(24);
        auto r = std::to_chars(p, p + 24, *v.as_uint64());
        o_.commit(static_cast<std::size_t>(r.ptr - p));
        return true;
      }
      default: {
        double d = *v.as_double();
        if (!std::isfinite(d)) {
          error_ = &unsupported_value_error();
          return false;
        }
        tmp_.clear();
        append_double_json(tmp_, d);
        o_.put(tmp_);
        return true;
      }
    }
  }

  Out& o_;
  const tv::Error* error_ = nullptr;
  std::string tmp_;
};

}  // namespace

const tv::Error& unsupported_value_error() {
  static const tv::Error e("unsupported JSON value: NaN or infinity");
  return e;
}

const tv::Error& invalid_raw_error() {
  static const tv::Error e("invalid raw JSON value");
  return e;
}

tv::Error encode(const Value& v, std::string& out) {
  std::size_t start = out.size();
  Out o(out);
  Writer w(o);
  if (!w.write(v, 0)) {
    o.truncate(start);
    return *w.error();
  }
  return {};
}

std::optional<std::string> to_json(const Value& v) {
  std::string s;
  if (encode(v, s)) return std::nullopt;
  return s;
}

void append_quoted(std::string& out, std::string_view s) {
  Out o(out);
  put_quoted(o, s);
}

}  // namespace tv::json
