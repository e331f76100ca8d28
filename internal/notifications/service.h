#pragma once
// The notification engine: native notifications for messages, requests and
// invitations, over the desktop's notification service.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tv::platform {
class Notifier;
class Desktop;
}  // namespace tv::platform

namespace tv::notifications {

// The sender of a notification.
struct User {
  std::int64_t ID = 0;
  std::string Name;
  std::string AvatarURL;
};

// Finds and caches the avatar image of a notification's sender.
class AvatarResolver {
 public:
  const std::string& cacheFolder() const { return cacheFolder_; }
  bool allowsPlainLoopback() const { return allowPlainLoopback_; }

 private:
  friend std::shared_ptr<AvatarResolver> NewAvatarResolver(std::string cacheFolder, bool allowPlainLoopback);
  std::string cacheFolder_;
  bool allowPlainLoopback_ = false;
};

// An empty folder means the default cache folder; plain-HTTP loopback avatar
// hosts are allowed only for development.
std::shared_ptr<AvatarResolver> NewAvatarResolver(std::string cacheFolder, bool allowPlainLoopback);

class Service {
 public:
  void SetAvatarResolver(std::shared_ptr<AvatarResolver> resolver);
  // The framework application the engine emits its own events through.
  void SetApp(platform::Desktop* app);
  // Prepares the desktop notification service (connects, registers categories).
  void Initialize();
  // Forgets the active chat context and the recently notified messages.
  void ResetSession();

  platform::Notifier* notifier() const { return notifier_; }
  std::shared_ptr<AvatarResolver> avatarResolver() const;
  platform::Desktop* app() const;

 private:
  friend std::shared_ptr<Service> NewService(platform::Notifier* notifier);
  platform::Notifier* notifier_ = nullptr;
  mutable std::mutex mu_;
  std::shared_ptr<AvatarResolver> resolver_;  // mu_
  platform::Desktop* app_ = nullptr;          // mu_
  bool focused_ = true;                       // mu_
};

// A new engine over the desktop's notification service (may be absent).
std::shared_ptr<Service> NewService(platform::Notifier* notifier);

}  // namespace tv::notifications
