#include "internal/updater/downloader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include "internal/core/os_error.h"
#include "internal/encoding/crypto.h"
#include "internal/encoding/uuid.h"
#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/updater/signed_package.h"

namespace tv::updater {
namespace {

constexpr std::string_view kFallbackArtifactName = "artifact.bin";
constexpr std::string_view kTemporaryPrefix = "artifact";
constexpr std::string_view kTemporarySuffix = ".tmp";
// What the digest check reads at a time.
constexpr std::size_t kHashPieceBytes = 256 * 1024;

// The download's folder name: the normalised version without its "v".
std::string versionFolderName(std::string_view version) {
  std::string v;
  if (NormalizeVersion(version, &v)) return "0.0.0";
  return v.substr(1);
}

// Creates `dir` and its missing parents with permission bits 0755.
Error makeFolders(const std::string& dir) {
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return path_errno("mkdir", part, errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return path_errno("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return path_errno("mkdir", dir, ENOTDIR);
  return {};
}

// Creates `dir` (its parent exists) closed to others when missing, then
// requires it to be a folder itself, never a link to one elsewhere, of this
// user's and writable by nobody else: the package written there is what the
// installer later runs as root. A folder of ours open to writes by others is
// narrowed.
Error makePrivateFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return path_errno("mkdir", dir, errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return path_errno("lstat", dir, errno);
  if (S_ISLNK(st.st_mode)) return text::errorf("update folder %s is a symbolic link", dir);
  if (!S_ISDIR(st.st_mode)) return path_errno("mkdir", dir, ENOTDIR);
  if (st.st_uid != ::geteuid()) return text::errorf("update folder %s belongs to another user", dir);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(dir.c_str(), st.st_mode & 0755) != 0) {
    return path_errno("chmod", dir, errno);
  }
  return {};
}

// The declared length, 0 when none.
std::int64_t declaredLength(const net::Response& response) {
  const std::uint64_t n = response.declared_length().value_or(0);
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

double percentOf(std::int64_t written, std::int64_t total) {
  if (written <= 0 || total <= 0) return 0;
  return std::min(100.0, static_cast<double>(written) / static_cast<double>(total) * 100.0);
}

// The identifier inside a temporary file name, or nullopt for any other file.
// The plain "artifact.tmp" of earlier versions counts as one without an
// identifier. The manifest a download writes before its package takes its
// name is temporary too ("artifact-<id>.tmp.manifest.json"): a program that
// ends while it writes one leaves it behind.
std::optional<std::string_view> temporaryFileID(std::string_view name) {
  if (name.ends_with(kKeptManifestSuffix)) name.remove_suffix(kKeptManifestSuffix.size());
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  if (name.empty()) return name;
  if (!name.starts_with('-')) return std::nullopt;
  return name.substr(1);
}

// Writes the manifest that named the package to `path` (through a new file
// of its own, so a reader never sees half of it), or removes one an earlier
// download left there when this one's manifest was not signed.
Error keepManifest(const std::string& path, const std::string& tempPath, const std::string& manifest) {
  if (manifest.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path_errno("remove", path, errno);
    return {};
  }
  const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return path_errno("open", tempPath, errno);
  Error err = write_all(fd, manifest, tempPath);
  if (::close(fd) != 0 && !err) err = path_errno("close", tempPath, errno);
  if (!err && ::rename(tempPath.c_str(), path.c_str()) != 0) err = path_errno("rename", tempPath, errno);
  if (err) ::unlink(tempPath.c_str());
  return err;
}

}  // namespace

std::string temporaryArtifactName(std::string_view downloadID) {
  return std::string(kTemporaryPrefix) + "-" + std::string(downloadID) + std::string(kTemporarySuffix);
}

std::string safeArtifactName(const url::Url* u) {
  if (u == nullptr) return std::string(kFallbackArtifactName);
  std::string_view p = u->path;
  std::string_view last;
  if (p.empty()) {
    last = ".";
  } else {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    last = p == "/" ? p : p.substr(p.rfind('/') + 1);
  }
  last = text::trim(last);
  // ".." would name the version folder's parent, and a NUL (from %00) would
  // cut the name short in the file system's calls.
  if (last.empty() || last == "." || last == "/" || last == ".." || last.find('\0') != std::string_view::npos) {
    return std::string(kFallbackArtifactName);
  }
  return std::string(last);
}

Error VerifySHA256File(const std::string& path, std::string_view expected) {
  const std::string want = NormalizeSHA256(expected);
  if (want.empty()) return Error("sha256 is required");
  if (want.size() != 64) return Error("sha256 must be 64 hex chars");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text::errorf("open file for sha256 verification: %w", path_errno("open", path, errno));
  encoding::Sha256 hasher;
  std::vector<char> buf(kHashPieceBytes);
  Error readErr;
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readErr = path_errno("read", path, errno);
    if (n <= 0) break;
    hasher.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  if (readErr) return text::errorf("hash file: %w", readErr);
  const std::string got = encoding::hex_encode(hasher.finish());
  if (!text::equal_fold(got, want)) return text::errorf("sha256 mismatch: expected %s got %s", want, got);
  return {};
}

void RemoveOldDownloads(const std::string& cacheFolder, std::string_view currentVersion) {
  std::string running;
  if (cacheFolder.empty() || NormalizeVersion(currentVersion, &running)) return;
  std::error_code ec;
  std::vector<std::filesystem::path> old;
  for (const auto& entry : std::filesystem::directory_iterator(cacheFolder + "/updates", ec)) {
    int cmp = 0;
    if (!CompareVersions(entry.path().filename().string(), running, &cmp) && cmp <= 0) old.push_back(entry.path());
  }
  for (const auto& dir : old) std::filesystem::remove_all(dir, ec);
}

void Downloader::setProgress(const std::string& id, std::string_view status, std::int64_t downloaded,
                             std::int64_t total, double percent, bool done, std::string_view error) {
  DownloadProgress p{id, std::string(status), downloaded, total, percent, done, std::string(error)};
  std::unique_lock lock(mu_);
  progresses_[id] = std::move(p);
}

void Downloader::fail(const std::string& id, const Error& err) {
  setProgress(id, "failed", 0, 0, 0, true, err.message());
}

OrError<DownloadProgress> Downloader::GetDownloadProgress(std::string_view downloadID) const {
  std::shared_lock lock(mu_);
  auto it = progresses_.find(text::trim(downloadID));
  if (it == progresses_.end()) return text::errorf("download %q not found", downloadID);
  return it->second;
}

Error Downloader::removeStaleTemporaryFiles(const std::string& folder) const {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return path_errno("open", folder, errno);
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    const auto id = temporaryFileID(name);
    if (!id) continue;
    std::shared_lock lock(mu_);
    if (running_.find(*id) == running_.end()) stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path_errno("remove", path, errno);
  }
  return {};
}

OrError<DownloadedUpdate> Downloader::DownloadUpdate(const Context& ctx, const UpdateInfo* info) {
  if (info == nullptr) return Error("update info is nil");
  if (text::trim(info->SHA256).empty()) return Error("sha256 is required");
  if (Error err = validateHTTPSURL(info->URL)) return err;
  const std::string packageURL(text::trim(info->URL));
  url::ParseResult parsed = url::parse(packageURL);
  if (parsed.err) return text::errorf("parse update url: %w", parsed.err);

  const std::string id = encoding::new_uuid_v4();
  {
    std::unique_lock lock(mu_);
    running_.insert(id);
  }
  struct Finished {
    Downloader* d;
    const std::string& id;
    ~Finished() {
      std::unique_lock lock(d->mu_);
      d->running_.erase(id);
    }
  } finished{this, id};
  setProgress(id, "starting", 0, 0, 0, false, "");
  // Records the failure with `wrap` around `cause` and answers with the cause.
  auto recorded = [this, &id](std::string_view wrap, const Error& cause) {
    fail(id, text::errorf(wrap, cause));
    return cause;
  };
  auto recordedAndReturned = [this, &id](Error err) {
    fail(id, err);
    return err;
  };

  std::string cacheFolder;
  if (Error err = cacheFolder_ ? cacheFolder_(&cacheFolder) : Error("no user cache folder")) {
    return recorded("resolve user cache dir: %w", err);
  }
  const std::string updates = cacheFolder + "/updates";
  const std::string folder = updates + "/" + versionFolderName(info->Version);
  Error made = makeFolders(cacheFolder);
  if (!made) made = makePrivateFolder(updates);
  if (!made) made = makePrivateFolder(folder);
  if (made) return recorded("create update cache dir: %w", made);
  const std::string fileName = safeArtifactName(&parsed.url);
  const std::string finalPath = folder + "/" + fileName;

  net::Request request;
  request.url = packageURL;
  net::HttpResult sent = client_->send(ctx, std::move(request));
  if (sent.err) return recorded("download artifact: %w", sent.err);
  net::Response& response = sent.response;
  if (!net::is_success(response.status)) {
    return recordedAndReturned(text::errorf("download failed with status %d", response.status));
  }
  // The manifest's size bounds what is written: a server that announces
  // or sends more is refused rather than allowed to fill the disk.
  const std::int64_t declared = declaredLength(response);
  if (info->Size >= 1 && declared > info->Size) {
    response.close();
    return recordedAndReturned(
        text::errorf("download too large: server declared %d bytes, expected %d", declared, info->Size));
  }

  if (Error err = removeStaleTemporaryFiles(folder)) return recorded("cleanup temp file: %w", err);
  const std::string tempPath = folder + "/" + temporaryArtifactName(id);
  // Exclusive: the name is this download's own, and nothing already at it
  // (a file or a link planted there) is ever written through. Owner-only
  // whatever the umask: the installer refuses a package others could change.
  const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return recorded("create temp artifact: %w", path_errno("open", tempPath, errno));
  // From here on a failure leaves no partial file behind.
  auto removed = [&tempPath](Error err) {
    ::unlink(tempPath.c_str());
    return err;
  };
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    response.close();
    return removed(recorded("create temp artifact: %w", path_errno("chmod", tempPath, e)));
  }

  const std::int64_t total = info->Size >= 1 ? info->Size : declared;
  std::int64_t written = 0;
  Error copyErr;
  std::vector<char> buf(kDownloadPieceBytes);
  while (true) {
    std::size_t got = 0;
    copyErr = response.read(buf.data(), buf.size(), got);
    if (copyErr || got == 0) break;
    if (info->Size >= 1 && written + static_cast<std::int64_t>(got) > info->Size) {
      copyErr = text::errorf("download too large: more than %d bytes", info->Size);
      break;
    }
    if ((copyErr = write_all(fd, std::string_view(buf.data(), got), tempPath))) break;
    written += static_cast<std::int64_t>(got);
    setProgress(id, "downloading", written, total, percentOf(written, total), false, "");
  }
  response.close();
  const int closeErrno = ::close(fd) == 0 ? 0 : errno;
  if (copyErr) return removed(recorded("copy artifact: %w", copyErr));
  if (closeErrno != 0) return removed(recorded("close temp artifact: %w", path_errno("close", tempPath, closeErrno)));

  if (info->Size >= 1 && written != info->Size) {
    return removed(
        recordedAndReturned(text::errorf("download size mismatch: expected %d got %d", info->Size, written)));
  }
  if (Error err = VerifySHA256File(tempPath, info->SHA256)) return removed(recordedAndReturned(err));
  // The manifest goes beside the package before the package takes its name.
  if (Error err = keepManifest(keptManifestPath(finalPath), tempPath + std::string(kKeptManifestSuffix),
                               info->SignedManifest)) {
    return removed(recorded("keep update manifest: %w", err));
  }
  if (::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
    return removed(recorded("promote verified artifact: %w", path_errno("rename", tempPath, errno)));
  }
  setProgress(id, "completed", written, std::max(total, written), 100, true, "");

  DownloadedUpdate done;
  done.DownloadID = id;
  done.Version = info->Version;
  done.Channel = info->Channel;
  done.PlatformKey = info->PlatformKey;
  done.PackagePath = finalPath;
  done.PackageFileName = fileName;
  done.SHA256 = info->SHA256;
  done.Size = written;
  done.Required = info->Required;
  done.RequiredReason = info->RequiredReason;
  done.SignatureVerified = info->SignatureVerified;
  return done;
}

}  // namespace tv::updater
