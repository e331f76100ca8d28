/*
 * Holds second launches until start-up completes and keeps the attribution token from acquisition
 * links. admit queues each launch until takePendingOrOpen finds the queue empty and sets the ready
 * flag; from then on admit answers kActivateNow. The token side parses the link, keeps a
 * well-formed token with an expiry 30 days after the wall clock, and reports it only before that
 * moment.
 */
#include "app/window/launch_links.h"

#include <chrono>
#include <utility>

#include "internal/url/url.h"

namespace tv::app {
namespace {

constexpr std::size_t kMaxPendingLaunches = 32;

constexpr std::size_t kMinAcquisitionToken = 16;
constexpr std::size_t kMaxAcquisitionToken = 4096;
constexpr auto kAcquisitionTokenLifetime = std::chrono::hours(24 * 30);

bool validAcquisitionToken(std::string_view t) {
  if (t.size() < kMinAcquisitionToken || t.size() > kMaxAcquisitionToken) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

LaunchLinks::Launch LaunchLinks::admit(InstanceLaunch& launch) {
  std::lock_guard lock(launchMu_);
  if (launchReady_) return Launch::kActivateNow;
  // The 33rd and later launches while start-up lasts are dropped, and their argument is left
  // unmoved.
  if (launchPending_.size() >= kMaxPendingLaunches) return Launch::kDropped;
  launchPending_.push_back(std::move(launch));
  return Launch::kQueued;
}

std::vector<InstanceLaunch> LaunchLinks::takePendingOrOpen() {
  std::vector<InstanceLaunch> taken;
  std::lock_guard lock(launchMu_);
  // Readiness is set only by a call that finds the queue empty, so callers drain in a loop.
  // Launches admitted while one batch is handled come back from the next call instead of being
  // activated ahead of it.
  if (launchPending_.empty()) {
    launchReady_ = true;
  } else {
    taken.swap(launchPending_);
  }
  return taken;
}

bool LaunchLinks::isAcquisitionDeepLink(std::string_view link) {
  auto [u, err] = url::parse(link);
  return !err && u.scheme == "tromvale" && u.host == "acquisition";
}

bool LaunchLinks::handleAcquisitionDeepLink(std::string_view link) {
  auto [u, err] = url::parse(link);
  if (err || u.scheme != "tromvale" || u.host != "acquisition") return false;
  const std::string token = u.query().get("token");
  // A missing or malformed token keeps the earlier token, yet the link still counts as handled and
  // true is returned.
  if (validAcquisitionToken(token)) {
    // The clock is read before acquisitionMu_ is taken, so the lock covers only the two stores.
    const WallTime expiry = services().clock.wall() + kAcquisitionTokenLifetime;
    std::lock_guard lock(acquisitionMu_);
    acquisitionToken_ = token;
    acquisitionExpiry_ = expiry;
  }
  return true;
}

std::string LaunchLinks::acquisitionToken() const {
  const WallTime now = services().clock.wall();
  std::lock_guard lock(acquisitionMu_);
  // Reported only before its expiry; an expired token stays until replaced.
  if (acquisitionToken_.empty() || now >= acquisitionExpiry_) return {};
  return acquisitionToken_;
}

void LaunchLinks::clearAcquisitionToken() {
  std::lock_guard lock(acquisitionMu_);
  acquisitionToken_.clear();
  acquisitionExpiry_ = WallTime{};
}

}  // namespace tv::app
