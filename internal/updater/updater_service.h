#pragma once
// The self-updater as the program's start-up sees it: created with the
// build's version, channel, feed and trusted keys, asked before applying an
// update whether that is allowed now, and given the function that quits the
// program once an update has been handed over.
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/error.h"
#include "internal/updater/trusted_keys.h"

namespace tv::updater {

struct CanApply {
  bool allowed = true;
  std::string reason;
};
using CanApplyFunc = std::function<CanApply()>;
using QuitFunc = std::function<void()>;

struct UpdaterSettings {
  std::string currentVersion;
  std::string commit;
  std::string channel;
  std::string baseURL;
  TrustedKeys trustedKeys;
  bool requireSigned = true;
  CanApplyFunc canApply;
  QuitFunc quit;
};

class UpdaterService {
 public:
  const std::string& currentVersion() const { return currentVersion_; }
  const std::string& channel() const { return channel_; }
  const std::string& baseURL() const { return baseURL_; }
  bool requireSigned() const { return requireSigned_; }
  std::size_t trustedKeyCount() const { return trustedKeys_.size(); }

  // Stored under the service's write lock.
  void SetQuitFunc(QuitFunc fn);
  void SetCanApplyFunc(CanApplyFunc fn);
  // The can-apply callback's answer (allowed when there is none).
  CanApply CanApplyUpdate() const;
  // Runs the quit function, when there is one.
  void quitForUpdate() const;

  // Bound operations available before the update checker exists.
  std::string GetCurrentVersion() const { return currentVersion_; }
  std::string GetCurrentChannel() const { return channel_; }

 private:
  friend Error NewUpdaterService(UpdaterSettings settings, std::shared_ptr<UpdaterService>* out);
  UpdaterService() = default;

  std::string currentVersion_;
  std::string commit_;
  std::string channel_;
  std::string baseURL_;
  TrustedKeys trustedKeys_;
  bool requireSigned_ = true;
  mutable std::shared_mutex mu_;
  CanApplyFunc canApplyFn_;  // mu_
  QuitFunc quitFn_;          // mu_
};

// A blank version becomes "dev", a blank channel "stable"; an unsupported
// channel is the error.
Error NewUpdaterService(UpdaterSettings settings, std::shared_ptr<UpdaterService>* out);

}  // namespace tv::updater
