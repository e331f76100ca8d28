/*
 * Reads what a signed manifest allows to be installed, and provides the file helpers shared around
 * it. signedDebianPackage parses the manifest, verifies its signature, then takes the platform's
 * "deb" variant or default artifact. tryShimLock and readKeptManifest open their files without
 * following links.
 */
#include "internal/updater/signed_package.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/core/os_error.h"
#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/updater/manifest.h"
#include "internal/updater/signature.h"

namespace tv::updater {

std::string keptManifestPath(std::string_view packagePath) {
  return std::string(packagePath) + std::string(kKeptManifestSuffix);
}

std::string debianVersion(std::string_view version) {
  std::string v(version);
  if (v.starts_with('v')) v.erase(0, 1);
  // Only the first dash changes: "v2.0.0-rc-1" becomes "2.0.0~rc-1".
  if (auto dash = v.find('-'); dash != std::string::npos) v[dash] = '~';
  return v;
}

Error signedDebianPackage(std::string_view manifest, const TrustedKeys& keys, encoding::Time now,
                          std::string_view platformKey, SignedPackage* out) {
  Manifest m;
  if (Error err = ParseManifest(manifest, &m)) return err;
  if (Error err = VerifyManifestSignature(&m, keys, now)) return err;
  auto entry = m.Platforms.find(std::string(platformKey));
  if (entry == m.Platforms.end()) return text::errorf("manifest does not provide platform %s", platformKey);
  const PlatformArtifact& p = entry->second;
  ArtifactFile file{p.URL, p.SHA256, p.Size};
  // When present, the "deb" variant replaces the default artifact entirely.
  if (auto deb = p.Variants.find("deb"); deb != p.Variants.end()) file = deb->second;
  const std::string sha256 = NormalizeSHA256(file.SHA256);
  // The hash is normalised before its length is tested, so any form NormalizeSHA256 turns into 64
  // digits is accepted.
  if (sha256.size() != 64 || file.Size <= 0) {
    return text::errorf("manifest names no debian package for %s", platformKey);
  }
  SignedPackage signedPackage;
  const std::string_view entryVersion = text::trim(p.Version);
  // The entry's own version, when it is not blank, overrides the manifest's version.
  if (Error err = NormalizeVersion(entryVersion.empty() ? std::string_view(m.Version) : entryVersion,
                                   &signedPackage.version)) {
    return err;
  }
  signedPackage.channel = m.Channel;
  signedPackage.debVersion = debianVersion(signedPackage.version);
  signedPackage.sha256 = sha256;
  signedPackage.size = file.Size;
  *out = std::move(signedPackage);
  return {};
}

int tryShimLock(const std::string& folder, bool* busy) {
  *busy = false;
  const std::string file = folder + "/" + std::string(kShimLockFileName);
  // O_NOFOLLOW refuses a link placed at the lock's name. The returned descriptor holds the lock
  // until it is closed.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  *busy = errno == EWOULDBLOCK;
  ::close(fd);
  return -1;
}

Error readKeptManifest(const std::string& path, std::string* out) {
  // O_NONBLOCK keeps the open from waiting on a FIFO. The type is then checked on the opened
  // descriptor, so the file cannot be swapped between the check and the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text::errorf("read update manifest: %w", path_errno("open", path, errno));
  struct stat st{};
  Error err;
  if (::fstat(fd, &st) != 0) {
    err = path_errno("stat", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    err = text::errorf("%s is not a regular file", path);
  }
  std::string bytes;
  char buf[16 * 1024];
  while (!err) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; a read of zero bytes means end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = path_errno("read", path, errno);
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // The limit is checked after each append, so reading stops as soon as the total passes
    // kManifestBodyLimit.
    if (bytes.size() > kManifestBodyLimit) err = text::errorf("manifest is larger than %d bytes", kManifestBodyLimit);
  }
  ::close(fd);
  if (err) return text::errorf("read update manifest: %w", err);
  *out = std::move(bytes);
  return {};
}

}  // namespace tv::updater
