// Each service's base URL as the areas reach it: the one App was given, or
// the compiled-in one when none was.
#include <gtest/gtest.h>

#include <string>

#include "app/http/service_endpoints.h"
#include "configs/build_settings.h"

namespace tv::app {
namespace {

// For each of the six stored URLs, a value set in that field comes back unchanged from baseURL,
// and empty endpoints yield the compiled-in constant.
TEST(ServiceEndpoints, EachBaseURLIsTheGivenOneOrTheCompiledIn) {
  struct Case {
    rows::BaseURL which;
    // A member pointer lets the one loop set whichever field the case names.
    std::string ServiceEndpoints::*field;
    std::string_view compiledIn;
  };
  const Case cases[] = {
      {rows::BaseURL::kChatService, &ServiceEndpoints::chatService, configs::kChatServiceURL},
      {rows::BaseURL::kAccountService, &ServiceEndpoints::accountService, configs::kAuthServiceURL},
      {rows::BaseURL::kSubscriptionService, &ServiceEndpoints::subscriptionService, configs::kSubscriptionServiceURL},
      {rows::BaseURL::kBaseAPI, &ServiceEndpoints::baseAPI, configs::kBaseAPIURL},
      {rows::BaseURL::kRoomService, &ServiceEndpoints::roomService, configs::kRTCServiceURL},
      {rows::BaseURL::kMeetingService, &ServiceEndpoints::meetingService, configs::kMeetingServiceURL},
  };
  for (const Case& c : cases) {
    // Labels any failure in this iteration with the case's compiled-in URL.
    SCOPED_TRACE(c.compiledIn);
    ServiceEndpoints given;
    given.*c.field = "https://127.0.0.1:9";
    // Only one field is set, so withDefaultEndpoints still asks for the shared clients to fill api
    // and upload.
    EXPECT_EQ(withDefaultEndpoints(given).baseURL(c.which), "https://127.0.0.1:9");
    EXPECT_EQ(withDefaultEndpoints(ServiceEndpoints{}).baseURL(c.which), c.compiledIn);
  }
}

}  // namespace
}  // namespace tv::app
