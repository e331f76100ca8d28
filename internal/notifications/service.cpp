#include "internal/notifications/service.h"

#include <utility>

namespace tv::notifications {

std::shared_ptr<AvatarResolver> NewAvatarResolver(std::string cacheFolder, bool allowPlainLoopback) {
  auto r = std::shared_ptr<AvatarResolver>(new AvatarResolver());
  r->cacheFolder_ = std::move(cacheFolder);
  r->allowPlainLoopback_ = allowPlainLoopback;
  return r;
}

std::shared_ptr<Service> NewService(platform::Notifier* notifier) {
  auto s = std::shared_ptr<Service>(new Service());
  s->notifier_ = notifier;
  s->resolver_ = NewAvatarResolver("", false);
  return s;
}

void Service::SetAvatarResolver(std::shared_ptr<AvatarResolver> resolver) {
  std::lock_guard lock(mu_);
  resolver_ = std::move(resolver);
}

void Service::SetApp(platform::Desktop* app) {
  std::lock_guard lock(mu_);
  app_ = app;
}

std::shared_ptr<AvatarResolver> Service::avatarResolver() const {
  std::lock_guard lock(mu_);
  return resolver_;
}

platform::Desktop* Service::app() const {
  std::lock_guard lock(mu_);
  return app_;
}

void Service::Initialize() {
  // The notification categories and the response routing are registered by
  // the notification subsystem; until then there is nothing to prepare.
}

void Service::ResetSession() {
  // No chat context or recent-message memory is kept yet.
}

}  // namespace tv::notifications
