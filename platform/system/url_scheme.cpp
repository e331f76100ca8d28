#include "platform/system/url_scheme.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tv::platform {

namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: always quoted; inside the quotes '"', '`',
// '$' and '\' take a backslash, '%' is doubled (it introduces field codes),
// and then every backslash is doubled again because the whole value is also
// an escaped string.
std::string exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::vector<fs::path> path_from_env() {
  std::vector<fs::path> out;
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (!dir.empty() && dir[0] == '/') out.emplace_back(dir);
  }
  return out;
}

}  // namespace

DesktopEntryText desktop_entry_text(const fs::path& executable) {
  const std::string exe = executable.string();
  if (!executable.is_absolute()) return {{}, Error("url scheme: the program path is not absolute")};
  for (unsigned char c : exe) {
    if (c < 0x20 || c == 0x7f) return {{}, Error("url scheme: the program path holds control characters")};
  }
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Tromvale\n";
  text += "Comment=Tromvale-Meeting\n";
  text += "Exec=" + exec_argument(exe) + " %u\n";
  text += "Icon=tromvale\n";
  text += "Terminal=false\n";
  text += "StartupNotify=true\n";
  text += "Categories=Network;Chat;\n";
  text += std::string("MimeType=x-scheme-handler/") + kUrlScheme + ";\n";
  return {text, Error()};
}

fs::path current_executable(const FolderEnvironment& env) {
  if (env.get) {
    if (auto app = env.get("APPIMAGE"); app && !app->empty() && (*app)[0] == '/') return fs::path(*app);
  }
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

CommandRunner spawn_runner(std::vector<fs::path> search_path, std::chrono::milliseconds timeout) {
  return [search_path = std::move(search_path), timeout](const std::vector<std::string>& argv) -> CommandResult {
    if (argv.empty()) return {-1, Error("run: no program")};
    fs::path program;
    for (const auto& dir : search_path.empty() ? path_from_env() : search_path) {
      fs::path candidate = dir / argv[0];
      if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
        program = candidate;
        break;
      }
    }
    if (program.empty()) return {-1, Error("run: " + argv[0] + " not found")};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, Error("run: " + argv[0] + ": " + std::strerror(rc))};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        if (WIFEXITED(status)) return {WEXITSTATUS(status), Error()};
        return {-1, Error("run: " + argv[0] + " was killed")};
      }
      if (w < 0 && errno != EINTR) return {-1, Error("run: " + argv[0] + ": " + std::strerror(errno))};
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return {-1, Error("run: " + argv[0] + " did not finish in time")};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
}

SchemeRegistrationResult register_url_scheme(const SchemeRegistration& reg) {
  SchemeRegistrationResult result;
  auto entry = desktop_entry_text(reg.executable);
  if (entry.error) {
    result.error = entry.error;
    return result;
  }
  if (reg.data_home.empty() || !reg.data_home.is_absolute()) {
    result.error = Error("url scheme: no absolute data folder");
    return result;
  }
  fs::path dir = reg.data_home / "applications";
  fs::path file = dir / kDesktopEntryName;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str() == entry.text) return result;  // already registered as it should be
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    result.error = Error("url scheme: create " + dir.string() + ": " + ec.message());
    return result;
  }
  std::string tmpl = file.string() + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    result.error = Error("url scheme: create entry: " + std::string(std::strerror(errno)));
    return result;
  }
  fchmod(fd, 0644);
  bool ok = ::write(fd, entry.text.data(), entry.text.size()) == static_cast<ssize_t>(entry.text.size()) &&
            fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmpl.c_str(), file.c_str()) != 0) {
    result.error = Error("url scheme: write entry: " + std::string(std::strerror(errno)));
    ::unlink(tmpl.c_str());
    return result;
  }
  result.changed = true;

  CommandRunner run = reg.run ? reg.run : spawn_runner();
  const std::vector<std::vector<std::string>> helpers = {
      {"update-desktop-database", "-q", dir.string()},
      {"xdg-mime", "default", kDesktopEntryName, std::string("x-scheme-handler/") + kUrlScheme},
  };
  for (const auto& argv : helpers) {
    CommandResult r = run(argv);
    if (r.error) {
      result.notes.push_back(r.error.message());
    } else if (r.status != 0) {
      result.notes.push_back(argv[0] + " exited with status " + std::to_string(r.status));
    }
  }
  return result;
}

}  // namespace tv::platform
