#pragma once
// Downloading the package an update check found into the per-user cache:
// written to a temporary file of its own, checked for size and SHA-256, and
// only then given its final name, so a package under its final name in the
// updates folder has always passed both checks. Each download has an
// identifier and a progress record that can be read by it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/or_error.h"
#include "internal/json/record.h"
#include "internal/net/http.h"
#include "internal/updater/checker.h"
#include "internal/url/url.h"

namespace tv::updater {

// The limit on each whole package request of the downloader's own client.
inline constexpr std::chrono::minutes kDownloadRequestTimeout{30};
// The most the copy moves at a time.
inline constexpr std::size_t kDownloadPieceBytes = 32 * 1024;

struct DownloadProgress {
  std::string DownloadID;
  std::string Status;  // "starting", "downloading", "completed", "failed"
  std::int64_t DownloadedBytes = 0;
  std::int64_t TotalBytes = 0;  // 0 when unknown
  double Percent = 0;
  bool Done = false;
  std::string Error;  // the failure text
};

struct DownloadedUpdate {
  std::string DownloadID;
  std::string Version;
  std::string Channel;
  std::string PlatformKey;
  std::string PackagePath;
  std::string PackageFileName;
  std::string SHA256;  // as the update named it
  std::int64_t Size = 0;
  bool Required = false;
  std::string RequiredReason;
  // Whether the manifest that named the package had its signature verified.
  // Not sent to the front end.
  bool SignatureVerified = false;
};

// The program's folder in the per-user cache ("~/.cache/Tromvale"); the
// updates live below it in "updates/<version>".
using CacheFolderFunc = std::function<Error(std::string* folder)>;

class Downloader {
 public:
  Downloader(std::shared_ptr<net::Client> client, CacheFolderFunc cacheFolder)
      : client_(std::move(client)), cacheFolder_(std::move(cacheFolder)) {}

  OrError<DownloadedUpdate> DownloadUpdate(const Context& ctx, const UpdateInfo* info);
  OrError<DownloadProgress> GetDownloadProgress(std::string_view downloadID) const;

 private:
  void setProgress(const std::string& id, std::string_view status, std::int64_t downloaded, std::int64_t total,
                   double percent, bool done, std::string_view error);
  void fail(const std::string& id, const Error& err);
  // Removes temporary files of earlier downloads in `folder`, except those
  // of downloads still running.
  Error removeStaleTemporaryFiles(const std::string& folder) const;

  std::shared_ptr<net::Client> client_;
  CacheFolderFunc cacheFolder_;
  mutable std::shared_mutex mu_;
  std::map<std::string, DownloadProgress, std::less<>> progresses_;  // mu_
  std::set<std::string, std::less<>> running_;                       // mu_: identifiers of running downloads
};

// The final file name of a package at `u` (none: "artifact.bin").
std::string safeArtifactName(const url::Url* u);
// The temporary file name of download `downloadID`.
std::string temporaryArtifactName(std::string_view downloadID);

// Removes the download folders in "<cacheFolder>/updates" of versions not
// newer than `currentVersion`: nothing there can be installed any more.
// Entries whose name is no version are left alone, and a link is removed as
// a link. Nothing is removed when the running version is no version.
void RemoveOldDownloads(const std::string& cacheFolder, std::string_view currentVersion);

// Hashes the whole file and compares it with the expected SHA-256 text.
Error VerifySHA256File(const std::string& path, std::string_view expected);

}  // namespace tv::updater

template <>
struct tv::json::record_traits<tv::updater::DownloadProgress> {
  using R = tv::updater::DownloadProgress;
  static constexpr auto fields = std::tuple{
      field("download_id", &R::DownloadID),
      field("status", &R::Status),
      field("downloaded_bytes", &R::DownloadedBytes),
      field("total_bytes", &R::TotalBytes),
      field("percent", &R::Percent),
      field("done", &R::Done),
      field("error", &R::Error, kOmitEmpty),
  };
};

template <>
struct tv::json::record_traits<tv::updater::DownloadedUpdate> {
  using R = tv::updater::DownloadedUpdate;
  static constexpr auto fields = std::tuple{
      field("download_id", &R::DownloadID),
      field("version", &R::Version),
      field("channel", &R::Channel),
      field("platform_key", &R::PlatformKey),
      field("package_path", &R::PackagePath),
      field("package_file_name", &R::PackageFileName),
      field("sha256", &R::SHA256),
      field("size", &R::Size),
      field("required", &R::Required),
      field("required_reason", &R::RequiredReason, kOmitEmpty),
  };
};
