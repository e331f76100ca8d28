// Direct-message images, the two costs that grow with the image:
//  - a retain of a ready 16 MiB image called by name (its JSON call result)
//    plus one "native_dm_image_state" publish of it to 64 subscribed
//    elements through the emitter to a headless event sink, against one
//    json::encode of the same data URL (one call result and one event carry
//    the data URL: two writes of it are the floor);
//  - Base64 of a 32 MiB image, and the data URL made of it, against
//    OpenSSL's EVP_EncodeBlock on the same bytes.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dm_images/dm_images_area.h"
#include "app/shared/emitter.h"
#include "bench/timed_pair.h"
#include "internal/core/task_group.h"
#include "internal/encoding/base64.h"
#include "internal/encoding/times.h"
#include "internal/json/write.h"
#include "internal/net/dial.h"
#include "internal/outbound/guarded_clients.h"
#include "internal/text/log.h"
#include "platform/bindings.h"
#include "platform/headless/event_sink_desktop.h"
#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"

namespace {

using namespace std::chrono_literals;
using tv::app::NativeDMImageSnapshot;

// The image URL names this host; the host overrides set in the constructor send it to the loopback
// server, and the test certificate lists it among its DNS names so TLS accepts the server.
constexpr const char* kImageHost = "img.bench-cdn.com";
constexpr std::size_t kMiB = 1 << 20;
// Count of subscription IDs that retain the same image; each one appears in every
// "native_dm_image_state" publish the benchmarks time.
constexpr std::size_t kSubscribers = 64;

using tv::bench::timePair;

// Returns exactly `size` bytes when size is at least 8; a smaller size still gets the whole 8-byte
// signature, because the loop then never runs.
std::string imageBytes(std::size_t size) {
  // A PNG signature, then bytes of every value.
  std::string b("\x89PNG\r\n\x1a\n", 8);
  b.reserve(size);
  // Starts at index 8 so the signature is kept. Byte i is the low byte of (i*131) ^ (i>>9); for i
  // = 8 that is 1048 ^ 0 = 1048, whose low byte is 24.
  for (std::size_t i = b.size(); i < size; ++i) b.push_back(static_cast<char>((i * 131) ^ (i >> 9)));
  return b;
}

// Builds ID i from i+1 in hex, zero-padded to 8 digits: i = 0 gives
// "00000001-0000-4000-8000-000000000001" and i = 63 gives "00000040-…". Those 36 characters and
// the NUL fit in the 40-byte buffer.
std::string subscriptionID(std::size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08zx-0000-4000-8000-000000000001", i + 1);
  return buf;
}

// One image area with one ready 16 MiB image and 64 subscribed elements,
// loaded once over loopback HTTPS, its operations registered by name.
struct ReadyImage {
  // The expiry the server hands out is read from this clock, and the area receives the same clock
  // through its services.
  tv::FakeClock clock;
  tv::testing::TestPki pki =
      tv::testing::make_pki({.dns_names = {kImageHost, "localhost"}, .ip_addresses = {"127.0.0.1"}});
  tv::testing::HttpsServer server{{.pki = &pki}};
  // Running total of the payload bytes the headless sink received. An event without a payload adds
  // nothing.
  std::size_t sunk = 0;
  tv::platform::EventSinkDesktop sink{[this](std::string_view, std::optional<std::string_view> payload) {
    sunk += payload ? payload->size() : 0;
  }};
  tv::app::Emitter emitter;
  tv::TaskGroup tasks;
  tv::app::ImageLoadSlots slots{4};
  // The spawn callback runs the area's background work in `tasks`, which lets the destructor join
  // that work after the area has gone.
  tv::app::AreaServices services{emitter,
                                 clock,
                                 [] { return std::string("tok-1"); },
                                 [] { return std::uint64_t{1}; },
                                 [] { return std::int64_t{7}; },
                                 [] { return tv::Context(); },
                                 [this](std::string name, std::function<void(const tv::Context&)> fn) {
                                   return tasks.spawn(std::move(name), std::move(fn));
                                 },
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 {}};
  // Held by pointer so the area is built only after the server, clients and services exist, and is
  // destroyed before `tasks` is joined.
  std::unique_ptr<tv::app::DMImagesArea> area;
  tv::platform::Bindings bindings;
  // Filled in once the bindings are sealed; the benchmarks call the operation through it by name,
  // as the page does.
  const tv::platform::Bindings::Entry* retain = nullptr;
  tv::platform::CallArgs retainArgs;
  std::vector<std::string> subscribers;
  NativeDMImageSnapshot ready;

  ReadyImage() {
    // Sends log output to /dev/null so logging doesn't print during the runs.
    tv::text::set_log_output(std::fopen("/dev/null", "w"));
    tv::net::HostOverrides::global().set(kImageHost, {*tv::net::IpAddress::parse("198.51.100.9")});
    tv::net::HostOverrides::global().redirect(*tv::net::IpAddress::parse("198.51.100.9"),
                                              *tv::net::IpAddress::parse("127.0.0.1"));
    emitter.attach(&sink);
    const std::string image = imageBytes(16 * kMiB);
    const std::string imageURL = server.url_for_host(kImageHost, "/img.png");
    // The image bytes and URL are captured by value so the handler can outlive the constructor's
    // locals. /img.png returns the image; any other path returns JSON that names the image URL, an
    // expiry one hour after the clock's wall time, and a content version.
    server.set_handler([this, image, imageURL](const tv::testing::RecordedRequest& r) {
      tv::testing::ScriptedResponse s;
      s.headers = {{"Content-Type", r.path == "/img.png" ? "image/png" : "application/json"}};
      if (r.path == "/img.png") {
        s.body = image;
      } else {
        const std::string expires =
            *tv::encoding::format_rfc3339(tv::encoding::from_wall(clock.wall() + std::chrono::hours(1)));
        s.body = R"({"url":")" + imageURL + R"(","expires_at":")" + expires + R"(","content_version":"v1"})";
      }
      return s;
    });
    // The API transport trusts the test CA and ignores proxy variables, so its requests go
    // straight to loopback.
    tv::net::TransportOptions api;
    api.extra_ca_file = server.ca_file();
    api.proxy_from_environment = false;
    auto apiClient = std::make_shared<tv::net::Client>(
        tv::net::ClientOptions{.transport = std::make_shared<tv::net::CurlTransport>(api)});
    std::string base = server.url("/");
    if (!base.empty() && base.back() == '/') base.pop_back();
    area = std::make_unique<tv::app::DMImagesArea>(
        services, tv::app::DMImagesClients{[apiClient] { return apiClient; }, [base] { return base; },
                                           tv::outbound::newNativeImageHTTPClient({.extra_ca_file = server.ca_file()}),
                                           &slots});
    area->addOperations(bindings);
    // A true result from seal means failure. The benchmarks can't run without the operations, so
    // the process aborts.
    if (bindings.seal()) std::abort();
    retain = bindings.find_name("App.RetainDMImage");

    const tv::app::NativeDMReference ref{{"kind", "drive-ref"},
                                         {"id", "5b0c2d4e-7f80-4a1b-9c2d-3e4f5a6b7c8d"},
                                         {"dm_id", "9"},
                                         {"scope", "user"},
                                         {"account_id", "7"}};
    // Every subscriber retains the same reference, so all 64 are attached to one image.
    for (std::size_t i = 0; i < kSubscribers; ++i) {
      subscribers.push_back(subscriptionID(i));
      area->RetainDMImage(ref, subscribers.back());
    }
    // Polls every 10 ms for at most 6000 tries, roughly 60 seconds, retaining again with the first
    // subscriber until the snapshot reports "ready". The last snapshot is kept in `ready`.
    for (int i = 0; i < 6000 && ready.Status != "ready"; ++i) {
      std::this_thread::sleep_for(10ms);
      ready = area->RetainDMImage(ref, subscribers[0]);
    }
    if (ready.Status != "ready") std::abort();
    // Two JSON-encoded arguments: the reference object built above and the quoted first
    // subscription ID. That ID contains only hex digits and dashes, so quoting it needs no
    // escaping.
    retainArgs = {R"({"kind":"drive-ref","id":"5b0c2d4e-7f80-4a1b-9c2d-3e4f5a6b7c8d","dm_id":"9",)"
                  R"("scope":"user","account_id":"7"})",
                  "\"" + subscribers[0] + "\""};
  }
  // Tears down in order: the area first, then its spawned tasks, then the global host overrides.
  ~ReadyImage() {
    area.reset();
    tasks.join();
    tv::net::HostOverrides::global().clear();
  }
};

// A function-local static, built by the first benchmark that calls it and shared by the rest, so
// the 16 MiB image loads once per process.
ReadyImage& readyImage() {
  static ReadyImage r;
  return r;
}

void BM_RetainReadyAndPublishTo64(benchmark::State& state) {
  ReadyImage& r = readyImage();
  for (auto _ : state) {
    tv::platform::CallResult result = r.retain->op(r.retainArgs);
    benchmark::DoNotOptimize(result.value.data());
    // What the store's publish does once its lock is released.
    r.emitter.emitJSON("native_dm_image_state", tv::app::nativeDMImageStateJSON(r.subscribers, r.ready));
  }
  // Throughput is counted in data-URL bytes, as in BM_EncodeDataURLOnce, so the two rates can be
  // compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(r.ready.url().size()));
}
BENCHMARK(BM_RetainReadyAndPublishTo64)->Unit(benchmark::kMillisecond);

void BM_EncodeDataURLOnce(benchmark::State& state) {
  ReadyImage& r = readyImage();
  // The JSON value is built once outside the loop, so only the encoding is timed.
  const tv::json::Value url(r.ready.url());
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(tv::json::encode(url, out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(r.ready.url().size()));
}
BENCHMARK(BM_EncodeDataURLOnce)->Unit(benchmark::kMillisecond);

const std::string& image32() {
  static const std::string b = imageBytes(32 * kMiB);
  return b;
}

void BM_Base64Encode32MiB(benchmark::State& state) {
  // Builds the 32 MiB image before the loop so the first iteration doesn't include its
  // construction.
  image32();
  for (auto _ : state) {
    std::string out = tv::encoding::base64_encode(image32());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image32().size()));
}
BENCHMARK(BM_Base64Encode32MiB)->Unit(benchmark::kMillisecond);

void BM_DataURL32MiB(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = tv::encoding::make_data_url("image/png", image32());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image32().size()));
}
BENCHMARK(BM_DataURL32MiB)->Unit(benchmark::kMillisecond);

// The same output buffer kind (a string sized for the text), filled by OpenSSL.
void BM_OpenSSLEncodeBlock32MiB(benchmark::State& state) {
  const std::string& in = image32();
  for (auto _ : state) {
    std::string out;
    // Four output characters for every three input bytes, rounded up, plus one for the NUL that
    // EVP_EncodeBlock writes. For 32 MiB, (33554432+2)/3 = 11184811; times 4 gives 44739244, plus
    // 1 gives 44739245.
    out.resize((in.size() + 2) / 3 * 4 + 1);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    // The returned count leaves out the NUL, so this resize trims it off.
    out.resize(static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(BM_OpenSSLEncodeBlock32MiB)->Unit(benchmark::kMillisecond);

// The goals, each pair timed side by side in one run.
void BM_Ratio_RetainAndPublish_To_OneEncode(benchmark::State& state) {
  ReadyImage& r = readyImage();
  const tv::json::Value url(r.ready.url());
  // The first callable is the program's retain and publish, the second a single encode; both are
  // timed inside the same benchmark.
  timePair(
      state,
      [&] {
        tv::platform::CallResult result = r.retain->op(r.retainArgs);
        benchmark::DoNotOptimize(result.value.data());
        r.emitter.emitJSON("native_dm_image_state", tv::app::nativeDMImageStateJSON(r.subscribers, r.ready));
      },
      [&] {
        std::string out;
        benchmark::DoNotOptimize(tv::json::encode(url, out));
        benchmark::DoNotOptimize(out.data());
      });
}
// MinTime(3) makes the benchmark run for at least three seconds, which keeps the paired timing
// from resting on a few iterations.
BENCHMARK(BM_Ratio_RetainAndPublish_To_OneEncode)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Ratio_Base64_To_EVPEncodeBlock(benchmark::State& state) {
  const std::string& in = image32();
  timePair(
      state,
      [&] {
        std::string out = tv::encoding::base64_encode(in);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        std::string out;
        // Same sizing as in BM_OpenSSLEncodeBlock32MiB, so this half repeats exactly the work that
        // benchmark times alone.
        out.resize((in.size() + 2) / 3 * 4 + 1);
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
        out.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(BM_Ratio_Base64_To_EVPEncodeBlock)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
