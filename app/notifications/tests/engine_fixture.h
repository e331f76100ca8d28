/*
 * Builds a notification service for tests on a fake clock, wired to a recording notifier, a
 * logging desktop and a sound player that only records labels. LogDesktop is at once the desktop,
 * its event sink and its one window named main. Emitted events and window operations therefore
 * land in a single mutex-guarded log, in call order. Posted work runs inline on the caller's
 * thread, so whatever the service posts is logged before its call returns. The dm and
 * channelMessage helpers build the two message shapes the tests send in.
 */
#pragma once
// An engine on a fake clock with recording backends: the desktop keeps one
// log of its main window's operations and the events, in call order, so a
// test sees what came first.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/notifications/notification_engine.h"
#include "internal/core/clock.h"
#include "internal/json/parse.h"
#include "internal/notifications/sound_player.h"
#include "platform/desktop.h"
#include "platform/system/recording_notifier.h"

namespace tv::notifications::testing {

// Privately inheriting the sink and the window means only events() and window() hand them out; app
// events, dialogs and clipboard abort the process if the service ever asks for them.
class LogDesktop final : public platform::Desktop, private platform::EventSink, private platform::Window {
 public:
  // "event <name> <payload>" and "window <operation>" lines.
  std::vector<std::string> log() const {
    // Returns a copy under the lock, so a test may read while other threads still emit.
    std::lock_guard lock(mu_);
    return log_;
  }
  // The payloads of one event, decoded.
  std::vector<json::Value> payloads(std::string_view name) const {
    // Every event with this name yields one entry, even one whose payload fails to decode, so
    // counts always match the log.
    std::vector<json::Value> out;
    std::lock_guard lock(mu_);
    for (const auto& [n, p] : events_) {
      if (n != name) continue;
      json::Value v;
      (void)json::decode(p, v);
      out.push_back(std::move(v));
    }
    return out;
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    std::lock_guard lock(mu_);
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }
  // Only the two logs are emptied; hasWindow, onWindow and the bindings keep their values.
  void clear() {
    std::lock_guard lock(mu_);
    log_.clear();
    events_.clear();
  }
  // When false, window() still runs onWindow but then returns null, as if the window were gone.
  bool hasWindow = true;
  // Runs on the caller's thread whenever the main window is asked for.
  std::function<void()> onWindow;

  platform::Bindings& bindings() override { return bindings_; }
  platform::EventSink& events() override { return *this; }
  platform::AppEvents& app_events() override { std::abort(); }
  platform::Dialogs& dialogs() override { std::abort(); }
  platform::Clipboard& clipboard() override { std::abort(); }
  platform::Window* create_window(const platform::WindowOptions&, Error*) override { return nullptr; }
  platform::Window* window(std::string_view name) override {
    // The hook runs before the name and hasWindow checks and without the log lock held, so a test
    // can hold a click inside the window lookup.
    if (onWindow) onWindow();
    return hasWindow && name == "main" ? this : nullptr;
  }
  platform::Tray* create_tray(platform::TrayOptions, Error*) override { return nullptr; }
  int run() override { return 0; }
  void quit() override {}
  // Inline execution keeps posted UI work in the same order as the engine calls that posted it.
  void post(std::function<void()> work) override { work(); }
  bool on_ui_thread() const override { return false; }
  std::string page_origin() const override { return "tromvale-app://app"; }

 private:
  // An absent payload is logged as "-"; the log and events_ are updated under one lock so they
  // never disagree.
  void emit_event(std::string_view name, std::optional<std::string_view> payload) override {
    std::lock_guard lock(mu_);
    std::string p(payload.value_or("-"));
    log_.push_back("event " + std::string(name) + " " + p);
    events_.emplace_back(std::string(name), p);
  }
  void record(std::string op) {
    std::lock_guard lock(mu_);
    log_.push_back("window " + op);
  }
  const std::string& name() const override { return name_; }
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void restore() override { record("restore"); }
  // An empty token logs a bare "focus", otherwise e.g. "focus tok-1", so tests see which
  // activation token reached the window.
  void focus(std::string_view token = {}) override { record(token.empty() ? "focus" : "focus " + std::string(token)); }
  void minimise() override { record("minimise"); }
  bool is_minimised() const override { return false; }
  bool is_visible() const override { return true; }
  void set_close_hook(std::function<bool()>) override {}
  void set_drop_hook(std::function<void(const platform::FileDrop&)>) override {}

  // Mutable so the const readers can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::vector<std::pair<std::string, std::string>> events_;
  platform::Bindings bindings_;
  // Matches the only name window() answers to.
  std::string name_ = "main";
};

// Plays by recording the label.
struct SoundLog {
  // Guards labels, which the sound player's callback appends to from whatever thread plays.
  std::mutex mu;
  std::vector<std::string> labels;
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return labels;
  }
};

// Members are destroyed in reverse order, so svc goes first while the clock, notifier and desktop
// it points at are still alive.
struct Engine {
  FakeClock clock;
  platform::RecordingNotifier notifier;
  LogDesktop desktop;
  // Shared with the player's callback so the labels outlive whichever of the two is dropped last.
  std::shared_ptr<SoundLog> sounds = std::make_shared<SoundLog>();
  std::shared_ptr<Service> svc;

  // withNotifier false hands the service a null notifier; the clock option is always overwritten
  // with the fake clock.
  explicit Engine(bool withNotifier = true, ServiceOptions options = {}) {
    options.clock = &clock;
    // Defaults that find no program icon; the avatar test sets workingDir itself when it wants one
    // found.
    if (options.workingDir.empty()) options.workingDir = "/nonexistent-tromvale-test";
    if (options.executablePath.empty()) options.executablePath = "/nonexistent-tromvale-test/bin/tromvale";
    svc = NewService(withNotifier ? &notifier : nullptr, options);
    svc->SetApp(&desktop);
    // Sounds closer than 1500 ms on the fake clock may be limited; the callback records the label
    // and returns an empty Error for success.
    svc->SetSoundPlayer(std::make_shared<RateLimitedSoundPlayer>(
        clock, std::chrono::milliseconds(1500), [s = sounds](std::string_view label) {
          std::lock_guard lock(s->mu);
          s->labels.emplace_back(label);
          return Error();
        }));
  }
};

// The peer is also the sender, and ChatID is its decimal text, e.g. dm("m1", 42) gives ChatID
// "42".
inline ChatMessage dm(std::string id, std::int64_t peer, std::string content = "hello") {
  ChatMessage m;
  m.Scope = "dm";
  m.ChatID = std::to_string(peer);
  m.MessageID = std::move(id);
  m.PeerID = peer;
  m.SenderID = peer;
  m.Content = std::move(content);
  return m;
}

// ChatID is the channel; PeerID and SenderID keep their defaults.
inline ChatMessage channelMessage(std::string id, std::string guild, std::string channel) {
  ChatMessage m;
  m.Scope = "channel";
  m.ChatID = channel;
  m.MessageID = std::move(id);
  m.GuildID = std::move(guild);
  m.ChannelID = std::move(channel);
  m.Content = "hi all";
  return m;
}

}  // namespace tv::notifications::testing
