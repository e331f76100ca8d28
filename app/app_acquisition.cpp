// Campaign attribution links: tromvale://acquisition?token=...
#include <chrono>
#include <mutex>

#include "app/app.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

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

bool App::isAcquisitionDeepLink(std::string_view link) const {
  auto [u, err] = url::parse(link);
  return !err && u.scheme == "tromvale" && u.host == "acquisition";
}

bool App::handleAcquisitionDeepLink(std::string_view link) {
  auto [u, err] = url::parse(link);
  if (err || u.scheme != "tromvale" || u.host != "acquisition") return false;
  const std::string token = u.query().get("token");
  if (validAcquisitionToken(token)) {
    const WallTime expiry = clock_->wall() + kAcquisitionTokenLifetime;
    std::lock_guard lock(acquisitionMu);
    acquisitionTokenValue = token;
    acquisitionTokenExpiry = expiry;
  }
  return true;
}

std::string App::acquisitionToken() const {
  const WallTime now = clock_->wall();
  std::lock_guard lock(acquisitionMu);
  if (acquisitionTokenValue.empty() || now > acquisitionTokenExpiry) return {};
  return acquisitionTokenValue;
}

}  // namespace tv::app
