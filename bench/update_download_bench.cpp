// An update package download (fetch, digest check, final name) of a 256 MiB
// package from a private nginx, beside `curl -o` of the same package followed
// by `sha256sum` of the file, in the same iterations, so the ratio comes from
// one run. Everything lives on tmpfs, so the disk is out of the comparison.
// The peak memory a download adds is measured for a 64 MiB and a 256 MiB
// package: the package is streamed to its file, never held whole.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/upload_bench_support.h"
#include "internal/encoding/crypto.h"
#include "internal/updater/downloader.h"
#include "tests/support/nginx_server.h"

namespace {

using tv::bench::kMiB;

// nginx serving packages from tmpfs, and a cache folder on tmpfs.
struct Peers {
  std::unique_ptr<tv::testing::NginxServer> nginx;
  std::string cache;
  std::unique_ptr<tv::updater::Downloader> downloader;

  Peers() {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    nginx = std::make_unique<tv::testing::NginxServer>();
    if (old) {
      ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    cache = "/dev/shm/tv-bench-update-" + std::to_string(::getpid());
    std::filesystem::create_directories(cache);
    tv::net::TransportOptions t;
    t.extra_ca_file = nginx->ca_file();
    t.proxy_from_environment = false;
    tv::net::ClientOptions o;
    o.transport = std::make_shared<tv::net::CurlTransport>(t);
    o.timeout = tv::updater::kDownloadRequestTimeout;
    o.follow_redirects = true;
    downloader = std::make_unique<tv::updater::Downloader>(std::make_shared<tv::net::Client>(std::move(o)),
                                                           [dir = cache](std::string* out) {
                                                             *out = dir;
                                                             return tv::Error();
                                                           });
  }
  ~Peers() {
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
  }

  // Serves a package of `size` bytes; its update record.
  tv::updater::UpdateInfo package(std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093);
    const std::string name = "/pkg/" + std::to_string(size) + ".AppImage";
    nginx->put_file(name, bytes);
    tv::updater::UpdateInfo u;
    u.Version = "v1." + std::to_string(size / kMiB) + ".0";
    u.URL = nginx->url(name);
    u.SHA256 = tv::encoding::sha256_hex(bytes);
    u.Size = size;
    return u;
  }

  bool ours(const tv::updater::UpdateInfo& u) { return !downloader->DownloadUpdate(tv::Context(), &u).err; }

  bool curlAndSha256sum(const tv::updater::UpdateInfo& u) {
    const std::string out = cache + "/curl.bin";
    return tv::bench::runProgram({"curl", "-sS", "--fail", "--noproxy", "*", "--cacert", nginx->ca_file(), "-o", out,
                                  u.URL}) &&
           tv::bench::runProgram({"sh", "-c", "sha256sum " + out + " >/dev/null"});
  }
};

void BM_UpdateDownloadAgainstCurl(benchmark::State& state) {
  Peers peers;
  const tv::updater::UpdateInfo u = peers.package(256 * kMiB);
  if (!peers.ours(u) || !peers.curlAndSha256sum(u)) {
    state.SkipWithError("the warm-up download failed (are curl and sha256sum installed?)");
    return;
  }
  tv::bench::timeAgainstCurl(
      state, u.Size, [&] { return peers.ours(u); }, [&] { return peers.curlAndSha256sum(u); });
  // Our wall time as a multiple of curl's plus sha256sum's (goal: at most 1.3).
  state.counters["wall_time_ratio"] = 1.0 / state.counters["throughput_ratio"];
}
BENCHMARK(BM_UpdateDownloadAgainstCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UpdateDownloadPeakMemory(benchmark::State& state) {
  Peers peers;
  const tv::updater::UpdateInfo small = peers.package(64 * kMiB);
  const tv::updater::UpdateInfo large = peers.package(256 * kMiB);
  long smallGrowth = 0;
  long largeGrowth = 0;
  for (auto _ : state) {
    for (auto [u, growth] : {std::pair{&small, &smallGrowth}, std::pair{&large, &largeGrowth}}) {
      if (!tv::bench::measurePeakGrowth(state, *growth, [&] { return peers.ours(*u); })) return;
    }
  }
  state.counters["peak_growth_64MiB_KiB"] = static_cast<double>(smallGrowth);
  state.counters["peak_growth_256MiB_KiB"] = static_cast<double>(largeGrowth);
}
BENCHMARK(BM_UpdateDownloadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
