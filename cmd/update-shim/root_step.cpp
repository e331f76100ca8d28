#include "cmd/update-shim/root_step.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "configs/build_settings.h"
#include "configs/device_platform.h"
#include "internal/core/os_error.h"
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

void report(int fd, std::string_view message) {
  std::string line(message);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads up to `n` bytes; fewer only at the end of the input.
Error readUpTo(int fd, char* into, std::size_t n, std::size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = ::read(fd, into + *got, n - *got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return text::errorf("read: %s", errno_text(errno));
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return {};
}

// The manifest at the head of the input: its length on a line, then its bytes.
Error readManifest(int fd, std::string* manifest) {
  std::string digits;
  char c = 0;
  std::size_t got = 0;
  while (true) {
    if (Error err = readUpTo(fd, &c, 1, &got)) return err;
    if (got == 0 || c == '\n' || digits.size() > kLengthDigits) break;
    digits += c;
  }
  auto length = text::parse_integer<std::size_t>(digits);
  if (c != '\n' || !length.ok() || length.value == 0 || length.value > updater::kManifestBodyLimit) {
    return Error("the input does not begin with a manifest");
  }
  std::string bytes(length.value, '\0');
  if (Error err = readUpTo(fd, bytes.data(), bytes.size(), &got)) return err;
  if (got != bytes.size()) return Error("the input ends inside the manifest");
  *manifest = std::move(bytes);
  return {};
}

// Copies the rest of the input to the new file `to`: exactly `size` bytes
// must come, and no more is read than one byte past them. `hex` receives the
// copy's SHA-256.
Error copyPackage(int from, const std::string& to, std::int64_t size, std::string* hex) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return path_errno("open", to, errno);
  encoding::Sha256 hasher;
  Error err;
  std::int64_t copied = 0;
  char buf[64 * 1024];
  while (!err) {
    const std::int64_t want = std::min<std::int64_t>(sizeof buf, size + 1 - copied);
    std::size_t got = 0;
    if ((err = readUpTo(from, buf, static_cast<std::size_t>(want), &got)) || got == 0) break;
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
  return env;
}

std::vector<std::string> rootStepCommand(const std::string& self) { return {self, std::string(kRootStepFlag)}; }

std::string rootStepInput(std::string_view manifest) {
  return std::to_string(manifest.size()) + "\n" + std::string(manifest);
}

std::vector<std::string> aptCommand(const std::string& package) {
  // --no-remove: an update that would remove another package to satisfy
  // its dependencies is refused instead. The lock timeout waits for an
  // unattended upgrade or another package tool to finish.
  return {"/usr/bin/apt-get",
          "install",
          "--no-remove",
          "-y",
          "-o",
          "DPkg::Lock::Timeout=" + std::to_string(kPackageLockTimeoutSeconds),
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

  std::string manifest;
  if (Error err = readManifest(env.inputFd, &manifest)) return fail(text::sprintf("read update manifest: %v", err));
  updater::SignedPackage signedPackage;
  if (Error err = updater::signedDebianPackage(manifest, env.trust.keys, encoding::kZeroTime, env.trust.platformKey,
                                               &signedPackage)) {
    return fail(text::sprintf("update manifest: %v", err));
  }

  std::string dir = (env.workRoot / "tromvale-update.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    return fail(text::sprintf("create private folder: %v", path_errno("mkdtemp", dir, errno)));
  }
  struct Remove {
    const std::string& dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{dir};
  const std::string copy = dir + "/update.deb";
  std::string digest;
  if (Error err = copyPackage(env.inputFd, copy, signedPackage.size, &digest)) {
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
  if (installed.status == 0 && state.size() == 2 && state[0] == "installed") {
    CapturedRun newer = inspect({"/usr/bin/dpkg", "--compare-versions", signedPackage.debVersion, "gt",
                                 std::string(state[1])});
    if (newer.error || newer.status > 1) {
      return fail(text::sprintf("compare versions: %s", toolFailure("dpkg", newer)));
    }
    if (newer.status != 0) {
      return fail(text::sprintf("version %s is not newer than the installed %s", signedPackage.debVersion, state[1]));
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
