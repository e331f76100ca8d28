/*
 * Holds the checks every credential store shares: service and key must be non-empty, free of NUL
 * bytes, valid UTF-8 and together shorter than kMaxCredentialTargetChars, and a value may be no
 * larger than kMaxCredentialValueBytes.
 */
#include "platform/system/credential_store.h"

namespace tv::platform {

const Error& credential_not_found() {
  // A single static instance, so every caller gets the same object to compare against.
  static const Error e("credential not found");
  return e;
}

namespace {

// Code points of valid UTF-8; -1 when the text is not valid UTF-8.
long utf8_length(std::string_view s) {
  long n = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a stray
    // continuation byte gives 0 and fails. For C3 A9, 0xC3 >> 5 is 6, so two bytes count as one
    // code point.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    }
    i += len;
    ++n;
  }
  return n;
}

}  // namespace

Error check_credential_name(std::string_view service, std::string_view key) {
  if (service.empty() || key.empty()) return Error("credential store: empty service or key");
  if (service.find('\0') != std::string_view::npos || key.find('\0') != std::string_view::npos) {
    return Error("credential store: service or key holds a NUL byte");
  }
  long s = utf8_length(service);
  long k = utf8_length(key);
  if (s < 0 || k < 0) return Error("credential store: service or key is not UTF-8");
  // The 1 counts the separator of "service:key": a 500-character service with an 11-character key
  // gives 512, which is refused.
  if (static_cast<std::size_t>(s + 1 + k) >= kMaxCredentialTargetChars) {
    return Error("credential store: service and key too long");
  }
  return Error();
}

Error check_credential_value(std::string_view value) {
  // The limit counts bytes, not code points.
  if (value.size() > kMaxCredentialValueBytes) return Error("credential store: value too large");
  return Error();
}

}  // namespace tv::platform
