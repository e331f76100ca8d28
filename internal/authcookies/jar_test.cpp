/*
 * Tests of the trusted-device jar against an in-memory Store and a controllable clock. They cover
 * origin parsing, scope checks, persistence and restore across a simulated restart, clearing
 * rules, rejected records and store failures.
 */
#include "internal/authcookies/jar.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/encoding/crypto.h"
#include "internal/text/log.h"

namespace tv::authcookies {
namespace {

using std::chrono::seconds;

// A map-backed Store that counts calls and can be told to fail each operation with an error.
class FakeStore final : public Store {
 public:
  LoadResult Load(std::string_view key) override {
    ++loads;
    if (fail_load) return {"", Error("keyring locked")};
    auto it = entries.find(std::string(key));
    return {it == entries.end() ? "" : it->second, Error()};
  }
  Error Save(std::string_view key, std::string_view text) override {
    ++saves;
    if (fail_save) return Error("keyring locked");
    entries[std::string(key)] = std::string(text);
    return Error();
  }
  Error Delete(std::string_view key) override {
    ++deletes;
    if (fail_delete) return Error("keyring locked");
    entries.erase(std::string(key));
    return Error();
  }
  std::map<std::string, std::string> entries;
  bool fail_load = false, fail_save = false, fail_delete = false;
  int loads = 0, saves = 0, deletes = 0;
};

constexpr const char* kAuth = "https://auth.example.com";
constexpr const char* kSecret = "s3cr3t-device-value";
// 1,900,000,000 seconds after the epoch; adding a Max-Age of 3600 yields the 2030-03-17T18:46:40Z
// expiry expected below.
const WallTime kStart = WallTime{} + seconds(1'900'000'000);

struct Fixture {
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  WallTime now = kStart;
  std::unique_ptr<Jar> jar;

  // restart shares this store and the captured now, so moving f.now changes the time seen by the
  // new jar.
  Fixture() { restart(); }
  // A new process: a fresh jar over the same store.
  void restart() {
    ASSERT_FALSE(Jar::New(kAuth, store, jar, [this] { return now; }));
  }
  std::string stored() const {
    auto it = store->entries.find(jar->key());
    return it == store->entries.end() ? "" : it->second;
  }
};

// The origin always carries its port, even the default 443, and the key digests that full text.
TEST(TrustedDeviceJar, KeyIsTheDigestOfTheOriginWithItsPort) {
  Fixture f;
  EXPECT_EQ(f.jar->origin(), "https://auth.example.com:443");
  EXPECT_EQ(f.jar->key(), "trustedDevice:" + encoding::sha256_hex("https://auth.example.com:443"));
}

TEST(TrustedDeviceJar, NewRefusesWithoutOriginOrStore) {
  std::unique_ptr<Jar> jar;
  const char* want = "trusted-device cookie storage requires an Auth origin and secure store";
  // Each input fails for a different reason: empty, unparseable, wrong scheme, user info, no host;
  // a null store fails the same way.
  for (const char* bad : {"", "not a url at all %zz", "ftp://auth.example.com", "https://u:p@auth.example.com",
                          "https://"}) {
    Error err = Jar::New(bad, std::make_shared<FakeStore>(), jar);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.message(), want);
  }
  EXPECT_EQ(Jar::New(kAuth, nullptr, jar).message(), want);
}

TEST(TrustedDeviceJar, HttpOriginTable) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"https://Auth.Example.com/path?q#f", "https://auth.example.com:443"},
      {"HTTP://auth.example.com", "http://auth.example.com:80"},
      {"https://auth.example.com:8443", "https://auth.example.com:8443"},
      {"https://[::1]:9000/", "https://[::1]:9000"},
      {"wss://auth.example.com", ""},
      {"https://user@auth.example.com", ""},
      {"/relative", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(httpOrigin(c.in), c.want) << c.in;
}

// The stored JSON, the log line and the restored header are checked together, and the secret must
// appear in no log line.
TEST(TrustedDeviceJar, PersistsWithMaxAgeAndIsSentAfterRestart) {
  Fixture f;
  text::LogCapture log;
  f.jar->store("https://auth.example.com/v1/auth/login",
               {std::string("trusted_device=") + kSecret + "; Max-Age=3600; Secure; HttpOnly; Path=/"});
  EXPECT_EQ(f.stored(),
            std::string(R"({"value":")") + kSecret + R"(","expires_at":"2030-03-17T18:46:40Z","secure":true})");
  EXPECT_TRUE(log.contains("auth_trusted_device component=desktop stage=persist status=ok "
                           "expires_at=2030-03-17T18:46:40Z"));

  // restart makes a fresh Jar whose loaded_ flag is clear, so the next account-origin request
  // reads the Store again; ten seconds later the cookie is still unexpired.
  f.restart();
  f.now += seconds(10);
  EXPECT_EQ(f.jar->cookies_for("https://auth.example.com/v1/auth/refresh"), std::string("trusted_device=") + kSecret);
  EXPECT_TRUE(log.contains("stage=restore status=ok expires_at=2030-03-17T18:46:40Z"));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

// Persisting and restarting leave the cookie only in the Store, so the first request decides
// whether a restore happens.
TEST(TrustedDeviceJar, RestoredSecureCookieStaysOnItsOrigin) {
  Fixture f;
  f.jar->store(kAuth, {std::string("trusted_device=") + kSecret + "; Max-Age=3600; Secure"});
  f.restart();
  struct Case {
    const char* url;
    bool sent;
  };
  // The first request to another URL must not restore and leak it either.
  const Case cases[] = {
      {"http://auth.example.com/v1/x", false},
      {"https://auth.example.com:8443/v1/x", false},
      {"http://auth.example.com:443/v1/x", false},
      {"https://chat.example.com/api", false},
      {"https://auth.example.com:443/v1/x", true},
      {"https://auth.example.com/v1/x", true},
      {"https://auth.example.com:8443/v1/x", false},
      {"http://auth.example.com/v1/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.jar->cookies_for(c.url).find(kSecret) != std::string::npos, c.sent) << c.url;
  }
}

// Port 8443 is another origin, so the trusted cookie is dropped and nothing is saved. The plain
// cookie is still sent to port 443, and only the request to the account origin counts a load.
TEST(TrustedDeviceJar, OtherOriginsNeverSetOrGetIt) {
  Fixture f;
  f.jar->store("https://auth.example.com:8443/", {"trusted_device=evil; Max-Age=3600", "other=1; Max-Age=3600"});
  EXPECT_EQ(f.store->saves, 0);
  EXPECT_EQ(f.jar->cookies_for("https://auth.example.com:8443/"), "other=1");
  EXPECT_EQ(f.jar->cookies_for(kAuth), "other=1");
  EXPECT_EQ(f.store->loads, 1) << "only a request to the account origin restores";
}

TEST(TrustedDeviceJar, ScopeRules) {
  struct Case {
    const char* name;
    std::string set_cookie;
    bool accepted;
  };
  const Case cases[] = {
      {"path other than /", "trusted_device=v; Max-Age=3600; Path=/v1", false},
      {"parent domain", "trusted_device=v; Max-Age=3600; Domain=example.com", false},
      {"other host", "trusted_device=v; Max-Age=3600; Domain=chat.example.com", false},
      {"leading dot on the host", "trusted_device=v; Max-Age=3600; Domain=.AUTH.example.com", true},
      {"explicit root path", "trusted_device=v; Max-Age=3600; Path=/", true},
      {"partitioned without secure fails validity", "trusted_device=v; Max-Age=3600; Partitioned", false},
  };
  // A fresh Fixture per case keeps one case's accepted cookie from leaking into the next.
  for (const Case& c : cases) {
    Fixture f;
    text::LogCapture log;
    f.jar->store("https://auth.example.com/v1/auth/login", {c.set_cookie});
    const bool refused_line =
        log.contains("auth_trusted_device component=desktop stage=persist status=error reason=invalid_cookie_scope");
    EXPECT_EQ(refused_line, !c.accepted) << c.name;
    EXPECT_EQ(f.stored().empty(), !c.accepted) << c.name;
    // Host-only when accepted: not sent to a sibling host, sent to the root path.
    EXPECT_EQ(f.jar->cookies_for("https://auth.example.com/") == "trusted_device=v", c.accepted) << c.name;
    // Even an accepted cookie with a Domain attribute is host-only, so a subdomain gets nothing.
    EXPECT_EQ(f.jar->cookies_for("https://x.auth.example.com/"), "") << c.name;
  }
}

TEST(TrustedDeviceJar, ClearingAndSessionCookies) {
  struct Case {
    const char* name;
    std::string set_cookie;
    const char* reason;
    bool in_memory;
  };
  // The cases expect Max-Age=0 and a past Expires to clear both store and memory. An empty value
  // clears the store but is still sent as "trusted_device=" from memory; a session cookie stays in
  // memory only.
  const Case cases[] = {
      {"Max-Age 0", "trusted_device=v; Max-Age=0", "cookie_cleared", false},
      {"empty value", "trusted_device=; Max-Age=3600", "cookie_cleared", true},
      {"expiry in the past", "trusted_device=v; Expires=Thu, 01 Jan 2015 00:00:00 GMT", "cookie_cleared", false},
      {"no expiry", "trusted_device=v", "session_cookie", true},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Each case starts from a saved record so that the forget line and the empty store show an
    // actual deletion.
    f.jar->store(kAuth, {"trusted_device=old; Max-Age=3600"});
    ASSERT_FALSE(f.stored().empty());
    text::LogCapture log;
    f.jar->store(kAuth, {c.set_cookie});
    EXPECT_EQ(f.stored(), "") << c.name;
    EXPECT_TRUE(log.contains(std::string("auth_trusted_device component=desktop stage=forget status=ok reason=") +
                             c.reason))
        << c.name;
    const std::string sent = f.jar->cookies_for(kAuth);
    EXPECT_EQ(sent.find("trusted_device") != std::string::npos, c.in_memory) << c.name << ": " << sent;
    // In every case the old value must have been replaced in memory, not merely left unsent.
    EXPECT_EQ(sent.find("old"), std::string::npos) << c.name;
  }
}

TEST(TrustedDeviceJar, StoredRecordsThatCannotBeRestoredAreForgotten) {
  struct Case {
    const char* name;
    std::string record;
    const char* reason;
  };
  // Only a value that decodes but fails cookie validation gets invalid_cookie; every decode, type,
  // time or expiry failure gets expired_or_invalid.
  const Case cases[] = {
      {"expired", R"({"value":"v","expires_at":"2020-01-01T00:00:00Z","secure":true})", "expired_or_invalid"},
      {"empty value", R"({"value":"","expires_at":"2099-01-01T00:00:00Z","secure":true})", "expired_or_invalid"},
      {"not JSON", "garbage", "expired_or_invalid"},
      {"wrong type", R"({"value":5,"expires_at":"2099-01-01T00:00:00Z"})", "expired_or_invalid"},
      {"bad time", R"({"value":"v","expires_at":"tomorrow"})", "expired_or_invalid"},
      {"value with a forbidden byte", R"({"value":"a;b","expires_at":"2099-01-01T00:00:00Z"})", "invalid_cookie"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The record is planted under the key before any request, so the first cookies_for performs
    // the restore.
    f.store->entries[f.jar->key()] = c.record;
    text::LogCapture log;
    EXPECT_EQ(f.jar->cookies_for(kAuth), "") << c.name;
    EXPECT_EQ(f.stored(), "") << c.name;
    EXPECT_TRUE(log.contains(std::string("stage=forget status=ok reason=") + c.reason)) << c.name;
  }
}

TEST(TrustedDeviceJar, StoreFailuresAreLoggedOnceAndRequestsGoOn) {
  Fixture f;
  f.store->fail_load = true;
  text::LogCapture log;
  // Three requests but one load: the failed restore is latched, so the log line appears once and
  // requests continue without the cookie.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.jar->cookies_for(kAuth), "");
  EXPECT_EQ(f.store->loads, 1);
  int restore_errors = 0;
  for (const std::string& line : log.lines()) {
    if (line == "auth_trusted_device component=desktop stage=restore status=error "
                "reason=secure_store_unavailable error_type=*errors.errorString") {
      ++restore_errors;
    }
  }
  EXPECT_EQ(restore_errors, 1);

  f.store->fail_save = true;
  f.jar->store(kAuth, {std::string("trusted_device=") + kSecret + "; Max-Age=60"});
  EXPECT_TRUE(log.contains("stage=persist status=error reason=secure_store_unavailable error_type=*errors.errorString"));
  // A failed save still leaves the received cookie usable for this process.
  EXPECT_EQ(f.jar->cookies_for(kAuth), std::string("trusted_device=") + kSecret) << "kept in memory";

  f.store->fail_delete = true;
  f.jar->store(kAuth, {"trusted_device=v"});
  // A session cookie tries to delete the stored record; the failed delete is logged with reason
  // session_cookie, and across all lines the secret never appears.
  EXPECT_TRUE(log.contains("stage=forget status=error reason=session_cookie error_type=*errors.errorString"));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

// Cookies with other names never touch the Store, not even through Delete.
TEST(TrustedDeviceJar, OtherCookiesLiveInMemoryOnly) {
  Fixture f;
  f.jar->store(kAuth, {"sid=abc; Max-Age=3600", "pref=1"});
  EXPECT_EQ(f.jar->cookies_for(kAuth), "sid=abc; pref=1");
  EXPECT_TRUE(f.store->entries.empty());
  EXPECT_EQ(f.store->deletes, 0);
}

}  // namespace
}  // namespace tv::authcookies
