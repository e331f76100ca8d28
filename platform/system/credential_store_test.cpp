/*
 * Runs one store contract against both the in-memory double and the Secret Service store: missing
 * entries, write, overwrite, delete, separation by service and key, byte-exact values and
 * refusals. Two further tests drive the double's failure injection and check that the Secret
 * Service store refuses every call made on a thread owning the default GLib main context.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "platform/system/credential_store.h"
#include "platform/system/memory_credential_store.h"

namespace tv::platform {
namespace {

// The same contract runs against the in-memory double and against a real
// Secret Service (the test script starts a private D-Bus session with an
// unlocked gnome-keyring). Each test uses a service name of its own, so
// parallel test processes sharing one keyring never see each other's entries.
struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<CredentialStore>()> make;
  bool needs_session;
};

class CredentialContract : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    // The Secret Service case runs only when the session script has set TV_IN_DESKTOP_SESSION; the
    // memory case always runs.
    if (GetParam().needs_session && std::getenv("TV_IN_DESKTOP_SESSION") == nullptr) {
      GTEST_SKIP() << "needs the private desktop session of scripts/desktop-session.sh";
    }
    store_ = GetParam().make();
    std::random_device rd;
    // The pid plus a random number keeps the service name apart per process and per test.
    service_ = "TromvaleTest-" + std::to_string(getpid()) + "-" + std::to_string(rd());
  }
  void TearDown() override {
    if (!store_) return;
    // Every key any test writes under service_ is removed; the results are ignored.
    for (const char* k : {"authenticatedSession", "secretRefreshToken", "other", "binary", "big"}) {
      store_->remove(service_, k);
    }
  }
  std::unique_ptr<CredentialStore> store_;
  std::string service_;
};

TEST_P(CredentialContract, WriteReadOverwriteDelete) {
  auto miss = store_->read(service_, "authenticatedSession");
  // A fresh service holds nothing, so the read must report credential_not_found rather than some
  // other error.
  EXPECT_TRUE(miss.error.is(credential_not_found())) << miss.error.message();

  ASSERT_FALSE(store_->write(service_, "authenticatedSession", R"({"refresh_token":"r1"})"));
  auto got = store_->read(service_, "authenticatedSession");
  ASSERT_FALSE(got.error) << got.error.message();
  EXPECT_EQ(got.value, R"({"refresh_token":"r1"})");

  // A second write replaces the entry rather than adding another one.
  ASSERT_FALSE(store_->write(service_, "authenticatedSession", R"({"refresh_token":"r2"})"));
  EXPECT_EQ(store_->read(service_, "authenticatedSession").value, R"({"refresh_token":"r2"})");

  ASSERT_FALSE(store_->remove(service_, "authenticatedSession"));
  EXPECT_TRUE(store_->read(service_, "authenticatedSession").error.is(credential_not_found()));
  // A second remove finds nothing and must say so.
  EXPECT_TRUE(store_->remove(service_, "authenticatedSession").is(credential_not_found()));
}

TEST_P(CredentialContract, EntriesAreSeparatedByServiceAndKey) {
  ASSERT_FALSE(store_->write(service_, "secretRefreshToken", "legacy"));
  ASSERT_FALSE(store_->write(service_, "other", "x"));
  ASSERT_FALSE(store_->write(service_ + "-2", "secretRefreshToken", "elsewhere"));
  EXPECT_EQ(store_->read(service_, "secretRefreshToken").value, "legacy");
  EXPECT_EQ(store_->read(service_ + "-2", "secretRefreshToken").value, "elsewhere");
  ASSERT_FALSE(store_->remove(service_, "secretRefreshToken"));
  EXPECT_EQ(store_->read(service_, "other").value, "x");
  EXPECT_EQ(store_->read(service_ + "-2", "secretRefreshToken").value, "elsewhere");
  // TearDown only clears service_, so the second service is cleared here.
  store_->remove(service_ + "-2", "secretRefreshToken");
}

TEST_P(CredentialContract, ValuesComeBackByteForByte) {
  // The values cover empty, line breaks and tabs, multi-byte UTF-8, an embedded NUL (the length 10
  // keeps the bytes after it) and exactly kMaxCredentialValueBytes.
  const std::string values[] = {
      std::string(""),
      std::string("line one\nline two\r\n\ttab"),
      std::string("caf\xc3\xa9 \xe2\x80\xa2 \xf0\x9f\x94\x91"),
      std::string("nul\0inside", 10),
      std::string(kMaxCredentialValueBytes, 'v'),
  };
  for (const auto& v : values) {
    // The size tells which value failed.
    SCOPED_TRACE(v.size());
    ASSERT_FALSE(store_->write(service_, "binary", v));
    auto got = store_->read(service_, "binary");
    ASSERT_FALSE(got.error) << got.error.message();
    EXPECT_EQ(got.value, v);
  }
}

TEST_P(CredentialContract, RefusesWhatCannotBeStored) {
  struct Case {
    const char* name;
    std::string service, key, value;
  };
  // Each case breaks one rule of check_credential_name or check_credential_value; a key of
  // kMaxCredentialTargetChars characters alone already reaches the limit.
  const Case cases[] = {
      {"value one byte over the limit", service_, "big", std::string(kMaxCredentialValueBytes + 1, 'v')},
      {"empty key", service_, "", "v"},
      {"empty service", "", "k", "v"},
      {"target name too long", service_, std::string(kMaxCredentialTargetChars, 'k'), "v"},
      {"key not UTF-8", service_, "bad\xff", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = store_->write(c.service, c.key, c.value);
    EXPECT_TRUE(e);
    EXPECT_FALSE(e.is(credential_not_found()));
    // Nothing was stored, and the value never shows in the error text.
    if (!c.key.empty() && !c.service.empty()) {
      EXPECT_TRUE(store_->read(c.service, c.key).error);
    }
    // Short values could occur in any message by chance: "v" is in "service", so only long values
    // are searched for.
    if (c.value.size() > 16) {
      EXPECT_EQ(e.message().find(c.value), std::string::npos);
    }
  }
}

// The naming lambda gives the instances the readable names Memory and SecretService.
INSTANTIATE_TEST_SUITE_P(
    Stores, CredentialContract,
    ::testing::Values(StoreKind{"Memory", [] { return std::make_unique<MemoryCredentialStore>(); }, false},
                      StoreKind{"SecretService", [] { return make_secret_service_store(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryCredentialStore, InjectedFailuresReachTheCaller) {
  MemoryCredentialStore store;
  const Error broken("keyring locked");
  ASSERT_FALSE(store.write("S", "k", "v"));

  // fail_once hits only the next write, so the write after it succeeds.
  store.fail_once(MemoryCredentialStore::Op::write, broken);
  EXPECT_TRUE(store.write("S", "k", "new").is(broken));
  EXPECT_EQ(store.peek("S", "k"), "v");  // the failed write changed nothing
  EXPECT_FALSE(store.write("S", "k", "new"));

  // fail lasts until it is reset with an empty Error.
  store.fail(MemoryCredentialStore::Op::read, broken);
  EXPECT_TRUE(store.read("S", "k").error.is(broken));
  EXPECT_TRUE(store.read("S", "k").error.is(broken));
  store.fail(MemoryCredentialStore::Op::read, Error());
  EXPECT_EQ(store.read("S", "k").value, "new");

  store.fail(MemoryCredentialStore::Op::remove, broken);
  EXPECT_TRUE(store.remove("S", "k").is(broken));
  // The failed remove left the one entry in place.
  EXPECT_EQ(store.size(), 1u);
  // Calls are counted whether they fail or not: the three writes include the injected failure, and
  // the three reads include two that failed.
  EXPECT_EQ(store.calls(MemoryCredentialStore::Op::write), 3);
  EXPECT_EQ(store.calls(MemoryCredentialStore::Op::read), 3);
}

}  // namespace
}  // namespace tv::platform

namespace tv::platform {
namespace {

// A thread running the default main context is the UI thread: a keyring
// unlock prompt there would freeze the window, so the store refuses before
// it talks to the Secret Service at all.
TEST(SecretServiceStore, RefusesToRunOnTheUiThread) {
  GMainContext* ui = g_main_context_default();
  // Acquiring the default context makes this thread its owner, the state the store treats as the
  // UI thread.
  ASSERT_TRUE(g_main_context_acquire(ui));
  auto store = make_secret_service_store();
  Error w = store->write("TromvaleTest", "k", "v");
  CredentialRead r = store->read("TromvaleTest", "k");
  Error d = store->remove("TromvaleTest", "k");
  // Released before the checks, so the context is not left owned by this thread.
  g_main_context_release(ui);
  for (const Error& e : {w, r.error, d}) {
    EXPECT_TRUE(e);
    // The refusal must not pass for a missing entry.
    EXPECT_FALSE(e.is(credential_not_found()));
    EXPECT_NE(e.message().find("UI thread"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace tv::platform
