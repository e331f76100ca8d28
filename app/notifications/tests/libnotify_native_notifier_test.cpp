// The libnotify notifier as the engine's primary backend, against
// python3-dbusmock's notification server on a private bus: what reaches the
// server (the sender's picture fetched from a public address through the
// resolver), the set-up kept across runs, clicks coming back, and the
// fallback when either set-up or server fails.
#include "app/notifications/libnotify_native_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "app/notifications/notification_engine.h"
#include "app/notifications/tests/avatar_fixture.h"
#include "app/notifications/tests/engine_fixture.h"
#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "platform/system/key_value_store.h"
#include "platform/system/notifier.h"
#include "tests/support/eventually.h"
#include "tests/support/glib_tsan_suppressions.h"
#include "tests/support/notification_server.h"

namespace tv::notifications::testing {
namespace {

using ::testing::Contains;
using tv::testing::eventually;
using tv::testing::NotificationServer;
using NotifyCall = NotificationServer::NotifyCall;

// Matches a freshly made activator GUID: braces around lowercase hex in 8-4-4-4-12 groups, with
// version digit 4 and variant digit 8, 9, a or b, as random UUIDs carry. regex_match needs the
// whole stored value to fit.
const std::regex kGUID("\\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\}");
// Settings key under which the notifier keeps its activator GUID; the tests write it to plant a
// value and read it back to check what the notifier stored.
const std::string kGUIDKey = "Software\\Classes\\AppUserModelId\\Tromvale\\CustomActivator";

// Gives "<missing>" both when the member is absent and when it is not a string, so a failed
// expectation shows that rather than dereferencing null.
std::string str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m != nullptr && m->as_string() ? std::string(*m->as_string()) : "<missing>";
}

// Adds to the avatar fixture's loopback server and scratch folder a mock notification server on a
// private bus, and one libnotify desktop notifier that the engine's fallback and the native
// notifier share.
class NativeNotifierTest : public AvatarResolverTest {
 protected:
  void SetUp() override {
    AvatarResolverTest::SetUp();
    // A skipped base fixture leaves its state unset, so nothing more is built on it.
    if (IsSkipped()) return;
    notifyServer_ = std::make_unique<NotificationServer>("body actions");
    // A server that reports a skip reason skips the test; any other error fails it.
    if (!notifyServer_->skip_reason().empty()) GTEST_SKIP() << notifyServer_->skip_reason();
    ASSERT_EQ(notifyServer_->error(), "");
    desktopService_ = platform::make_libnotify_notifier();
  }
  void TearDown() override {
    // The engine goes first: it was handed desktopService_ as a raw pointer and must not outlive
    // it.
    svc_.reset();
    desktopService_.reset();
  }

  // Unless a store is passed, settings go to a file store at scratch_/config/settings, the same
  // file the GUID tests read directly. Also records the icon bytes in icon_ so the copied icon's
  // size can be compared.
  LibnotifyNativeNotifierOptions options(std::shared_ptr<platform::KeyValueStore> settings = {}) {
    LibnotifyNativeNotifierOptions o;
    o.desktop = desktopService_.get();
    o.settings = settings ? std::move(settings) : platform::make_file_key_value_store(scratch_ / "config" / "settings");
    o.iconFolder = scratch_ / "cache";
    icon_ = image("quad.png");
    o.iconPNG = icon_;
    // A fixed path that need not exist; it only shows up in the initialization log line.
    o.executablePath = "/usr/lib/tromvale/tromvale";
    return o;
  }

  // The engine over the shared service, with this native notifier and the
  // loopback avatar resolver, its window not focused.
  void makeEngine(std::shared_ptr<LibnotifyNativeNotifier> native) {
    ServiceOptions so;
    // Paths under a folder the test never creates.
    so.workingDir = "/nonexistent-tromvale-test";
    so.executablePath = "/nonexistent-tromvale-test/bin/tromvale";
    svc_ = NewService(desktopService_.get(), so);
    svc_->SetApp(&window_);
    svc_->SetAvatarResolver(resolver());
    native_ = std::move(native);
    svc_->SetNativeNotifier(native_);
    // Initialize runs after the native notifier is set, so its set-up (GUID, icon copy) happens
    // here and a set-up failure is already logged when makeEngine returns.
    svc_->Initialize();
    svc_->UpdateFocusState(false);
  }

  // A DM from peer 42 with a subtitle. The name's padding checks trimming ("Ann Lee" as the
  // summary), and the "origin" data must come back in the click payload. Returns the engine's
  // error, false on success.
  Error dispatch(std::string id, std::string avatarURL = "") {
    ChatMessage m = dm(std::move(id), 42, "see you at 10");
    m.Subtitle = "Direct message";
    User u{42, "  Ann Lee ", std::move(avatarURL)};
    return svc_->DispatchRichNotification(m, u, json::Value::object({{"origin", "test"}}));
  }

  // An empty value when no report exists, so str() on it gives "<missing>".
  json::Value lastReport() const {
    auto reports = window_.payloads("chat:notification-debug");
    return reports.empty() ? json::Value() : reports.back();
  }

  // Every Notify call the mock server received, in arrival order; the tests address them by the
  // server's ids, starting at 1.
  std::vector<NotifyCall> notifies() const {
    std::vector<NotifyCall> out;
    notifyServer_->methods(&out);
    return out;
  }

  std::unique_ptr<NotificationServer> notifyServer_;
  std::unique_ptr<platform::Notifier> desktopService_;
  LogDesktop window_;
  std::shared_ptr<Service> svc_;
  std::shared_ptr<LibnotifyNativeNotifier> native_;
  std::string icon_;
};

TEST_F(NativeNotifierTest, ANotificationCarriesTheSendersPictureAndAClickBringsTheWindowForward) {
  // The one avatar fetch is answered with an animated WebP; what reaches the server must be a PNG
  // 64 pixels wide in the resolver's cache.
  server_.enqueue(imageResponse(image("anim_alpha.webp"), "image/webp"));
  text::LogCapture log;
  makeEngine(std::make_shared<LibnotifyNativeNotifier>(options()));
  ASSERT_FALSE(dispatch("m-1", at(kAvatarHost, "/ann.webp")));

  const json::Value report = lastReport();
  EXPECT_EQ(str(report, "native_backend"), "libnotify");
  EXPECT_EQ(str(report, "native_reason"), "sent");
  EXPECT_EQ(str(report, "avatar_reason"), "resolved");
  const std::vector<NotifyCall> sent = notifies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].summary, "Ann Lee");
  EXPECT_EQ(sent[0].body, "Direct message\nsee you at 10");
  EXPECT_EQ(sent[0].app_icon, "tromvale");
  // The image hint is exactly the file the debug report names as the avatar.
  EXPECT_EQ(sent[0].image_path, str(report, "avatar_path"));
  EXPECT_EQ(std::filesystem::path(sent[0].image_path).parent_path(), cache_);
  std::ifstream picture(sent[0].image_path, std::ios::binary);
  EXPECT_EQ(decodePNG(std::string(std::istreambuf_iterator<char>(picture), {})).width, 64u);
  EXPECT_TRUE(sent[0].suppress_sound);
  EXPECT_EQ(sent[0].desktop_entry, "tromvale");
  EXPECT_THAT(sent[0].actions, Contains("default"));
  EXPECT_TRUE(log.contains("[chat-notify] windows toast message_id=m-1 has_icon=true app_id=\"Tromvale\" guid={"));

  // Token first, then the default action: the window must be restored, shown, focused with that
  // token, and only then given the click event.
  ASSERT_TRUE(notifyServer_->activation_token(1, "token-7"));
  ASSERT_TRUE(notifyServer_->press(1, "default"));
  ASSERT_TRUE(eventually([&] { return !window_.payloads("chat:notification-clicked").empty(); }));
  const std::vector<std::string> order = window_.log();
  auto restore = std::find(order.begin(), order.end(), "window restore");
  ASSERT_NE(restore, order.end());
  // At least four entries from "window restore" on, so restore[1] to restore[3] can be read.
  ASSERT_GE(order.end() - restore, 4);
  EXPECT_EQ(restore[1], "window show");
  EXPECT_EQ(restore[2], "window focus token-7");
  EXPECT_TRUE(restore[3].starts_with("event chat:notification-clicked "));
  const json::Value clicked = window_.payloads("chat:notification-clicked").front();
  EXPECT_EQ(str(clicked, "scope"), "dm");
  EXPECT_EQ(str(clicked, "message_id"), "m-1");
  EXPECT_EQ(str(clicked, "origin"), "test");
  ASSERT_NE(clicked.get("peer_id"), nullptr);
  // The peer id returns as the integer 42 taken from the sender.
  EXPECT_EQ(clicked.get("peer_id")->as_int64(), 42);
}

TEST_F(NativeNotifierTest, TheActivatorGUIDIsKeptAcrossRunsAndTheIconCopiedPrivately) {
  const std::filesystem::path file = scratch_ / "config" / "settings";
  std::filesystem::create_directories(file.parent_path());
  struct Case {
    const char* what;
    std::function<void()> prepare;
    // A non-blank stored GUID is kept; a blank value, an unreadable file or no file at all must
    // each yield a new GUID.
    std::string want;  // "" for a new GUID
  } cases[] = {
      {"kept as stored", [&] { (void)platform::make_file_key_value_store(file)->write(kGUIDKey, "{Kept-As-Is}"); },
       "{Kept-As-Is}"},
      {"blank replaced", [&] { (void)platform::make_file_key_value_store(file)->write(kGUIDKey, "  "); }, ""},
      {"corrupt file", [&] { std::ofstream(file, std::ios::binary) << "\x01\x02 not a line of the store"; }, ""},
      {"no file", [&] { std::filesystem::remove(file); }, ""},
  };
  // The cases share one file and run in order, so each prepare overwrites what the case before
  // left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    text::LogCapture log;
    LibnotifyNativeNotifier native(options());
    ASSERT_FALSE(native.Initialize());
    platform::KeyValueRead stored = platform::make_file_key_value_store(file)->read(kGUIDKey);
    ASSERT_FALSE(stored.error);
    if (c.want.empty()) {
      EXPECT_TRUE(std::regex_match(stored.value, kGUID)) << stored.value;
    } else {
      EXPECT_EQ(stored.value, c.want);
    }
    // The icon copy is named "Tromvale" + GUID + ".png", e.g. Tromvale{Kept-As-Is}.png in
    // scratch_/cache.
    const std::filesystem::path icon = scratch_ / "cache" / ("Tromvale" + stored.value + ".png");
    EXPECT_TRUE(log.contains("[chat-notify] desktop notifier initialized app_id=\"Tromvale\" guid=" + stored.value +
                             " icon_path=\"" + icon.string() + "\" activation_exe=\"/usr/lib/tromvale/tromvale\""));
    struct stat st {};
    ASSERT_EQ(::stat(icon.c_str(), &st), 0);
    // Owner read and write only, and a full copy of the icon bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), icon_.size());
    // A second run finds the same GUID.
    LibnotifyNativeNotifier again(options());
    ASSERT_FALSE(again.Initialize());
    EXPECT_EQ(platform::make_file_key_value_store(file)->read(kGUIDKey).value, stored.value);
  }
}

// A planted link where the icon copy goes is replaced, never written through.
TEST_F(NativeNotifierTest, TheIconCopyNeverFollowsAPlantedLink) {
  const std::filesystem::path file = scratch_ / "config" / "settings";
  std::filesystem::create_directories(file.parent_path());
  // A fixed GUID makes the icon copy's path known in advance: cache/Tromvale{g}.png.
  ASSERT_FALSE(platform::make_file_key_value_store(file)->write(kGUIDKey, "{g}"));
  std::filesystem::create_directories(scratch_ / "cache");
  std::ofstream(scratch_ / "victim") << "keep";
  std::filesystem::create_symlink(scratch_ / "victim", scratch_ / "cache" / "Tromvale{g}.png");
  LibnotifyNativeNotifier native(options());
  ASSERT_FALSE(native.Initialize());
  std::ifstream victim(scratch_ / "victim");
  // The link's target keeps its content and the link itself is gone, replaced by a regular file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(scratch_ / "cache" / "Tromvale{g}.png"));
}

TEST_F(NativeNotifierTest, AFailedSetUpIsFinalAndEveryNotificationGoesToTheFallback) {
  struct Case {
    platform::MemoryKeyValueStore::Op op;
    const char* error;
  } cases[] = {
      {platform::MemoryKeyValueStore::Op::read, "create windows app id registry key: settings unreadable"},
      {platform::MemoryKeyValueStore::Op::write, "write windows app guid: settings unreadable"},
  };
  // Both the message id suffix and a count of sends: the first case dispatches m-0, the second
  // m-1.
  std::uint32_t serverID = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto store = std::make_shared<platform::MemoryKeyValueStore>();
    store->fail(c.op, Error("settings unreadable"));
    text::LogCapture log;
    makeEngine(std::make_shared<LibnotifyNativeNotifier>(options(store)));
    EXPECT_TRUE(log.contains(std::string("[chat-notify] native notifier initialize failed backend=libnotify err=") + c.error));
    // Clearing the failure must not revive the notifier: Send below still returns the first error
    // word for word.
    store->fail(c.op, Error());  // no retry even once the store works again
    ASSERT_FALSE(dispatch("m-" + std::to_string(serverID)));
    EXPECT_EQ(native_->Send({}).message(), c.error);
    // The report names the fallback backend, which did send.
    EXPECT_EQ(str(lastReport(), "native_backend"), "gtk");
    EXPECT_EQ(str(lastReport(), "native_reason"), "sent");
    ++serverID;
  }
  // The fallback's notifications come back through the same connection.
  ASSERT_EQ(notifies().size(), 2u);
  // The second Notify came from the fallback and leaves sound on, unlike the native notifier's
  // call.
  EXPECT_FALSE(notifies()[1].suppress_sound);
  // Server id 2 is the second case's notification, so its click carries m-1.
  ASSERT_TRUE(notifyServer_->press(2, "default"));
  ASSERT_TRUE(eventually([&] { return !window_.payloads("chat:notification-clicked").empty(); }));
  EXPECT_EQ(str(window_.payloads("chat:notification-clicked").front(), "message_id"), "m-1");
}

TEST_F(NativeNotifierTest, WithoutANotificationServerBothBackendsFail) {
  notifyServer_->stop();
  makeEngine(std::make_shared<LibnotifyNativeNotifier>(options()));
  // With no server, the native send and the fallback both fail; dispatch returns the error, and
  // the report names gtk, the last backend tried.
  EXPECT_TRUE(dispatch("m-9"));
  EXPECT_EQ(str(lastReport(), "native_reason"), "send_failed");
  EXPECT_EQ(str(lastReport(), "native_backend"), "gtk");
}

TEST_F(NativeNotifierTest, AnActivationThatCannotBeReadIsIgnored) {
  makeEngine(std::make_shared<LibnotifyNativeNotifier>(options()));
  ASSERT_FALSE(dispatch("m-2"));
  // A response to an id this notifier never sent is the fallback's.
  EXPECT_FALSE(native_->TakeResponse("other:1", platform::kDefaultAction, ""));
  // A button that is not the click is taken but does nothing.
  EXPECT_TRUE(native_->TakeResponse("dm:m-2", "mute", ""));
  // Neither response produced a click event.
  EXPECT_TRUE(window_.payloads("chat:notification-clicked").empty());
}

TEST_F(NativeNotifierTest, TitleTextAndPictureOfANotification) {
  // Used directly, without Initialize and without the engine.
  LibnotifyNativeNotifier native(options());
  struct Case {
    const char* title;
    const char* subtitle;
    const char* body;
    std::string avatar;
    const char* wantSummary;
    const char* wantBody;
    const char* logged;
  } cases[] = {
      {"Ann", " Design ", " hi ", "", "Ann", "Design\nhi", "windows icon empty message_id=m"},
      {"  ", "", "only a body", "", "Tromvale", "only a body", "has_icon=false"},
      {"Bob", "only a subtitle", "", (cache_ / "gone.png").string(), "Bob", "only a subtitle",
       "windows icon missing err=stat "},
      {"Cy", "", "b", "", "Cy", "b", "has_icon=false"},
  };
  std::ofstream(scratch_ / "pic.png") << image("quad.png");
  // The fourth case gets a picture that exists, so it must log the icon as ready.
  cases[3].avatar = (scratch_ / "pic.png").string();
  cases[3].logged = "windows icon ready size=";
  // Counts sends: ids run dm:0, dm:1 and so on, and wait_for_notifies(++n) waits for the n-th
  // call.
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantSummary);
    NativeNotificationPayload p;
    p.ID = "dm:" + std::to_string(n);
    p.MessageID = "m";
    p.Title = c.title;
    p.Subtitle = c.subtitle;
    p.Body = c.body;
    p.AvatarPath = c.avatar;
    text::LogCapture log;
    ASSERT_FALSE(native.Send(p));
    ASSERT_TRUE(notifyServer_->wait_for_notifies(++n));
    const NotifyCall sent = notifies().back();
    // A whitespace-only title becomes "Tromvale"; subtitle and body are trimmed and joined by a
    // newline, with an empty part left out.
    EXPECT_EQ(sent.summary, c.wantSummary);
    EXPECT_EQ(sent.body, c.wantBody);
    EXPECT_EQ(sent.image_path, c.avatar);  // a missing file is still named: the server shows the icon
    EXPECT_TRUE(log.contains(c.logged));
  }
}

TEST(WindowsNotificationOptions, TheActivationArgumentRoundTrips) {
  WindowsNotificationOptions o;
  o.id = "dm:m-1";
  o.title = "Ann";
  o.body = "hi <there>";
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so it shows the number
  // passes through the encoding as an integer.
  o.data = json::Value::record({{"scope", "dm"}, {"peer_id", 9007199254740993LL}, {"a", true}});
  OrError<std::string> arg = encodeWindowsNotificationOptions(o);
  ASSERT_TRUE(arg.ok());
  std::string raw;
  ASSERT_FALSE(encoding::base64_decode(arg.value, &raw));
  EXPECT_EQ(raw, R"({"action":"DEFAULT_ACTION","payload":{"id":"dm:m-1","title":"Ann","body":"hi \u003cthere\u003e",)"
                 R"("data":{"a":true,"peer_id":9007199254740993,"scope":"dm"}}})");
  // Surrounding spaces and a trailing newline are tolerated by decoding.
  OrError<WindowsNotificationOptions> back = decodeWindowsNotificationOptions("  " + arg.value + "\n");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value.id, "dm:m-1");
  EXPECT_EQ(back.value.subtitle, "");
  EXPECT_EQ(back.value.body, "hi <there>");
  EXPECT_EQ(back.value.data.get("peer_id")->as_int64(), 9007199254740993LL);

  // An empty data object leaves the "data" key out.
  o.data = json::Value::object();
  ASSERT_TRUE(encodeWindowsNotificationOptions(o).ok());
  ASSERT_FALSE(encoding::base64_decode(encodeWindowsNotificationOptions(o).value, &raw));
  EXPECT_EQ(raw, R"({"action":"DEFAULT_ACTION","payload":{"id":"dm:m-1","title":"Ann","body":"hi \u003cthere\u003e"}})");
}

TEST(WindowsNotificationOptions, UnreadableArguments) {
  struct Case {
    std::string argument;
    const char* prefix;
  } cases[] = {
      {"not base64!", "decode activation payload: "},
      {encoding::base64_encode("[1,2]"), "unmarshal activation payload: "},
      {encoding::base64_encode("{\"payload\":"), "unmarshal activation payload: "},
      {encoding::base64_encode(R"({"payload":{"data":[1]}})"), "unmarshal activation payload: "},
      {encoding::base64_encode(R"({"payload":{"id":7}})"), "unmarshal activation payload: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Bad base64 fails with the decode prefix; JSON that is not an object, is cut off, or has a
    // field of the wrong type fails with the unmarshal prefix.
    EXPECT_TRUE(decodeWindowsNotificationOptions(c.argument).err.message().starts_with(c.prefix));
  }
  OrError<WindowsNotificationOptions> other =
      decodeWindowsNotificationOptions(encoding::base64_encode(R"({"action":"other","payload":{"id":"x","sound":"y"}})"));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value.id, "x");
  EXPECT_TRUE(other.value.data.empty());
}

}  // namespace
}  // namespace tv::notifications::testing
