#pragma once
// An App whose chat-service (and account-service) operations talk to the
// loopback HTTPS fixture:
// App's clients trust the test CA, a signed-in token is set,
// and every App operation is bound so a test calls it by name as the front
// end does.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/http/desktop_cookies.h"
#include "app/http/desktop_http.h"
#include "app/tests/loopback_clients.h"
#include "platform/bindings.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"
#include "app/session/tests/session_test_access.h"

namespace tv::app::testing {

// A token the access-token source takes as valid (expires in 2100).
inline constexpr std::string_view kChatToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InUifQ.c2ln";

class ChatAppFixture : public ::testing::Test {
 protected:
  tv::testing::HttpsServer server;
  std::unique_ptr<App> app;
  platform::Bindings bindings;

  void SetUp() override {
    App::Options options;
    useLoopbackClients(options, server.ca_file());
    options.credentials = std::make_shared<platform::MemoryCredentialStore>();
    options.online.chatBaseURL = server.url("/");
    options.authServiceURL = server.url("");
    configure(options);
    app = App::NewApp(std::move(options));
    setToken(std::string(kChatToken));
    registerAppOperations(*app, bindings);
    ASSERT_FALSE(bindings.seal());
  }

  // A test's own changes to App's options before App is made.
  virtual void configure(App::Options&) {}

  void setToken(std::string token) {
    SessionTestAccess::setAccessToken(app->session(), std::move(token));
  }

  platform::CallResult call(std::string_view name, const platform::CallArgs& args) {
    const auto* entry = bindings.find_name("App." + std::string(name));
    if (!entry) {
      ADD_FAILURE() << "not bound: " << name;
      return {};
    }
    return entry->op(args);
  }
};

}  // namespace tv::app::testing
