/*
 * Test helpers that sign manifests with an external Python script, build signed bodies, and build
 * the trusted key table from the test key. Bodies travel Base64-encoded in a JSON list through a
 * temporary file, so arbitrary bytes survive the trip. The results come back as a payload and a
 * signature for each body.
 */
#include "internal/updater/test_signer.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <stdlib.h>
#include <filesystem>
#include <fstream>

#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace tv::updater::testing {

std::vector<SignedManifest> signManifests(const std::vector<std::string>& manifests) {
  json::Value list = json::Value::array();
  for (const std::string& m : manifests) list.push_back(json::Value(encoding::base64_encode(m)));
  std::string input = (std::filesystem::temp_directory_path() / "manifests-XXXXXX").string();
  // mkstemp reserves a unique name; its descriptor is closed and the file is then rewritten by
  // name.
  const int fd = ::mkstemp(input.data());
  if (fd < 0) {
    ADD_FAILURE() << "no temporary file for the test signer";
    return {};
  }
  ::close(fd);
  std::ofstream(input) << json::to_json(list).value();
  const std::string command = "python3 " TV_UPDATER_TESTDATA "/sign_manifests.py < " + input;
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns a nonzero status when the script fails.
    EXPECT_EQ(::pclose(p), 0) << "the test signer failed";
  }
  std::filesystem::remove(input);
  json::Value v;
  std::vector<SignedManifest> signedList;
  if (json::decode(out, v)) {
    ADD_FAILURE() << "the test signer wrote no list: " << out;
    return signedList;
  }
  for (const json::Value& item : v.items()) {
    SignedManifest s;
    EXPECT_FALSE(encoding::base64_decode_padded_or_raw(*item.get("payload")->as_string(), &s.payload));
    s.signature = std::string(*item.get("signature")->as_string());
    signedList.push_back(std::move(s));
  }
  // A count mismatch is reported, but the list is still returned.
  EXPECT_EQ(signedList.size(), manifests.size());
  return signedList;
}

std::vector<std::string> signedBodies(const std::vector<std::string>& bodies) {
  const auto signatures = signManifests(bodies);
  std::vector<std::string> out = bodies;
  // The loop stops at the shorter list, so bodies left without a signature come back unchanged.
  for (std::size_t i = 0; i < out.size() && i < signatures.size(); ++i) {
    // The signature is spliced in before the last closing brace, so each body must be a JSON
    // object ending in "}".
    out[i] = out[i].substr(0, out[i].rfind('}')) + R"(,"manifest_signature":")" + signatures[i].signature + "\"}";
  }
  return out;
}

std::string signedBody(const std::string& body) { return signedBodies({body})[0]; }

TrustedKeys testKeys() {
  TrustedKeys keys;
  // The table is parsed from a single "id=key" entry built from the test key's id and public key.
  EXPECT_FALSE(ParseTrustedManifestKeys(std::string(kTestKeyID) + "=" + kTestPublicKey, &keys));
  return keys;
}

}  // namespace tv::updater::testing
