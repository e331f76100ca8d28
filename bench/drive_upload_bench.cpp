// DriveUploadFilePath, called by name as the page calls it, of a
// page-cached file on tmpfs, beside `curl -F` posting the same file to the
// same loopback chat service, which reads and discards each body before it
// answers 201 {}. HTTP/1.1 over TLS on both. Each iteration times both, so
// the ratio comes from one run. The peak memory an upload adds is measured
// for a small and a large file: streaming from the descriptor keeps it flat.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/session/tests/session_test_access.h"
#include "app/tests/loopback_clients.h"
#include "bench/upload_bench_support.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "platform/bindings.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"

namespace {

using tv::bench::kMiB;

// A file of `size` bytes on tmpfs, written once so it stays in the page cache.
class TmpfsFile {
 public:
  explicit TmpfsFile(std::int64_t size) {
    path_ = "/dev/shm/tv-bench-drive-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".bin";
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(kMiB);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    ok_ = fd >= 0;
    for (std::int64_t left = size; left > 0 && ok_;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kMiB));
      ok_ = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
      left -= static_cast<std::int64_t>(n);
    }
    if (fd >= 0) ::close(fd);
  }
  ~TmpfsFile() { ::unlink(path_.c_str()); }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// The loopback chat service and an App pointed at it, signed in.
struct Peers {
  tv::testing::HttpsServer chat;
  std::unique_ptr<tv::app::App> app;
  tv::platform::Bindings bindings;

  Peers() {
    chat.set_body_reading(tv::testing::BodyReading::kDiscard);
    chat.set_handler([](const tv::testing::RecordedRequest&) {
      tv::testing::ScriptedResponse s;
      s.status = 201;
      s.body = "{}";
      return s;
    });
    tv::app::App::Options options;
    tv::app::testing::useLoopbackClients(options, chat.ca_file());
    options.credentials = std::make_shared<tv::platform::MemoryCredentialStore>();
    options.online.chatBaseURL = chat.url("/");
    options.authServiceURL = chat.url("");
    app = tv::app::App::NewApp(std::move(options));
    // Valid until 2100.
    tv::app::SessionTestAccess::setAccessToken(
        app->session(), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InUifQ.c2ln");
    tv::app::registerAppOperations(*app, bindings);
    (void)bindings.seal();
  }

  bool ours(const TmpfsFile& file) {
    std::string path;
    if (tv::json::encode(tv::json::Value(file.path()), path)) return false;
    auto r = bindings.find_name("App.DriveUploadFilePath")->op({R"({"parent_id":"p"})", path});
    return r.ok && r.value.find(R"("status_code":201)") != std::string::npos;
  }

  bool curl(const TmpfsFile& file) {
    std::vector<std::string> args = {"curl", "-sS", "--fail", "--http1.1", "--noproxy", "*", "--cacert",
                                     chat.ca_file(), "-F", "parent_id=p", "-F", "file=@" + file.path(),
                                     "-o", "/dev/null", chat.url("/api/v1/drive/files")};
    return tv::bench::runProgram(std::move(args));
  }
};

void BM_DriveUploadFilePathAgainstCurl(benchmark::State& state) {
  const std::int64_t size = state.range(0) * kMiB;
  TmpfsFile file(size);
  Peers peers;
  if (!file.ok() || !peers.ours(file) || !peers.curl(file)) {
    state.SkipWithError("the warm-up upload failed (is curl installed?)");
    return;
  }
  tv::bench::timeAgainstCurl(
      state, size, [&] { return peers.ours(file); }, [&] { return peers.curl(file); });
}
BENCHMARK(BM_DriveUploadFilePathAgainstCurl)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DriveUploadFilePathPeakMemory(benchmark::State& state) {
  Peers peers;
  TmpfsFile small(16 * kMiB);
  TmpfsFile large(512 * kMiB);
  if (!small.ok() || !large.ok() || !peers.ours(small) || !peers.ours(large)) {
    state.SkipWithError("the warm-up upload failed");
    return;
  }
  long smallGrowth = 0, largeGrowth = 0;
  for (auto _ : state) {
    for (auto [file, growth] : {std::tuple{&small, &smallGrowth}, std::tuple{&large, &largeGrowth}}) {
      if (!tv::bench::measurePeakGrowth(state, *growth, [&] { return peers.ours(*file); })) return;
    }
  }
  state.counters["peak_growth_16MiB_KiB"] = static_cast<double>(smallGrowth);
  state.counters["peak_growth_512MiB_KiB"] = static_cast<double>(largeGrowth);
}
BENCHMARK(BM_DriveUploadFilePathPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
