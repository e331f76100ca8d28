// A presigned attachment upload (presign, PUT to object storage, complete)
// of a page-cached file on tmpfs, beside `curl -T` of the same file to the
// same nginx, HTTP/1.1 on both. Each iteration times both, so the ratio
// comes from one run. The peak memory the upload adds is measured for a
// small and a large file: streaming from the descriptor keeps it flat.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "controllers/tessik/drive_attachments/attachments.h"
#include "tests/support/https_server.h"
#include "tests/support/nginx_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMiB = 1 << 20;

// A file of `size` bytes on tmpfs, written once so it stays in the page cache.
class TmpfsFile {
 public:
  explicit TmpfsFile(std::int64_t size) {
    path_ = "/dev/shm/tv-bench-attachment-" + std::to_string(::getpid()) + "-" + std::to_string(size);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(kMiB);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    for (std::int64_t left = size; left > 0 && fd_ >= 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kMiB));
      if (::write(fd_, block.data(), n) != static_cast<ssize_t>(n)) break;
      left -= static_cast<std::int64_t>(n);
    }
  }
  ~TmpfsFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The chat service's presign and complete on loopback, object storage on
// nginx; nginx keeps its files on tmpfs too, so the disk is out of the
// comparison.
struct Peers {
  tv::testing::HttpsServer chat;
  std::unique_ptr<tv::testing::NginxServer> storage;
  tv::net::Client api;
  tv::net::Client upload;

  static std::unique_ptr<tv::testing::NginxServer> makeStorage() {
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    tv::testing::NginxOptions o;
    o.http2 = false;
    auto s = std::make_unique<tv::testing::NginxServer>(o);
    if (old) {
      ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    return s;
  }
  static tv::net::Client client(const std::string& ca) {
    tv::net::TransportOptions o;
    o.extra_ca_file = ca;
    o.proxy_from_environment = false;
    o.http2 = false;
    return tv::net::Client({.transport = std::make_shared<tv::net::CurlTransport>(o)});
  }

  Peers() : storage(makeStorage()), api(client(chat.ca_file())), upload(client(chat.ca_file())) {
    const std::string put = storage->url("/objects/ours");
    chat.set_handler([put](const tv::testing::RecordedRequest& r) {
      tv::testing::ScriptedResponse s;
      s.body = r.path.ends_with("/presign") ? R"({"put_url":")" + put + R"(","attachment_id":1})" : "{}";
      return s;
    });
  }

  bool ours(const TmpfsFile& file, std::int64_t size) {
    auto r = tv::tessik::UploadAttachmentPresignedPath(tv::Context::background(), api, chat.url("/"), "tok", upload,
                                                       size, file.fd(), "a.bin", "application/octet-stream",
                                                       nullptr);
    return !r.err && r.envelope && r.envelope->status_code == 200;
  }

  bool curl(const TmpfsFile& file) {
    std::vector<std::string> args = {"curl", "-sS", "--fail", "--http1.1", "--noproxy", "*", "--cacert",
                                     chat.ca_file(), "-T", file.path(), "-o", "/dev/null",
                                     storage->url("/objects/curl")};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

void BM_PresignedUploadAgainstCurl(benchmark::State& state) {
  const std::int64_t size = state.range(0) * kMiB;
  TmpfsFile file(size);
  Peers peers;
  if (file.fd() < 0 || !peers.ours(file, size) || !peers.curl(file)) {
    state.SkipWithError("the warm-up upload failed (is curl installed?)");
    return;
  }
  Clock::duration ours{}, curl{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!peers.ours(file, size)) state.SkipWithError("upload failed");
    auto t1 = Clock::now();
    if (!peers.curl(file)) state.SkipWithError("curl failed");
    auto t2 = Clock::now();
    ours += t1 - t0;
    curl += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double oursSec = std::chrono::duration<double>(ours).count() / n;
  const double curlSec = std::chrono::duration<double>(curl).count() / n;
  state.counters["ours_MiB_per_s"] = static_cast<double>(size) / kMiB / oursSec;
  state.counters["curl_MiB_per_s"] = static_cast<double>(size) / kMiB / curlSec;
  // Our throughput as a share of curl's (1 = as fast).
  state.counters["throughput_ratio"] = curlSec / oursSec;
}
BENCHMARK(BM_PresignedUploadAgainstCurl)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Peak resident memory (VmHWM) after resetting it.
long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

void BM_PresignedUploadPeakMemory(benchmark::State& state) {
  Peers peers;
  TmpfsFile small(16 * kMiB);
  TmpfsFile large(256 * kMiB);
  if (!peers.ours(small, 16 * kMiB) || !peers.ours(large, 256 * kMiB)) {
    state.SkipWithError("the warm-up upload failed");
    return;
  }
  long smallGrowth = 0, largeGrowth = 0;
  for (auto _ : state) {
    for (auto [file, size, growth] : {std::tuple{&small, 16 * kMiB, &smallGrowth},
                                      std::tuple{&large, 256 * kMiB, &largeGrowth}}) {
      if (!resetPeak()) {
        state.SkipWithError("cannot reset the peak resident size");
        return;
      }
      const long before = peakKiB();
      if (!peers.ours(*file, size)) state.SkipWithError("upload failed");
      *growth = std::max(*growth, peakKiB() - before);
    }
  }
  state.counters["peak_growth_16MiB_KiB"] = static_cast<double>(smallGrowth);
  state.counters["peak_growth_256MiB_KiB"] = static_cast<double>(largeGrowth);
}
BENCHMARK(BM_PresignedUploadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
