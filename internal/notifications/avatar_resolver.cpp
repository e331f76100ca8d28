/*
 * Every lookup fails with an empty path and an error; the factory returns a FileAvatarResolver
 * holding the given folder and loopback flag.
 */
#include "internal/notifications/avatar_resolver.h"

namespace tv::notifications {

ResolvedAvatar FileAvatarResolver::Resolve(std::string_view) {
  return {"", Error("avatar downloads are not available")};
}

std::shared_ptr<AvatarResolver> NewAvatarResolver(std::string cacheFolder, bool allowPlainLoopback) {
  return std::make_shared<FileAvatarResolver>(std::move(cacheFolder), allowPlainLoopback);
}

}  // namespace tv::notifications
