#include "cmd/update-shim/root_step.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "internal/core/os_error.h"
#include "internal/encoding/crypto.h"
#include "internal/text/format.h"
#include "internal/text/text.h"

namespace tv::shim {

namespace {

// How many of the installer's last error lines are reported.
constexpr std::size_t kInstallerErrorLines = 15;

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

bool isDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Copies the regular file at `from` (never through a link, never a FIFO or
// device that could block or feed endless bytes) to the new file `to`.
Error copyRegularFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return path_errno("open", from, errno);
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return text::errorf("%s is not a regular file", from);
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return path_errno("open", to, e);
  }
  Error err;
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = path_errno("read", from, errno);
    if (n <= 0) break;
    if ((err = write_all(out, std::string_view(buf, static_cast<std::size_t>(n)), to))) break;
  }
  ::close(in);
  if (::close(out) != 0 && !err) err = path_errno("close", to, errno);
  return err;
}

}  // namespace

Error sha256File(const std::string& path, std::string* hex) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return path_errno("open", path, errno);
  encoding::Sha256 hasher;
  char buf[64 * 1024];
  Error err;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = path_errno("read", path, errno);
    if (n <= 0) break;
    hasher.update(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  if (!err) *hex = encoding::hex_encode(hasher.finish());
  return err;
}

RootStepEnvironment RootStepEnvironment::process() {
  RootStepEnvironment env;
  env.euid = ::geteuid();
  env.inspector = runCaptured;
  env.installer = runCaptured;
  return env;
}

std::vector<std::string> rootStepCommand(const std::string& self, const std::string& package,
                                         const std::string& sha256) {
  return {self, std::string(kRootStepFlag), "--package", package, "--sha256", sha256};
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
  if (args.size() != 5 || args[0] != kRootStepFlag || args[1] != "--package" || args[3] != "--sha256") {
    return fail("usage: update-shim --install-as-root --package PATH --sha256 DIGEST");
  }
  if (env.euid != 0) return fail("the install step must run as root");
  const std::string& source = args[2];
  const std::string want = text::to_lower(args[4]);
  if (source.empty() || source[0] != '/') return fail("package path must be absolute");
  if (!isDigest(want)) return fail("the package digest must be 64 hex digits");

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
  if (Error err = copyRegularFile(source, copy)) return fail(text::sprintf("copy package: %v", err));
  std::string got;
  if (Error err = sha256File(copy, &got)) return fail(text::sprintf("hash package copy: %v", err));
  if (got != want) return fail(text::sprintf("package digest mismatch: expected %s got %s", want, got));

  CapturedRun field = env.inspector({"/usr/bin/dpkg-deb", "-f", copy, "Package"}, aptEnvironment());
  if (field.error || field.status != 0) {
    std::vector<std::string> why = lastLines(field.errors, 1);
    return fail(text::sprintf("read package control field: %s",
                              field.error ? field.error.message()
                                          : why.empty() ? text::sprintf("dpkg-deb exited with status %d", field.status)
                                                        : why[0]));
  }
  const std::string name(text::trim(field.output));
  if (name != kPackageName) return fail(text::sprintf("package %q is not %s", name, kPackageName));

  report(env.reportFd, text::sprintf("installing %s %s", kPackageName, got));
  CapturedRun r = env.installer(aptCommand(copy), aptEnvironment());
  for (const std::string& line : lastLines(r.errors, kInstallerErrorLines)) {
    report(env.reportFd, "installer stderr: " + line);
  }
  if (r.error) return fail(text::sprintf("installer did not run: %v", r.error));
  if (r.status != 0) return fail(text::sprintf("installer exited with status %d", r.status));
  report(env.reportFd, "installed");
  return 0;
}

}  // namespace tv::shim
