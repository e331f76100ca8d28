#pragma once
// The writer's machinery, for writers of other forms of a value (the
// front end's form in internal/identity): an output cursor, direct access to
// a value's representation, and the writer's quoting of texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/json/scan.h"
#include "internal/json/value.h"

namespace tv::json {

// Direct access to a value's representation for writers' hot loops.
struct ValueAccess {
  using T = Value::Tag;
  static std::uint8_t tag(const Value& v) { return v.tag(); }
  static std::string_view text(const Value& v) { return v.text(); }
  static std::int64_t i64(const Value& v) { return v.get_at<std::int64_t>(0); }
  static std::uint64_t u64(const Value& v) { return v.get_at<std::uint64_t>(0); }
  static double dbl(const Value& v) { return v.get_at<double>(0); }
  static const Value* items(const Value& v) { return v.vptr(); }
  static const Member* members(const Value& v) { return v.mptr(); }
  static std::uint32_t count(const Value& v) { return v.csize(); }
  static const Value& key(const Member& m) { return m.key_; }
  // The 24 bytes of a value, which hold a short text at their start.
  static const char* block(const Value& v) { return reinterpret_cast<const char*>(v.b_); }
  static std::size_t small_size(const Value& v) { return v.b_[22]; }
  static constexpr std::size_t kInline = Value::kInline;
};

namespace detail {

// An output cursor over a std::string that grows by doubling, so the hot
// loops write through a raw pointer. The string holds the text written once
// the cursor is gone.
class Out {
 public:
  explicit Out(std::string& s) : s_(s) {
    std::size_t len = s.size();
    s_.resize(len + 256);
    cur_ = s_.data() + len;
    end_ = s_.data() + s_.size();
  }
  ~Out() { s_.resize(size()); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void commit(std::size_t n) { cur_ += n; }
  // Commits what was written up to `end`, from the last reserve on.
  void commit_to(char* end) { cur_ = end; }
  void put(char c) {
    reserve(1);
    *cur_++ = c;
  }
  void put(std::string_view v) {
    if (v.empty()) return;  // its pointer may be null, which memcpy must not be given
    reserve(v.size());
    std::memcpy(cur_, v.data(), v.size());
    cur_ += v.size();
  }
  std::size_t size() const { return static_cast<std::size_t>(cur_ - s_.data()); }
  void truncate(std::size_t n) { cur_ = s_.data() + n; }
  // The text written so far.
  std::string_view written() const { return {s_.data(), size()}; }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    std::size_t len = size();
    std::size_t want = len + n;
    std::size_t doubled = s_.size() * 2;
    s_.resize(want > doubled ? want : doubled);
    cur_ = s_.data() + len;
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  char* cur_;
  char* end_;
};

// Decimal digits two at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight digits of v < 10^8, leading zeros included, at p.
inline void put_8_digits(char* p, std::uint32_t v) {
  const std::uint32_t hi = v / 10000;
  const std::uint32_t lo = v % 10000;
  std::memcpy(p, kDigitPairs + 2 * (hi / 100), 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (hi % 100), 2);
  std::memcpy(p + 4, kDigitPairs + 2 * (lo / 100), 2);
  std::memcpy(p + 6, kDigitPairs + 2 * (lo % 100), 2);
}

// The digits of v < 10^8 without leading zeros at p; returns their end.
inline char* put_short_digits(char* p, std::uint32_t v) {
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < 100) {
    std::memcpy(p, kDigitPairs + 2 * v, 2);
    return p + 2;
  }
  const std::size_t n = v < 1000 ? 3 : v < 10000 ? 4 : v < 100000 ? 5 : v < 1000000 ? 6 : v < 10000000 ? 7 : 8;
  char digits[8];
  put_8_digits(digits, v);
  std::memcpy(p, digits + 8 - n, n);
  return p + n;
}

// An unsigned integer in decimal, as std::to_chars writes it, in at most 20
// bytes at p; returns the end.
inline char* put_decimal(char* p, std::uint64_t v) {
  constexpr std::uint64_t k8 = 100000000;
  if (v < k8) return put_short_digits(p, static_cast<std::uint32_t>(v));
  const std::uint64_t high = v / k8;
  const auto low = static_cast<std::uint32_t>(v % k8);
  if (high < k8) {
    p = put_short_digits(p, static_cast<std::uint32_t>(high));
  } else {
    p = put_short_digits(p, static_cast<std::uint32_t>(high / k8));
    put_8_digits(p, static_cast<std::uint32_t>(high % k8));
    p += 8;
  }
  put_8_digits(p, low);
  return p + 8;
}

// A signed integer in decimal, in at most 20 bytes at p; returns the end.
inline char* put_decimal(char* p, std::int64_t v) {
  if (v >= 0) return put_decimal(p, static_cast<std::uint64_t>(v));
  *p = '-';
  // The magnitude without overflow, the smallest value included.
  return put_decimal(p + 1, static_cast<std::uint64_t>(-(v + 1)) + 1);
}

// How an invalid UTF-8 byte is written: as the escape "\ufffd", or as the
// replacement character's own bytes (what a text written, read back and
// written again holds).
enum class Invalid { kEscape, kReplacementBytes };

// `s` as a JSON string, quotes included, with the writer's escaping.
void put_quoted(Out& o, std::string_view s, Invalid invalid);

// A string value or a key (a text value) as a JSON string: short texts live
// inside the value itself, where all 24 bytes may be read at once.
[[gnu::always_inline]] inline void put_text(Out& o, const Value& v, Invalid invalid) {
  using A = ValueAccess;
#if defined(__SSE2__)
  if (A::tag(v) == A::T::kTStrS) {
    const std::size_t n = A::small_size(v);
    if (short_text_is_plain(A::block(v), n)) {
      char* p = o.reserve(26);
      p[0] = '"';
      std::memcpy(p + 1, A::block(v), 24);
      p[n + 1] = '"';
      o.commit(n + 2);
      return;
    }
  }
#endif
  put_quoted(o, A::text(v), invalid);
}

// What put_key_and_scalar wrote.
enum class MemberStart { kKeyAndValue, kKey, kNothing };

// A member of an object as the writer writes it: a comma unless it is the
// first, the key and its colon, and the value when it is a scalar that is
// written as it stands (null, a boolean, a built integer, a short literal or
// a short text with nothing to escape) and `scalar` allows. The common short
// key and short value are copied in one reservation, each as its value's
// whole block, the bytes after it then overwritten. A key that is not a
// short text with nothing to escape is left to the caller (nothing written).
[[gnu::always_inline]] inline MemberStart put_key_and_scalar(Out& o, const Value& key, const Value& v, bool first,
                                                             bool scalar) {
  using A = ValueAccess;
#if defined(__SSE2__)
  if (A::tag(key) != A::T::kTStrS) return MemberStart::kNothing;
  const std::size_t n = A::small_size(key);
  if (!short_text_is_plain(A::block(key), n)) return MemberStart::kNothing;
  char* p = o.reserve(64);
  *p = ',';
  p += first ? 0 : 1;
  p[0] = '"';
  std::memcpy(p + 1, A::block(key), 24);
  p[n + 1] = '"';
  p[n + 2] = ':';
  p += n + 3;
  if (scalar) {
    switch (A::tag(v)) {
      case A::T::kTStrS: {
        const std::size_t m = A::small_size(v);
        if (!short_text_is_plain(A::block(v), m)) break;
        p[0] = '"';
        std::memcpy(p + 1, A::block(v), 24);
        p[m + 1] = '"';
        o.commit_to(p + m + 2);
        return MemberStart::kKeyAndValue;
      }
      case A::T::kTLitS:
        std::memcpy(p, A::block(v), 24);
        o.commit_to(p + A::small_size(v));
        return MemberStart::kKeyAndValue;
      case A::T::kTNull:
        std::memcpy(p, "null", 4);
        o.commit_to(p + 4);
        return MemberStart::kKeyAndValue;
      case A::T::kTTrue:
        std::memcpy(p, "true", 4);
        o.commit_to(p + 4);
        return MemberStart::kKeyAndValue;
      case A::T::kTFalse:
        std::memcpy(p, "false", 5);
        o.commit_to(p + 5);
        return MemberStart::kKeyAndValue;
      case A::T::kTInt:
        o.commit_to(put_decimal(p, A::i64(v)));
        return MemberStart::kKeyAndValue;
      case A::T::kTUint:
        o.commit_to(put_decimal(p, A::u64(v)));
        return MemberStart::kKeyAndValue;
      default:
        break;
    }
  }
  o.commit_to(p);
  return MemberStart::kKey;
#else
  (void)o, (void)key, (void)v, (void)first, (void)scalar;
  return MemberStart::kNothing;
#endif
}

}  // namespace detail
}  // namespace tv::json
