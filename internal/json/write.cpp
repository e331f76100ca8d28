/*
 * Turns a Value into compact JSON by having a recursive Writer append through the Out cursor.
 * Texts take a one-copy path when short with nothing to escape. Otherwise put_string_body copies
 * runs between special bytes, escapes ASCII bytes with put_escape and checks non-ASCII sequences
 * in put_multibyte. Raw values are checked, then rewritten by put_compacted. The Writer keeps a
 * pointer to a static error, and encode cuts its output back to the starting length on failure.
 */
#include "internal/json/write.h"

#include <cmath>
#include <cstring>

#include "internal/json/number.h"
#include "internal/json/parse.h"
#include "internal/json/scan.h"
#include "internal/json/utf8.h"
#include "internal/json/write_out.h"

namespace tv::json {

namespace {

using detail::Invalid;
using detail::Out;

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
template <Invalid kInvalid = Invalid::kEscape>
std::size_t put_multibyte(Out& o, std::string_view s, std::size_t i) {
  // A zero length is treated as an invalid byte. Only that one byte is consumed, so each offending
  // byte yields its own replacement.
  std::size_t n = utf8_sequence_length(s.substr(i));
  if (n == 0) {
    if constexpr (kInvalid == Invalid::kEscape) {
      put_u4(o, 0xFFFD);
    } else {
      o.put("\xEF\xBF\xBD");
    }
    return 1;
  }
  // These two three-byte sequences are mapped to 0x2028 and 0x2029 and escaped, not copied, so the
  // output can sit inside script.
  if (n == 3 && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
    put_u4(o, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    return 3;
  }
  o.put(s.substr(i, n));
  return n;
}

// The body of a string (without quotes).
template <Invalid kInvalid = Invalid::kEscape>
void put_string_body(Out& o, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    // q is the next byte needing attention, or end; everything before it is copied in one memcpy.
    const char* q = detail::find_escape_special(p, end);
    if (q > p) {
      std::size_t n = static_cast<std::size_t>(q - p);
      std::memcpy(o.reserve(n), p, n);
      o.commit(n);
    }
    if (q == end) break;
    unsigned char c = static_cast<unsigned char>(*q);
    if (c < 0x80) {
      put_escape(o, c);
      p = q + 1;
    } else {
      // Advances by the bytes put_multibyte consumed, which is always at least one, so the loop
      // always progresses.
      p = q + put_multibyte<kInvalid>(o, s, static_cast<std::size_t>(q - s.data()));
    }
  }
}

template <Invalid kInvalid = Invalid::kEscape>
void put_quoted(Out& o, std::string_view s) {
  // The common case, a short text with nothing to escape, in one copy.
  if (s.size() <= 64 && detail::find_escape_special(s.data(), s.data() + s.size()) == s.data() + s.size()) {
    // Both quotes and the text go into one reservation, so only one bounds check is done.
    char* p = o.reserve(s.size() + 2);
    p[0] = '"';
    // An empty view may hold no pointer at all, which memcpy must not be given.
    if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    o.commit(s.size() + 2);
    return;
  }
  // Long texts, or texts with something to escape, go byte class by byte class.
  o.put('"');
  put_string_body<kInvalid>(o, s);
  o.put('"');
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Writes an already checked JSON text without insignificant white space,
// escaping inside strings as every other text is escaped. Escape sequences
// already present are kept as written.
void put_compacted(Out& o, std::string_view t) {
  // Outside strings, white space is dropped and every other byte is copied singly. t has been
  // checked, so each string is closed and the inner loop meets its closing quote before the end.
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
      // Non-ASCII goes through put_multibyte, so invalid bytes and U+2028/U+2029 are rewritten
      // just as in any other text.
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


}  // namespace

namespace {

// Holds the output cursor, the first error met, and a scratch string for doubles.
class Writer {
 public:
  explicit Writer(Out& o) : o_(o) {}

  // Returns false at the first failure with error_ set. The output is then partial, and encode
  // truncates it.
  bool write(const Value& v, int depth) {
    using A = ValueAccess;
    using T = A::T;
    switch (A::tag(v)) {
      case T::kTNull:
        o_.put("null");
        return true;
      case T::kTFalse:
        o_.put("false");
        return true;
      case T::kTTrue:
        o_.put("true");
        return true;
      case T::kTInt: {
        // 24 bytes covers the longest decimal, at most 20 bytes including a minus sign.
        char* p = o_.reserve(24);
        o_.commit(static_cast<std::size_t>(detail::put_decimal(p, A::i64(v)) - p));
        return true;
      }
      case T::kTUint: {
        char* p = o_.reserve(24);
        o_.commit(static_cast<std::size_t>(detail::put_decimal(p, A::u64(v)) - p));
        return true;
      }
      case T::kTDouble: {
        double d = A::dbl(v);
        if (!std::isfinite(d)) {
          error_ = &unsupported_value_error();
          return false;
        }
        // tmp_ is reused, so one buffer serves every double in turn.
        tmp_.clear();
        append_double_json(tmp_, d);
        o_.put(tmp_);
        return true;
      }
      case T::kTStrS:
      case T::kTStrH:
        put_text(v);
        return true;
      // A literal is written as the digits received.
      case T::kTLitS:
      case T::kTLitH:
        o_.put(A::text(v));
        return true;
      case T::kTRawS:
      case T::kTRawH:
        return raw(A::text(v));
      case T::kTArr: {
        // encode starts at depth 0, so a list at depth kDefaultMaxDepth is refused before its
        // bracket is written.
        if (depth >= kDefaultMaxDepth) return too_deep();
        const Value* p = A::items(v);
        std::uint32_t n = A::count(v);
        o_.put('[');
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i) o_.put(',');
          if (!write(p[i], depth + 1)) return false;
        }
        o_.put(']');
        return true;
      }
      default: {  // maps and records: members are stored in writing order
        if (depth >= kDefaultMaxDepth) return too_deep();
        const Member* p = A::members(v);
        std::uint32_t n = A::count(v);
        o_.put('{');
        for (std::uint32_t i = 0; i < n; ++i) {
          // The first flag suppresses the comma. kKeyAndValue means the member is complete, kKey
          // means only the value remains, and kNothing leaves the comma, key and colon to this
          // loop.
          switch (detail::put_key_and_scalar(o_, A::key(p[i]), p[i].value, i == 0, true)) {
            case detail::MemberStart::kKeyAndValue:
              continue;
            case detail::MemberStart::kNothing:
              if (i) o_.put(',');
              put_text(A::key(p[i]));
              o_.put(':');
              break;
            case detail::MemberStart::kKey:
              break;
          }
          if (!write(p[i].value, depth + 1)) return false;
        }
        o_.put('}');
        return true;
      }
    }
  }

  // Null until a write fails.
  const tv::Error* error() const { return error_; }

 private:
  bool too_deep() {
    error_ = &parse_error(ParseCode::kTooDeep);
    return false;
  }

  void put_text(const Value& v) { detail::put_text(o_, v, Invalid::kEscape); }

  // is_single_value rejects anything but exactly one JSON value, which also gives put_compacted
  // the closed strings it depends on.
  bool raw(std::string_view t) {
    if (!is_single_value(t)) {
      error_ = &invalid_raw_error();
      return false;
    }
    put_compacted(o_, t);
    return true;
  }

  Out& o_;
  const tv::Error* error_ = nullptr;
  std::string tmp_;
};

}  // namespace

// A function-local static, so the pointer a Writer keeps stays valid after the Writer is gone.
const tv::Error& unsupported_value_error() {
  static const tv::Error e("unsupported JSON value: NaN or infinity");
  return e;
}

const tv::Error& invalid_raw_error() {
  static const tv::Error e("invalid raw JSON value");
  return e;
}

// Out pads out by 256 bytes and trims back when destroyed. On failure, truncate sets the trim
// point to start, so out keeps its original text. An empty Error means success, which is what
// text_form's check relies on.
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

// Any error yields nullopt; the text itself is discarded.
std::optional<std::string> to_json(const Value& v) {
  std::string out;
  if (encode(v, out)) return std::nullopt;
  return out;
}

void append_quoted(std::string& out, std::string_view s) {
  Out o(out);
  put_quoted(o, s);
}

void append_quoted_reread(std::string& out, std::string_view s) {
  Out o(out);
  put_quoted<Invalid::kReplacementBytes>(o, s);
}

// Maps the run-time choice to one of the two template instances.
void detail::put_quoted(Out& o, std::string_view s, Invalid invalid) {
  if (invalid == Invalid::kEscape) {
    json::put_quoted<Invalid::kEscape>(o, s);
  } else {
    json::put_quoted<Invalid::kReplacementBytes>(o, s);
  }
}

}  // namespace tv::json
