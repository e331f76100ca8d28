#pragma once
// SHA-256 and Ed25519 signature verification (OpenSSL 3), plus lower-case hex.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tv::encoding {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

Sha256Digest sha256(std::string_view data);
// The 64 lower-case hexadecimal digits of the digest.
std::string sha256_hex(std::string_view data);

// Incremental SHA-256, for content read in pieces (downloads, files).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything given so far; the hasher starts over afterwards.
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal of bytes.
std::string hex_encode(std::string_view bytes);
std::string hex_encode(const Sha256Digest& digest);

// Plain Ed25519 verification (RFC 8032: no pre-hashing, no context). False for
// a key that is not 32 bytes, a signature that is not 64 bytes, or a key that
// is not a valid curve point.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

}  // namespace tv::encoding
