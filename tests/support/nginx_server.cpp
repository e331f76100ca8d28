/*
 * Runs a private nginx for tests. The constructor checks the installed nginx's build flags,
 * creates a temporary folder tree, then calls start_once up to eight times, each time on a newly
 * picked port, until nginx answers there. start_once writes nginx.conf with every path under that
 * folder and a tab-separated access log format, spawns nginx in the foreground and polls the port.
 * The access log is the test's view of the traffic: log() parses it, and wait_for_log and
 * connections() are built on log(). The destructor stops the child by its pid and removes the
 * folder.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"

extern char** environ;

namespace tv::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Copies the whole file as bytes; a file that cannot be opened yields "" because nothing is
// copied.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a command and returns what it wrote to stdout and stderr.
std::string capture(const std::string& command) {
  std::string out;
  // nginx -V prints its build details on stderr, so the 2>&1 is what lets the constructor see
  // them.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  // When popen fails the result is "", which the constructor reports as nginx not being installed.
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A port free right now: bound to 0, read back, released. Another process
// may take it before nginx binds it; the caller then tries another.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("nginx: no socket for a port");
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("nginx: cannot find a free port");
  }
  ::close(fd);
  return ntohs(sin.sin_port);
}

// A plain TCP connect succeeding means nginx's listener is up; no TLS handshake is tried.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
  ::close(fd);
  return ok;
}

// Folders nginx's worker writes to; when the tests run as root the worker
// runs as an unprivileged user and must still reach them.
void make_open_dir(const std::string& path, mode_t mode) {
  // The chmod sets the mode exactly, since create_directories applies the process umask.
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
}

// Splits at every tab and keeps empty fields: "a\t\tb" gives {"a", "", "b"}, and a line with no
// tab gives one field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

}  // namespace

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {
  const std::string version = capture("nginx -V");
  if (version.find("nginx version") == std::string::npos) {
    throw std::runtime_error("nginx: not installed (scripts/install-deps.sh installs it): " + version);
  }
  if (version.find("--with-http_dav_module") == std::string::npos) {
    throw std::runtime_error("nginx: built without --with-http_dav_module");
  }
  if (options_.http2 && version.find("--with-http_v2_module") == std::string::npos) {
    throw std::runtime_error("nginx: built without --with-http_v2_module");
  }
  // TMPDIR is used only when it is set and not empty. mkdtemp replaces XXXXXX with a unique
  // suffix.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tv-nginx.XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("nginx: cannot make a temporary folder");
  // mkdtemp creates the folder for the owner only; the chmod to 0755 lets a worker running as
  // another user pass through it.
  dir_ = pattern;
  ::chmod(dir_.c_str(), 0755);
  root_ = dir_ + "/root";
  make_open_dir(root_, 0777);
  // The generated config points every nginx temp path directive at these folders, so none falls
  // back to a compiled-in location.
  for (const char* sub : {"/temp", "/temp/body", "/temp/proxy", "/temp/fastcgi", "/temp/uwsgi", "/temp/scgi", "/logs"}) {
    make_open_dir(dir_ + sub, 0777);
  }
  // Only the CA path is kept here; each start_once reads the server certificate and key paths from
  // the same PKI.
  const TestPki& pki = options_.pki ? *options_.pki : default_pki();
  ca_file_ = pki.ca_cert_path;

  std::string why;
  // Only "Address already in use" is retried, because another process took the port between
  // free_port and nginx's bind, and the next attempt picks a new port. Any other failure, or eight
  // lost races, ends in the throw below with nginx's last messages.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (start_once(why)) return;
    if (why.find("Address already in use") == std::string::npos) break;
  }
  // The folder is removed here because a destructor does not run when a constructor throws.
  std::error_code ec;
  fs::remove_all(dir_, ec);
  throw std::runtime_error("nginx: did not start: " + why);
}

bool NginxServer::start_once(std::string& why) {
  // A fresh port for each attempt; port_ keeps it for url() and the error messages.
  port_ = free_port();
  const TestPki& pki = options_.pki ? *options_.pki : default_pki();
  const std::string conf_path = dir_ + "/nginx.conf";
  {
    // trunc makes a retry's config replace the last one. The inner block closes the stream, so the
    // file is flushed before nginx reads it.
    std::ofstream conf(conf_path, std::ios::trunc);
    // The eight fields of the log format, written as \t escapes in the quoted string, are the ones
    // log() expects, in the same order. The raised keepalive_requests keeps nginx from closing a
    // connection after a request count, so connections() counts what the client opened.
    // client_max_body_size 0 lifts the upload limit, and create_full_put_path lets PUT create
    // missing folders.
    conf << "worker_processes 1;\n"
         << "pid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/logs/error.log info;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  log_format counted \"$connection\\t$connection_requests\\t$request_method\\t$request_uri\\t"
            "$server_protocol\\t$status\\t$content_type\\t$http_authorization\";\n"
         << "  access_log " << dir_ << "/logs/access.log counted;\n"
         << "  client_body_temp_path " << dir_ << "/temp/body;\n"
         << "  proxy_temp_path " << dir_ << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/temp/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  keepalive_requests 100000;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl" << (options_.http2 ? " http2" : "") << ";\n"
         << "    ssl_certificate " << pki.server_cert_path << ";\n"
         << "    ssl_certificate_key " << pki.server_key_path << ";\n"
         << "    root " << root_ << ";\n"
         << "    client_max_body_size 0;\n"
         << "    dav_methods PUT;\n"
         << "    create_full_put_path on;\n"
         << "    dav_access user:rw group:r all:r;\n"
         << options_.server_config << "\n"
         << "  }\n"
         << "}\n";
  }
  // nginx's stdout and stderr go to this file, which is read back if nginx exits during start-up.
  const std::string out_path = dir_ + "/logs/stderr.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string prefix = dir_ + "/";
  // -p sets the prefix for relative paths and -c the config. "daemon off;" keeps nginx in the
  // foreground, so pid is the master process that stop() signals.
  std::vector<std::string> args = {"nginx", "-p", prefix, "-c", conf_path, "-g", "daemon off;"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns an error number rather than setting errno, hence
  // strerror(rc).
  int rc = ::posix_spawnp(&pid, "nginx", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why = std::string("cannot run nginx: ") + std::strerror(rc);
    return false;
  }
  // The poll runs every 10 ms for at most 10 s. On time-out the child is killed and reaped before
  // the report, so it does not outlive the attempt.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // nginx exiting during the wait is a start-up failure. Its messages become `why`, which the
    // constructor searches for "Address already in use".
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      why = read_text(out_path) + read_text(dir_ + "/logs/error.log");
      return false;
    }
    // pid_ is set only once the port answers, so stop() never signals a child that failed.
    if (accepts_connections(port_)) {
      pid_ = pid;
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  why = "no answer on port " + std::to_string(port_) + " within 10 s: " + read_text(dir_ + "/logs/error.log");
  return false;
}

void NginxServer::stop() {
  // A pid_ of -1 means never started or already stopped, so stop() may be called again.
  if (pid_ <= 0) return;
  // A fast shutdown: open connections are closed, not waited for.
  stop_child(pid_, 10s);
  pid_ = -1;
}

NginxServer::~NginxServer() {
  stop();
  // The error_code overload keeps remove_all from throwing out of the destructor. stop() runs
  // first, so nginx no longer writes into the folder.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string NginxServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void NginxServer::put_file(std::string_view path, std::string_view content) const {
  // relative_path drops the leading "/", so "/a/b.txt" lands at root_/a/b.txt; joining an absolute
  // path would discard root_ instead.
  fs::path p = fs::path(root_) / fs::path(std::string(path)).relative_path();
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The file is closed before the chmod, and mode 0644 lets a worker running as another user read
  // it.
  out.close();
  ::chmod(p.c_str(), 0644);
}

std::string NginxServer::file(std::string_view path) const {
  // Same path mapping as put_file; a missing file reads as "".
  return read_text((fs::path(root_) / fs::path(std::string(path)).relative_path()).string());
}

std::vector<NginxLogRecord> NginxServer::log() const {
  std::vector<NginxLogRecord> out;
  // The whole file is read afresh on each call, so each call sees every request logged so far.
  std::istringstream lines(read_text(dir_ + "/logs/access.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f = split_tabs(line);
    if (f.size() != 8) continue;  // a line still being written
    NginxLogRecord r;
    // atol and atoi give 0 for a field that is not a number, rather than failing.
    r.connection = std::atol(f[0].c_str());
    r.connection_request = std::atol(f[1].c_str());
    r.method = f[2];
    r.uri = f[3];
    r.protocol = f[4];
    r.status = std::atoi(f[5].c_str());
    r.content_type = f[6];
    r.authorization = f[7];
    out.push_back(std::move(r));
  }
  return out;
}

bool NginxServer::wait_for_log(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The count is checked before the deadline, so even a zero timeout makes one check. The poll
    // runs every 5 ms and re-parses the log each time.
    if (log().size() >= n) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::size_t NginxServer::connections() const {
  // Each $connection serial is counted once: records on connections 3, 3 and 4 give 2.
  std::set<long> seen;
  for (const auto& r : log()) seen.insert(r.connection);
  return seen.size();
}

}  // namespace tv::testing
