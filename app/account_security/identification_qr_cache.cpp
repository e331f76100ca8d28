/*
 * Each method holds mu_ for its whole compare-and-copy or replace. A lookup refuses an empty key,
 * so the reset's empty key never hits.
 */
#include "app/account_security/identification_qr_cache.h"

#include <utility>

namespace tv::app {

bool IdentificationQRCache::cachedIdentificationQR(std::string_view key, Pair& out) const {
  std::lock_guard lock(mu_);
  if (key.empty() || key != key_) return false;
  out = pair_;
  return true;
}

void IdentificationQRCache::storeIdentificationQR(std::string key, std::string dark, std::string light) {
  std::lock_guard lock(mu_);
  key_ = std::move(key);
  pair_ = Pair{std::move(dark), std::move(light)};
}

}  // namespace tv::app
