#pragma once
// The user's own presence preference and do-not-disturb switches, as the
// realtime service reports them in "self_presence_state" messages. They
// start at their defaults for every session (the teardown resets them).
//
// Lock: mu_ guards the three values; it is taken alone and never across a
// call out of this object.
#include <shared_mutex>
#include <string_view>

#include "app/shared/area.h"
#include "internal/json/value.h"

namespace tv::app {

class SelfPresence final : public Area {
 public:
  using Area::Area;
  std::string_view name() const override { return "presence"; }
  // "self_presence_state" frames update the values and go on to the
  // direct-message state.
  void addFrameRules(FrameRoutes& routes) override;
  // Back to the defaults: preference 1, both switches on.
  void resetSession() override;

  int preference() const;
  bool suppressesMessages() const;
  bool suppressesCallRinging() const;
  // Stores the preference (0 to 4) and the do-not-disturb switches of one
  // decoded "self_presence_state" message.
  void update(const json::Value& message);
  // True in do-not-disturb (preference 4) while message notifications are
  // to be suppressed.
  bool shouldSuppressDNDMessageNotifications() const;

 private:
  mutable std::shared_mutex mu_;
  int preference_ = 1;                 // mu_
  bool dndSuppressMessages_ = true;     // mu_
  bool dndSuppressCallRinging_ = true;  // mu_
};

}  // namespace tv::app
