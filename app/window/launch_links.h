#pragma once
// Window and deep links: the second launches that arrive before start-up has
// completed, and the campaign attribution token of the last acquisition link
// (tromvale://acquisition?token=...). Neither belongs to a signed-in user: a
// session teardown leaves both alone.
//
// Locks: launchMu_ guards the pending launches and the ready flag;
// acquisitionMu_ guards the token. Each is taken alone and never across a
// call out of this object (activating a launch happens after launchMu_ is
// released).
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/area.h"
#include "internal/core/clock.h"

namespace tv::app {

// One second launch waiting until start-up has completed.
struct InstanceLaunch {
  std::vector<std::string> args;
  std::string workingDir;
};

class LaunchLinks final : public Area {
 public:
  using Area::Area;
  std::string_view name() const override { return "window and deep links"; }

  // --- second launches ---
  // What became of a second launch.
  enum class Launch { kActivateNow, kQueued, kDropped };
  // Keeps the launch until start-up completes (at most 32 wait; later ones
  // are dropped), or says to activate it now when start-up is done.
  Launch admit(InstanceLaunch& launch);
  // The launches that waited, oldest first; once none is left the next
  // launches are activated at once.
  std::vector<InstanceLaunch> takePendingOrOpen();

  // --- acquisition links ---
  static bool isAcquisitionDeepLink(std::string_view link);
  // Stores a valid token for 30 days; true for any acquisition link.
  bool handleAcquisitionDeepLink(std::string_view link);
  // The stored token before its expiry; empty otherwise.
  std::string acquisitionToken() const;
  // Forgets the stored token.
  void clearAcquisitionToken();

 private:
  // Tests hold the locks to stop a drain at a known point.
  friend struct LaunchLinksProbe;

  std::mutex launchMu_;
  bool launchReady_ = false;                  // launchMu_
  std::vector<InstanceLaunch> launchPending_;  // launchMu_

  mutable std::mutex acquisitionMu_;
  std::string acquisitionToken_;    // acquisitionMu_
  WallTime acquisitionExpiry_{};    // acquisitionMu_; wall time
};

}  // namespace tv::app
