#pragma once
// The sender avatars of native notifications, as local image files.
#include <memory>
#include <string>
#include <string_view>

#include "internal/notifications/records.h"

namespace tv::notifications {

// Downloads and caches avatar images in a folder. Downloading is not
// available on this desktop yet: every lookup fails, and the engine shows
// the program's icon instead.
class FileAvatarResolver final : public AvatarResolver {
 public:
  FileAvatarResolver(std::string cacheFolder, bool allowPlainLoopback)
      : cacheFolder_(std::move(cacheFolder)), allowPlainLoopback_(allowPlainLoopback) {}
  ResolvedAvatar Resolve(std::string_view url) override;
  const std::string& cacheFolder() const { return cacheFolder_; }
  bool allowsPlainLoopback() const { return allowPlainLoopback_; }

 private:
  std::string cacheFolder_;
  bool allowPlainLoopback_ = false;
};

// An empty folder means the default cache folder; plain-HTTP loopback avatar
// hosts are allowed only for development.
std::shared_ptr<AvatarResolver> NewAvatarResolver(std::string cacheFolder, bool allowPlainLoopback);

}  // namespace tv::notifications
