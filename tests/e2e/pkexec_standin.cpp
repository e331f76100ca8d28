// A stand-in for pkexec that needs no polkit daemon, for the update
// hand-over test only. The test installs it setuid root beside a root-owned
// "<its own path>.conf", whose lines name the one program it runs
// ("program=<path>"), its log ("log=<path>") and the test hooks the step as
// root reads ("<name>=<value>"); nothing of it comes from the caller.
//
// Like pkexec once the polkit action allows the request, it runs the program,
// with the update shim's install flag as the only argument, in its own
// process: as root with no supplementary groups, the environment replaced by
// PATH, PKEXEC_UID (the caller's user) and the hooks, in root's home folder,
// descriptors above 2 closed on exec. Everything else of the caller reaches
// the program as it was: resource limits, session, controlling terminal and
// process group, signal dispositions and mask, umask, priority, standard
// streams. Any other request fails as a refused authorisation does: pkexec's
// message and status 127.
//
// Each request is appended to the log as "uid=<n> argv=<JSON list>", before
// the program replaces this one; a refused one ends in " status=127".
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kNotAuthorized = 127;
constexpr const char* kInstallFlag = "--install-as-root";
constexpr const char* kHooks[] = {"TROMVALE_TEST_INSTALLER", "TROMVALE_TEST_ROOT_WORK", "TROMVALE_TEST_MANIFEST_KEYS",
                                  "TROMVALE_TEST_DPKG_ADMINDIR"};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kNotAuthorized);
}

// The settings file: root's own and writable by root alone, or none at all.
std::map<std::string, std::string> readSettings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) die("pkexec stand-in: " + path + ": " + std::strerror(errno));
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) die("pkexec stand-in: " + path + " is not root's");
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::map<std::string, std::string> settings;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (const auto eq = line.find('='); eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return settings;
}

// The arguments as a JSON list, spelled as Python's json.dumps spells one.
std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ", ";
    out += '"';
    for (const unsigned char c : item) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  return out + "]";
}

void appendLog(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) die("pkexec stand-in: " + path + ": " + std::strerror(errno));
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    die("pkexec stand-in: " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
}

// What pkexec does with the caller's descriptors: 0 to 2 are the program's,
// the rest close when it starts.
void closeOthersOnExec() {
  std::vector<int> open;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    open.push_back(std::atoi(entry.path().filename().c_str()));
  }
  if (ec) die("pkexec stand-in: /proc/self/fd: " + ec.message());
  for (const int fd : open) {
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uid_t caller = ::getuid();
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) die("pkexec stand-in: /proc/self/exe: " + ec.message());
  std::map<std::string, std::string> settings = readSettings(self + ".conf");
  const std::string& program = settings["program"];
  const std::string& log = settings["log"];
  if (program.empty() || log.empty()) die("pkexec stand-in: " + self + ".conf names no program or log");

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string request = "uid=" + std::to_string(caller) + " argv=" + jsonList(args);
  if (args != std::vector<std::string>{program, kInstallFlag}) {
    appendLog(log, request + " status=127");
    die("Error executing command as another user: Not authorized");
  }
  appendLog(log, request);

  std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=" + std::to_string(caller)};
  for (const char* hook : kHooks) {
    if (auto it = settings.find(hook); it != settings.end()) env.push_back(it->first + "=" + it->second);
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0) {
    die(std::string("pkexec stand-in: becoming root: ") + std::strerror(errno) +
        " (is it installed setuid root on a mount that allows it?)");
  }
  const passwd* root = ::getpwuid(0);
  if (root == nullptr || ::chdir(root->pw_dir) != 0) die("pkexec stand-in: cannot change to root's home folder");
  closeOthersOnExec();

  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> command = args;
  std::vector<char*> argp;
  for (std::string& a : command) argp.push_back(a.data());
  argp.push_back(nullptr);
  ::execve(program.c_str(), argp.data(), envp.data());
  die("Error executing " + program + ": " + std::strerror(errno));
}
