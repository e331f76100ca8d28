/*
 * Converts 16-byte UUIDs to and from text and makes random version-4 ones. parse picks the form by
 * the text's length alone, strips a prefix or braces, checks the hyphens, then reads hex pairs
 * through helpers that refuse any non-hex byte. str writes the lower-case hyphenated form, which
 * parse reads back.
 */
#include "internal/encoding/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tv::encoding {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller keeps at + 1 inside s. If either digit is not hex the pair fails, and out is left
// untouched.
bool read_hex_pair(std::string_view s, std::size_t at, std::uint8_t* out) {
  const int hi = hex_value(s[at]);
  const int lo = hex_value(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  *out = static_cast<std::uint8_t>(hi << 4 | lo);
  return true;
}

// Only a is folded to lower case, so lower must already be lower-case ASCII.
bool ieq_ascii(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

Uuid Uuid::random_v4() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop fills the rest, retrying when a
  // signal interrupts the call.
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No secure randomness: an identifier that others rely on being unique
      // cannot be made.
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  // The high nibble of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
  // the variant. That makes byte 8's first text digit 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view s) {
  std::array<std::uint8_t, 16> b{};
  if (s.size() == 32) {
    for (std::size_t i = 0; i < 16; ++i) {
      if (!read_hex_pair(s, i * 2, &b[i])) return std::nullopt;
    }
    return Uuid(b);
  }
  if (s.size() == 36 + 9) {
    if (!ieq_ascii(s.substr(0, 9), "urn:uuid:")) return std::nullopt;
    s.remove_prefix(9);
  } else if (s.size() == 36 + 2) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    s = s.substr(1, 36);
  } else if (s.size() != 36) {
    return std::nullopt;
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  // These are the offsets of each byte's hex pair in the 36-byte form, skipping the hyphens at 8,
  // 13, 18 and 23.
  static constexpr std::size_t kPairs[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (std::size_t i = 0; i < 16; ++i) {
    if (!read_hex_pair(s, kPairs[i], &b[i])) return std::nullopt;
  }
  return Uuid(b);
}

std::string Uuid::str() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xF]);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto v : bytes_) {
    if (v != 0) return false;
  }
  return true;
}

std::string new_uuid_v4() { return Uuid::random_v4().str(); }

}  // namespace tv::encoding
