#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/app.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessDesktop;

struct AppOnDesktop {
  FakeClock clock;
  std::unique_ptr<App> app;
  HeadlessDesktop desktop;
  platform::Window* window = nullptr;
  AppOnDesktop() {
    app = App::NewApp(App::Options{&clock, {}, {}});
    Error err;
    platform::WindowOptions wo;
    window = desktop.create_window(wo, &err);
    app->setDesktop(&desktop);
    EXPECT_TRUE(desktop.start());
  }
  ~AppOnDesktop() { desktop.stop(); }
  std::vector<std::string> events() {
    EXPECT_TRUE(desktop.sync());
    std::vector<std::string> out;
    for (const auto& e : desktop.delivered()) out.push_back(e.name + " " + e.payload.value_or("-"));
    return out;
  }
};

TEST(AcquisitionLinks, CheckAndStore) {
  const std::string good = "abcDEF123._-xyz0";  // 16 characters
  struct Case {
    std::string link;
    bool isLink;
    std::string stored;  // token kept afterwards ("" = none)
  };
  const std::vector<Case> cases = {
      {"tromvale://acquisition?token=" + good, true, good},
      {"TROMVALE://acquisition?token=" + good, true, good},
      {"tromvale://Acquisition?token=" + good, false, ""},
      {"tromvale://acquisition:1?token=" + good, false, ""},
      {"tromvale://meet/abc?token=" + good, false, ""},
      {"https://acquisition?token=" + good, false, ""},
      {"tromvale://acquisition?token=short", true, ""},
      {"tromvale://acquisition?token=" + std::string(4096, 'a'), true, std::string(4096, 'a')},
      {"tromvale://acquisition?token=" + std::string(4097, 'a'), true, ""},
      {"tromvale://acquisition?token=abcdefghijklmnop%2F", true, ""},
      {"tromvale://acquisition?token=abcdefghijklmnop+", true, ""},
      {"tromvale://acquisition", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.substr(0, 60));
    FakeClock clock;
    auto app = App::NewApp(App::Options{&clock, {}, {}});
    EXPECT_EQ(app->isAcquisitionDeepLink(c.link), c.isLink);
    EXPECT_EQ(app->handleAcquisitionDeepLink(c.link), c.isLink);
    EXPECT_EQ(app->acquisitionToken(), c.stored);
  }
}

TEST(AcquisitionLinks, ReplacedAndExpiringAfterThirtyDays) {
  FakeClock clock;
  auto app = App::NewApp(App::Options{&clock, {}, {}});
  app->handleAcquisitionDeepLink("tromvale://acquisition?token=first-token-00001");
  app->handleAcquisitionDeepLink("tromvale://acquisition?token=second-token-0002");
  EXPECT_EQ(app->acquisitionToken(), "second-token-0002");
  app->handleAcquisitionDeepLink("tromvale://acquisition?token=bad");  // an invalid one keeps the last
  EXPECT_EQ(app->acquisitionToken(), "second-token-0002");
  clock.advance(std::chrono::hours(24 * 30));
  EXPECT_EQ(app->acquisitionToken(), "second-token-0002");
  clock.advance(1s);
  EXPECT_EQ(app->acquisitionToken(), "");
}

TEST(DeepLinkArgs, EventsPerLinkKind) {
  AppOnDesktop a;
  a.app->handleDeepLinkArgs({
      "--flag",
      "tromvale://meet/abc?meeting_id=9",
      "tromvale://meet/",
      "tromvale://oauthredirect/google?token=t",
      "tromvale://OAuthRedirect/google?token=t",
      "TROMVALE://meet/zzz",
      "tromvale://acquisition?token=abcdefghijklmnop",
      "tromvale://other/x",
  });
  EXPECT_EQ(a.events(),
            (std::vector<std::string>{
                R"(tromvale:deeplink {"url":"tromvale://meet/abc?meeting_id=9"})",
                R"(tromvale:meeting-deeplink {"meeting_id":"9","room_uuid":"abc","token":"","url":"tromvale://meet/abc?meeting_id=9","ws_url":""})",
                R"(tromvale:deeplink {"url":"tromvale://meet/"})",
                R"(tromvale:deeplink {"url":"tromvale://other/x"})",
            }));
  EXPECT_EQ(a.app->acquisitionToken(), "abcdefghijklmnop");
}

TEST(SecondLaunch, QueuedUntilStartupThenReplayedInOrder) {
  AppOnDesktop a;
  text::LogCapture log;
  a.window->hide();
  a.app->handleSecondInstanceLaunch({"tromvale://meet/one"}, "/");
  a.app->handleSecondInstanceLaunch({"tromvale://meet/two"}, "/");
  for (int i = 0; i < 30; ++i) a.app->handleSecondInstanceLaunch({}, "/");
  a.app->handleSecondInstanceLaunch({"tromvale://meet/dropped"}, "/");  // the 33rd
  EXPECT_TRUE(log.contains("single_instance activation_queue=full"));
  ASSERT_TRUE(a.desktop.sync());
  EXPECT_TRUE(a.events().empty());

  a.app->completeSingleInstanceStartup();
  auto events = a.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], R"(tromvale:deeplink {"url":"tromvale://meet/one"})");
  EXPECT_EQ(events[2], R"(tromvale:deeplink {"url":"tromvale://meet/two"})");
  EXPECT_TRUE(a.window->is_visible());

  // Once ready, a launch is handled at once.
  a.app->handleSecondInstanceLaunch({"tromvale://meet/three"}, "/");
  EXPECT_EQ(a.events().size(), 6u);
}

}  // namespace
}  // namespace tv::app
