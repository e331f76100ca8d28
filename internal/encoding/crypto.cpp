/*
 * Wraps OpenSSL's EVP calls for SHA-256, both one-shot and incremental, and for Ed25519
 * verification, and writes lower-case hex. Any failing digest call aborts through digest_failed,
 * so a caller that gets a result always gets a full 32-byte digest. The incremental hasher keeps
 * one EVP context for its whole life and re-initialises it inside each finish.
 */
#include "internal/encoding/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace tv::encoding {
namespace {

// Running out of memory inside the digest is the only way these calls fail
// for valid arguments; there is no sensible digest to return then.
[[noreturn]] void digest_failed() { std::abort(); }

}  // namespace

// Keeps the OpenSSL context out of the header. The hasher's destructor frees it.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    digest_failed();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::string_view data) {
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) digest_failed();
}

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, d.data(), &n) != 1 || n != d.size()) digest_failed();
  // This re-initialisation is what lets the same object hash a new message; without it, a further
  // update or finish would act on a finalised context.
  if (EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) digest_failed();
  return d;
}

Sha256Digest sha256(std::string_view data) {
  Sha256Digest d{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_sha256(), nullptr) != 1 ||
      n != d.size()) {
    digest_failed();
  }
  return d;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The high nibble comes first, so byte 0xAB becomes "ab", and the output is always twice the
  // input length.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string hex_encode(const Sha256Digest& digest) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view data) { return hex_encode(sha256(data)); }

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  // Lengths are checked before any OpenSSL call, so a wrong-sized key or signature returns false
  // without adding anything to the error queue.
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size());
  if (key == nullptr) {
    // A rejected key also leaves an OpenSSL error behind; clearing it keeps the queue empty for
    // later calls on this thread.
    ERR_clear_error();
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  // No digest is named, because Ed25519 takes the whole message in the single EVP_DigestVerify
  // call rather than through streaming updates.
  if (ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1) {
    ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  // A refused signature leaves entries on this thread's OpenSSL error queue,
  // where a later TLS call on the same thread would find them.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace tv::encoding
