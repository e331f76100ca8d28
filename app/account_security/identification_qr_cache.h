#pragma once
// The signed-in user's identification QR code pair, kept in one slot keyed
// by who the user is and how the user looks ("<id>:<image version>:<tag>"),
// so that showing the code again needs no request. A new profile image or a
// new tag misses it; the session teardown empties it.
//
// Lock: mu_ guards the key and the pair; it is held only to compare and copy
// or to replace them, never across a request.
#include <mutex>
#include <string>
#include <string_view>

#include "app/shared/area.h"

namespace tv::app {

class IdentificationQRCache final : public Area {
 public:
  using Area::Area;
  std::string_view name() const override { return "identification QR cache"; }
  void resetSession() override { resetIdentificationQRCache(); }

  struct Pair {
    std::string dark;
    std::string light;
  };
  // The cached pair when `key` is not empty and is the cached one's.
  bool cachedIdentificationQR(std::string_view key, Pair& out) const;
  // Replaces the key and both images at once (the later of two stores wins).
  void storeIdentificationQR(std::string key, std::string dark, std::string light);
  // The empty slot.
  void resetIdentificationQRCache() { storeIdentificationQR("", "", ""); }

 private:
  mutable std::mutex mu_;
  std::string key_;  // mu_; empty: no entry
  Pair pair_;        // mu_
};

}  // namespace tv::app
