#include "cmd/update-shim/root_step.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "cmd/update-shim/caller_state.h"
#include "configs/build_settings.h"
#include "configs/device_platform.h"
#include "internal/core/os_error.h"
#include "internal/core/owned_fd.h"
#include "internal/encoding/crypto.h"
#include "internal/text/format.h"
#include "internal/text/integer.h"
#include "internal/text/text.h"
#include "internal/updater/manifest.h"
#include "internal/updater/signed_package.h"

namespace tv::shim {

namespace {

// How many of the installer's last error lines are reported.
constexpr std::size_t kInstallerErrorLines = 15;
// The longest length line the input may begin with.
constexpr std::size_t kLengthDigits = 8;

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll.
int msUntil(Clock::time_point deadline) {
  return static_cast<int>(
      std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0, INT_MAX));
}

// A line that cannot be written soon (its reader has gone, or stopped
// reading) is dropped: the report never stops the install or its refusal.
// Writes of at most PIPE_BUF bytes do not block once the pipe has room.
void report(int fd, std::string_view message) {
  std::string line(message);
  line += '\n';
  std::string_view rest = line;
  const Clock::time_point deadline = Clock::now() + kReportWait;
  while (!rest.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) return;
    const ssize_t n = ::write(fd, rest.data(), std::min<std::size_t>(rest.size(), PIPE_BUF));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads up to `n` bytes; fewer only at the end of the input. The input must
// keep coming: `idle` without a byte is an error.
Error readUpTo(int fd, char* into, std::size_t n, std::size_t* got, std::chrono::milliseconds idle) {
  *got = 0;
  while (*got < n) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(idle.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return text::errorf("poll: %s", errno_text(errno));
    if (ready == 0) {
      return text::errorf("no input came for %d s",
                          std::chrono::duration_cast<std::chrono::seconds>(idle).count());
    }
    const ssize_t r = ::read(fd, into + *got, n - *got);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r < 0) return text::errorf("read: %s", errno_text(errno));
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return {};
}

// The manifest at the head of the input: its length on a line, then its bytes.
Error readManifest(int fd, std::chrono::milliseconds idle, std::string* manifest) {
  std::string digits;
  char c = 0;
  std::size_t got = 0;
  while (true) {
    if (Error err = readUpTo(fd, &c, 1, &got, idle)) return err;
    if (got == 0 || c == '\n' || digits.size() > kLengthDigits) break;
    digits += c;
  }
  auto length = text::parse_integer<std::size_t>(digits);
  if (c != '\n' || !length.ok() || length.value == 0 || length.value > updater::kManifestBodyLimit) {
    return Error("the input does not begin with a manifest");
  }
  std::string bytes(length.value, '\0');
  if (Error err = readUpTo(fd, bytes.data(), bytes.size(), &got, idle)) return err;
  if (got != bytes.size()) return Error("the input ends inside the manifest");
  *manifest = std::move(bytes);
  return {};
}

// Copies the rest of the input to the new file `to`: exactly `size` bytes
// must come, and no more is read than one byte past them. `hex` receives the
// copy's SHA-256.
Error copyPackage(int from, std::chrono::milliseconds idle, const std::string& to, std::int64_t size,
                  std::string* hex) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return path_errno("open", to, errno);
  encoding::Sha256 hasher;
  Error err;
  std::int64_t copied = 0;
  char buf[64 * 1024];
  while (!err) {
    const std::int64_t want = std::min<std::int64_t>(sizeof buf, size + 1 - copied);
    std::size_t got = 0;
    if ((err = readUpTo(from, buf, static_cast<std::size_t>(want), &got, idle)) || got == 0) break;
    copied += static_cast<std::int64_t>(got);
    if (copied > size) {
      err = text::errorf("the package is larger than the %d bytes the manifest names", size);
    } else {
      hasher.update(std::string_view(buf, got));
      err = write_all(out, std::string_view(buf, got), to);
    }
  }
  if (::close(out) != 0 && !err) err = path_errno("close", to, errno);
  if (!err && copied != size) {
    err = text::errorf("the package has %d bytes, the manifest names %d", copied, size);
  }
  if (!err) *hex = encoding::hex_encode(hasher.finish());
  return err;
}

// The reason a tool failed: how it ended, or its last error line.
std::string toolFailure(std::string_view tool, const CapturedRun& r) {
  if (r.error) return r.error.message();
  std::vector<std::string> why = lastLines(r.errors, 1);
  return why.empty() ? text::sprintf("%s exited with status %d", tool, r.status) : why[0];
}

// "Name: value" lines of the control fields dpkg-deb printed.
std::map<std::string, std::string, std::less<>> controlFields(std::string_view output) {
  std::map<std::string, std::string, std::less<>> fields;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      fields[std::string(text::trim(line.substr(0, colon)))] = std::string(text::trim(line.substr(colon + 1)));
    }
  }
  return fields;
}

// The package system's states in which no version of the package is on the
// system. In any other (half-installed, unpacked, half-configured, awaiting
// triggers and the rest) the version dpkg records is the one to be newer than.
bool recordsNoVersion(std::string_view state) { return state == "not-installed" || state == "config-files"; }

// Held from before the input is read to the installer's end: two steps run
// one after the other, each checking the version the one before it left.
Error lockInstall(const std::filesystem::path& root, OwnedFd* lock) {
  const std::string path = (root / kInstallLockName).string();
  lock->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock->fd < 0) return path_errno("open", path, errno);
  while (::flock(lock->fd, LOCK_EX) != 0) {
    if (errno != EINTR) return path_errno("lock", path, errno);
  }
  return {};
}

// Folders that steps killed before they could remove theirs left behind:
// while the install lock is held no other step has one.
void sweepStaleFolders(const std::filesystem::path& root) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (entry.path().filename().string().starts_with(kPrivateFolderPrefix) &&
        entry.symlink_status(ec).type() == std::filesystem::file_type::directory) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

// The private folder of the step's copy, removed at every ending the step
// sees: a return, or a SIGTERM once it has left its caller's state.
struct PrivateFolder {
  const std::string& dir;
  bool guarded;
  ~PrivateFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (guarded) forgetOnTerminate();
  }
};

}  // namespace

UpdateTrust UpdateTrust::build() {
  UpdateTrust trust;
  if (updater::ParseTrustedManifestKeys(configs::kTrustedManifestKeys, &trust.keys)) trust.keys.clear();
  trust.platformKey = std::string(configs::kDeviceOS) + "-" + std::string(configs::kDeviceArch);
  trust.arch = std::string(configs::kDeviceArch);
  return trust;
}

RootStepEnvironment RootStepEnvironment::process() {
  RootStepEnvironment env;
  env.euid = ::geteuid();
  env.trust = UpdateTrust::build();
  env.inspector = runCaptured;
  env.installer = runCaptured;
  env.leaveCaller = true;
  return env;
}

std::vector<std::string> rootStepCommand(const std::string& self) { return {self, std::string(kRootStepFlag)}; }

std::string rootStepInput(std::string_view manifest) {
  return std::to_string(manifest.size()) + "\n" + std::string(manifest);
}

std::vector<std::string> aptCommand(const std::string& package) {
  // --no-remove: an update that would remove another package to satisfy
  // its dependencies is refused instead. A downgrade is refused whatever
  // the system's apt settings say. The lock timeout waits for an
  // unattended upgrade or another package tool to finish.
  return {"/usr/bin/apt-get",
          "install",
          "--no-remove",
          "-y",
          "-o",
          "DPkg::Lock::Timeout=" + std::to_string(kPackageLockTimeoutSeconds),
          "-o",
          "APT::Get::allow-downgrades=false",
          "-o",
          "Dir::Bin::dpkg=/usr/bin/dpkg",
          "-o",
          "Dpkg::Options::=--force-confdef",
          "-o",
          "Dpkg::Options::=--force-confold",
          package};
}

std::vector<std::string> aptEnvironment() {
  return {"DEBIAN_FRONTEND=noninteractive", "APT_LISTCHANGES_FRONTEND=none", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
}

int runRootStep(std::span<const std::string> args, const RootStepEnvironment& env) {
  auto fail = [&env](std::string_view message) {
    report(env.reportFd, message);
    return kRootStepFailed;
  };
  if (args.size() != 1 || args[0] != kRootStepFlag) {
    return fail("usage: update-shim --install-as-root, the manifest and the package on standard input");
  }
  if (env.euid != 0) return fail("the install step must run as root");
  if (env.leaveCaller) {
    if (Error err = leaveCallerState()) return fail(text::sprintf("leave the caller's state: %v", err));
  }
  OwnedFd lock;
  if (Error err = lockInstall(env.workRoot, &lock)) return fail(text::sprintf("lock the install: %v", err));
  sweepStaleFolders(env.workRoot);

  std::string manifest;
  if (Error err = readManifest(env.inputFd, env.inputIdleLimit, &manifest)) {
    return fail(text::sprintf("read update manifest: %v", err));
  }
  updater::SignedPackage signedPackage;
  if (Error err = updater::signedDebianPackage(manifest, env.trust.keys, encoding::kZeroTime, env.trust.platformKey,
                                               &signedPackage)) {
    return fail(text::sprintf("update manifest: %v", err));
  }

  std::string dir = (env.workRoot / (std::string(kPrivateFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(dir.data()) == nullptr) {
    return fail(text::sprintf("create private folder: %v", path_errno("mkdtemp", dir, errno)));
  }
  const std::string copy = dir + "/update.deb";
  if (env.leaveCaller) removeOnTerminate(dir, copy);
  PrivateFolder folder{dir, env.leaveCaller};
  std::string digest;
  if (Error err = copyPackage(env.inputFd, env.inputIdleLimit, copy, signedPackage.size, &digest)) {
    return fail(text::sprintf("copy package: %v", err));
  }
  // Only a digest that matched is ever reported: the bytes are the signed ones.
  if (digest != signedPackage.sha256) return fail("the package is not the one the update manifest names");

  const auto inspect = [&env](std::vector<std::string> argv) {
    RunOptions options;
    options.environment = aptEnvironment();
    options.limit = kInspectLimit;
    return env.inspector(argv, options);
  };
  CapturedRun field = inspect({"/usr/bin/dpkg-deb", "-f", copy, "Package", "Version", "Architecture"});
  if (field.error || field.status != 0) {
    return fail(text::sprintf("read package control fields: %s", toolFailure("dpkg-deb", field)));
  }
  auto fields = controlFields(field.output);
  if (fields["Package"] != kPackageName) {
    return fail(text::sprintf("package %q is not %s", fields["Package"], kPackageName));
  }
  if (fields["Version"] != signedPackage.debVersion) {
    return fail(text::sprintf("package version %q is not the signed version %s", fields["Version"],
                              signedPackage.debVersion));
  }
  if (fields["Architecture"] != env.trust.arch) {
    return fail(text::sprintf("package architecture %q is not %s", fields["Architecture"], env.trust.arch));
  }

  std::vector<std::string> query{"/usr/bin/dpkg-query"};
  if (!env.dpkgAdminDir.empty()) query.push_back("--admindir=" + env.dpkgAdminDir);
  for (const char* a : {"-W", "-f=${db:Status-Status} ${Version}", "tromvale"}) query.emplace_back(a);
  CapturedRun installed = inspect(query);
  if (installed.error || installed.status > 1) {
    return fail(text::sprintf("read installed version: %s", toolFailure("dpkg-query", installed)));
  }
  // Status 1: the package is not known here, and any version is newer.
  const std::vector<std::string_view> state = text::fields(installed.output);
  if (installed.status == 0 && (state.empty() || !recordsNoVersion(state[0]))) {
    if (state.size() != 2) return fail(text::sprintf("read installed version: %q", installed.output));
    CapturedRun newer = inspect({"/usr/bin/dpkg", "--compare-versions", signedPackage.debVersion, "gt",
                                 std::string(state[1])});
    if (newer.error || newer.status > 1) {
      return fail(text::sprintf("compare versions: %s", toolFailure("dpkg", newer)));
    }
    if (newer.status != 0) {
      return fail(text::sprintf("version %s is not newer than the %s %s", signedPackage.debVersion, state[0],
                                state[1]));
    }
  }

  report(env.reportFd, text::sprintf("installing %s %s %s", kPackageName, signedPackage.debVersion, digest));
  RunOptions options;
  options.environment = aptEnvironment();
  options.limit = env.installLimit;
  CapturedRun r = env.installer(aptCommand(copy), options);
  for (const std::string& line : lastLines(r.errors, kInstallerErrorLines)) {
    report(env.reportFd, "installer stderr: " + line);
  }
  if (r.error) return fail(text::sprintf("installer did not complete: %v", r.error));
  if (r.status != 0) return fail(text::sprintf("installer exited with status %d", r.status));
  report(env.reportFd, "installed");
  return 0;
}

}  // namespace tv::shim
