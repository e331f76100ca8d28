#pragma once
// The feed's signer for tests: a Python program of its own (over
// python3-cryptography) that writes the canonical bytes itself and signs them
// with the test key, whose private half exists only in testdata/.
#include <string>
#include <vector>

#include "internal/updater/trusted_keys.h"

namespace tv::updater::testing {

// The key id the test key is trusted under.
inline constexpr const char* kTestKeyID = "test";
// The test key's public half, Base64.
inline constexpr const char* kTestPublicKey = "54rTlsX8Ld/53l3b23TPS8WCct8WsmlRfe9TnQGHeVY=";

struct SignedManifest {
  std::string payload;    // the canonical bytes as the signer wrote them
  std::string signature;  // Base64
};

// Signs each manifest (its JSON bytes); fails the test when the signer does.
std::vector<SignedManifest> signManifests(const std::vector<std::string>& manifests);
// Each manifest's JSON with "manifest_signature" set to the signer's
// signature (each body must end with its closing brace), in one run of the
// signer.
std::vector<std::string> signedBodies(const std::vector<std::string>& bodies);
std::string signedBody(const std::string& body);

// {"test": test key}.
TrustedKeys testKeys();

}  // namespace tv::updater::testing
