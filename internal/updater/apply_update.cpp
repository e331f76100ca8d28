// Handing a downloaded update to the update shim: the checks before
// anything starts, the shim's command line and the quit.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "internal/core/file_path.h"
#include "internal/core/os_error.h"
#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/updater/package_trust.h"
#include "internal/updater/signed_package.h"
#include "internal/updater/updater_service.h"

namespace tv::updater {

namespace fs = std::filesystem;

namespace {

// What the shim installs on this system.
constexpr std::string_view kPackageExtension = ".deb";

// The running program's file with every symbolic link resolved.
Error resolveExecutable(const std::string& given, std::string* out) {
  std::error_code ec;
  fs::path exe = given.empty() ? fs::read_symlink("/proc/self/exe", ec) : fs::path(given);
  if (ec) {
    return text::errorf("resolve app executable path: %w", path_errno("readlink", "/proc/self/exe", ec.value()));
  }
  fs::path resolved = fs::canonical(exe, ec);
  if (ec) return text::errorf("resolve app symlink path: %w", path_errno("lstat", exe.string(), ec.value()));
  return CleanAbsPath(resolved.string(), out);
}

// The manifest kept beside the package must be signed by a trusted key and
// name this very package for this platform: the update shim and its step as
// root refuse anything else, and only after the program has quit.
Error checkKeptManifest(const DownloadedUpdate& record, const std::string& package, const Checker& checker) {
  std::string manifest;
  if (Error err = readKeptManifest(keptManifestPath(package), &manifest)) return err;
  const encoding::Time now = checker.options().now ? checker.options().now() : encoding::kZeroTime;
  SignedPackage signedPackage;
  if (Error err = signedDebianPackage(manifest, checker.options().trustedManifestKeys, now, checker.platformKey(),
                                      &signedPackage)) {
    return text::errorf("update manifest: %w", err);
  }
  std::string version;
  if (NormalizeVersion(record.Version, &version) || version != signedPackage.version ||
      signedPackage.channel != record.Channel || signedPackage.sha256 != NormalizeSHA256(record.SHA256) ||
      signedPackage.size != record.Size) {
    return Error("the update manifest does not name this package");
  }
  return {};
}

// While an update shim is installing, it holds its lock: a second hand-over
// would have its shim end at once, and the program would have quit for
// nothing.
Error checkNoInstallUnderWay(const std::string& cacheFolder) {
  bool busy = false;
  if (const int fd = tryShimLock(cacheFolder, &busy); fd >= 0) ::close(fd);
  if (busy) return Error("another update is being installed: try again once it has finished");
  return {};
}

}  // namespace

std::string HelperBinaryName(std::string_view os) {
  return text::equal_fold(text::trim(os), "windows") ? "update-shim.exe" : "update-shim";
}

Error CleanAbsPath(std::string_view path, std::string* out) {
  fs::path cleaned = fs::path(std::string(text::trim(path))).lexically_normal();
  if (!cleaned.has_filename() && cleaned != cleaned.root_path()) cleaned = cleaned.parent_path();
  if (cleaned.empty() || cleaned == ".") return Error("path is empty");
  PathResult abs = clean_absolute_path(cleaned);
  if (abs.error) return text::errorf("resolve absolute path: %w", abs.error);
  *out = abs.path.string();
  return Error();
}

Error UpdaterService::ApplyDownloadedUpdate(std::string_view downloadID) {
  CanApply can = CanApplyUpdate();
  if (!can.allowed) return text::errorf("cannot apply update now: %s", can.reason);

  DownloadedUpdate record;
  QuitFunc quit;
  {
    std::unique_lock lock(mu_);
    // One hand-over at a time: a second would start a second shim and a
    // second administrator prompt.
    if (applying_) return Error("an update is already being applied");
    auto it = downloadMap_.find(text::trim(downloadID));
    if (it == downloadMap_.end()) return text::errorf("download %q not found", downloadID);
    record = it->second;
    quit = quitFn_;
    applying_ = true;
  }
  // Cleared unless the shim was started: then the program is quitting.
  bool handedOver = false;
  struct Release {
    UpdaterService* svc;
    const bool& handedOver;
    ~Release() {
      if (handedOver) return;
      std::unique_lock lock(svc->mu_);
      svc->applying_ = false;
    }
  } release{this, handedOver};

  // An unsigned feed (a development build's) may report and download, but
  // what it names is never installed as root.
  if (!record.SignatureVerified) return Error("update manifest is not signed: unsigned updates are not installed");
  std::string package;
  if (Error err = CleanAbsPath(record.PackagePath, &package)) return err;
  if (Error err = VerifySHA256File(package, record.SHA256)) return err;
  // The shim makes these checks only after the program has quit: a package
  // it would refuse must not cost the user the running program.
  if (lower_extension(package) != kPackageExtension) return Error("linux package must be .deb");
  std::string cache;
  if (Error err = cacheFolder_ ? cacheFolder_(&cache) : Error("no user cache folder")) {
    return text::errorf("resolve user cache dir: %w", err);
  }
  fs::path checked;
  if (Error err = checkPackageTrusted(package, fs::path(cache) / "updates", ::geteuid(), &checked)) return err;
  if (Error err = checkKeptManifest(record, checked.string(), *checker_)) return err;
  if (Error err = checkNoInstallUnderWay(cache)) return err;

  std::string app;
  if (Error err = resolveExecutable(executable_, &app)) return err;
  std::string shim;
  if (Error err = CleanAbsPath((fs::path(app).parent_path() / HelperBinaryName(os_)).string(), &shim)) {
    return err;
  }
  struct stat st{};
  if (::stat(shim.c_str(), &st) != 0) {
    return text::errorf("update shim not found at %s: %w", shim, path_errno("stat", shim, errno));
  }
  if (!runsAsRoot_ && ::access(authorizer_.c_str(), X_OK) != 0) {
    return text::errorf("cannot ask for administrator rights: %w", path_errno("access", authorizer_, errno));
  }
  if (!startProcess_) return text::errorf("start update shim: %w", Error("no way to start programs"));

  const std::vector<std::string> argv = {shim,      "--pid", std::to_string(::getpid()), "--package", package,
                                         "--app",   app,     "--version",                record.Version,
                                         "--restart"};
  if (Error err = startProcess_(argv)) return text::errorf("start update shim: %w", err);
  handedOver = true;
  if (!quit) return Error("update shim started but no quit function configured");
  quit();
  return Error();
}

}  // namespace tv::updater
