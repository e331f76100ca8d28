// The drive operations as the front end calls them: by name through the
// bound-operation table, with JSON argument texts.
#include <gtest/gtest.h>

#include "app/tests/chat_app_fixture.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

class DriveOperations : public testing::ChatAppFixture {};

// The page's numbers are read as the page's own: one million is "1e+06"
// and 0 is false; nothing is sent and no token is needed.
TEST_F(DriveOperations, PublicLinkFromItemSummary) {
  std::string base = server.url("/");
  while (base.back() == '/') base.pop_back();
  struct Case {
    const char* summary;
    std::string response;
  } cases[] = {
      {"null", R"({"enabled":false,"is_public":false})"},
      {R"({"is_public":0,"file_id":"f1"})", R"({"enabled":false,"is_public":false})"},
      {R"({"is_public":1,"file_id":1000000,"public_link_allow_download":0,"public_link_token":"T k"})",
       R"({"allow_download":false,"created_at":"","download_url":")" + base +
           R"(/api/v1/public/drive/T k/download","enabled":true,"expires_at":"","is_public":true,"item_id":"1e+06",)"
           R"("item_type":"","permission":"viewer","token":"T k","updated_at":"","url":")" +
           base + R"(/api/v1/public/drive/T k"})"},
  };
  setToken("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    platform::CallResult r = call("DrivePublicLinkFromItemSummary", {c.summary});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, R"({"error":"","response":)" + c.response + R"(,"status_code":200})");
  }
  EXPECT_EQ(server.request_count(), 0u);
  // A summary that is not an object is the wrong shape.
  EXPECT_FALSE(call("DrivePublicLinkFromItemSummary", {"[1]"}).ok);
  // It waits on nothing: the local lane.
  EXPECT_EQ(bindings.find_name("App.DrivePublicLinkFromItemSummary")->lane, platform::kLocalLane);
}

}  // namespace
}  // namespace tv::app
