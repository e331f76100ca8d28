/*
 * Tests SHA-256 against known digests three ways: one-shot, through sha256_hex, and through the
 * incremental hasher fed in pieces. It also tests Ed25519 verification against fixed vectors and
 * against altered copies of one vector. Every refused verification must leave the OpenSSL error
 * queue empty as well.
 */
#include "internal/encoding/crypto.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

namespace tv::encoding {
namespace {

// Turns each pair of hex digits into one byte. A trailing odd digit is ignored, and an empty text
// gives an empty string.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Sha256Test, KnownVectors) {
  struct Case {
    std::string in;
    std::string_view hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.in), c.hex);
    EXPECT_EQ(hex_encode(sha256(c.in)), c.hex);
    // The same digest when fed in uneven pieces.
    Sha256 h;
    // 7919-byte pieces leave a short last piece for the long inputs. For the empty input the loop
    // never runs, and finish must still give the empty-input digest.
    for (std::size_t i = 0; i < c.in.size(); i += 7919) h.update(std::string_view(c.in).substr(i, 7919));
    EXPECT_EQ(hex_encode(h.finish()), c.hex);
  }
}

TEST(Sha256Test, HasherStartsOverAfterFinish) {
  Sha256 h;
  h.update("ab");
  h.update("c");
  EXPECT_EQ(hex_encode(h.finish()), sha256_hex("abc"));
  // The second finish sees no data after the first one, so it must equal the digest of the empty
  // string.
  EXPECT_EQ(hex_encode(h.finish()), sha256_hex(""));
}

// RFC 8032, section 7.1, tests 1 to 3.
struct Vector {
  std::string_view key, msg, sig;
};
constexpr Vector kVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Test, Rfc8032VectorsVerify) {
  for (const auto& v : kVectors) {
    EXPECT_TRUE(ed25519_verify(unhex(v.key), unhex(v.msg), unhex(v.sig))) << v.key;
  }
}

TEST(Ed25519Test, AnyChangeIsRefused) {
  // The third vector is used because its message has bytes to flip; the first vector's message is
  // empty.
  const Vector& v = kVectors[2];
  const std::string key = unhex(v.key), msg = unhex(v.msg), sig = unhex(v.sig);
  struct Case {
    const char* what;
    std::string key, msg, sig;
  };
  // Flips the lowest bit of one byte. Index 0 falls in R, the first 32 signature bytes, and index
  // 40 falls in S, the last 32.
  auto flip = [](std::string s, std::size_t i) {
    s[i] = static_cast<char>(s[i] ^ 0x01);
    return s;
  };
  const Case cases[] = {
      {"message changed", key, flip(msg, 0), sig},
      {"message extended", key, msg + "x", sig},
      {"signature R changed", key, msg, flip(sig, 0)},
      {"signature S changed", key, msg, flip(sig, 40)},
      {"other key", unhex(kVectors[1].key), msg, sig},
      {"key too short", key.substr(0, 31), msg, sig},
      {"key too long", key + "x", msg, sig},
      {"signature too short", key, msg, sig.substr(0, 63)},
      {"signature too long", key, msg, sig + "x"},
      {"empty key", "", msg, sig},
      // S must be below the group order: add the order L to S.
      {"non-canonical S", key, msg,
       [&] {
         std::string s = sig;
         static constexpr unsigned char kOrder[32] = {
             0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
             0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
         // S is stored in signature bytes 32 to 63; both it and the order are treated as
         // little-endian numbers and added byte by byte with carry. Any carry out of the last byte
         // is dropped.
         unsigned carry = 0;
         for (int i = 0; i < 32; ++i) {
           unsigned sum = static_cast<unsigned char>(s[32 + i]) + kOrder[i] + carry;
           s[32 + i] = static_cast<char>(sum & 0xFF);
           carry = sum >> 8;
         }
         return s;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ed25519_verify(c.key, c.msg, c.sig)) << c.what;
    // A refusal leaves nothing behind for the next OpenSSL user on this thread.
    EXPECT_EQ(ERR_peek_error(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace tv::encoding
