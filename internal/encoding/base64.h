#pragma once
// Base64 (RFC 4648) in the variants the program meets: the standard alphabet
// with "=" padding (uploads, data URLs, notification payloads), the same
// alphabet without padding (a fallback for keys and signatures), and the
// URL-safe alphabet without padding (JSON Web Token segments).
// Decoders skip carriage returns and line feeds anywhere in the input, and
// accept non-zero unused bits in the last character, as Go's decoders do.
// Bytes are carried in std::string.
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace tv::encoding {

std::string base64_encode(std::string_view bytes);
std::string base64_raw_url_encode(std::string_view bytes);

// Each returns an error "illegal base64 data at input byte N" on malformed
// input; `out` is then left empty.
Error base64_decode(std::string_view text, std::string* out);
Error base64_raw_decode(std::string_view text, std::string* out);
Error base64_raw_url_decode(std::string_view text, std::string* out);
// Standard alphabet with padding, and when that fails, without padding; the
// outcome of the second attempt is returned.
Error base64_decode_padded_or_raw(std::string_view text, std::string* out);

// A data URL, "data:<media type>[;base64],<data>". The views point into the
// parsed text.
struct DataUrl {
  std::string_view media_type;  // as written, parameters included; may be empty
  bool base64 = false;
  std::string_view data;        // everything after the first comma, unchanged
};
// Reads a data URL ("data:" in any letter case); nothing when the text is not
// one (no "data:" prefix or no comma).
std::optional<DataUrl> parse_data_url(std::string_view text);
// "data:" + media type + ";base64," + the standard Base64 of `bytes`.
std::string make_data_url(std::string_view media_type, std::string_view bytes);

}  // namespace tv::encoding
