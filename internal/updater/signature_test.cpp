/*
 * Tests the canonical signing payload and signature verification against an external Python
 * signer. signManifests sends each table's bodies in one batch and returns, for each body, the
 * payload the signer wrote and its signature. The tests then check that program and signer agree
 * byte for byte, and that verification accepts or rejects as expected.
 */
#include "internal/updater/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/encoding/base64.h"
#include "internal/updater/test_signer.h"

namespace tv::updater {
namespace {

using testing::signManifests;
using testing::testKeys;

// Parses an RFC 3339 time, recording a test failure when it does not parse.
encoding::Time at(std::string_view rfc3339) {
  encoding::Time t;
  EXPECT_FALSE(encoding::parse_rfc3339(rfc3339, &t)) << rfc3339;
  return t;
}

// The canonical bytes, as the program and the independent signer write
// them, against the bytes written out here.
TEST(ManifestSigningPayload, CanonicalBytes) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"escapes, order, offsets and nanoseconds",
       R"({"version":"v1.4.0","channel":" Stable ","pub_date":"2026-05-06T07:08:09.123456789-07:30",)"
       R"("notes":"q\"b\\s\n\r\t\b\f\u0001\u001f<>&\u2028\u2029\u007f \u00e9 ","min_supported_version":"v1.0.0",)"
       R"("force":true,"platforms":{"windows-amd64":{"url":"https://x/w.exe","sha256":"sha256:AB","size":10},)"
       R"("linux-amd64":{"version":"v1.4.1","url":"https://x/l","sha256":"cd","size":11,"variants":)"
       R"({"rpm":{"url":"https://x/r","sha256":"ef","size":12},"deb":{"url":"https://x/d","sha256":"01","size":13}}}},)"
       R"("key_id":"test","expires_at":"2026-12-31T23:59:59.100Z","manifest_signature":"c2ln",)"
       R"("public_key":"pk","extra":{"a":1}})",
       R"({"version":"v1.4.0","channel":"stable","pub_date":"2026-05-06T07:08:09.123456789-07:30",)"
       R"("notes":"q\"b\\s\n\r\t\b\f\u0001\u001f\u003c\u003e\u0026\u2028\u2029)"
       "\x7f \xc3\xa9 "
       R"(","min_supported_version":"v1.0.0","force":true,"platforms":{"linux-amd64":{"version":"v1.4.1",)"
       R"("url":"https://x/l","sha256":"cd","size":11,"variants":{"deb":{"url":"https://x/d","sha256":"01","size":13},)"
       R"("rpm":{"url":"https://x/r","sha256":"ef","size":12}}},"windows-amd64":{"url":"https://x/w.exe",)"
       R"("sha256":"sha256:AB","size":10}},"key_id":"test","expires_at":"2026-12-31T23:59:59.1Z","public_key":"pk"})"},
      {"replacement characters, zero offset, zero time",
       "{\"version\":\"v2\",\"channel\":\"beta\",\"pub_date\":\"2026-01-01T00:00:00.000+00:00\","
       "\"notes\":\"\\ud800x\xff\\ud83d\\ude00\",\"platforms\":{\"linux-arm64\":{\"url\":\"https://x/a\","
       "\"sha256\":\"ab\",\"size\":1}}}",
       "{\"version\":\"v2\",\"channel\":\"beta\",\"pub_date\":\"2026-01-01T00:00:00Z\","
       "\"notes\":\"\xef\xbf\xbdx\xef\xbf\xbd\xf0\x9f\x98\x80\",\"min_supported_version\":\"\",\"force\":false,"
       "\"platforms\":{\"linux-arm64\":{\"url\":\"https://x/a\",\"sha256\":\"ab\",\"size\":1}},"
       "\"expires_at\":\"0001-01-01T00:00:00Z\"}"},
      {"offset with minutes, fraction trimmed",
       R"({"version":"3.0","channel":"alpha","pub_date":"2026-03-04T05:06:07.500000000+05:45","notes":" n ",)"
       R"("platforms":{"darwin-arm64":{"url":"u","sha256":"s","size":2}},"expires_at":"2027-01-01T00:00:00-00:00"})",
       R"({"version":"3.0","channel":"alpha","pub_date":"2026-03-04T05:06:07.5+05:45","notes":" n ",)"
       R"("min_supported_version":"","force":false,"platforms":{"darwin-arm64":{"url":"u","sha256":"s","size":2}},)"
       R"("expires_at":"2027-01-01T00:00:00Z"})"},
  };
  std::vector<std::string> bodies;
  for (const Case& c : cases) bodies.push_back(c.body);
  // One signer run covers all cases. Its list must match the cases in length and order, since
  // index i pairs a case with its signature.
  const auto signedList = signManifests(bodies);
  ASSERT_EQ(signedList.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Manifest m;
    ASSERT_FALSE(ParseManifest(c.body, &m)) << c.name;
    std::string payload;
    ASSERT_FALSE(ManifestSigningPayload(&m, &payload)) << c.name;
    EXPECT_EQ(payload, c.want) << c.name;
    EXPECT_EQ(signedList[i].payload, c.want) << c.name << " (the signer)";
  }
}

TEST(ManifestSigningPayload, Failures) {
  std::string payload;
  EXPECT_EQ(ManifestSigningPayload(nullptr, &payload).message(), "manifest is nil");
  Manifest m;
  m.ExpiresAt = {253402300800, 0, 0};  // year 10000
  // An expiry that cannot be written as RFC 3339 makes the payload fail with the wrapped encoding
  // error.
  Error err = ManifestSigningPayload(&m, &payload);
  EXPECT_TRUE(err.message().starts_with("encode canonical manifest: ")) << err.message();
}

TEST(VerifyManifestSignature, Table) {
  const encoding::Time now = at("2026-06-01T00:00:00Z");
  auto body = [](const std::string& extra) {
    return R"({"version":"v1.2.0","channel":"beta","notes":"hello",)"
           R"("platforms":{"linux-amd64":{"url":"https://x/a","sha256":"ab","size":1}})" +
           extra + "}";
  };
  // The key id is padded with spaces to show that it is trimmed before lookup.
  const std::string kKey = R"(,"key_id":" test ")";
  const std::string kExp = R"(,"expires_at":"2026-06-02T00:00:00Z")";
  // How the signer's signature is altered before verification: kept, stripped of padding, blanked,
  // replaced by non-Base64 text, or replaced by a well-formed encoding of 63 bytes.
  enum class Sig { kSigned, kUnpadded, kNone, kGarbage, kShort };
  struct Case {
    std::string name;
    std::string body;
    Sig sig;
    std::string err;
    std::string tamperedNotes = "";
  };
  // Boundaries: an expiry exactly at `now` passes, and one nanosecond earlier fails. A publication
  // 15 minutes ahead passes, and one nanosecond more fails. A +02:00 publication time is compared
  // as an instant, so 02:15 there equals 00:15 UTC.
  const std::vector<Case> cases = {
      {"valid", body(kKey + kExp), Sig::kSigned, ""},
      {"valid with a publication date", body(kKey + kExp + R"(,"pub_date":"2026-05-31T00:00:00Z")"), Sig::kSigned, ""},
      {"unpadded signature", body(kKey + kExp), Sig::kUnpadded, ""},
      {"expiring exactly now", body(kKey + R"(,"expires_at":"2026-06-01T00:00:00Z")"), Sig::kSigned, ""},
      {"expired a nanosecond ago", body(kKey + R"(,"expires_at":"2026-05-31T23:59:59.999999999Z")"), Sig::kSigned,
       "signed update manifest has expired"},
      {"published 15 minutes ahead", body(kKey + kExp + R"(,"pub_date":"2026-06-01T00:15:00Z")"), Sig::kSigned, ""},
      {"published 15 minutes and 1 ns ahead", body(kKey + kExp + R"(,"pub_date":"2026-06-01T00:15:00.000000001Z")"),
       Sig::kSigned, "signed update manifest publication date is in the future"},
      {"published in another offset", body(kKey + kExp + R"(,"pub_date":"2026-06-01T02:15:00+02:00")"), Sig::kSigned,
       ""},
      {"expires before publication",
       body(kKey + R"(,"expires_at":"2026-06-01T00:00:00Z","pub_date":"2026-06-01T00:10:00Z")"), Sig::kSigned,
       "signed update manifest expires before publication"},
      {"no key id", body(kExp), Sig::kSigned, "signed update manifest is required"},
      {"no signature", body(kKey + kExp), Sig::kNone, "signed update manifest is required"},
      {"untrusted key", body(R"(,"key_id":"other")" + kExp), Sig::kSigned,
       "update manifest uses an untrusted signing key"},
      {"no expiry", body(kKey), Sig::kSigned, "signed update manifest has no expiry"},
      {"signature not Base64", body(kKey + kExp), Sig::kGarbage, "update manifest signature is invalid"},
      {"signature of 63 bytes", body(kKey + kExp), Sig::kShort, "update manifest signature is invalid"},
      {"tampered notes", body(kKey + kExp), Sig::kSigned, "update manifest signature verification failed", "hellO"},
      {"unknown keys are not signed", body(kKey + kExp), Sig::kSigned, "", ""},
  };
  std::vector<std::string> bodies;
  for (const Case& c : cases) bodies.push_back(c.body);
  const auto signedList = signManifests(bodies);
  ASSERT_EQ(signedList.size(), cases.size());
  const TrustedKeys keys = testKeys();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Manifest m;
    std::string served = c.body;
    // Inserted just after the opening brace once signing is done, to show that unknown members are
    // not in the payload and so cannot break the signature.
    if (c.name == "unknown keys are not signed") served.insert(1, R"("added":"after signing",)");
    ASSERT_FALSE(ParseManifest(served, &m)) << c.name;
    std::string sig = signedList[i].signature;
    switch (c.sig) {
      case Sig::kSigned: break;
      // find returns npos when there is no padding, and substr then keeps the whole string.
      case Sig::kUnpadded: sig = sig.substr(0, sig.find('=')); break;
      // A single space is blank after trimming, so it counts as no signature.
      case Sig::kNone: sig = " "; break;
      case Sig::kGarbage: sig = "not*base64"; break;
      case Sig::kShort: sig = encoding::base64_encode(std::string(63, 'x')); break;
    }
    m.ManifestSignature = sig;
    // The notes change after signing, so the payload no longer matches the signature.
    if (!c.tamperedNotes.empty()) m.Notes = c.tamperedNotes;
    EXPECT_EQ(VerifyManifestSignature(&m, keys, now).message(), c.err) << c.name;
  }
  EXPECT_EQ(VerifyManifestSignature(nullptr, keys, now).message(), "manifest is nil");
}

// The signature "x" is not valid, but the expiry check runs first. A past expiry with a zero `now`
// can only fail that check if the wall clock was read.
TEST(VerifyManifestSignature, ZeroTimeReadsTheWallClock) {
  Manifest m;
  m.KeyID = "test";
  m.ManifestSignature = "x";
  m.ExpiresAt = at("2000-01-01T00:00:00Z");
  EXPECT_EQ(VerifyManifestSignature(&m, testKeys(), encoding::kZeroTime).message(),
            "signed update manifest has expired");
}

}  // namespace
}  // namespace tv::updater
