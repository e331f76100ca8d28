// App's realtime socket: the slot operations, the session and the write path
// are OnlineRealtime's; this file connects them to the session store, the
// endpoints, the event emitter, the voice state and the task group, and binds
// the session as ConnectToWS.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app/app.h"
#include "app/channel_chat/channel_chat.h"
#include "app/voice/voice_state.h"
#include "configs/build_settings.h"
#include "internal/identity/client_headers.h"
#include "internal/text/log.h"
#include "platform/desktop.h"

namespace tv::app {

void App::initOnlineRealtime(OnlineWSOptions options) {
  OnlineWSHooks h;
  h.accessToken = [this] { return session_->GetAccessToken(); };
  h.authGeneration = [this] { return session_->currentAuthGeneration(); };
  h.emit = [this](std::string_view name, json::Value payload) { emitter_.emit(name, payload); };
  std::string realtimeURL =
      options.realtimeURL.empty() ? std::string(configs::kChatWebSocketURL) : std::move(options.realtimeURL);
  std::string chatBaseURL =
      options.chatBaseURL.empty() ? std::string(configs::kChatServiceURL) : std::move(options.chatBaseURL);
  h.realtimeURL = [realtimeURL] { return realtimeURL; };
  h.chatBaseURL = [chatBaseURL] { return chatBaseURL; };
  h.rejoinChannels = [this](const WSConnectionPtr& conn, const std::function<bool(std::string_view)>& send) {
    channelChat().rejoinChannelsOn(conn, send);
  };
  h.voiceReplayOps = [this] { return voiceState().ReplayOps(); };
  h.markRealtimeConnected = [this] { voiceState().markRealtimeConnected(); };
  h.markRealtimeDisconnected = [this](std::string_view reason) { voiceState().markRealtimeDisconnected(reason); };
  h.clientWebSocketURL = [](std::string_view url) { return identity::ClientWebSocketURL(url, configs::kClientVersion); };
  h.spawn = [this](std::string name, std::function<void(const Context&)> fn) {
    return spawnTask(std::move(name), std::move(fn));
  };
  h.route = [this](const OnlineWSFrame& frame) { inbound_->route(frame); };
  h.waitForPage = [this](const std::function<bool()>& stop) {
    if (platform::Desktop* d = app) d->events().wait_for_room(stop);
  };
  h.afterAuthenticated = [this] { channelChat().emitChannelUnreadCache("ws_authenticated"); };
  h.clearGuildVoiceState = [this](std::string_view reason) { channelChat().clearAllGuildVoiceState(reason); };
  onlineRealtime_ =
      std::make_unique<OnlineRealtime>(std::move(h), *clock_, options.timings, std::move(options.dial));
}

std::string App::ConnectToWS() { return onlineRealtime_->ConnectToWS(context()); }

}  // namespace tv::app
