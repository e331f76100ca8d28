/*
 * Builds and runs the self-updater service. NewUpdaterService normalises the version and channel,
 * creates the checker and downloader, prunes old downloads from the cache folder and stores the
 * remaining settings. CheckUpdateStatus keeps one UpdateCheck per channel under mu_, so concurrent
 * callers share a single fetch and later callers reuse its result until its keep time passes.
 * CheckForUpdate, DownloadUpdate and the status path all reach the feed through checkChannel.
 * checkChannel bounds each fetch by kCheckTimeout under lifetime_, which Shutdown or the
 * destructor cancels. Finished downloads are recorded in downloadMap_ by their ID for later
 * lookup.
 */
#include "internal/updater/updater_service.h"

#include <unistd.h>

#include <mutex>

#include "internal/text/text.h"

namespace tv::updater {

Error NewUpdaterService(UpdaterSettings settings, std::shared_ptr<UpdaterService>* out) {
  // A blank or whitespace-only version becomes "dev"; otherwise the trimmed text is kept, so "
  // 1.2.3 " is stored as "1.2.3".
  std::string version(text::trim(settings.currentVersion));
  if (version.empty()) version = "dev";
  std::string channel(text::trim(settings.channel));
  if (channel.empty()) channel = "stable";
  std::string normalised;
  // The channel is validated before anything is built, so an unsupported channel returns its error
  // without creating a checker or touching the cache folder.
  if (Error err = ValidateChannel(channel, &normalised)) return err;

  std::shared_ptr<UpdaterService> svc(new UpdaterService());
  // A clock given in the settings drives both the status cache expiry and the checker's notion of
  // now; otherwise the real clock is used.
  svc->clock_ = settings.clock != nullptr ? settings.clock : &real_clock();
  CheckerOptions options;
  options.trustedManifestKeys = std::move(settings.trustedKeys);
  options.requireSignedManifest = settings.requireSigned;
  // The lambda captures the clock pointer, not the service, so the pointed-to clock must outlive
  // the checker.
  options.now = [clock = svc->clock_] { return encoding::from_wall(clock->wall()); };
  options.linuxPackages = std::move(settings.linuxPackages);
  // If the checker cannot be made, svc is dropped and *out is left unchanged.
  if (Error err = NewChecker(settings.build, settings.baseURL, settings.client, std::move(options), &svc->checker_)) {
    return err;
  }
  // One client serves both feed and packages when the settings give one; otherwise the downloader
  // gets its own client limited by kDownloadRequestTimeout.
  std::shared_ptr<net::Client> packages =
      settings.client ? settings.client : newUpdateClient(kDownloadRequestTimeout);
  // Downloads of versions up to the running one are left over from earlier
  // updates.
  std::string cache;
  // Pruning runs only when the cache folder function reports no error; if the folder cannot be
  // found, pruning is skipped and the service is still created.
  if (settings.cacheFolder && !settings.cacheFolder(&cache)) RemoveOldDownloads(cache, version);
  // The function is copied here before it is moved into the downloader on the next line; swapping
  // the two lines would store an empty function.
  svc->cacheFolder_ = settings.cacheFolder;
  svc->downloader_ = std::make_unique<Downloader>(std::move(packages), std::move(settings.cacheFolder));

  svc->currentVersion_ = std::move(version);
  svc->commit_ = std::string(text::trim(settings.commit));
  svc->channel_ = std::move(normalised);
  // Read back from the checker rather than from the settings, so unpublishedDevelopmentChannel
  // compares the URL the checker actually uses with the built-in feed.
  svc->baseURL_ = svc->checker_->baseURL();
  svc->builtInFeedURL_ = std::move(settings.build.builtInFeedURL);
  svc->os_ = std::move(settings.build.os);
  // lifetime_ derives from a fresh root context; every check and download context derives from it,
  // so endLifetime_ cancels them all.
  std::tie(svc->lifetime_, svc->endLifetime_) = with_cancel(Context());
  svc->startProcess_ = std::move(settings.startProcess);
  svc->executable_ = std::move(settings.executable);
  svc->authorizer_ = std::move(settings.authorizer);
  // When runsAsRoot is not set, the effective user ID decides: 0 counts as root.
  svc->runsAsRoot_ = settings.runsAsRoot.value_or(::geteuid() == 0);
  svc->canApplyFn_ = std::move(settings.canApply);
  svc->quitFn_ = std::move(settings.quit);
  *out = std::move(svc);
  return {};
}

UpdaterService::~UpdaterService() {
  // A service dropped by an early return in NewUpdaterService never received a cancel function, so
  // the call is guarded.
  if (endLifetime_) endLifetime_();
}

void UpdaterService::Shutdown() { endLifetime_(); }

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
    // The callback is copied under the shared lock and called after the lock is released, so a
    // callback that calls SetCanApplyFunc does not deadlock on mu_.
    fn = canApplyFn_;
  }
  // Having no callback counts as allowed, with a reason text the caller can show.
  if (!fn) return {true, "no update safety check is configured"};
  CanApply answer = fn();
  // An allowed answer drops any reason text the callback gave.
  if (answer.allowed) return {true, ""};
  // A refusal always carries text: a blank reason is replaced by a generic one.
  if (text::trim(answer.reason).empty()) answer.reason = "update cannot be applied right now";
  return answer;
}

Error UpdaterService::normalizeChannel(std::string_view channel, std::string* out) const {
  // A blank request means the configured channel_, which was already validated at construction.
  if (text::trim(channel).empty()) {
    *out = channel_;
    return {};
  }
  return ValidateChannel(channel, out);
}

bool UpdaterService::unpublishedDevelopmentChannel(std::string_view channel) const {
  // "dev" served from the built-in feed has no published releases, so it is never checked; with
  // any other base URL, "dev" is checked normally.
  return channel == "dev" && baseURL_ == builtInFeedURL_;
}

OrError<std::optional<UpdateInfo>> UpdaterService::checkChannel(const std::string& channel) const {
  // An empty optional means no update, and the feed is not contacted.
  if (unpublishedDevelopmentChannel(channel)) return std::optional<UpdateInfo>();
  // Not tied to the caller, but ended when the program quits.
  auto [ctx, cancel] = with_timeout(lifetime_, kCheckTimeout);
  auto result = checker_->CheckForUpdate(ctx, currentVersion_, channel);
  // Releases the timer as soon as the check returns rather than when kCheckTimeout expires.
  cancel();
  return result;
}

OrError<std::optional<UpdateInfo>> UpdaterService::CheckForUpdate(std::string_view channel) {
  std::string normalised;
  // Unlike CheckUpdateStatus, this path skips the status cache, so every call fetches the feed.
  if (Error err = normalizeChannel(channel, &normalised)) return err;
  return checkChannel(normalised);
}

UpdateCheckResult UpdaterService::CheckUpdateStatus(std::string_view channel) {
  std::string normalised;
  // A bad channel becomes an "unavailable" answer with an empty channel instead of an error, so
  // this method never fails.
  if (normalizeChannel(channel, &normalised)) {
    return {"unavailable", "", "Choose a supported update channel.", std::nullopt};
  }
  if (unpublishedDevelopmentChannel(normalised)) {
    return {"disabled", normalised,
            "Development builds are updated locally. Select alpha, beta or stable to check published releases.",
            std::nullopt};
  }

  std::shared_ptr<UpdateCheck> running;
  std::shared_ptr<UpdateCheck> mine;
  {
    std::unique_lock lock(mu_);
    auto it = updateChecks_.find(normalised);
    if (it != updateChecks_.end()) {
      // wait_for with zero duration polls the shared future without blocking, to learn whether
      // that entry's fetch has finished.
      const bool finished = it->second->done.wait_for(Duration(0)) == std::future_status::ready;
      if (!finished) running = it->second;
      // A finished entry still inside its keep time is served at once; a success stored at
      // monotonic 100 s is served until 130 s. An expired entry falls through and is replaced.
      if (finished && clock_->monotonic() < it->second->until) return it->second->result;
    }
    // The new entry enters the map before the lock is released, so callers arriving during the
    // fetch find it unfinished and wait instead of starting a second fetch.
    if (running == nullptr) {
      mine = std::make_shared<UpdateCheck>();
      updateChecks_[normalised] = mine;
    }
  }
  if (running != nullptr) {
    // Another caller runs this channel's check: wait for it without the lock.
    running->done.wait();
    // The result was written under mu_ before done was set, so reading it under the shared lock
    // sees the finished value.
    std::shared_lock lock(mu_);
    return running->result;
  }

  // This stays the answer when the check succeeds without finding an update.
  UpdateCheckResult result{"up_to_date", normalised, "You are on the latest version.", std::nullopt};
  Duration keep = kStatusKeepAfterSuccess;
  auto checked = checkChannel(normalised);
  if (checked.err) {
    result = {"unavailable", normalised, "Update checks are unavailable: " + checked.err.message(), std::nullopt};
    // Failures are kept for kStatusKeepAfterFailure, shorter than the success time, so an error
    // stops being served sooner.
    keep = kStatusKeepAfterFailure;
  } else if (checked.value) {
    result = {"available", normalised, "An update is available.", std::move(checked.value)};
  }
  {
    std::unique_lock lock(mu_);
    mine->result = result;
    // The keep time counts from when the fetch finished, not from when it started.
    mine->until = clock_->monotonic() + keep;
  }
  // Set only after the result is stored, so waiters woken here never read an empty result.
  mine->finish.set_value();
  return result;
}

OrError<DownloadedUpdate> UpdaterService::DownloadUpdate(std::string_view channel) {
  std::string normalised;
  if (Error err = normalizeChannel(channel, &normalised)) return err;
  // Each download fetches the feed again instead of reusing a cached status, so it targets what
  // the feed offers now.
  auto found = checkChannel(normalised);
  if (found.err) return found.err;
  if (!found.value) return Error("no update available");
  // No deadline of its own (the client's limit bounds it), but quitting the
  // program ends it.
  auto downloaded = downloader_->DownloadUpdate(lifetime_, &*found.value);
  if (downloaded.err) return downloaded.err;
  std::unique_lock lock(mu_);
  // An entry with the same DownloadID is overwritten.
  downloadMap_[downloaded.value.DownloadID] = downloaded.value;
  return downloaded;
}

OrError<DownloadProgress> UpdaterService::GetDownloadProgress(std::string_view downloadID) const {
  return downloader_->GetDownloadProgress(downloadID);
}

std::optional<DownloadedUpdate> UpdaterService::downloadedUpdate(std::string_view downloadID) const {
  std::shared_lock lock(mu_);
  // The map's transparent comparator allows lookup by string_view; the trimming means " abc "
  // finds "abc".
  auto it = downloadMap_.find(text::trim(downloadID));
  if (it == downloadMap_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tv::updater
