/*
 * Encodes and decodes Base64 in the standard and URL-safe alphabets, padded or raw, and builds and
 * splits data URLs. Encoding sizes the output once with encoded_size and fills it through
 * encode_to, which make_data_url also uses to write after its header. Every decoder runs one
 * routine, driven by a 256-entry reverse map and a padded flag.
 */
#include "internal/encoding/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "internal/text/format.h"

namespace tv::encoding {
namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeMap = std::array<std::uint8_t, 256>;

// Every byte outside the alphabet maps to 0xFF, the value decode treats as not a digit.
constexpr DecodeMap make_map(std::string_view alphabet) {
  DecodeMap m{};
  for (auto& v : m) v = 0xFF;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    m[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return m;
}

constexpr DecodeMap kStdMap = make_map(kStd);
constexpr DecodeMap kUrlMap = make_map(kUrl);

// Padded text takes four characters per started group of three bytes. Raw text drops the padding,
// so a tail of r bytes takes r+1 characters: 4 bytes give 8 padded, 6 raw.
std::size_t encoded_size(std::size_t n, bool pad) { return pad ? (n + 2) / 3 * 4 : n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1); }

// Writes the Base64 text of `in` at `dst`, which has room for
// encoded_size(in.size(), pad) characters. Written through a raw pointer:
// images of tens of megabytes pass through here.
void encode_to(char* dst, std::string_view in, std::string_view alphabet, bool pad) {
  const char* a = alphabet.data();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t whole = in.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, dst += 4) {
    // Three bytes form 24 bits, split into four 6-bit alphabet indexes from the high end.
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    dst[0] = a[v >> 18];
    dst[1] = a[(v >> 12) & 0x3F];
    dst[2] = a[(v >> 6) & 0x3F];
    dst[3] = a[v & 0x3F];
  }
  const std::size_t rest = in.size() - whole;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{p[whole]} << 16;
    if (rest == 2) v |= std::uint32_t{p[whole + 1]} << 8;
    *dst++ = a[(v >> 18) & 0x3F];
    *dst++ = a[(v >> 12) & 0x3F];
    // One leftover byte gives two characters, plus "==" when padded; two give three characters,
    // plus one "=".
    if (rest == 2) {
      *dst++ = a[(v >> 6) & 0x3F];
    } else if (pad) {
      *dst++ = '=';
    }
    if (pad) *dst++ = '=';
  }
}

std::string encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  out.resize(encoded_size(in.size(), pad));
  encode_to(out.data(), in, alphabet, pad);
  return out;
}

bool is_newline(char c) { return c == '\r' || c == '\n'; }

Error corrupt(std::size_t at) {
  return text::errorf("illegal base64 data at input byte %d", static_cast<std::uint64_t>(at));
}

// Decodes quantum by quantum; the error offsets follow Go's decoder so a
// logged error reads the same as the peers'.
Error decode(std::string_view src, const DecodeMap& map, bool padded, std::string* out) {
  // Cleared first and filled only on success, so on any error `out` stays empty.
  out->clear();
  std::string dst;
  dst.reserve(src.size() / 4 * 3 + 3);
  std::size_t si = 0;
  while (true) {
    std::uint8_t buf[4] = {0, 0, 0, 0};
    std::size_t dlen = 4;
    bool end = false;
    Error trailing;
    for (std::size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) {
          *out = std::move(dst);
          return Error();
        }
        // A lone character cannot hold a byte, and padded text must end on a whole quantum. Raw
        // text may stop after two or three characters, as "QQ" decodes to "A".
        if (j == 1 || padded) return corrupt(si - j);
        dlen = j;
        end = true;
        break;
      }
      const char in = src[si++];
      const std::uint8_t v = map[static_cast<unsigned char>(in)];
      if (v != 0xFF) {
        buf[j] = v;
        continue;
      }
      // Carriage returns and line feeds are skipped anywhere; stepping j back keeps the slot for
      // the next character.
      if (is_newline(in)) {
        --j;
        continue;
      }
      if (!padded || in != '=') return corrupt(si - 1);
      // Padding: only after two or three characters of a quantum.
      if (j < 2) return corrupt(si - 1);
      // After two characters a second "=" must follow, with newlines allowed between them; "QQ="
      // fails at offset 3, its end.
      if (j == 2) {
        while (si < src.size() && is_newline(src[si])) ++si;
        if (si == src.size()) return corrupt(src.size());
        if (src[si] != '=') return corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && is_newline(src[si])) ++si;
      // Data after the padding is an error, but the quantum is still assembled below before that
      // error is returned.
      if (si < src.size()) trailing = corrupt(si);
      dlen = j;
      end = true;
      break;
    }
    // Unused slots stay zero, so a partial quantum's extra bits fall away with the bytes not
    // pushed.
    const std::uint32_t v = (std::uint32_t{buf[0]} << 18) | (std::uint32_t{buf[1]} << 12) |
                            (std::uint32_t{buf[2]} << 6) | buf[3];
    dst.push_back(static_cast<char>(v >> 16));
    if (dlen >= 3) dst.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (dlen == 4) dst.push_back(static_cast<char>(v & 0xFF));
    if (trailing) return trailing;
    if (end) {
      *out = std::move(dst);
      return Error();
    }
  }
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string base64_raw_url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

Error base64_decode(std::string_view text, std::string* out) {
  return decode(text, kStdMap, true, out);
}
Error base64_raw_decode(std::string_view text, std::string* out) {
  return decode(text, kStdMap, false, out);
}
Error base64_raw_url_decode(std::string_view text, std::string* out) {
  return decode(text, kUrlMap, false, out);
}
Error base64_decode_padded_or_raw(std::string_view text, std::string* out) {
  // Tries padded first; on failure the raw decoder runs over the same text, and its result or
  // error is what the caller gets.
  if (!base64_decode(text, out)) return Error();
  return base64_raw_decode(text, out);
}

std::optional<DataUrl> parse_data_url(std::string_view text) {
  // The scheme "data:" is matched ignoring ASCII case; without a comma after it, the text is not a
  // data URL.
  if (text.size() < 5) return std::nullopt;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != "data:"[i]) return std::nullopt;
  }
  const std::size_t comma = text.find(',', 5);
  if (comma == std::string_view::npos) return std::nullopt;
  DataUrl d;
  std::string_view header = text.substr(5, comma - 5);
  d.data = text.substr(comma + 1);
  // Only the last parameter, exactly six letters that lower to "base64", marks the data as Base64
  // and is cut from the media type; the data itself is not decoded here.
  const std::size_t semi = header.rfind(';');
  if (semi != std::string_view::npos) {
    std::string_view last = header.substr(semi + 1);
    if (last.size() == 6) {
      std::string lower(last);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      if (lower == "base64") {
        d.base64 = true;
        header = header.substr(0, semi);
      }
    }
  }
  d.media_type = header;
  return d;
}

std::string make_data_url(std::string_view media_type, std::string_view bytes) {
  // Encoded in place after the header: no second copy of a large image.
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kBase64 = ";base64,";
  // The header and the encoded size are known up front, so one allocation holds the whole URL.
  const std::size_t header = kScheme.size() + media_type.size() + kBase64.size();
  std::string out;
  out.resize(header + encoded_size(bytes.size(), true));
  char* p = out.data();
  for (std::string_view part : {kScheme, media_type, kBase64}) {
    // Skipped for empty parts, where memcpy could be given a null pointer.
    if (!part.empty()) std::memcpy(p, part.data(), part.size());
    p += part.size();
  }
  encode_to(p, bytes, kStd, true);
  return out;
}

}  // namespace tv::encoding
