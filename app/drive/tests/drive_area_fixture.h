#pragma once
// A drive area of its own beside the App of ChatAppFixture: it reaches the
// same loopback chat service through App's clients, token and context, and
// emits through App's emitter (a recording desktop), but it counts the drive
// image refreshes it asks for and reads the clock the test gives it.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "app/drive/drive_area.h"
#include "app/tests/chat_app_fixture.h"
#include "app/tests/recording_desktop.h"
#include "internal/core/clock.h"

namespace tv::app::testing {

class DriveAreaFixture : public ChatAppFixture {
 protected:
  RecordingDesktop desktop;
  platform::Bindings driveBindings;
  std::atomic<int> refreshes{0};

  void SetUp() override {
    ChatAppFixture::SetUp();
    app->setDesktop(&desktop);
    useClock(real_clock());
  }

  // Builds the area anew on `clock`.
  void useClock(Clock& clock) {
    area.reset();
    services = std::make_unique<AreaServices>(AreaServices{
        app->emitter(),
        clock,
        [this] { return app->session().GetAccessToken(); },
        [] { return std::uint64_t{0}; },
        [this] { return app->session().signedInUserID(); },
        [this] { return app->context(); },
        [](std::string, std::function<void(const Context&)>) { return false; },
        [this](rows::BaseURL which) { return app->services().serviceBaseURL(which); },
        [this](rows::ClientKind which) { return app->services().client(which); },
        [](const json::Value&) { return std::string(); },
        [] { return std::shared_ptr<websocket::WSConnection>(); },
        [](std::string_view) {},
        [](json::Value&, const OutboundSendSteps&) { return std::string(); },
    });
    area = std::make_unique<DriveArea>(*services, DriveArea::Links{[this] { ++refreshes; }});
    driveBindings = platform::Bindings();
    area->addOperations(driveBindings);
    ASSERT_FALSE(driveBindings.seal());
  }

  platform::CallResult callDrive(std::string_view name, const platform::CallArgs& args) {
    const auto* entry = driveBindings.find_name("App." + std::string(name));
    if (!entry) {
      ADD_FAILURE() << "not bound: " << name;
      return {};
    }
    return entry->op(args);
  }

  std::unique_ptr<AreaServices> services;
  std::unique_ptr<DriveArea> area;
};

}  // namespace tv::app::testing
