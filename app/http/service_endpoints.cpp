/*
 * Resolves where each service lives and which client an operation sends through.
 * withDefaultEndpoints fills each empty URL from its compiled-in value and each missing client
 * from the process's shared pair, and it asks for the shared clients only when one is missing.
 * baseURL maps a BaseURL kind to the stored URL. The exception is the analytics and system-health
 * services, whose URLs are not stored and are resolved by configs::ReportingServiceURL on every
 * call.
 */
#include "app/http/service_endpoints.h"

#include <utility>

#include "app/http/desktop_http.h"
#include "configs/build_settings.h"
#include "configs/configs.h"

namespace tv::app {

std::string ServiceEndpoints::baseURL(rows::BaseURL which) const {
  switch (which) {
    case rows::BaseURL::kChatService:
      return chatService;
    case rows::BaseURL::kAccountService:
      return accountService;
    case rows::BaseURL::kSubscriptionService:
      return subscriptionService;
    case rows::BaseURL::kBaseAPI:
      return baseAPI;
    case rows::BaseURL::kRoomService:
      return roomService;
    case rows::BaseURL::kMeetingService:
      return meetingService;
    case rows::BaseURL::kAnalyticsService:
      return configs::ReportingServiceURL(configs::kAnalyticsURLEnv, configs::kAnalyticsURL);
    case rows::BaseURL::kSystemHealthService:
      return configs::ReportingServiceURL(configs::kSystemHealthURLEnv, configs::kSystemHealthURL);
  }
  // An enum value not handled above yields an empty URL.
  return {};
}

std::shared_ptr<net::Client> ServiceEndpoints::client(rows::ClientKind which) const {
  // Every kind other than kUpload gets the API client.
  return which == rows::ClientKind::kUpload ? upload : api;
}

ServiceEndpoints withDefaultEndpoints(ServiceEndpoints given) {
  auto orDefault = [](std::string& url, std::string_view compiledIn) {
    if (url.empty()) url = std::string(compiledIn);
  };
  orDefault(given.chatService, configs::kChatServiceURL);
  orDefault(given.accountService, configs::kAuthServiceURL);
  orDefault(given.subscriptionService, configs::kSubscriptionServiceURL);
  orDefault(given.roomService, configs::kRTCServiceURL);
  orDefault(given.meetingService, configs::kMeetingServiceURL);
  orDefault(given.baseAPI, configs::kBaseAPIURL);
  if (!given.api || !given.upload) {
    const SharedHTTPClients& shared = sharedHTTPClients();
    if (!given.api) given.api = shared.api;
    if (!given.upload) given.upload = shared.upload;
  }
  return given;
}

}  // namespace tv::app
