#pragma once
// printf-style formatting for log lines and error texts, in the manner of Go's
// fmt package, for the verbs the program's texts use:
//   %s  a text (an error's text; bytes as they are)
//   %d  an integer in decimal
//   %t  true or false
//   %q  a text in double quotes with Go's escapes (see quote.h)
//   %v  the plain form: a text, a number, "true"/"false", an error's text,
//       a list as "[201 200]", an absent value as "<nil>"; a double in the
//       shortest form with an exponent from 1e+06 up and below 1e-04
//   %+v as %v; types with their own form print their field names
//   %T  the name of the value's type, never the value
//   %w  an error's text; with errorf the error also becomes the wrapped cause
//   %x  lower-case hexadecimal of bytes or of an integer
//   %%  a percent sign
// A verb that does not fit its argument prints Go's diagnostic form, such as
// "%!d(string=abc)", "%!s(MISSING)" or "%!(EXTRA int=1)", so a mistake shows in
// the log instead of throwing.
//
// Arguments: texts (std::string, std::string_view, const char*), integers,
// bool, double, float, tv::Error, std::optional<T> (absent prints "<nil>"),
// nullptr, byte sequences (vector/span/array of uint8_t), lists of any of these
// (vector, span, array), TypeTag, and types with a member
//   void format_value(std::string& out, bool with_field_names) const;
// (optionally with `static constexpr std::string_view kFormatTypeName`).
// Plain `char` is refused at compile time: pass a text or an integer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/core/error.h"

namespace tv::text {

// Stands for a value whose kind alone may be shown ("%T" and "%v" print the
// name), for example the kind of a decoded JSON value.
struct TypeTag {
  std::string_view name;
};

namespace fmt_detail {

struct Arg {
  enum class Kind : std::uint8_t {
    kNil, kString, kBytes, kBool, kInt, kUint, kFloat64, kFloat32, kError, kList, kTypeTag, kCustom
  };
  Kind kind = Kind::kNil;
  std::string_view str;  // kString, kBytes, kTypeTag
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
    const Error* err;
    const void* obj;
  } v{};
  void (*type_name)(std::string&) = nullptr;
  std::size_t count = 0;                                   // kList
  Arg (*element)(const void*, std::size_t) = nullptr;      // kList
  void (*custom)(std::string&, const void*, bool) = nullptr;  // kCustom
};

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept HasFormatValue = requires(const T& t, std::string& s) { t.format_value(s, true); };

template <class T>
concept HasFormatTypeName = requires { std::string_view(T::kFormatTypeName); };

template <class T>
concept ByteRange = std::ranges::contiguous_range<T> && std::ranges::sized_range<T> &&
                    (std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<T>>, std::uint8_t> ||
                     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<T>>, std::byte>);

template <class T>
concept ListRange =
    std::ranges::random_access_range<const T> && std::ranges::sized_range<const T> &&
    (std::is_lvalue_reference_v<std::ranges::range_reference_t<const T>> ||
     std::is_arithmetic_v<std::remove_cvref_t<std::ranges::range_reference_t<const T>>>);

template <class D>
void append_type_name(std::string& out) {
  if constexpr (std::is_same_v<D, bool>) {
    out += "bool";
  } else if constexpr (std::is_integral_v<D>) {
    if constexpr (std::is_signed_v<D>) {
      if constexpr (std::is_same_v<D, int>) out += "int";
      else if constexpr (sizeof(D) == 8) out += "int64";
      else if constexpr (sizeof(D) == 4) out += "int32";
      else if constexpr (sizeof(D) == 2) out += "int16";
      else out += "int8";
    } else {
      if constexpr (std::is_same_v<D, unsigned>) out += "uint";
      else if constexpr (sizeof(D) == 8) out += "uint64";
      else if constexpr (sizeof(D) == 4) out += "uint32";
      else if constexpr (sizeof(D) == 2) out += "uint16";
      else out += "uint8";
    }
  } else if constexpr (std::is_same_v<D, std::byte>) {
    out += "uint8";
  } else if constexpr (std::is_same_v<D, double>) {
    out += "float64";
  } else if constexpr (std::is_same_v<D, float>) {
    out += "float32";
  } else if constexpr (std::is_same_v<D, Error>) {
    out += "error";
  } else if constexpr (std::is_same_v<D, TypeTag>) {
    out += "type";
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    out += "string";
  } else if constexpr (IsOptional<D>::value) {
    out += "*";
    append_type_name<typename D::value_type>(out);
  } else if constexpr (HasFormatValue<D>) {
    if constexpr (HasFormatTypeName<D>) out += D::kFormatTypeName;
    else out += "struct";
  } else if constexpr (std::ranges::range<D>) {
    out += "[]";
    append_type_name<std::remove_cvref_t<std::ranges::range_value_t<D>>>(out);
  } else {
    out += "?";
  }
}

template <class T>
Arg to_arg(const T& x);

template <class D>
Arg list_element(const void* obj, std::size_t i) {
  const D& r = *static_cast<const D*>(obj);
  return to_arg(std::ranges::begin(r)[static_cast<std::ptrdiff_t>(i)]);
}

template <class T>
Arg to_arg(const T& x) {
  using D = std::remove_cvref_t<T>;
  Arg a;
  a.type_name = &append_type_name<D>;
  if constexpr (std::is_same_v<D, char> || std::is_same_v<D, char8_t> ||
                std::is_same_v<D, char16_t> || std::is_same_v<D, char32_t> ||
                std::is_same_v<D, wchar_t>) {
    static_assert(kAlwaysFalse<D>, "pass a character as a text or as an integer");
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::Kind::kBool;
    a.v.b = x;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::Kind::kInt;
    a.v.i = static_cast<std::int64_t>(x);
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::Kind::kUint;
    a.v.u = static_cast<std::uint64_t>(x);
  } else if constexpr (std::is_enum_v<D>) {
    static_assert(kAlwaysFalse<D>, "convert an enumeration to a text or an integer first");
  } else if constexpr (std::is_same_v<D, double> || std::is_same_v<D, long double>) {
    a.kind = Arg::Kind::kFloat64;
    a.v.d = static_cast<double>(x);
  } else if constexpr (std::is_same_v<D, float>) {
    a.kind = Arg::Kind::kFloat32;
    a.v.d = x;
  } else if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
    a.kind = Arg::Kind::kNil;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    if (x != nullptr) {
      a.kind = Arg::Kind::kString;
      a.str = std::string_view(x);
    }
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.kind = Arg::Kind::kString;
    a.str = std::string_view(x);
  } else if constexpr (std::is_same_v<D, Error>) {
    a.kind = Arg::Kind::kError;
    a.v.err = &x;
  } else if constexpr (IsOptional<D>::value) {
    if (x.has_value()) return to_arg(*x);
    a.kind = Arg::Kind::kNil;
  } else if constexpr (std::is_same_v<D, TypeTag>) {
    a.kind = Arg::Kind::kTypeTag;
    a.str = x.name;
  } else if constexpr (HasFormatValue<D>) {
    a.kind = Arg::Kind::kCustom;
    a.v.obj = &x;
    a.custom = [](std::string& out, const void* obj, bool plus) {
      static_cast<const D*>(obj)->format_value(out, plus);
    };
  } else if constexpr (ByteRange<D>) {
    a.kind = Arg::Kind::kBytes;
    a.str = std::string_view(reinterpret_cast<const char*>(std::ranges::data(x)),
                             std::ranges::size(x));
  } else if constexpr (ListRange<D>) {
    a.kind = Arg::Kind::kList;
    a.v.obj = &x;
    a.count = static_cast<std::size_t>(std::ranges::size(x));
    a.element = &list_element<D>;
  } else {
    static_assert(kAlwaysFalse<D>, "this type cannot be formatted");
  }
  return a;
}

// Formats into `out`. When `cause` is given, the first "%w" argument that is
// an error (not a success) is stored there.
void vformat(std::string& out, std::string_view format, std::span<const Arg> args,
             Error* cause = nullptr);

}  // namespace fmt_detail

template <class... A>
std::string sprintf(std::string_view format, const A&... args) {
  const std::array<fmt_detail::Arg, sizeof...(A)> list{fmt_detail::to_arg(args)...};
  std::string out;
  fmt_detail::vformat(out, format, list);
  return out;
}

// A new error whose text is the formatted text; an error given for "%w" is its
// wrapped cause (Error::is finds it).
template <class... A>
Error errorf(std::string_view format, const A&... args) {
  const std::array<fmt_detail::Arg, sizeof...(A)> list{fmt_detail::to_arg(args)...};
  std::string out;
  Error cause;
  fmt_detail::vformat(out, format, list, &cause);
  if (cause) return Error::wrap(std::move(out), cause);
  return Error(std::move(out));
}

// The "%v" form of a double: Go's shortest "%g" (1e+06, 123456, 1e-05, 0.0001,
// +Inf, NaN).
std::string format_float(double v);
std::string format_float32(float v);

}  // namespace tv::text
