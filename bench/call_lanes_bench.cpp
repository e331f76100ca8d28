// A local bound call's round trip (dispatch to answer) on an idle core and
// with 200 calls of one remote service stalled in flight. The stalled calls
// block the way a request to a silent server does: until released. The
// second figure over the first is the ratio to watch (goal: at most 2).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core.h"

namespace {

using tv::platform::CallArgs;
using tv::platform::CallResult;
using tv::platform::DesktopCore;

// Holds every stalled call until released.
struct Stall {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

void BM_LocalCallRoundTrip(benchmark::State& state) {
  const int stalled = static_cast<int>(state.range(0));
  Stall stall;
  DesktopCore core{DesktopCore::Hooks{
      .wake = [] {},
      .deliver = [](const std::string&, const std::optional<std::string>&) {},
      .stop_loop = [] {},
      .spin_until = [](const std::function<bool()>&) {},
  }};
  core.bindings().add("App", "GetChatBaseURL", [](const CallArgs&) { return CallResult::success("\"u\""); },
                      tv::platform::kLocalLane);
  core.bindings().add("App", "SlowChat", [&](const CallArgs&) {
    stall.wait();
    return CallResult::success("null");
  }, "chat");
  if (core.bindings().seal()) {
    state.SkipWithError("seal failed");
    return;
  }
  for (int i = 0; i < stalled; ++i) core.dispatch_call(std::string("App.SlowChat"), {}, [](CallResult) {});
  for (auto _ : state) {
    std::promise<CallResult> p;
    core.dispatch_call(std::string("App.GetChatBaseURL"), {}, [&](CallResult r) { p.set_value(std::move(r)); });
    benchmark::DoNotOptimize(p.get_future().get());
  }
  stall.release();
  core.finish(nullptr);
}
BENCHMARK(BM_LocalCallRoundTrip)->Arg(0)->Arg(200)->UseRealTime();

}  // namespace
