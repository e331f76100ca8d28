// Routes arbitrary bytes as realtime frames through the inbound routing, the
// channel chat router and the caches, with every event delivered (so each
// payload goes through the account-ID rewrite). Checks: no crash, no hang,
// every delivered payload is one JSON value, and the caches stay readable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/channel_chat/channel_chat.h"
#include "app/session/tests/session_test_access.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "platform/headless/event_sink_desktop.h"
#include "platform/system/memory_credential_store.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    __builtin_printf("inbound_frames_fuzz: %s\n", what);
    std::abort();
  }
}

// Checks each delivered payload and keeps nothing.
void checkEvent(std::string_view name, std::optional<std::string_view> payload) {
  check(!name.empty(), "event without a name");
  if (payload) {
    tv::json::Value v;
    check(!tv::json::decode(*payload, v), "delivered payload is not one JSON value");
  }
}

struct Fixture {
  tv::platform::EventSinkDesktop desktop{checkEvent};
  std::unique_ptr<tv::app::App> app;
  std::string attempt = "1";
  tv::app::WSConnectionPtr conn;
  Fixture() {
    // Routing logs a line per frame; the fuzzer's output stays readable.
    tv::text::set_log_output(std::fopen("/dev/null", "w"));
    tv::app::App::Options o;
    o.credentials = std::make_shared<tv::platform::MemoryCredentialStore>();
    app = tv::app::App::NewApp(std::move(o));
    app->setDesktop(&desktop);
    tv::app::SessionTestAccess::setUserID(app->session(), 42);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool seen = false;
  f.app->inboundFrames().route(tv::app::OnlineWSFrame{in, false, f.attempt, f.conn, seen});
  // Replay what the caches hold, then forget it so memory stays flat.
  f.app->channelChat().emitChannelUnreadCache("fuzz");
  f.app->resetUserSessionCaches("fuzz");
  return 0;
}
