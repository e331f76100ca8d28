/*
 * Parses "v"-prefixed semantic versions into digit strings and orders them. parse_semver walks the
 * text from left to right, taking each number with take_number and checking the pre-release and
 * build parts with valid_identifiers. compare_semver compares the three numbers with
 * compare_numbers and then the pre-releases with compare_prerelease. Comparing numbers by length
 * and then by text is exact only because parsing has already refused leading zeros.
 */
#include "internal/encoding/semver.h"

namespace tv::encoding {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A number at the front of `s`: digits, no leading zero unless alone.
bool take_number(std::string_view& s, std::string* out) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  // On success `s` is advanced past the digits. "0" is taken and "01" is refused, and a refusal
  // removes nothing.
  if (n == 0 || (n > 1 && s[0] == '0')) return false;
  *out = std::string(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

bool valid_identifiers(std::string_view s, bool prerelease) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    // When no dot is left, npos as the length takes the rest of the text. An empty identifier, as
    // in "rc..1" or after a trailing dot, is refused.
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
    }
    // Only all-digit pre-release identifiers are held to the no-leading-zero rule: "01" is refused
    // there, while "0a" and a build "001" pass.
    if (prerelease && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros, a longer digit string is the larger number: "10" against "9" gives 1
  // from length alone. Strings of equal length compare as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_prerelease(std::string_view a, std::string_view b) {
  // Equal texts, including two empty ones, tie here before the rule that empty means a release can
  // apply.
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release ranks above its pre-releases
  if (b.empty()) return -1;
  while (true) {
    const std::size_t da = a.find('.');
    const std::size_t db = b.find('.');
    const std::string_view ia = a.substr(0, da);
    const std::string_view ib = b.substr(0, db);
    const bool na = all_digits(ia);
    const bool nb = all_digits(ib);
    int c;
    if (na && nb) {
      c = compare_numbers(ia, ib);
    } else if (na != nb) {
      c = na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      const int r = ia.compare(ib);
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (c != 0) return c;
    const bool ea = da == std::string_view::npos;
    const bool eb = db == std::string_view::npos;
    if (ea && eb) return 0;
    // For "alpha" against "alpha.1", the first identifiers tie and only `a` has ended, so the
    // result is -1.
    if (ea) return -1;  // fewer identifiers, all equal so far, ranks lower
    if (eb) return 1;
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view s) {
  if (s.empty() || s[0] != 'v') return std::nullopt;
  s.remove_prefix(1);
  SemVer v;
  if (!take_number(s, &v.major)) return std::nullopt;
  if (s.empty()) return v;
  if (s[0] != '.') return std::nullopt;
  s.remove_prefix(1);
  if (!take_number(s, &v.minor)) return std::nullopt;
  if (s.empty()) return v;
  if (s[0] != '.') return std::nullopt;
  s.remove_prefix(1);
  if (!take_number(s, &v.patch)) return std::nullopt;
  if (!s.empty() && s[0] == '-') {
    // `plus` is counted from the "-", so the pre-release runs from index 1 for plus - 1
    // characters. For "-rc.1+sha.5", plus is 5 and the pre-release is "rc.1"; removing 5
    // characters leaves "+sha.5".
    const std::size_t plus = s.find('+');
    std::string_view pre = s.substr(1, plus == std::string_view::npos ? plus : plus - 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    v.prerelease = std::string(pre);
    s.remove_prefix(1 + pre.size());
  }
  if (!s.empty() && s[0] == '+') {
    std::string_view build = s.substr(1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    v.build = std::string(build);
    s = {};
  }
  if (!s.empty()) return std::nullopt;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (int c = compare_numbers(a.major, b.major); c != 0) return c;
  if (int c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (int c = compare_numbers(a.patch, b.patch); c != 0) return c;
  return compare_prerelease(a.prerelease, b.prerelease);
}

}  // namespace tv::encoding
