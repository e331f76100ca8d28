#pragma once
// The browse requests of App: the operations that serve views the user
// leaves quickly start their calls here, and the front end abandons them
// by ID through CancelBrowseRequest. The calls themselves live in the
// process's registry (browse_requests.h), which a sign-out leaves alone, so
// the area has nothing to reset.
#include <string_view>

#include "app/browse/browse_requests.h"
#include "app/shared/area.h"

namespace tv::app {

class BrowseRequests final : public Area {
 public:
  BrowseRequests(const AreaServices& services, BrowseRequestRegistry& registry)
      : Area(services), registry_(registry) {}
  std::string_view name() const override { return "browse requests"; }
  // CancelBrowseRequest, on the local lane.
  void addOperations(platform::Bindings& bindings) override;

  // Starts a browse call under the program's context; release it (or let
  // it go out of scope) only after the remote call returned.
  BrowseRequest browseRequest(const BrowseQuery* query) const { return registry_.start(services().context(), query); }

  // Never fails and never waits.
  void CancelBrowseRequest(std::string_view id) { registry_.cancel(id); }

  BrowseRequestRegistry& registry() const { return registry_; }

 private:
  BrowseRequestRegistry& registry_;
};

}  // namespace tv::app
