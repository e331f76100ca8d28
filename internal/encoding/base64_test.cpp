/*
 * Checks the Base64 encoders, decoders and data URL helpers from base64.h against fixed vectors
 * and, for the encoders, against OpenSSL's EVP_EncodeBlock. Each table is a plain struct array run
 * through a loop, so a new case is one more row. The decode tables go through `check`, which also
 * verifies that a failed decode leaves its output empty. An `Error` converts to true when it holds
 * a failure, so EXPECT_FALSE on a decode call means the decode succeeded.
 */
#include "internal/encoding/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace tv::encoding {
namespace {

TEST(Base64Test, EncodeVectors) {
  struct Case {
    std::string_view in, std, url;
  };
  // Each row gives the input bytes, the padded standard text and the unpadded URL-safe text. In
  // the "\xfb\xff" row the two alphabets differ ("+/" against "-_"). The three-NUL row needs an
  // explicit length, because a string_view built from the literal alone would stop at the first
  // NUL.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string_view("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.std);
    EXPECT_EQ(base64_raw_url_encode(c.in), c.url);
    // One buffer serves both decodes, so the second expectation holds only if a successful decode
    // replaces what the first one left rather than appending to it.
    std::string back;
    EXPECT_FALSE(base64_decode(c.std, &back));
    EXPECT_EQ(back, c.in);
    EXPECT_FALSE(base64_raw_url_decode(c.url, &back));
    EXPECT_EQ(back, c.in);
  }
}

// An empty `error` means the call must succeed with `want` as its output; otherwise the message
// must match exactly.
struct DecodeCase {
  std::string_view in;
  std::string_view want;  // when `error` is empty
  std::string_view error;
};

void check(const char* name, Error (*fn)(std::string_view, std::string*),
           std::initializer_list<DecodeCase> cases) {
  for (const auto& c : cases) {
    // Starting from non-empty text shows both that success overwrites the output and that failure
    // clears it.
    std::string out = "stale";
    const Error err = fn(c.in, &out);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << name << " " << testing::PrintToString(c.in) << ": " << err.message();
      EXPECT_EQ(out, c.want) << name << " " << testing::PrintToString(c.in);
    } else {
      EXPECT_EQ(err.message(), c.error) << name << " " << testing::PrintToString(c.in);
      EXPECT_EQ(out, "") << name;
    }
  }
}

TEST(Base64Test, StandardPaddedDecode) {
  // The inputs cover line breaks inside groups and inside padding, wrong padding counts, data
  // after padding, characters outside the standard alphabet, and the byte index reported for each
  // failure.
  check("std", base64_decode,
        {
            {"", "", ""},
            {"\r\n", "", ""},
            {"Zm9vYmFy", "foobar", ""},
            {"Zm9v\r\nYmFy\n", "foobar", ""},
            {"Zg==", "f", ""},
            {"Z\ng=\r\n=\n", "f", ""},  // line breaks even inside the padding
            {"Zh==", "f", ""},          // unused bits need not be zero
            {"+/8=", "\xfb\xff", ""},
            {"Zg", "", "illegal base64 data at input byte 0"},
            {"Zm9vY", "", "illegal base64 data at input byte 4"},
            {"Zg=", "", "illegal base64 data at input byte 3"},
            {"Zg=x", "", "illegal base64 data at input byte 2"},
            {"Zg===", "", "illegal base64 data at input byte 4"},
            {"Zm9v=", "", "illegal base64 data at input byte 4"},
            {"Z===", "", "illegal base64 data at input byte 1"},
            {"=", "", "illegal base64 data at input byte 0"},
            {"Zm8=Zm8=", "", "illegal base64 data at input byte 4"},
            {"Zm9vYmFy!", "", "illegal base64 data at input byte 8"},
            {"Zm9v YmFy", "", "illegal base64 data at input byte 4"},  // blanks are not skipped
            {"-_8=", "", "illegal base64 data at input byte 0"},     // URL alphabet refused
        });
}

TEST(Base64Test, UnpaddedDecodes) {
  // The unpadded decoders refuse any '=', and they refuse a lone trailing character, whose 6 bits
  // cannot make a whole byte.
  check("raw", base64_raw_decode,
        {
            {"Zg", "f", ""},
            {"Zm8", "fo", ""},
            {"Zm9v\nYg", "foob", ""},
            {"Zg==", "", "illegal base64 data at input byte 2"},
            {"Z", "", "illegal base64 data at input byte 0"},
            {"Zm9vY", "", "illegal base64 data at input byte 4"},
        });
  check("raw-url", base64_raw_url_decode,
        {
            {"-_8", "\xfb\xff", ""},
            {"eyJhbGciOiJIUzI1NiJ9", "{\"alg\":\"HS256\"}", ""},
            {"+/8", "", "illegal base64 data at input byte 0"},
            {"Zg==", "", "illegal base64 data at input byte 2"},
        });
  // A URL-alphabet input fails both attempts; the message returned is the one from the unpadded
  // attempt.
  check("padded-or-raw", base64_decode_padded_or_raw,
        {
            {"Zg==", "f", ""},
            {"Zg", "f", ""},
            {"Zm9vYmE", "fooba", ""},
            {"Z", "", "illegal base64 data at input byte 0"},
            {"-_8", "", "illegal base64 data at input byte 0"},
        });
}

TEST(Base64Test, Signature64BytesWithAndWithoutPadding) {
  // 64 bytes make 21 whole groups plus one leftover byte, so the padded text is 22 × 4 = 88
  // characters ending in "==", and the unpadded form is its first 86 characters.
  const std::string sig(64, '\x5a');
  std::string padded = base64_encode(sig);
  ASSERT_EQ(padded.size(), 88u);
  ASSERT_EQ(padded.substr(86), "==");
  std::string out;
  EXPECT_FALSE(base64_decode_padded_or_raw(padded, &out));
  EXPECT_EQ(out, sig);
  EXPECT_FALSE(base64_decode_padded_or_raw(padded.substr(0, 86), &out));
  EXPECT_EQ(out, sig);
}

TEST(DataUrlTest, Parse) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view media_type;
    bool base64;
    std::string_view data;
  };
  // The rows cover letter case in the prefix and in the base64 marker, an empty media type,
  // parameters kept in the media type, and data taken after the first comma only. They also cover
  // texts with no comma or no "data:" prefix.
  const Case cases[] = {
      {"data:image/png;base64,iVBORw0K", true, "image/png", true, "iVBORw0K"},
      {"DATA:image/png;BASE64,xx", true, "image/png", true, "xx"},
      {"data:;base64,", true, "", true, ""},
      {"data:text/plain;charset=utf-8,hi%20there", true, "text/plain;charset=utf-8", false,
       "hi%20there"},
      {"data:text/plain;charset=utf-8;base64,aGk=", true, "text/plain;charset=utf-8", true, "aGk="},
      {"data:image/png;base64, a,b", true, "image/png", true, " a,b"},  // first comma only
      {"data:image/png;base64", false, "", false, ""},
      {"iVBORw0K", false, "", false, ""},
      {"dat:x,y", false, "", false, ""},
      {"", false, "", false, ""},
  };
  for (const auto& c : cases) {
    auto d = parse_data_url(c.in);
    ASSERT_EQ(d.has_value(), c.ok) << c.in;
    if (!d) continue;
    EXPECT_EQ(d->media_type, c.media_type) << c.in;
    EXPECT_EQ(d->base64, c.base64) << c.in;
    EXPECT_EQ(d->data, c.data) << c.in;
  }
}

// Every length up to a few blocks, every byte value, and every tail (0, 1
// or 2 bytes past the last whole group), against OpenSSL's encoder; the
// data URL, encoded in place after its header, holds the same text.
TEST(Base64Test, EncodeMatchesOpenSSLForEveryLengthAndTail) {
  std::string bytes;
  // At the top of iteration n, `bytes` holds n bytes, because one byte is appended at the end of
  // each pass. Lengths 0 to 770 therefore reach every remainder modulo 3.
  for (int n = 0; n <= 770; ++n) {
    // EVP_EncodeBlock writes 4 characters per started group plus a terminating NUL, which is why
    // one extra byte is allocated. The result is then cut to the length the call returns.
    std::string want((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    want.resize(static_cast<std::size_t>(len));
    ASSERT_EQ(base64_encode(bytes), want) << n;
    // The expected URL-safe text comes from OpenSSL's padded output, with the '=' dropped, '+'
    // mapped to '-' and '/' mapped to '_'.
    std::string unpadded = want;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    for (char& c : unpadded) c = c == '+' ? '-' : c == '/' ? '_' : c;
    ASSERT_EQ(base64_raw_url_encode(bytes), unpadded) << n;
    ASSERT_EQ(make_data_url("image/webp", bytes), "data:image/webp;base64," + want) << n;
    bytes.push_back(static_cast<char>((n * 167) ^ (n >> 2)));
  }
  EXPECT_EQ(make_data_url("", "ab"), "data:;base64,YWI=");
}

TEST(DataUrlTest, MakeRoundTrips) {
  // The nine bytes, which include line breaks and a trailing NUL, fill exactly three groups, so
  // the URL carries 12 characters and no padding.
  const std::string bytes("\x89PNG\r\n\x1a\n\0", 9);
  const std::string url = make_data_url("image/png", bytes);
  EXPECT_EQ(url, "data:image/png;base64,iVBORw0KGgoA");
  auto d = parse_data_url(url);
  ASSERT_TRUE(d);
  std::string back;
  ASSERT_FALSE(base64_decode(d->data, &back));
  EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace tv::encoding
