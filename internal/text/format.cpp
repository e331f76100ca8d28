/*
 * Drives Go-style printf for sprintf and errorf. vformat walks the format text, splits each
 * directive into flags, an optional width and a verb, and takes arguments strictly in order.
 * format_arg writes one value by its kind into a scratch piece, and pad_into then applies the
 * width to the whole piece. A verb that does not fit, a missing argument or leftover arguments
 * produce Go's "%!" diagnostic text rather than failing. The only state across directives is the
 * argument index and the optional cause slot that "%w" fills.
 */
#include "internal/text/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/text/quote.h"
#include "internal/text/text.h"

namespace tv::text {
namespace {

using fmt_detail::Arg;
using Kind = Arg::Kind;

constexpr char kHex[] = "0123456789abcdef";

struct Directive {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool zero = false;
  bool space = false;
  int width = -1;
  char32_t verb = 'v';
};

// Go's strconv 'g' with the shortest digits: the digits and the decimal
// exponent come from the shortest round-trip scientific form; the exponent
// form is used when the exponent is below -4 or at least 6.
std::string float_g(double v, bool is32) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // No precision is passed, so to_chars gives the shortest digits that round-trip for the chosen
  // width. A float32 goes through float so that 0.1f prints "0.1" rather than its widened double
  // digits.
  std::to_chars_result res =
      is32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
           : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  // A finite value's scientific form always contains 'e', so epos is found here.
  const int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  const int nd = static_cast<int>(digits.size());
  const bool is_zero = digits == "0";
  // Zero prints as "0e+00", and dp of 1 keeps it in fixed form as "0".
  const int dp = is_zero ? 1 : exp + 1;  // position of the decimal point

  std::string out;
  if (neg) out.push_back('-');
  const int x = dp - 1;
  // x is the decimal exponent. 1234567.0 gives digits "1234567" and x 6, which prints
  // "1.234567e+06". 0.00012 gives digits "12" and x -4, which stays fixed.
  if (x < -4 || x >= 6) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    int e = is_zero ? 0 : x;
    out.push_back(e < 0 ? '-' : '+');
    if (e < 0) e = -e;
    if (e < 10) out.push_back('0');
    out += std::to_string(e);
    return out;
  }
  // Fixed form with exactly the digits needed.
  if (dp > 0) {
    for (int i = 0; i < dp; ++i) out.push_back(i < nd ? digits[static_cast<std::size_t>(i)] : '0');
  } else {
    out.push_back('0');
  }
  // For 0.00012, dp is -3 and nd is 2, so prec is 5. The indices j from -3 to -1 write zeros and j
  // 0 and 1 write "12", giving "0.00012".
  const int prec = nd - dp > 0 ? nd - dp : 0;
  if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      const int j = dp + i;
      out.push_back(j >= 0 && j < nd ? digits[static_cast<std::size_t>(j)] : '0');
    }
  }
  return out;
}

void append_hex_bytes(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
}

void append_type(std::string& out, const Arg& a) {
  switch (a.kind) {
    case Kind::kNil:
      out += "<nil>";
      return;
    case Kind::kTypeTag:
      out += a.str;
      return;
    case Kind::kError:
      // The names a Go program shows for a plain error and a wrapping one.
      if (!*a.v.err) out += "<nil>";
      else if (a.v.err->cause()) out += "*fmt.wrapError";
      else out += "*errors.errorString";
      return;
    default:
      a.type_name(out);
      return;
  }
}

void format_arg(std::string& out, const Arg& a, const Directive& dir);

void bad_verb(std::string& out, const Arg& a, char32_t verb) {
  out += "%!";
  // Builds Go's "%!d(string=abc)" form. The value is shown again with a default directive, so the
  // verb is 'v' with no flags.
  append_rune(out, verb);
  out.push_back('(');
  bool nil = a.kind == Kind::kNil || (a.kind == Kind::kError && !*a.v.err);
  if (nil) {
    out += "<nil>";
  } else {
    append_type(out, a);
    out.push_back('=');
    Directive plain;
    format_arg(out, a, plain);
  }
  out.push_back(')');
}

void append_int(std::string& out, const Arg& a, const Directive& dir) {
  const bool neg = a.kind == Kind::kInt && a.v.i < 0;
  std::uint64_t mag;
  if (a.kind == Kind::kInt) {
    // The negation is done in unsigned arithmetic so the minimum int64 yields 2^63 without signed
    // overflow.
    mag = neg ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(a.v.i)
              : static_cast<std::uint64_t>(a.v.i);
  } else {
    mag = a.v.u;
  }
  // The sign comes before any "0x", so -255 under "%#x" prints "-0xff".
  if (neg) out.push_back('-');
  else if (dir.plus) out.push_back('+');
  else if (dir.space) out.push_back(' ');
  if (dir.verb == 'x') {
    if (dir.sharp) out += "0x";
    // Sixteen hex digits cover 64 bits. The do-while writes "0" for zero.
    char buf[16];
    int n = 0;
    do {
      buf[n++] = kHex[mag & 0xF];
      mag >>= 4;
    } while (mag != 0);
    while (n > 0) out.push_back(buf[--n]);
  } else {
    out += std::to_string(mag);
  }
}

void format_list(std::string& out, const Arg& a, const Directive& dir) {
  out.push_back('[');
  Directive inner = dir;
  // Width belongs to the whole list and is padded by the caller, so elements are not padded. The
  // other flags still reach each element.
  inner.width = -1;
  for (std::size_t i = 0; i < a.count; ++i) {
    if (i > 0) out.push_back(' ');
    // element rebuilds an Arg for index i from the type-erased pointer stored by to_arg.
    Arg e = a.element(a.v.obj, i);
    format_arg(out, e, inner);
  }
  out.push_back(']');
}

// Writes `a` under `dir` (width is applied by the caller).
void format_arg(std::string& out, const Arg& a, const Directive& dir) {
  const char32_t verb = dir.verb;
  if (verb == 'T') {
    append_type(out, a);
    return;
  }
  switch (a.kind) {
    case Kind::kNil:
      if (verb == 'v') out += "<nil>";
      else bad_verb(out, a, verb);
      return;
    case Kind::kTypeTag:
      if (verb == 'v' || verb == 's') out += a.str;
      else bad_verb(out, a, verb);
      return;
    case Kind::kBool:
      if (verb == 't' || verb == 'v') out += a.v.b ? "true" : "false";
      else bad_verb(out, a, verb);
      return;
    case Kind::kInt:
    case Kind::kUint:
      if (verb == 'd' || verb == 'v' || verb == 'x') {
        append_int(out, a, dir);
      } else if (verb == 'q') {
        // An integer outside 0..kMaxRune, including any negative one, quotes as the replacement
        // character.
        char32_t r = kReplacementChar;
        if (a.kind == Kind::kInt && a.v.i >= 0 && a.v.i <= static_cast<std::int64_t>(kMaxRune)) {
          r = static_cast<char32_t>(a.v.i);
        } else if (a.kind == Kind::kUint && a.v.u <= kMaxRune) {
          r = static_cast<char32_t>(a.v.u);
        }
        out += quote_rune(r);
      } else {
        bad_verb(out, a, verb);
      }
      return;
    case Kind::kFloat64:
    case Kind::kFloat32:
      if (verb == 'v') {
        std::string s = float_g(a.v.d, a.kind == Kind::kFloat32);
        // Inf already carries a sign, and NaN never takes a '+'.
        if (dir.plus && s[0] != '-' && s[0] != '+' && s != "NaN") out.push_back('+');
        out += s;
      } else {
        bad_verb(out, a, verb);
      }
      return;
    case Kind::kString:
      if (verb == 's' || verb == 'v') out += a.str;
      else if (verb == 'q') append_quoted(out, a.str);
      else if (verb == 'x') append_hex_bytes(out, a.str);
      else bad_verb(out, a, verb);
      return;
    case Kind::kBytes:
      if (verb == 's') {
        out += a.str;
      } else if (verb == 'q') {
        append_quoted(out, a.str);
      } else if (verb == 'x') {
        append_hex_bytes(out, a.str);
      } else if (verb == 'v' || verb == 'd') {
        out.push_back('[');
        for (std::size_t i = 0; i < a.str.size(); ++i) {
          if (i > 0) out.push_back(' ');
          out += std::to_string(static_cast<unsigned char>(a.str[i]));
        }
        out.push_back(']');
      } else {
        bad_verb(out, a, verb);
      }
      return;
    case Kind::kError: {
      const Error& e = *a.v.err;
      if (!e) {
        if (verb == 'v') out += "<nil>";
        else bad_verb(out, a, verb);
      } else if (verb == 'v' || verb == 's' || verb == 'w') {
        out += e.message();
      } else if (verb == 'q') {
        append_quoted(out, e.message());
      } else if (verb == 'x') {
        append_hex_bytes(out, e.message());
      } else {
        bad_verb(out, a, verb);
      }
      return;
    }
    case Kind::kList:
      format_list(out, a, dir);
      return;
    case Kind::kCustom:
      // Only 'v' with '+' asks a custom type for its field names. 's' never does.
      if (verb == 'v' || verb == 's') a.custom(out, a.v.obj, verb == 'v' && dir.plus);
      else bad_verb(out, a, verb);
      return;
  }
}

std::size_t rune_count(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decode_rune(s).size);
    ++n;
  }
  return n;
}

bool numeric(const Arg& a) {
  return a.kind == Kind::kInt || a.kind == Kind::kUint || a.kind == Kind::kFloat64 ||
         a.kind == Kind::kFloat32;
}

void pad_into(std::string& out, std::string piece, const Directive& dir, const Arg& a) {
  if (dir.width < 0) {
    out += piece;
    return;
  }
  // Width is counted in decoded runes, not bytes, so a two-byte UTF-8 letter counts as one.
  const std::size_t n = rune_count(piece);
  const std::size_t w = static_cast<std::size_t>(dir.width);
  if (n >= w) {
    out += piece;
    return;
  }
  const std::size_t fill = w - n;
  // '-' takes precedence over '0'.
  if (dir.minus) {
    out += piece;
    out.append(fill, ' ');
  } else if (dir.zero && numeric(a) && dir.verb != 'T') {
    // Zeros go after the sign.
    std::size_t sign = (!piece.empty() && (piece[0] == '-' || piece[0] == '+' || piece[0] == ' ')) ? 1 : 0;
    out.append(piece, 0, sign);
    out.append(fill, '0');
    out.append(piece, sign, std::string::npos);
  } else {
    out.append(fill, ' ');
    out += piece;
  }
}

}  // namespace

namespace fmt_detail {

void vformat(std::string& out, std::string_view format, std::span<const Arg> args, Error* cause) {
  std::size_t argi = 0;
  std::size_t i = 0;
  const std::size_t n = format.size();
  while (i < n) {
    const std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Directive dir;
    for (; i < n; ++i) {
      const char c = format[i];
      if (c == '+') dir.plus = true;
      else if (c == '-') dir.minus = true;
      else if (c == '#') dir.sharp = true;
      else if (c == '0') dir.zero = true;
      else if (c == ' ') dir.space = true;
      else break;
    }
    // A width must begin with 1 to 9, because a leading '0' was already taken as a flag above.
    if (i < n && format[i] >= '1' && format[i] <= '9') {
      int w = 0;
      while (i < n && format[i] >= '0' && format[i] <= '9') {
        // Digits past the cap are still consumed but no longer added, so a long width cannot
        // overflow int.
        if (w < 1000000) w = w * 10 + (format[i] - '0');
        ++i;
      }
      dir.width = w;
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    const Rune vr = decode_rune(format.substr(i));
    i += vr.size;
    dir.verb = vr.value;
    // "%%" consumes no argument, and any flags or width before it are dropped.
    if (dir.verb == '%') {
      out.push_back('%');
      continue;
    }
    // The verb is still consumed, so "%d" with no argument prints "%!d(MISSING)" and scanning
    // continues.
    if (argi >= args.size()) {
      out += "%!";
      append_rune(out, dir.verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[argi++];
    if (dir.verb == 'w') {
      // A non-error under "%w" gets its diagnostic text unpadded and is never recorded as the
      // cause.
      if (a.kind != Kind::kError) {
        std::string piece;
        bad_verb(piece, a, 'w');
        out += piece;
        continue;
      }
      // The cause is set only while it is still a success, so the first non-success error under
      // "%w" wins.
      if (cause != nullptr && !*cause && *a.v.err) *cause = *a.v.err;
    }
    std::string piece;
    format_arg(piece, a, dir);
    pad_into(out, std::move(piece), dir, a);
  }
  // Leftover arguments are listed as "%!(EXTRA int=1, string=a)". A nil argument shows only its
  // type name.
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      const Arg& a = args[k];
      append_type(out, a);
      if (!(a.kind == Kind::kNil || (a.kind == Kind::kError && !*a.v.err))) {
        out.push_back('=');
        Directive plain;
        format_arg(out, a, plain);
      }
    }
    out.push_back(')');
  }
}

}  // namespace fmt_detail

// Exposes the same shortest "%v" form that vformat uses for doubles and floats.
std::string format_float(double v) { return float_g(v, false); }
std::string format_float32(float v) { return float_g(v, true); }

}  // namespace tv::text
