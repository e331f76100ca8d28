#pragma once
// Channels: the channel operations that carry rules of their own (creation
// with a category made on the way, update, placement, reorder, delete with
// its children flag, permission overrides built from a preset or from
// permission names; channel_operations.cpp) and the plain channel calls,
// rows of controllers/tessik/channel_operations.h, all bound under
// "App.<name>".
//
// The area keeps no state and takes no lock: every call reads the token, the
// context, the shared API client and the chat-service base URL from the area
// services when it runs.
#include <memory>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "internal/core/context.h"

namespace tv::app {

class Channels final : public Area {
 public:
  explicit Channels(const AreaServices& services) : Area(services) {}
  std::string_view name() const override { return "channels"; }
  void addOperations(platform::Bindings& bindings) override;

  // What each chat-service call goes out with.
  std::shared_ptr<net::Client> apiClient() const;
  std::string chatBase() const;
  std::string accessToken() const { return services().accessToken(); }
  Context context() const { return services().context(); }
};

}  // namespace tv::app
