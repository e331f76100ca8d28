#pragma once
// Decimal integers read from texts: the one reader of digits in the program,
// on std::from_chars.
//
// The grammar is the one the services' own integer reading uses: for a signed
// type an optional "+" or "-", for an unsigned type no sign at all, then one
// or more ASCII digits (leading zeros allowed) and nothing else: no blanks, no
// fraction, no exponent, no digit separators. Callers trim first when the
// text may carry blanks.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace tv::text {

enum class IntStatus : std::uint8_t {
  kOk,
  kSyntax,  // not an integer of the grammar above; value is 0
  kRange,   // an integer outside the type's range; value is the nearest limit
};

template <std::integral T>
struct IntParse {
  T value{};
  IntStatus status = IntStatus::kSyntax;
  bool ok() const noexcept { return status == IntStatus::kOk; }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
constexpr IntParse<T> parse_integer(std::string_view s) noexcept {
  bool negative = false;
  if constexpr (std::is_signed_v<T>) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      negative = s.front() == '-';
      s.remove_prefix(1);
    }
  }
  // from_chars would take a second sign ("+-1").
  if (s.empty() || s.front() < '0' || s.front() > '9') return {};
  using U = std::make_unsigned_t<T>;
  U magnitude = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, magnitude);
  if (ptr != end) return {};
  constexpr U kMax = static_cast<U>(std::numeric_limits<T>::max());
  // The lowest signed value has one more unit of magnitude than the highest.
  const U limit = negative ? static_cast<U>(kMax + 1) : kMax;
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return {negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max(), IntStatus::kRange};
  }
  if (!negative) return {static_cast<T>(magnitude), IntStatus::kOk};
  // Negated in the unsigned type, where it cannot overflow.
  return {static_cast<T>(static_cast<U>(U{0} - magnitude)), IntStatus::kOk};
}

// The integer, or nothing when the text is not one or it does not fit.
template <std::integral T>
  requires(!std::same_as<T, bool>)
constexpr std::optional<T> parse_int(std::string_view s) noexcept {
  IntParse<T> r = parse_integer<T>(s);
  if (!r.ok()) return std::nullopt;
  return r.value;
}

// The canonical decimal form only: no "+", no leading zero ("0" itself is
// canonical, "-0" is not). IDs and other keys compared by their text use it,
// so that one number has exactly one accepted spelling.
template <std::integral T>
  requires(!std::same_as<T, bool>)
constexpr std::optional<T> parse_canonical_int(std::string_view s) noexcept {
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::string_view digits = s;
  if (digits.front() == '-') digits.remove_prefix(1);
  if (!digits.empty() && digits.front() == '0' && (digits.size() > 1 || digits.size() != s.size())) {
    return std::nullopt;
  }
  return parse_int<T>(s);
}

}  // namespace tv::text
