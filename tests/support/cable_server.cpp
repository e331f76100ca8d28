/*
 * Runs puma as a child process and tracks it through files in a fresh temporary folder: a token
 * list handed to the child through CABLE_TOKENS, and a log that receives puma's stdout and stderr.
 * The constructor makes the folder and calls start, which spawns puma and polls the log for the
 * listening line to learn the port. restart and wait_for also poll that log, counting marker
 * lines, so the log is the only channel back from the server. stop ends the child, and the
 * destructor then removes the folder.
 */
#include "tests/support/cable_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_pki.h"

extern char** environ;

namespace tv::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Prefix of puma's startup line; the digits right after it are the bound port.
constexpr std::string_view kListening = "Listening on ssl://127.0.0.1:";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Counts matches that do not overlap, because the search resumes after each whole match: "aa"
// occurs twice in "aaaa".
int occurrences(std::string_view text, std::string_view needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

CableServer::CableServer() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the folder's path; an unset
  // or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tv-cable.XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cable server: cannot make a temporary folder");
  dir_ = pattern;
  log_path_ = dir_ + "/puma.log";
  tokens_path_ = dir_ + "/tokens";
  // Creates the token list empty, so the file exists before puma starts and before any allow.
  std::ofstream(tokens_path_, std::ios::trunc).close();
  ca_file_ = default_pki().ca_cert_path;
  // The destructor does not run when the constructor throws, so the folder is removed here before
  // rethrowing.
  try {
    start();
  } catch (...) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

CableServer::~CableServer() {
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string CableServer::url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/cable"; }

void CableServer::allow(std::string_view token, bool refuse_subscriptions) {
  // Appends one line per call, "<token>" or "<token> refuse"; tokens allowed earlier stay in the
  // file.
  std::ofstream out(tokens_path_, std::ios::app);
  out << token << (refuse_subscriptions ? " refuse" : "") << "\n";
}

void CableServer::start() {
  const TestPki& pki = default_pki();
  // port_ is still 0 on the first start, so puma binds an ephemeral port; verify_mode=none means
  // puma asks clients for no certificate.
  const std::string bind = "ssl://127.0.0.1:" + std::to_string(port_) + "?key=" + pki.server_key_path +
                           "&cert=" + pki.server_cert_path + "&verify_mode=none";
  std::vector<std::string> args = {"puma", "--bind", bind, "--threads", "1:4", "--environment", "test",
                                   TV_CABLE_RACKUP};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // CABLE_TOKENS is put first and any inherited CABLE_TOKENS is dropped, so the child sees only
  // this server's token file; 13 is the length of that prefix.
  std::vector<std::string> env_texts = {"CABLE_TOKENS=" + tokens_path_};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "CABLE_TOKENS=", 13) != 0) env_texts.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // stdout is appended to the log and stderr duplicated onto it, so everything puma prints lands
  // in the one file that start polls.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "puma", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error(std::string("cable server: cannot run puma (scripts/install-deps.sh installs it): ") +
                             std::strerror(rc));
  }
  // Ruby loads Rails' parts for seconds, longer on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Polls every 20 ms; if puma has exited meanwhile, waitpid reaps it and the log so far goes into
  // the error.
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = read_text(log_path_);
    if (text.find(kListening) != std::string::npos) {
      const std::size_t at = text.find(kListening) + kListening.size();
      port_ = static_cast<std::uint16_t>(std::strtoul(text.c_str() + at, nullptr, 10));
      pid_ = pid;
      return;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) throw std::runtime_error("cable server: puma ended: " + text);
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // pid_ is still -1 here, so stop would not end the child; it is killed and reaped before
  // throwing.
  throw std::runtime_error("cable server: puma did not listen within 120 s: " + read_text(log_path_));
}

void CableServer::stop() {
  // pid_ is set only once puma listens, so stop does nothing when start failed or stop already
  // ran.
  if (pid_ <= 0) return;
  stop_child(pid_, 20s);
  pid_ = -1;
}

void CableServer::restart() {
  // Puma's hot restart: the process runs itself again and keeps its
  // listening socket, while every open connection is closed. A client that
  // dials meanwhile waits in the socket's backlog instead of being refused.
  ::kill(pid_, SIGUSR2);
  ++restarts_;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Each successful restart adds one "Inherited" line, so waiting for that count to reach
  // restarts_ keeps lines from earlier restarts from satisfying a new wait.
  while (count("* Inherited ssl://") < restarts_) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("cable server: puma did not come back within 120 s: " + log());
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::string CableServer::log() const { return read_text(log_path_); }

int CableServer::count(std::string_view needle) const { return occurrences(log(), needle); }

bool CableServer::wait_for(std::string_view needle, int n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The count is checked before the deadline on each pass, so a match written during the last
    // sleep still counts.
    if (count(needle) >= n) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace tv::testing
