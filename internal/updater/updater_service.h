#pragma once
// The self-updater as the program and the front end see it: created with the
// build's version, channel, feed and trusted keys; it answers update status
// questions from a short per-channel cache, checks for and downloads
// updates, keeps the finished downloads, asks before applying an update
// whether that is allowed now, and holds the function that quits the
// program once an update has been handed over.
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/core/clock.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/or_error.h"
#include "internal/json/record.h"
#include "internal/net/http.h"
#include "internal/updater/checker.h"
#include "internal/updater/downloader.h"
#include "internal/updater/trusted_keys.h"

namespace tv::updater {

// Where the system's pkexec is.
inline constexpr std::string_view kAuthorizerPath = "/usr/bin/pkexec";

// How long CheckForUpdate of the service may take.
inline constexpr std::chrono::seconds kCheckTimeout{25};
// How long a status answer is served from the cache.
inline constexpr std::chrono::seconds kStatusKeepAfterSuccess{30};
inline constexpr std::chrono::seconds kStatusKeepAfterFailure{10};

struct CanApply {
  bool allowed = true;
  std::string reason;
};
using CanApplyFunc = std::function<CanApply()>;
using QuitFunc = std::function<void()>;
// Starts a program from its argument vector (its path first) with the
// standard streams on the null device, without waiting for it.
using StartProcessFunc = std::function<Error(const std::vector<std::string>& argv)>;

struct UpdaterSettings {
  // The build's feed and platform (configs/ holds them for the program).
  UpdateBuild build;
  std::string currentVersion;
  std::string commit;
  std::string channel;
  std::string baseURL;
  TrustedKeys trustedKeys;
  bool requireSigned = true;
  CanApplyFunc canApply;
  QuitFunc quit;
  // The HTTP client of the feed and the packages; none: the checker and the
  // downloader each make their own (20 s and 30 min per request).
  std::shared_ptr<net::Client> client;
  // The clock of the status cache and of the signature check; none: the
  // real clock.
  Clock* clock = nullptr;
  // The program's per-user cache folder, where downloads go.
  CacheFolderFunc cacheFolder;
  LinuxPackageEnvironment linuxPackages;
  // How the update shim is started; none: an update cannot be applied.
  StartProcessFunc startProcess;
  // The running program's file; empty: the process's own executable.
  std::string executable;
  // The program the update shim asks for administrator rights through; it
  // must be there before the program quits for an update, unless the
  // program runs as root (none: asks the process).
  std::string authorizer = std::string(kAuthorizerPath);
  std::optional<bool> runsAsRoot;
};

// The answer of CheckUpdateStatus.
struct UpdateCheckResult {
  std::string Status;  // "unavailable", "disabled", "up_to_date", "available"
  std::string Channel;
  std::string Message;
  std::optional<UpdateInfo> Update;
};

class UpdaterService {
 public:
  ~UpdaterService();

  const std::string& currentVersion() const { return currentVersion_; }
  const std::string& channel() const { return channel_; }
  const std::string& baseURL() const { return baseURL_; }
  const Checker& checker() const { return *checker_; }

  // Stored under the service's write lock.
  void SetQuitFunc(QuitFunc fn);
  void SetCanApplyFunc(CanApplyFunc fn);
  // The can-apply callback's answer (allowed when there is none).
  CanApply CanApplyUpdate() const;

  // Bound operations.
  std::string GetCurrentVersion() const { return currentVersion_; }
  std::string GetCurrentChannel() const { return channel_; }
  // The status of `channel` (blank: the configured one); never fails.
  UpdateCheckResult CheckUpdateStatus(std::string_view channel);
  OrError<std::optional<UpdateInfo>> CheckForUpdate(std::string_view channel);
  OrError<DownloadedUpdate> DownloadUpdate(std::string_view channel);
  OrError<DownloadProgress> GetDownloadProgress(std::string_view downloadID) const;
  // Hands a finished download to the update shim and quits the program.
  // Refused, with nothing started, while the can-apply callback says no,
  // while another apply is under way, for an unknown download, one whose
  // manifest was not signature-verified, a package changed since its
  // download or one the shim would refuse, without the shim beside the
  // program, or without the authorisation program the shim needs.
  Error ApplyDownloadedUpdate(std::string_view downloadID);

  // Ends every check and download under way and every later one: the
  // program is quitting.
  void Shutdown();

  // A finished download by its trimmed identifier.
  std::optional<DownloadedUpdate> downloadedUpdate(std::string_view downloadID) const;

 private:
  friend Error NewUpdaterService(UpdaterSettings settings, std::shared_ptr<UpdaterService>* out);
  UpdaterService() = default;

  // One entry of the status cache.
  struct UpdateCheck {
    std::promise<void> finish;
    std::shared_future<void> done = finish.get_future().share();
    Duration until{};          // mu_
    UpdateCheckResult result;  // mu_; stored before `done` is set
  };

  Error normalizeChannel(std::string_view channel, std::string* out) const;
  bool unpublishedDevelopmentChannel(std::string_view channel) const;
  // The check behind a status question: a fresh fetch, never the cache.
  OrError<std::optional<UpdateInfo>> checkChannel(const std::string& channel) const;

  std::string currentVersion_;
  std::string commit_;
  std::string channel_;
  std::string baseURL_;
  std::string builtInFeedURL_;
  std::string os_;
  std::unique_ptr<Checker> checker_;
  std::unique_ptr<Downloader> downloader_;
  Clock* clock_ = nullptr;
  StartProcessFunc startProcess_;
  std::string executable_;
  CacheFolderFunc cacheFolder_;
  std::string authorizer_;
  bool runsAsRoot_ = false;
  // Done once the program quits; every check and download runs under it.
  Context lifetime_;
  CancelFunc endLifetime_;
  mutable std::shared_mutex mu_;
  std::map<std::string, DownloadedUpdate, std::less<>> downloadMap_;             // mu_
  std::map<std::string, std::shared_ptr<UpdateCheck>, std::less<>> updateChecks_;  // mu_
  CanApplyFunc canApplyFn_;  // mu_
  QuitFunc quitFn_;          // mu_
  bool applying_ = false;    // mu_: a hand-over is under way (or done: the program quits)
};

// The update shim's file name on operating system `os`: "update-shim.exe"
// on Windows (in any letter case), else "update-shim".
std::string HelperBinaryName(std::string_view os);
// The trimmed path cleaned lexically and made absolute: "path is empty" when
// nothing is left, "resolve absolute path: %w" when the working folder
// cannot be read.
Error CleanAbsPath(std::string_view path, std::string* out);

// A blank version becomes "dev", a blank channel "stable"; an unsupported
// channel is the error.
Error NewUpdaterService(UpdaterSettings settings, std::shared_ptr<UpdaterService>* out);

}  // namespace tv::updater

template <>
struct tv::json::record_traits<tv::updater::UpdateCheckResult> {
  using R = tv::updater::UpdateCheckResult;
  static constexpr auto fields = std::tuple{
      field("status", &R::Status),
      field("channel", &R::Channel),
      field("message", &R::Message),
      field("update", &R::Update, kOmitEmpty),
  };
};
