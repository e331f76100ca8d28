/*
 * Tests HeadlessDesktop end to end. Bindings registered before start() are callable by name or by
 * numeric id; events emitted from any thread are delivered in per-thread order without waiting on
 * the UI thread; application-event hooks run on workers; and window, tray, drop, dialog and
 * clipboard behaviour is checked. Every fixture test shares one desktop whose started and shutdown
 * hooks record the thread and a count. start() registers three bindings and posts a task that
 * records the UI thread's id before the loop starts.
 */
#include "platform/headless/headless_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/json_text.h"

namespace tv::platform {
namespace {

using Event = HeadlessDesktop::Event;

struct Fixture : ::testing::Test {
  // Atomic so the test can read the count whatever thread ran the shutdown hook.
  std::atomic<int> shutdowns{0};
  std::promise<std::thread::id> started_on;
  HeadlessDesktop desktop{ApplicationOptions{
      .name = "Tromvale",
      .description = "Tromvale-Meeting",
      .on_started = [this] { started_on.set_value(std::this_thread::get_id()); },
      .on_shutdown = [this] { ++shutdowns; },
  }};
  // Written by the task start() posts, once the UI loop runs it.
  std::thread::id ui_id;

  void start() {
    // Answers whether the call ran on the UI thread; the cases below expect "false", so bound
    // calls run elsewhere.
    desktop.bindings().add("App", "Ui", [this](const CallArgs&) {
      return CallResult::success(std::this_thread::get_id() == ui_id ? "true" : "false");
    });
    desktop.bindings().add("App", "Echo", [](const CallArgs& args) {
      std::string out = "[";
      // Arguments are joined as given, so each must already be JSON text: {"1", "\"two\""} becomes
      // [1,"two"].
      for (std::size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
      return CallResult::success(out + "]");
    });
    desktop.bindings().add("App", "Refuse", [](const CallArgs&) { return CallResult::failure("not signed in"); });
    // Queued before start(); the test relies on sync() returning only after the UI thread has run
    // it, so ui_id is set before anything reads it.
    desktop.post([this] { ui_id = std::this_thread::get_id(); });
    ASSERT_TRUE(desktop.start());
    ASSERT_TRUE(desktop.sync());
  }
};

TEST_F(Fixture, CallsByNameAndByIdReachTheSameOperation) {
  start();
  struct Case {
    CallResult got;
    bool ok;
    std::string value;
  };
  // A name and its operation_id reach the same binding, and a failure's value carries the
  // handler's message. Unknown targets fail with the name, or "#0" for id 0.
  const Case cases[] = {
      {desktop.call("App.Echo", {"1", "\"two\"", "{\"x\":null}"}), true, R"([1,"two",{"x":null}])"},
      {desktop.call(operation_id("App.Echo"), {"[]"}), true, "[[]]"},
      {desktop.call("App.Refuse"), false, "not signed in"},
      {desktop.call(operation_id("App.Refuse")), false, "not signed in"},
      {desktop.call("App.Ui"), true, "false"},
      {desktop.call("Nobody.Home"), false, "unknown bound operation Nobody.Home"},
      {desktop.call(0u), false, "unknown bound operation #0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.ok, c.ok) << c.value;
    EXPECT_EQ(c.got.value, c.value);
  }
  // stop() returns 0 after a normal run, and the shutdown hook ran exactly once.
  EXPECT_EQ(desktop.stop(), 0);
  EXPECT_EQ(shutdowns.load(), 1);
}

TEST_F(Fixture, StartedHookRunsOnceOffTheUiThread) {
  start();
  auto fut = started_on.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The started hook runs on a thread other than the UI thread, and startups() counts a single
  // start.
  EXPECT_NE(fut.get(), ui_id);
  EXPECT_EQ(desktop.startups(), 1);
}

TEST_F(Fixture, EventsArriveInCallOrderWithPayloadsKeptApart) {
  start();
  desktop.events().emit("oauth:redirect");
  desktop.events().emit("x:null", "null");
  desktop.events().emit("x:obj", R"({"a":1})");
  {
    // What an emit is lent is the caller's again once it returns, while the
    // event still waits for the UI thread; a given payload is kept as given.
    std::string name = "x:lent";
    std::string text = R"({"b":[2,3]})";
    // emit must copy the name and text before it returns, because both are overwritten at once yet
    // arrive intact.
    desktop.events().emit(name, text);
    name.assign("changed");
    text.assign("written over at once");
    desktop.events().emit_event_owned("x:owned", std::string(R"("given")"));
  }
  // Emitters on several threads: each thread's events stay in its order.
  constexpr int kThreads = 4, kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) desktop.events().emit("t" + std::to_string(t), std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  // 5 single events plus 4 threads × 50 gives 205 expected deliveries.
  ASSERT_TRUE(desktop.wait_for_events(5 + kThreads * kPerThread));
  auto got = desktop.delivered();
  ASSERT_EQ(got.size(), 5u + kThreads * kPerThread);
  EXPECT_EQ(got[0], (Event{"oauth:redirect", std::nullopt}));
  EXPECT_EQ(got[1], (Event{"x:null", "null"}));
  EXPECT_EQ(got[2], (Event{"x:obj", R"({"a":1})"}));
  EXPECT_EQ(got[3], (Event{"x:lent", R"({"b":[2,3]})"}));
  EXPECT_EQ(got[4], (Event{"x:owned", R"("given")"}));
  // next[t] is the payload expected next from thread t; events from different threads may
  // interleave, so only each thread's own order is checked.
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 5; i < got.size(); ++i) {
    int t = std::stoi(got[i].name.substr(1));
    EXPECT_EQ(got[i].payload, std::to_string(next[t])) << "thread " << t;
    ++next[t];
  }
}

TEST_F(Fixture, EmittingWhileTheUiThreadIsBusyDoesNotWait) {
  start();
  std::promise<void> release;
  auto released = release.get_future().share();
  // The UI thread blocks until release is set, so 100 emits finishing within 5 seconds shows emit
  // only queues.
  desktop.post([released] { released.wait(); });  // the UI thread is stuck
  std::promise<void> emitted;
  std::thread emitter([&] {
    for (int i = 0; i < 100; ++i) desktop.events().emit("busy", std::to_string(i));
    emitted.set_value();
  });
  EXPECT_EQ(emitted.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Released before join so the UI thread can deliver the queued events the final wait counts.
  release.set_value();
  emitter.join();
  EXPECT_TRUE(desktop.wait_for_events(100));
}

TEST_F(Fixture, ApplicationEventsRunOnWorkers) {
  std::promise<std::thread::id> wake, network, unlock;
  // Hooks are registered before start(); the loop below checks each ran on a thread other than the
  // UI thread.
  desktop.app_events().on_system_wake([&] { wake.set_value(std::this_thread::get_id()); });
  desktop.app_events().on_network_changed([&] { network.set_value(std::this_thread::get_id()); });
  desktop.app_events().on_screen_unlocked([&] { unlock.set_value(std::this_thread::get_id()); });
  start();
  desktop.inject_system_wake();
  desktop.inject_network_changed();
  desktop.inject_screen_unlocked();
  for (auto* p : {&wake, &network, &unlock}) {
    auto f = p->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(f.get(), ui_id);
  }
}

TEST_F(Fixture, CloseHookCanCancelAndQuitLetsTheWindowClose) {
  std::atomic<bool> quitting{false};
  Window* w = desktop.create_window(WindowOptions{.title = "Tromvale-Meeting", .frameless = true}, nullptr);
  ASSERT_NE(w, nullptr);
  // Returning false cancels the close and hides the window instead; once the Quit item sets
  // quitting, the close goes ahead.
  w->set_close_hook([&] {
    if (quitting) return true;
    w->hide();
    return false;
  });
  TrayOptions tray{.id = "tromvale", .label = "Tromvale"};
  tray.menu.push_back({"Show Tromvale", [&] {
                         if (w->is_minimised()) w->restore();
                         w->show();
                         w->focus();
                       }});
  tray.menu.push_back(TrayMenuItem::separator());
  tray.menu.push_back({"Quit", [&] {
                         quitting = true;
                         desktop.quit();
                       }});
  // Index 0 makes a plain tray activation run "Show Tromvale", as checked after the hide below.
  tray.activate_item = 0;
  ASSERT_NE(desktop.create_tray(std::move(tray), nullptr), nullptr);
  start();

  // request_close() reports false because the hook cancelled; the window is hidden rather than
  // closed.
  EXPECT_FALSE(desktop.request_close());
  EXPECT_FALSE(w->is_visible());
  w->minimise();
  ASSERT_TRUE(desktop.activate_tray_item("Show Tromvale"));
  EXPECT_TRUE(w->is_visible());
  EXPECT_FALSE(w->is_minimised());
  // The headless window records each call in order, including the cancelled close and the restore
  // the tray item makes before show.
  EXPECT_EQ(desktop.headless_window()->calls(),
            (std::vector<std::string>{"hide", "close-cancelled", "minimise", "restore", "show", "focus"}));
  // The separator appears as an empty label.
  EXPECT_EQ(desktop.headless_tray()->labels(), (std::vector<std::string>{"Show Tromvale", "", "Quit"}));
  EXPECT_FALSE(desktop.activate_tray_item("Nope"));
  w->hide();
  ASSERT_TRUE(desktop.activate_tray());
  EXPECT_TRUE(w->is_visible());

  // Quit sets the flag before desktop.quit(), so the close hook lets the window go and stop()
  // returns 0.
  ASSERT_TRUE(desktop.activate_tray_item("Quit"));
  EXPECT_EQ(desktop.stop(), 0);
  EXPECT_EQ(shutdowns.load(), 1);
}

TEST_F(Fixture, DropsReachTheHookOnTheUiThread) {
  Window* w = desktop.create_window(WindowOptions{.file_drop = true}, nullptr);
  std::vector<FileDrop> drops;
  std::thread::id hook_thread;
  w->set_drop_hook([&](const FileDrop& d) {
    drops.push_back(d);
    hook_thread = std::this_thread::get_id();
    desktop.events().emit("tromvale:files-dropped", json_string_array(d.paths));
  });
  start();
  desktop.inject_drop(FileDrop{.paths = {"/tmp/a.png", "/tmp/b c.txt"}, .has_target = true, .target_id = "drop",
                               .classes = {"zone"}, .x = 10, .y = 20});
  // Checked straight after inject_drop, so the hook has already run on the UI thread by the time
  // inject_drop returns; the unlocked vector relies on that.
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(hook_thread, ui_id);
  EXPECT_EQ(drops[0].target_id, "drop");
  ASSERT_TRUE(desktop.wait_for_events(1));
  // json_string_array quotes each path, keeping the space in "b c.txt".
  EXPECT_EQ(desktop.delivered()[0], (Event{"tromvale:files-dropped", R"(["/tmp/a.png","/tmp/b c.txt"])"}));
}

TEST_F(Fixture, WindowIsCreatedOnce) {
  ASSERT_NE(desktop.create_window(WindowOptions{}, nullptr), nullptr);
  Error err;
  // Only one window may exist; a second request returns nullptr and sets err, and the single
  // window is found as "main".
  EXPECT_EQ(desktop.create_window(WindowOptions{}, &err), nullptr);
  EXPECT_TRUE(err);
  EXPECT_NE(desktop.window("main"), nullptr);
  EXPECT_EQ(desktop.window("other"), nullptr);
}

TEST_F(Fixture, DialogsAndClipboardAnswerAsScripted) {
  start();
  desktop.headless_dialogs().answer_open({"/home/u/a.png"});
  desktop.headless_dialogs().answer_save("/home/u/out.txt");
  OpenDialogOptions open{.title = "Pick", .filters = {{"Images", {"*.png"}}}};
  // Each scripted answer is used once. A second open with none left returns an empty list
  // (cancelled), and a save with none returns nullopt.
  EXPECT_EQ(desktop.dialogs().open(open), (std::vector<std::string>{"/home/u/a.png"}));
  EXPECT_TRUE(desktop.dialogs().open(open).empty()) << "no answer left: cancelled";
  EXPECT_EQ(desktop.dialogs().save(SaveDialogOptions{.file_name = "out.txt"}), "/home/u/out.txt");
  EXPECT_EQ(desktop.dialogs().save(SaveDialogOptions{}), std::nullopt);
  // Both open calls are recorded with their options, including the one that found no answer.
  ASSERT_EQ(desktop.headless_dialogs().open_requests().size(), 2u);
  EXPECT_EQ(desktop.headless_dialogs().open_requests()[0].filters[0].patterns[0], "*.png");
  EXPECT_EQ(desktop.clipboard().text(), std::nullopt);
  desktop.clipboard().set_text("copied");
  EXPECT_EQ(desktop.clipboard().text(), "copied");
}

TEST(HeadlessDesktop, IdentifierCollisionRefusesToStart) {
  const std::string a = "Svc.Op150619", b = "Svc.Op1151284";
  // The two names are asserted to share an operation_id, so registering both must make start()
  // refuse.
  ASSERT_EQ(operation_id(a), operation_id(b));
  bool started = false;
  HeadlessDesktop desktop{ApplicationOptions{.on_started = [&] { started = true; }}};
  auto ok = [](const CallArgs&) { return CallResult::success("null"); };
  desktop.bindings().add("Svc", a.substr(4), ok);
  desktop.bindings().add("Svc", b.substr(4), ok);
  EXPECT_FALSE(desktop.start());
  // A refused start gives a non-zero stop() and never runs the started hook.
  EXPECT_NE(desktop.stop(), 0);
  EXPECT_FALSE(started);
}

TEST(HeadlessDesktop, QuitFromAWorkerWhileCallsAreInFlight) {
  HeadlessDesktop desktop;
  std::promise<void> entered;
  std::promise<void> go;
  auto go_f = go.get_future().share();
  desktop.bindings().add("App", "Slow", [&, go_f](const CallArgs&) {
    entered.set_value();
    go_f.wait();
    return CallResult::success("1");
  });
  desktop.bindings().add("App", "Quit", [&](const CallArgs&) {
    desktop.quit();
    return CallResult::success("null");
  });
  ASSERT_TRUE(desktop.start());
  std::thread slow([&] { desktop.call("App.Slow"); });
  // Waiting here makes sure Slow is running, and holding a worker, before Quit is called.
  entered.get_future().wait();
  // Quit is called from inside a bound call, so quit() runs on a worker while another call still
  // blocks.
  EXPECT_TRUE(desktop.call("App.Quit").ok);
  go.set_value();  // the loop ended; the pool still lets the slow call finish
  EXPECT_EQ(desktop.stop(), 0);
  slow.join();
}

}  // namespace
}  // namespace tv::platform
