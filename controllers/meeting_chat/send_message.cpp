#include "controllers/meeting_chat/send_message.h"

#include <chrono>

#include "configs/build_settings.h"
#include "internal/identity/client_headers.h"
#include "internal/url/url.h"

namespace tv::meeting_chat {

void fill_defaults(SendMessage& message, WallTime now) {
  if (message.Type.empty()) message.Type = "message";
  if (message.UUID.empty()) {
    message.UUID = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  }
}

SocketURLResult socket_url(std::string_view roomServiceBase, std::string_view meetingID) {
  url::SegmentResult segment = url::path_segment(meetingID);
  if (segment.err) return {{}, segment.err};
  while (!roomServiceBase.empty() && roomServiceBase.back() == '/') roomServiceBase.remove_suffix(1);
  std::string base(roomServiceBase);
  constexpr std::string_view kHTTPS = "https://";
  if (base.starts_with(kHTTPS)) base.replace(0, kHTTPS.size(), "wss://");
  return {identity::ClientWebSocketURL(base + "/room/" + segment.segment + "/chat/ws", configs::kClientVersion), {}};
}

json::Value auth_frame(std::string_view token) {
  return json::Value::object({{"type", "auth"}, {"token", "Bearer " + std::string(token)}});
}

}  // namespace tv::meeting_chat
