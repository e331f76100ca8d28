// The image operations called by name on App, as the page calls them; their
// events reach the page's sink, and a sign-out closes the store.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/dm_images/dm_images_area.h"
#include "app/tests/chat_app_fixture.h"
#include "app/tests/recording_desktop.h"
#include "internal/encoding/times.h"
#include "internal/json/parse.h"
#include "internal/net/dial.h"
#include "internal/outbound/guarded_clients.h"
#include "app/session/tests/session_test_access.h"

namespace tv::app::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kHost = "img.fixture-cdn.com";
constexpr const char* kSub = "11111111-1111-4111-8111-111111111111";

class DMImagesApp : public ChatAppFixture {
 protected:
  RecordingDesktop desktop;

  void SetUp() override {
    net::HostOverrides::global().set(kHost, {*net::IpAddress::parse("198.51.100.9")});
    net::HostOverrides::global().redirect(*net::IpAddress::parse("198.51.100.9"),
                                          *net::IpAddress::parse("127.0.0.1"));
    ChatAppFixture::SetUp();
  }
  void TearDown() override {
    app->shutdown();
    net::HostOverrides::global().clear();
  }
  bool waitFor(std::string_view needle) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& e : desktop.recorded()) {
        if (e.name == "native_dm_image_state" && e.payload && e.payload->find(needle) != std::string::npos) {
          return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(DMImagesApp, RetainByNameLoadsAndTheEventReachesThePage) {
  // This server plays the chat service only; the image host is a made-up
  // public name the guarded client is not told to trust: the images come
  // from a second server whose certificate names it.
  const auto pki = tv::testing::make_pki({.dns_names = {kHost}, .ip_addresses = {}});
  tv::testing::HttpsServer images{{.pki = &pki}};
  images.set_handler([](const tv::testing::RecordedRequest&) {
    tv::testing::ScriptedResponse r;
    r.headers = {{"Content-Type", "image/gif"}};
    r.body = "GIF89a....";
    return r;
  });
  const std::string expires =
      *encoding::format_rfc3339(encoding::from_wall(std::chrono::system_clock::now() + 1h));
  server.set_handler([&](const tv::testing::RecordedRequest& r) {
    tv::testing::ScriptedResponse s;
    s.headers = {{"Content-Type", "application/json"}};
    if (r.path == "/api/v1/attachments/5") {
      s.body = R"({"id":5,"dm_id":9,"context":"dm"})";
    } else {
      s.body = R"({"url":")" + images.url_for_host(kHost, "/i.gif") + R"(","expires_at":")" + expires + R"("})";
    }
    return s;
  });
  // App's image client must trust the second server: rebuild App with it.
  App::Options options;
  useLoopbackClients(options, server.ca_file());
  options.credentials = std::make_shared<platform::MemoryCredentialStore>();
  options.online.chatBaseURL = server.url("/");
  options.nativeImageClient = outbound::newNativeImageHTTPClient({.extra_ca_file = images.ca_file()});
  app->shutdown();
  app = App::NewApp(std::move(options));
  platform::Bindings fresh;
  registerAppOperations(*app, fresh);
  ASSERT_FALSE(fresh.seal());
  setToken(std::string(kChatToken));
  SessionTestAccess::setUserID(app->session(), 7);
  app->setDesktop(&desktop);

  auto call = [&](std::string_view name, const platform::CallArgs& args) {
    const auto* entry = fresh.find_name("App." + std::string(name));
    EXPECT_NE(entry, nullptr) << name;
    return entry ? entry->op(args) : platform::CallResult{};
  };
  const std::string ref = R"({"kind":"attachment","id":"5","dm_id":"9","account_id":"7","message_id":"m1"})";
  auto r = call("RetainDMImage", {ref, std::string("\"") + kSub + "\""});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_NE(r.value.find(R"("status":"loading")"), std::string::npos) << r.value;
  ASSERT_TRUE(waitFor(R"("status":"ready","url":"data:image/gif;base64,)"));

  // A message delete seen in an outgoing event fails the image for good.
  json::Value del;
  ASSERT_FALSE(json::decode(R"({"type":"chat_message_delete","message_id":"m1"})", del));
  app->emitEvent("dm_chat_event", {del});
  ASSERT_TRUE(waitFor(R"("status":"error")"));
  r = call("RetryDMImage", {std::string("\"") + kSub + "\"", "false"});
  EXPECT_NE(r.value.find(R"("key":"")"), std::string::npos) << r.value;  // the refusal

  // The sign-out closes the store; the old reference is refused after.
  app->dmImages().clearNativeImageDownloads();
  EXPECT_EQ(app->dmImages().currentStore(), nullptr);
  r = call("ReleaseDMImage", {std::string("\"") + kSub + "\""});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "null");
}

}  // namespace
}  // namespace tv::app::testing
