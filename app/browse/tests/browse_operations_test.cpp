// CancelBrowseRequest as the front end calls it, against App's browse calls
// on a registry of the test's own.
#include <gtest/gtest.h>

#include "app/browse/browse_area.h"
#include "app/tests/chat_app_fixture.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

class BrowseOperations : public testing::ChatAppFixture {
 protected:
  FakeClock clock;
  BrowseRequestRegistry registry{clock};
  void configure(App::Options& options) override { options.browseRequests = &registry; }
};

TEST_F(BrowseOperations, CancelByNameReachesTheCallsOfApp) {
  // It only cancels contexts: the local lane, never behind a service.
  EXPECT_EQ(bindings.find_name("App.CancelBrowseRequest")->lane, platform::kLocalLane);

  BrowseQuery q{{"_request_id", "view-1"}};
  BrowseRequest running = app->browseRequests().browseRequest(&q);
  platform::CallResult r = call("CancelBrowseRequest", {R"("view-1")"});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, "null");
  EXPECT_TRUE(running.context().done());

  // Before its call: the call starts cancelled.
  ASSERT_TRUE(call("CancelBrowseRequest", {R"("view-2")"}).ok);
  BrowseQuery early{{"_request_id", "view-2"}};
  EXPECT_TRUE(app->browseRequests().browseRequest(&early).context().done());

  // Not a text: rejected before anything happens.
  EXPECT_FALSE(call("CancelBrowseRequest", {"7"}).ok);
  EXPECT_EQ(registry.markCount(), 0u);
}

TEST_F(BrowseOperations, CallsEndWhenTheProgramQuits) {
  app->startup(Context::background());
  BrowseQuery q{{"_request_id", "view-3"}};
  BrowseRequest running = app->browseRequests().browseRequest(&q);
  EXPECT_FALSE(running.context().done());
  app->shutdown();
  EXPECT_TRUE(running.context().done());
}

}  // namespace
}  // namespace tv::app
