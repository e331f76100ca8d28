#include "internal/json/parse.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal/json/scan.h"
#include "internal/json/utf8.h"
#include "internal/text/text.h"

namespace tv::json {

namespace {

// 1 for the four JSON white-space characters.
constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A growable buffer of bitwise-relocatable objects.
template <class T>
class Stack {
 public:
  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() {
    for (std::size_t i = 0; i < size_; ++i) data_[i].~T();
    std::free(data_);
  }
  std::size_t size() const { return size_; }
  T* data() { return data_; }
  // Room for one more; the caller constructs it in place and calls commit().
  T* next() {
    if (size_ == cap_) {
      std::size_t ncap = cap_ < 16 ? 16 : cap_ * 2;
      void* p = std::realloc(static_cast<void*>(data_), ncap * sizeof(T));
      if (!p) throw std::bad_alloc();
      data_ = static_cast<T*>(p);
      cap_ = ncap;
    }
    return data_ + size_;
  }
  void commit() { ++size_; }
  // Forgets the elements from `n` on without destroying them (they were
  // moved out bitwise).
  void forget_from(std::size_t n) { size_ = n; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace

class Parser {
 public:
  Parser(std::string_view in, const ParseOptions& o)
      : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()), max_depth_(o.max_depth),
        raw_depth_(o.raw_depth) {}

  template <bool B>
  ParseStatus run(Value* out) {
    skip_ws();
    if (p_ == end_) return {ParseCode::kUnexpectedEnd, static_cast<std::size_t>(p_ - begin_)};
    if (!value<B>(out, 0)) {
      if (B) *out = Value();
      return {code_, static_cast<std::size_t>(err_ - begin_)};
    }
    return {ParseCode::kOk, static_cast<std::size_t>(p_ - begin_)};
  }

 private:
  bool fail(ParseCode c, const char* at) {
    code_ = c;
    err_ = at;
    return false;
  }

  void skip_ws() {
    while (p_ < end_ && is_ws(static_cast<unsigned char>(*p_))) ++p_;
  }

  template <bool B>
  bool value(Value* out, int depth) {
    if (B && depth == raw_depth_) {
      const char* start = p_;
      if (!value<false>(nullptr, depth)) return false;
      out->init_str(Value::kTRawS, std::string_view(start, static_cast<std::size_t>(p_ - start)));
      return true;
    }
    switch (*p_) {
      case '{':
        return object<B>(out, depth);
      case '[':
        return array<B>(out, depth);
      case '"': {
        ++p_;
        std::string_view s;
        if (!string<B>(s)) return false;
        if (B) out->init_str(Value::kTStrS, s);
        return true;
      }
      case 't':
        if (!word("true")) return false;
        if (B) out->set_tag(Value::kTTrue);
        return true;
      case 'f':
        if (!word("false")) return false;
        if (B) out->set_tag(Value::kTFalse);
        return true;
      case 'n':
        return word("null");  // out is already null
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number<B>(out);
      default:
        return fail(ParseCode::kUnexpectedCharacter, p_);
    }
  }

  bool word(std::string_view w) {
    std::size_t avail = static_cast<std::size_t>(end_ - p_);
    if (avail >= w.size()) {
      if (std::memcmp(p_, w.data(), w.size()) == 0) {
        p_ += w.size();
        return true;
      }
    } else if (std::memcmp(p_, w.data(), avail) == 0) {
      return fail(ParseCode::kUnexpectedEnd, end_);
    }
    const char* q = p_;
    std::size_t i = 0;
    while (q < end_ && i < w.size() && *q == w[i]) ++q, ++i;
    return fail(ParseCode::kInvalidLiteral, q);
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  template <bool B>
  bool number(Value* out) {
    const char* s = p_;
    const char* p = p_;
    if (*p == '-') {
      ++p;
      if (p == end_) return fail(ParseCode::kUnexpectedEnd, p);
    }
    if (*p == '0') {
      ++p;
    } else if (digit(*p)) {
      ++p;
      while (p < end_ && digit(*p)) ++p;
    } else {
      return fail(ParseCode::kInvalidNumber, p);
    }
    if (p < end_ && *p == '.') {
      ++p;
      if (p == end_) return fail(ParseCode::kUnexpectedEnd, p);
      if (!digit(*p)) return fail(ParseCode::kInvalidNumber, p);
      while (p < end_ && digit(*p)) ++p;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_) return fail(ParseCode::kUnexpectedEnd, p);
      if (!digit(*p)) return fail(ParseCode::kInvalidNumber, p);
      while (p < end_ && digit(*p)) ++p;
    }
    p_ = p;
    if (B) out->init_str(Value::kTLitS, std::string_view(s, static_cast<std::size_t>(p - s)));
    return true;
  }

  // p_ is just after the opening quote. On success `sv` holds the decoded
  // text: a view of the input when nothing needed decoding, else of scratch_.
  template <bool B>
  bool string(std::string_view& sv) {
    const char* s = p_;
    const char* p = p_;
    for (;;) {
      p = detail::find_string_special(p, end_);
      if (p == end_) return fail(ParseCode::kUnexpectedEnd, p);
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        sv = std::string_view(s, static_cast<std::size_t>(p - s));
        p_ = p + 1;
        return true;
      }
      if (c >= 0x80) {
        std::size_t n = utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end_ - p)));
        if (n == 0) break;
        p += n;
        continue;
      }
      if (c == '\\') break;
      return fail(ParseCode::kControlCharacter, p);
    }
    // Slow path: escapes or invalid UTF-8 need a decoded copy.
    if (B) scratch_.assign(s, p);
    for (;;) {
      if (p == end_) return fail(ParseCode::kUnexpectedEnd, p);
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        if (B) sv = scratch_;
        p_ = p + 1;
        return true;
      }
      if (c == '\\') {
        ++p;
        if (p == end_) return fail(ParseCode::kUnexpectedEnd, p);
        char e = *p;
        char simple = 0;
        switch (e) {
          case '"':
            simple = '"';
            break;
          case '\\':
            simple = '\\';
            break;
          case '/':
            simple = '/';
            break;
          case 'b':
            simple = '\b';
            break;
          case 'f':
            simple = '\f';
            break;
          case 'n':
            simple = '\n';
            break;
          case 'r':
            simple = '\r';
            break;
          case 't':
            simple = '\t';
            break;
          case 'u':
            break;
          default:
            return fail(ParseCode::kInvalidEscape, p);
        }
        if (simple) {
          if (B) scratch_.push_back(simple);
          ++p;
          continue;
        }
        ++p;  // past 'u'
        int r = hex4(p);
        if (r < 0) return false;
        p += 4;
        char32_t rune = static_cast<char32_t>(r);
        if (r >= 0xD800 && r < 0xE000) {
          rune = 0xFFFD;
          // A high surrogate followed by an escaped low one is a pair;
          // anything else leaves the replacement character.
          if (r < 0xDC00 && end_ - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            int lo = hex4_quiet(p + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              rune = 0x10000 + ((static_cast<char32_t>(r) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
              p += 6;
            }
          }
        }
        if (B) {
          char buf[4];
          scratch_.append(buf, text::encode_rune(rune, buf));
        }
        continue;
      }
      if (c < 0x20) return fail(ParseCode::kControlCharacter, p);
      if (c >= 0x80) {
        std::size_t n = utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end_ - p)));
        if (n == 0) {
          if (B) scratch_.append("\xEF\xBF\xBD");
          ++p;
        } else {
          if (B) scratch_.append(p, n);
          p += n;
        }
        continue;
      }
      // A run of plain ASCII.
      const char* run = p;
      p = detail::find_string_special(p + 1, end_);
      if (B) scratch_.append(run, p);
    }
  }

  // Four hex digits at p; reports an error (unexpected end when the input
  // stops inside them) and returns -1 when they are not there.
  int hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p + i == end_) {
        fail(ParseCode::kUnexpectedEnd, p + i);
        return -1;
      }
      int h = hex_value(static_cast<unsigned char>(p[i]));
      if (h < 0) {
        fail(ParseCode::kInvalidEscape, p + i);
        return -1;
      }
      v = v * 16 + h;
    }
    return v;
  }

  static int hex4_quiet(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(static_cast<unsigned char>(p[i]));
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  template <bool B>
  bool array(Value* out, int depth) {
    if (depth >= max_depth_) return fail(ParseCode::kTooDeep, p_);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail(ParseCode::kUnexpectedEnd, p_);
    if (*p_ == ']') {
      ++p_;
      if (B) out->init_container(Value::kTArr, 0);
      return true;
    }
    std::size_t mark = values_.size();
    for (;;) {
      if (B) {
        // values_ may move while the element is read: read into a local.
        Value tmp;
        if (!value<B>(&tmp, depth + 1)) return false;
        new (values_.next()) Value(std::move(tmp));
        values_.commit();
      } else if (!value<B>(nullptr, depth + 1)) {
        return false;
      }
      skip_ws();
      if (p_ == end_) return fail(ParseCode::kUnexpectedEnd, p_);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ == end_) return fail(ParseCode::kUnexpectedEnd, p_);
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        break;
      }
      return fail(ParseCode::kUnexpectedCharacter, p_);
    }
    if (B) {
      std::size_t n = values_.size() - mark;
      if (n > 0xffffffffu) return fail(ParseCode::kTooLarge, p_);
      out->init_container(Value::kTArr, static_cast<std::uint32_t>(n));
      std::memcpy(static_cast<void*>(out->vptr()), static_cast<const void*>(values_.data() + mark), n * sizeof(Value));
      out->set_csize(static_cast<std::uint32_t>(n));
      values_.forget_from(mark);
    }
    return true;
  }

  template <bool B>
  bool object(Value* out, int depth) {
    if (depth >= max_depth_) return fail(ParseCode::kTooDeep, p_);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail(ParseCode::kUnexpectedEnd, p_);
    if (*p_ == '}') {
      ++p_;
      if (B) out->init_container(Value::kTMap, 0);
      return true;
    }
    std::size_t mark = members_.size();
    for (;;) {
      if (*p_ != '"') return fail(ParseCode::kUnexpectedCharacter, p_);
      ++p_;
      std::string_view key;
      if (!string<B>(key)) return false;
      skip_ws();
      if (p_ == end_) return fail(ParseCode::kUnexpectedEnd, p_);
      if (*p_ != ':') return fail(ParseCode::kUnexpectedCharacter, p_);
      ++p_;
      skip_ws();
      if (p_ == end_) return fail(ParseCode::kUnexpectedEnd, p_);
      if (B) {
        Member* m = new (members_.next()) Member(key, Value());
        members_.commit();
        Value tmp;
        if (!value<B>(&tmp, depth + 1)) return false;
        m = members_.data() + (members_.size() - 1);
        m->value = std::move(tmp);
      } else if (!value<B>(nullptr, depth + 1)) {
        return false;
      }
      skip_ws();
      if (p_ == end_) return fail(ParseCode::kUnexpectedEnd, p_);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ == end_) return fail(ParseCode::kUnexpectedEnd, p_);
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        break;
      }
      return fail(ParseCode::kUnexpectedCharacter, p_);
    }
    if (B) return finish_object(out, mark);
    return true;
  }

  // A key with its first eight bytes as a big-endian number, so most
  // comparisons are one integer compare. Zero padding sorts a short key
  // before its extensions, except after NUL bytes, where equal prefixes
  // fall back to the full comparison.
  struct Key {
    std::uint64_t prefix;
    std::string_view text;
  };
  static Key make_key(std::string_view k) {
    std::uint64_t v = 0;
    std::memcpy(&v, k.data(), k.size() < 8 ? k.size() : 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return {v, k};
  }
  static int compare(const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return a.text.compare(b.text);
  }

  // Moves the members from the stack into `out`, sorted by key, keeping the
  // last of duplicate keys.
  bool finish_object(Value* out, std::size_t mark) {
    std::size_t n = members_.size() - mark;
    if (n > 0xffffffffu) return fail(ParseCode::kTooLarge, p_);
    Member* src = members_.data() + mark;
    keys_.resize(n);
    bool sorted = true;
    for (std::size_t i = 0; i < n; ++i) {
      keys_[i] = make_key(src[i].key());
      if (i && sorted && compare(keys_[i - 1], keys_[i]) >= 0) sorted = false;
    }
    if (sorted) {
      out->init_container(Value::kTMap, static_cast<std::uint32_t>(n));
      std::memcpy(static_cast<void*>(out->mptr()), static_cast<const void*>(src), n * sizeof(Member));
      out->set_csize(static_cast<std::uint32_t>(n));
      members_.forget_from(mark);
      return true;
    }
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(i);
    const Key* keys = keys_.data();
    auto less = [keys](std::uint32_t a, std::uint32_t b) {
      int c = compare(keys[a], keys[b]);
      return c < 0 || (c == 0 && a < b);
    };
    if (n <= 16) {
      for (std::size_t i = 1; i < n; ++i) {
        std::uint32_t x = order_[i];
        std::size_t j = i;
        while (j > 0 && less(x, order_[j - 1])) {
          order_[j] = order_[j - 1];
          --j;
        }
        order_[j] = x;
      }
    } else {
      std::sort(order_.begin(), order_.end(), less);
    }
    // The last index of each run of equal keys wins.
    auto last_of_run = [&](std::size_t i) { return i + 1 == n || compare(keys[order_[i]], keys[order_[i + 1]]) != 0; };
    std::size_t unique = 0;
    for (std::size_t i = 0; i < n; ++i) unique += last_of_run(i);
    out->init_container(Value::kTMap, static_cast<std::uint32_t>(unique));
    Member* dst = out->mptr();
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Member* m = src + order_[i];
      if (last_of_run(i)) {
        std::memcpy(static_cast<void*>(dst + k), static_cast<const void*>(m), sizeof(Member));
        ++k;
      } else {
        m->~Member();
      }
    }
    out->set_csize(static_cast<std::uint32_t>(unique));
    members_.forget_from(mark);
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int max_depth_;
  int raw_depth_;
  ParseCode code_ = ParseCode::kOk;
  const char* err_ = nullptr;
  std::string scratch_;
  Stack<Value> values_;
  Stack<Member> members_;
  std::vector<std::uint32_t> order_;
  std::vector<Key> keys_;
};

const char* parse_message(ParseCode code) noexcept {
  switch (code) {
    case ParseCode::kOk:
      return "";
    case ParseCode::kUnexpectedEnd:
      return "unexpected end of JSON input";
    case ParseCode::kUnexpectedCharacter:
      return "invalid character in JSON input";
    case ParseCode::kInvalidLiteral:
      return "invalid JSON literal";
    case ParseCode::kInvalidNumber:
      return "invalid JSON number";
    case ParseCode::kInvalidEscape:
      return "invalid escape in JSON string";
    case ParseCode::kControlCharacter:
      return "invalid control character in JSON string";
    case ParseCode::kTooDeep:
      return "JSON nesting too deep";
    case ParseCode::kTooLarge:
      return "JSON array or object too large";
  }
  return "invalid JSON";
}

const tv::Error& parse_error(ParseCode code) {
  static const tv::Error errors[] = {
      tv::Error(),
      tv::Error(parse_message(ParseCode::kUnexpectedEnd)),
      tv::Error(parse_message(ParseCode::kUnexpectedCharacter)),
      tv::Error(parse_message(ParseCode::kInvalidLiteral)),
      tv::Error(parse_message(ParseCode::kInvalidNumber)),
      tv::Error(parse_message(ParseCode::kInvalidEscape)),
      tv::Error(parse_message(ParseCode::kControlCharacter)),
      tv::Error(parse_message(ParseCode::kTooDeep)),
      tv::Error(parse_message(ParseCode::kTooLarge)),
  };
  auto i = static_cast<std::size_t>(code);
  if (i >= sizeof errors / sizeof errors[0]) i = static_cast<std::size_t>(ParseCode::kUnexpectedCharacter);
  return errors[i];
}

const tv::Error& trailing_data_error() {
  static const tv::Error e("invalid trailing JSON data");
  return e;
}

const tv::Error& trailing_value_error() {
  static const tv::Error e("unexpected trailing JSON");
  return e;
}

ParseStatus parse_first(std::string_view in, Value& out, const ParseOptions& options) {
  out = Value();
  Parser p(in, options);
  return p.run<true>(&out);
}

ParseStatus scan_first(std::string_view in, const ParseOptions& options) {
  Parser p(in, options);
  return p.run<false>(nullptr);
}

bool is_single_value(std::string_view in, const ParseOptions& options) {
  ParseStatus st = scan_first(in, options);
  std::size_t end = st.offset;
  while (st.ok() && end < in.size() && is_ws(static_cast<unsigned char>(in[end]))) ++end;
  return st.ok() && end == in.size();
}

tv::Error decode(std::string_view in, Value& out, Trailing policy, const ParseOptions& options,
                 std::size_t* error_offset) {
  ParseStatus st = parse_first(in, out, options);
  auto failed = [&](const tv::Error& e, std::size_t at) {
    out = Value();
    if (error_offset) *error_offset = at;
    return e;
  };
  if (!st.ok()) return failed(parse_error(st.code), st.offset);
  if (policy == Trailing::kIgnore) return {};
  std::size_t i = st.offset;
  while (i < in.size() && is_ws(static_cast<unsigned char>(in[i]))) ++i;
  if (i == in.size()) return {};
  if (policy == Trailing::kRefuseData) return failed(trailing_data_error(), i);
  // kRefuseValue: read the next value only to tell a syntax error from a
  // second value; nothing of it is kept.
  ParseStatus next = scan_first(in.substr(i), options);
  if (!next.ok()) return failed(parse_error(next.code), i + next.offset);
  return failed(trailing_value_error(), i);
}

tv::Error decode_prefix(std::string_view in, std::size_t limit, Value& out, const ParseOptions& options,
                        std::size_t* error_offset) {
  return decode(in.substr(0, std::min(limit, in.size())), out, Trailing::kIgnore, options, error_offset);
}

}  // namespace tv::json
