/*
 * Tests the key-setting parser in three ways: against a table of settings covering splitting,
 * trimming, duplicates, key length and alphabet; against a JSON case file shared with the
 * configure step; and for exact key bytes. Also checks that the service normalises its version and
 * channel and that its can-apply callback can be replaced.
 */
#include "internal/updater/trusted_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/updater/tests/update_fixture.h"
#include "internal/updater/updater_service.h"

namespace tv::updater {
namespace {

std::string key32(char fill) { return std::string(32, fill); }

TEST(TrustedManifestKeys, Table) {
  const std::string k1 = encoding::base64_encode(key32('\x01'));
  std::string k2 = encoding::base64_encode(key32('\x02'));
  // 32 bytes encode to 44 characters ending in one "=". Cutting there leaves 43, which exercises
  // the unpadded fallback.
  const std::string k2raw = k2.substr(0, k2.find('='));  // 43 characters, no padding
  // Both decode as Base64 but give the wrong length.
  const std::string k31 = encoding::base64_encode(std::string(31, 'x'));
  const std::string k33 = encoding::base64_encode(std::string(33, 'x'));
  // Encoding 0xfb bytes produces "+" and "/". Mapping them to "-" and "_" gives the URL-safe
  // alphabet, which the standard decoder is expected to refuse.
  std::string urlSafe = encoding::base64_encode(std::string(32, '\xfb'));
  for (char& c : urlSafe) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  struct Case {
    std::string name;
    std::string setting;
    std::vector<std::string> ids;  // expected ids on success
    std::string err;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}, ""},
      {"blanks and commas", " , ,\t,", {}, ""},
      {"one", "main=" + k1, {"main"}, ""},
      {"two with white space", "  a = " + k1 + " ,\n b=" + k2raw + " ", {"a", "b"}, ""},
      {"blank entries skipped", ",a=" + k1 + ",,", {"a"}, ""},
      {"no equals", "a" + k1, {}, "invalid trusted manifest key entry"},
      {"empty id", "=" + k1, {}, "invalid trusted manifest key entry"},
      {"empty key", "a= ", {}, "invalid trusted manifest key entry"},
      {"duplicate id", "a=" + k1 + ",a=" + k2, {}, "duplicate trusted manifest key id \"a\""},
      {"duplicate after trimming", "a=" + k1 + ", a =" + k2, {}, "duplicate trusted manifest key id \"a\""},
      {"31 bytes", "short=" + k31, {}, "trusted manifest key \"short\" is not a valid Ed25519 public key"},
      {"33 bytes", "long=" + k33, {}, "trusted manifest key \"long\" is not a valid Ed25519 public key"},
      {"not base64", "x=!!!!", {}, "trusted manifest key \"x\" is not a valid Ed25519 public key"},
      {"url-safe alphabet refused", "u=" + urlSafe, {},
       "trusted manifest key \"u\" is not a valid Ed25519 public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustedKeys keys;
    Error err = ParseTrustedManifestKeys(c.setting, &keys);
    // Success has an empty message, matching cases whose err is "".
    EXPECT_EQ(err.message(), c.err);
    if (c.err.empty()) {
      std::vector<std::string> ids;
      for (const auto& [id, key] : keys) ids.push_back(id);
      EXPECT_EQ(ids, c.ids);
    }
  }
}

// The table the configure step's copy of this rule is checked with
// (cmake/trusted_manifest_keys_test.cmake): what the parser answers here is
// what the configure check must answer there.
TEST(TrustedManifestKeys, SharedTableWithTheConfigureCheck) {
  // TV_TRUSTED_KEYS_CASES is a path to the case file; the test fails if the file cannot be opened.
  std::ifstream in(TV_TRUSTED_KEYS_CASES);
  ASSERT_TRUE(in) << TV_TRUSTED_KEYS_CASES;
  std::stringstream text;
  text << in.rdbuf();
  json::Value table;
  ASSERT_FALSE(json::decode(text.str(), table));
  ASSERT_FALSE(table.empty());
  for (const json::Value& c : table.items()) {
    SCOPED_TRACE(std::string(c["name"].as_string().value_or("")));
    TrustedKeys keys;
    Error err = ParseTrustedManifestKeys(c["setting"].as_string().value_or(""), &keys);
    // A case without an "error" field expects "(no error field)", which the parser never returns,
    // so every case must carry one.
    EXPECT_EQ(err.message(), c["error"].as_string().value_or("(no error field)"));
  }
}

TEST(TrustedManifestKeys, KeepsTheKeyBytes) {
  std::string raw;
  // The values i × 7 for i < 32 run from 0 to 217 and are all distinct, so any reordering or
  // truncation would show.
  for (int i = 0; i < 32; ++i) raw.push_back(static_cast<char>(i * 7));
  TrustedKeys keys;
  ASSERT_FALSE(ParseTrustedManifestKeys("k=" + encoding::base64_encode(raw), &keys));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(std::string(keys["k"].begin(), keys["k"].end()), raw);
}

TEST(UpdaterService, SettingsNormalisedAndChannelChecked) {
  struct Case {
    std::string version, channel;
    std::string wantVersion, wantChannel, err;
  };
  // A blank version becomes "dev" and a blank channel "stable". Channels are trimmed and
  // lower-cased. An unsupported channel fails and no service is returned.
  const std::vector<Case> cases = {
      {"v0.0.44-beta", "beta", "v0.0.44-beta", "beta", ""},
      {"  ", "", "dev", "stable", ""},
      {"v1", " Alpha ", "v1", "alpha", ""},
      {"v1", "DEV", "v1", "dev", ""},
      {"v1", "nightly", "", "", "unsupported channel \"nightly\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    std::shared_ptr<UpdaterService> svc;
    UpdaterSettings s;
    s.build = testing::testBuild();
    s.currentVersion = c.version;
    s.channel = c.channel;
    Error err = NewUpdaterService(std::move(s), &svc);
    EXPECT_EQ(err.message(), c.err);
    if (!c.err.empty()) {
      EXPECT_EQ(svc, nullptr);
      continue;
    }
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->GetCurrentVersion(), c.wantVersion);
    EXPECT_EQ(svc->GetCurrentChannel(), c.wantChannel);
  }
}

TEST(UpdaterService, CallbacksReplaceable) {
  std::shared_ptr<UpdaterService> svc;
  UpdaterSettings s;
  s.build = testing::testBuild();
  s.channel = "beta";
  s.canApply = [] { return CanApply{false, "busy"}; };
  ASSERT_FALSE(NewUpdaterService(std::move(s), &svc));
  EXPECT_FALSE(svc->CanApplyUpdate().allowed);
  EXPECT_EQ(svc->CanApplyUpdate().reason, "busy");
  // Once the replacement allows the apply, the reason comes back empty, even though the callback
  // gave "ignored".
  svc->SetCanApplyFunc([] { return CanApply{true, "ignored"}; });
  EXPECT_TRUE(svc->CanApplyUpdate().allowed);
  EXPECT_EQ(svc->CanApplyUpdate().reason, "");
}

}  // namespace
}  // namespace tv::updater
