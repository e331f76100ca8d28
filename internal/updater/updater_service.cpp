#include "internal/updater/updater_service.h"

#include <mutex>

#include "internal/text/text.h"

namespace tv::updater {

Error NewUpdaterService(UpdaterSettings settings, std::shared_ptr<UpdaterService>* out) {
  std::string version(text::trim(settings.currentVersion));
  if (version.empty()) version = "dev";
  std::string channel(text::trim(settings.channel));
  if (channel.empty()) channel = "stable";
  std::string normalised;
  if (Error err = ValidateChannel(channel, &normalised)) return err;

  std::shared_ptr<UpdaterService> svc(new UpdaterService());
  svc->currentVersion_ = std::move(version);
  svc->commit_ = std::string(text::trim(settings.commit));
  svc->channel_ = std::move(normalised);
  svc->baseURL_ = std::move(settings.baseURL);
  svc->trustedKeys_ = std::move(settings.trustedKeys);
  svc->requireSigned_ = settings.requireSigned;
  svc->canApplyFn_ = std::move(settings.canApply);
  svc->quitFn_ = std::move(settings.quit);
  *out = std::move(svc);
  return {};
}

void UpdaterService::SetQuitFunc(QuitFunc fn) {
  std::unique_lock lock(mu_);
  quitFn_ = std::move(fn);
}

void UpdaterService::SetCanApplyFunc(CanApplyFunc fn) {
  std::unique_lock lock(mu_);
  canApplyFn_ = std::move(fn);
}

CanApply UpdaterService::CanApplyUpdate() const {
  CanApplyFunc fn;
  {
    std::shared_lock lock(mu_);
    fn = canApplyFn_;
  }
  if (!fn) return {};
  return fn();
}

void UpdaterService::quitForUpdate() const {
  QuitFunc fn;
  {
    std::shared_lock lock(mu_);
    fn = quitFn_;
  }
  if (fn) fn();
}

}  // namespace tv::updater
