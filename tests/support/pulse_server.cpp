/*
 * Runs a private PulseAudio daemon for tests. A temporary folder gives it its own home, runtime
 * folder and native socket, it loads a single null sink, and it counts as ready once `pactl info`
 * succeeds over that socket. pactl runs pactl against this daemon and captures its output through
 * a file. A Recording runs parec on the null sink's monitor, writing raw float32le mono frames to
 * a file that samples and untilQuiet read while it grows. audibleSeconds measures the span between
 * the first and last loud samples.
 */
#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "tests/support/child_process.h"

extern char** environ;

namespace tv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs `argv` with the environment `env`, standard output to `out` (or
// /dev/null); the child's pid, or -1.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& out) {
  // argv and env are taken by value so their strings can supply the writable char* arrays. envp
  // replaces the whole environment.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, stdout goes to `out`, created or truncated with mode 0600, and stderr
  // is discarded.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string target = out.empty() ? "/dev/null" : out.string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Bytes that do not make a whole float are dropped: 10 bytes give 2 floats.
std::vector<float> readFloats(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace

PulseServer::PulseServer() {
  std::string tmpl = (fs::temp_directory_path() / "tv-pulse-XXXXXX").string();
  // If mkdtemp fails, the constructor returns with dir_ empty and no daemon started.
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "run");
  // Replaces the permissions with owner-only 0700 for the runtime folder.
  fs::permissions(dir_ / "run", fs::perms::owner_all);
  socket_ = dir_ / "native";
  start();
}

PulseServer::~PulseServer() {
  stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

bool PulseServer::start() {
  std::error_code ec;
  // A socket file left from an earlier run would pass the fs::exists check before the new daemon
  // listens, so it is removed first.
  fs::remove(socket_, ec);
  const std::string home = (dir_ / "home").string();
  // Its own home, runtime and state folders; D-Bus pointed nowhere, so it
  // neither joins the session bus nor starts one.
  const std::vector<std::string> env = {
      "HOME=" + home,
      "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
      "XDG_CONFIG_HOME=" + home + "/.config",
      "PULSE_STATE_PATH=" + (dir_ / "state").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(),
      "PATH=/usr/bin:/bin",
  };
  // -n skips the default configuration, so only the two -L modules load: the null sink tvnull in
  // float32le mono at 44100 Hz, and the native protocol on socket_ with anonymous access.
  // --exit-idle-time=-1 keeps the daemon running while no client is connected.
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                "-L", "module-null-sink sink_name=tvnull format=float32le rate=44100 channels=1 norewinds=1",
                "-L", "module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1"},
               env, {});
  if (pid_ < 0) return false;
  // Ready once it answers (bounded: a loaded machine starts it slowly).
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(socket_) && pactl({"info"})) return true;
    // The daemon exiting ends the wait early instead of polling for the full 60 s.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(20ms);
  }
  // On exit or time-out the child is stopped, so no half-started daemon is left.
  stop();
  return false;
}

void PulseServer::stop() {
  if (pid_ > 0) stop_child(pid_, 10s);
  pid_ = -1;
}

// The same folder and socket path are reused, so address() stays the same across restarts.
bool PulseServer::restart() {
  stop();
  return start();
}

bool PulseServer::pactl(const std::vector<std::string>& args, std::string* output) const {
  std::vector<std::string> argv = {"pactl", "--server=" + address()};
  argv.insert(argv.end(), args.begin(), args.end());
  // A single output file per server is reused by each call and removed afterwards, so calls on one
  // server must not overlap.
  const fs::path out = dir_ / "pactl.out";
  const pid_t pid = spawn(argv, {"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string()}, out);
  if (pid < 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  if (output != nullptr) {
    std::ifstream in(out);
    *output = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  fs::remove(out, ec);
  // True only on a normal exit with status 0. Output is still returned when the command failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PulseServer::Recording::Recording(const PulseServer& server) {
  // The counter runs across all recordings in the process, so two recordings never share a file.
  static int n = 0;
  file_ = server.dir_ / ("recording-" + std::to_string(++n) + ".raw");
  pid_ = spawn({"parec", "--server=" + server.address(), "-d", "tvnull.monitor", "--raw", "--format=float32le",
                "--rate=44100", "--channels=1", "--latency-msec=20"},
               {"PATH=/usr/bin:/bin", "HOME=" + (server.dir_ / "home").string()}, file_);
  // Recording once its stream exists: a sound played before would be lost.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string outputs;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    // parec's stream appears as a source output. Any non-empty listing counts, not only this
    // recording's stream.
    if (server.pactl({"list", "short", "source-outputs"}, &outputs) && !outputs.empty()) return;
    std::this_thread::sleep_for(20ms);
  }
  // If parec cannot start or no stream appears within 60 s, it is stopped, and samples() returns
  // whatever the file holds.
  stop();
}

PulseServer::Recording::~Recording() { stop(); }

void PulseServer::Recording::stop() {
  if (pid_ > 0) stop_child(pid_, 10s);
  pid_ = -1;
}

std::vector<float> PulseServer::Recording::samples() const { return readFloats(file_); }

std::vector<float> PulseServer::Recording::untilQuiet(std::chrono::milliseconds quiet,
                                                      std::chrono::milliseconds timeout) const {
  // Converts the quiet span to frames, for example 500 ms at 44100 frames a second gives 22050
  // frames.
  const auto quietFrames = static_cast<std::size_t>(quiet.count() * kRate / 1000);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<float> s = samples();
    std::size_t last = s.size();
    // Scans backwards for the last sample louder than 1e-3. If no sample is that loud, last stays
    // s.size(), so a silent or empty recording waits until the time-out.
    for (std::size_t i = s.size(); i-- > 0;) {
      if (std::fabs(s[i]) > 1e-3f) {
        last = i;
        break;
      }
    }
    // Returns once more than quietFrames quiet frames follow the last loud sample.
    if (last < s.size() && s.size() - last > quietFrames) return s;
    if (std::chrono::steady_clock::now() > deadline) return s;
    std::this_thread::sleep_for(20ms);
  }
}

// Samples at or below floor are skipped. For {0, 0.5, 0, -0.3, 0} with floor 0.1, first is 1 and
// last is 3, giving 3 frames divided by kRate. With no loud sample the result is 0.
double audibleSeconds(const std::vector<float>& samples, float floor) {
  std::size_t first = samples.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) <= floor) continue;
    if (first == samples.size()) first = i;
    last = i;
  }
  if (first == samples.size()) return 0;
  return static_cast<double>(last - first + 1) / PulseServer::kRate;
}

}  // namespace tv::testing
