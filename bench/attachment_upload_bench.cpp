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

#include "bench/upload_bench_support.h"
#include "controllers/tessik/drive_attachments/attachments.h"
#include "tests/support/https_server.h"
#include "tests/support/nginx_server.h"

namespace {

using tv::bench::kMiB;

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
    return !r.err && r.answered && r.status == 200;
  }

  bool curl(const TmpfsFile& file) {
    std::vector<std::string> args = {"curl", "-sS", "--fail", "--http1.1", "--noproxy", "*", "--cacert",
                                     chat.ca_file(), "-T", file.path(), "-o", "/dev/null",
                                     storage->url("/objects/curl")};
    return tv::bench::runProgram(std::move(args));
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
  tv::bench::timeAgainstCurl(
      state, size, [&] { return peers.ours(file, size); }, [&] { return peers.curl(file); });
}
BENCHMARK(BM_PresignedUploadAgainstCurl)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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
      if (!tv::bench::measurePeakGrowth(state, *growth, [&] { return peers.ours(*file, size); })) return;
    }
  }
  state.counters["peak_growth_16MiB_KiB"] = static_cast<double>(smallGrowth);
  state.counters["peak_growth_256MiB_KiB"] = static_cast<double>(largeGrowth);
}
BENCHMARK(BM_PresignedUploadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
