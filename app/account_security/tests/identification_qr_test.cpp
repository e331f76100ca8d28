// The identification QR code against a loopback account service: the cache
// per user, tag and image version, refusals with the reply's detail for the
// page and a fixed text for the log, a 401 that signs out only the session
// it was made for, the suggested file names, and saving through the
// headless desktop's save dialog.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/account_security/account_security_area.h"
#include "app/account_security/identification_qr_cache.h"
#include "app/account_security/identification_qr_file.h"
#include "app/tests/profile_fixture.h"
#include "app/tests/test_app_options.h"
#include "controllers/Auth/device.h"
#include "internal/encoding/base64.h"
#include "app/session/tests/session_test_access.h"

namespace tv::app {
namespace {

using namespace testsupport;

constexpr const char* kPair = R"({"qr_dark":"ZGFyaw==","qr_light":"bGlnaHQ="})";  // "dark", "light"
// The pair as the envelope writes it back, which here is exactly the reply.
constexpr const char* kPairWritten = R"({"qr_dark":"ZGFyaw==","qr_light":"bGlnaHQ="})";
// The empty pair. Locally made answers and refusals carry it as their payload.
constexpr const char* kNoPair = R"({"qr_dark":"","qr_light":""})";

// Signs in user 7 with image version 3 and tag "ann", so the cache key is "7:3:ann", which
// SaveFlows also seeds.
struct QRFlows : ProfileFlows {
  QRFlows() { setUser(7, 3, "ann"); }

  void setUser(std::int64_t id, std::uint64_t imageVersion, std::string tag) {
    // Changes the session's user fields under the session's own lock.
    SessionTestAccess::locked(app->session(), [&](SessionTestAccess::Fields& s) {
      s.user.ID = id;
      s.user.UserImageVersion = imageVersion;
      s.user.Verevir = std::move(tag);
    });
  }
  std::string accessToken() { return app->session().authSnapshot().accessToken; }
};

TEST(IdentificationQR, CachedPerUserTagAndImageVersion) {
  QRFlows f;
  // exchange queues the given reply and returns the envelope, the captured log lines and the
  // request the server recorded.
  auto first = f.exchange("GetIdentificationQR", {}, jsonAnswer(200, kPair));
  EXPECT_EQ(first.envelope, envelope(200, "", kPairWritten));
  // A success writes no log line.
  EXPECT_TRUE(first.log.empty());
  ASSERT_TRUE(first.request);
  EXPECT_EQ(first.request->method, "GET");
  EXPECT_EQ(first.request->target, "/v1/qr/identification");
  EXPECT_EQ(first.request->header("Accept"), "application/json");
  EXPECT_EQ(first.request->header("Authorization"), "Bearer " + f.bearer);
  EXPECT_EQ(first.request->header("X-Tromvale-Device-ID"), auth::deviceID(auth::deviceName()));

  // Same user, tag and image version: nothing is sent.
  auto again = f.exchange("GetIdentificationQR", {}, std::nullopt);
  EXPECT_EQ(again.envelope, envelope(200, "", kPairWritten));

  // A new profile image, then a new tag, misses.
  f.setUser(7, 4, "ann");
  // Image version 4 changes the key, so a request goes out again.
  auto newImage = f.exchange("GetIdentificationQR", {}, jsonAnswer(200, kPair));
  EXPECT_TRUE(newImage.request);
  f.setUser(7, 4, "ann2");
  auto newTag = f.exchange("GetIdentificationQR", {}, jsonAnswer(200, kPair));
  EXPECT_TRUE(newTag.request);

  // An empty pair is an error and is not kept.
  f.setUser(7, 5, "ann");
  auto empty = f.exchange("GetIdentificationQR", {}, jsonAnswer(200, kNoPair));
  // The service answered 200, but the empty pair still comes back with an error.
  EXPECT_EQ(empty.envelope, envelope(200, "identification qr response was empty", kNoPair));
  // That error takes the answered branch, so the log shows the fixed text with status 200.
  EXPECT_EQ(empty.log, std::vector<std::string>{"identification_qr status=error err=identification qr failed: status 200"});
  auto afterEmpty = f.exchange("GetIdentificationQR", {}, jsonAnswer(200, kPair));
  EXPECT_TRUE(afterEmpty.request) << "the empty pair was cached";
}

TEST(IdentificationQR, RefusalsGiveThePageTheDetailAndTheLogAFixedText) {
  // A 5000-byte refusal body. The expected error is cut to its first 4096 bytes.
  const std::string longBody(5000, 'x');
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {403, R"({"details":"Forbidden"})", "Forbidden"},
      {404, "", "identification qr failed: status 404"},
      {500, R"({"error":"secret-ish detail"})", "secret-ish detail"},
      // Only the first 4 KiB of a refusal is read.
      {502, longBody, std::string(4096, 'x')},
  };
  QRFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto out = f.exchange("GetIdentificationQR", {}, jsonAnswer(c.status, c.body));
    // Every refusal's envelope carries the empty pair and the status the service sent.
    EXPECT_EQ(out.envelope, envelope(c.status, c.error, kNoPair));
    EXPECT_EQ(out.log, std::vector<std::string>{"identification_qr status=error err=identification qr failed: status " +
                                                std::to_string(c.status)});
  }
  EXPECT_EQ(f.accessToken(), f.bearer) << "no refusal but 401 signs out";
}

TEST(IdentificationQR, SignedOutNothingIsSentAndNoReplyIs500) {
  {
    QRFlows f;
    // A token of one blank counts as signed out.
    f.signIn(" ");
    auto out = f.exchange("GetIdentificationQR", {}, std::nullopt);
    EXPECT_EQ(out.envelope, envelope(401, "not signed in", kNoPair));
  }
  QRFlows f;
  // No reply at all: the envelope is a 500, and its error matches the one log line.
  auto none = f.exchange("GetIdentificationQR", {}, noAnswer());
  json::Value env;
  ASSERT_FALSE(json::decode(none.envelope, env));
  EXPECT_EQ(statusOf(env), 500);
  EXPECT_NE(member(env, "error"), "");
  ASSERT_EQ(none.log.size(), 1u);
  EXPECT_EQ(none.log[0], "identification_qr status=error err=" + member(env, "error"));
}

TEST(IdentificationQR, A401SignsOutTheSessionItWasMadeFor) {
  QRFlows f;
  SessionTestAccess::locked(f.app->session(), [&](SessionTestAccess::Fields& s) {
    // The refresh token is valid for a day, so the shared client can try a refresh after the first
    // 401.
    s.refreshToken = f.token("refresh", std::chrono::hours(24));
  });
  // The shared client refreshes and asks once more; the second 401 stands.
  std::string refreshed;
  // encode reports failure through its result, so a false result here means the refresh reply was
  // written.
  EXPECT_FALSE(json::encode(json::Value::record({{"access_token", f.token("user-1b")}, {"refresh_token", ""}}),
                            refreshed));
  // Three replies, served in order: the first 401, the refresh's answer, and the 401 to the
  // retried request.
  f.server.enqueue(jsonAnswer(401, R"({"details":"expired"})"));
  f.server.enqueue(jsonAnswer(200, refreshed));
  f.server.enqueue(jsonAnswer(401, R"({"details":"expired"})"));
  text::LogCapture log;
  platform::CallResult r = f.raw("GetIdentificationQR", {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, envelope(401, "expired", kNoPair));
  // The QR endpoint sees two requests, the first and the retry. The refresh goes elsewhere.
  EXPECT_EQ(f.requestsTo("/v1/qr/identification"), 2u);
  EXPECT_EQ(f.accessToken(), "");
  // The sign-out happens once, with the reason that the log check below looks for.
  EXPECT_EQ(f.count("auth_session_expired"), 1);
  bool logged = false;
  for (const std::string& line : log.lines()) {
    logged |= line.find("reason=identification_qr_unauthorized") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST(IdentificationQR, ALate401OfAnEarlierSessionLeavesTheNewerOneSignedIn) {
  QRFlows f;
  const std::string newer = f.token("user-2");
  // A new session begins while the request is on the network.
  f.server.set_handler([&](const RecordedRequest&) {
    SessionTestAccess::locked(f.app->session(), [&](SessionTestAccess::Fields& s) {
      ++s.generation;
      s.accessToken = newer;
      s.user.ID = 8;
    });
    return jsonAnswer(401, "");
  });
  platform::CallResult r = f.raw("GetIdentificationQR", {});
  ASSERT_TRUE(r.ok);
  // An empty 401 body leaves the fixed failure text as the error.
  EXPECT_EQ(r.value, envelope(401, "identification qr failed: status 401", kNoPair));
  EXPECT_EQ(f.accessToken(), newer);
  EXPECT_EQ(f.count("auth_session_expired"), 0);
}

TEST(IdentificationQR, SuggestedFileNames) {
  // Cases: a tag with blanks inside, a padded tag that wins over the names, names only, a blank
  // tag with a blank last name, all blank, and a first name with a space.
  const struct {
    const char* tag;
    const char* first;
    const char* last;
    bool dark;
    const char* name;
  } cases[] = {
      {"Ann Lee", "", "", true, "ann-lee-tromtag-dark.png"},
      {"  Ann  ", "X", "Y", false, "ann-tromtag-light.png"},
      {"", "Ann", "Lee", false, "ann-lee-tromtag-light.png"},
      {" ", "Ann", "", true, "ann--tromtag-dark.png"},
      {"", "", " ", true, "tromvale-tromtag-dark.png"},
      {"", "Mary Ann", "Lee", true, "mary-ann-lee-tromtag-dark.png"},
  };
  for (const auto& c : cases) {
    auth::User u;
    u.Verevir = c.tag;
    u.FirstName = c.first;
    u.LastName = c.last;
    EXPECT_EQ(identificationQRFileName(c.dark, u), c.name) << c.tag << "|" << c.first << "|" << c.last;
  }
}

// A signed-in App with the pair cached and a folder to save into.
struct SaveFlows : QRFlows {
  std::filesystem::path dir;
  // The raw images that SaveFlows seeds base64-encoded into the cache. Saves must write them back
  // byte for byte.
  std::string dark = "\x89PNG\r\n\x1a\n dark image bytes";
  std::string light = "\x89PNG\r\n\x1a\n light";

  SaveFlows() {
    // mkdtemp fills in the X's and creates the folder, which the destructor removes.
    char tmpl[] = "/tmp/tv-qr-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // The key matches the fixture's user, so each save is served from the cache with no request.
    app->identificationQRCache().storeIdentificationQR("7:3:ann", encoding::base64_encode(dark),
                                                       encoding::base64_encode(light));
  }
  ~SaveFlows() { std::filesystem::remove_all(dir); }

  platform::HeadlessDialogs& dialogs() { return desktop.headless_dialogs(); }
  // The flag is passed the way the front end sends it, as the text "true" or "false".
  platform::CallResult save(bool isDark) { return raw("SaveIdentificationQRImage", {isDark ? "true" : "false"}); }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(IdentificationQRSave, WritesTheDecodedImageWhereTheUserChose) {
  SaveFlows f;
  const std::string code = (f.dir / "Code").string();
  // The blanks around the answer are trimmed and ".png" is appended, so the file lands at
  // "Code.png".
  f.dialogs().answer_save("  " + code + " ");
  platform::CallResult r = f.save(true);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, arg(code + ".png"));
  EXPECT_EQ(SaveFlows::read(code + ".png"), f.dark);
  struct stat st{};
  ASSERT_EQ(::stat((code + ".png").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

  auto asked = f.dialogs().save_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save Verevir QR code");
  // The offered name comes from the fixture's tag "ann".
  EXPECT_EQ(asked[0].file_name, "ann-tromtag-dark.png");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "PNG image");
  EXPECT_EQ(asked[0].filters[0].patterns, std::vector<std::string>{"*.png"});

  // A name ending in .PNG is kept as chosen.
  const std::string upper = (f.dir / "Shot.PNG").string();
  f.dialogs().answer_save(upper);
  r = f.save(false);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, arg(upper));
  EXPECT_EQ(SaveFlows::read(upper), f.light);
}

TEST(IdentificationQRSave, CancellingWritesNothing) {
  SaveFlows f;
  platform::CallResult r = f.save(true);  // the double answers no path
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, arg(""));
  EXPECT_TRUE(std::filesystem::is_empty(f.dir));
}

TEST(IdentificationQRSave, AnAppendedNameThatExistsIsAskedForAgain) {
  SaveFlows f;
  const std::string old = (f.dir / "Old").string();
  { std::ofstream(old + ".png") << "keep"; }

  // The dialog confirmed "Old", not "Old.png": it is asked about that name,
  // and refusing ends the save with the file untouched.
  f.dialogs().answer_save(old);
  // The second dialog is the question about the existing "Old.png". Answering with no path cancels
  // it.
  f.dialogs().answer_save(std::nullopt);
  platform::CallResult r = f.save(true);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, arg(""));
  EXPECT_EQ(SaveFlows::read(old + ".png"), "keep");
  auto asked = f.dialogs().save_requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].file_name, "Old.png");
  // That second question opens in the folder of the first answer, given with a trailing slash.
  EXPECT_EQ(asked[1].directory, f.dir.string() + "/");

  // Choosing it in the dialog (which confirms the overwrite) replaces it.
  f.dialogs().answer_save(old);
  // Choosing "Old.png" itself counts as the dialog's overwrite confirmation.
  f.dialogs().answer_save(old + ".png");
  r = f.save(true);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, arg(old + ".png"));
  EXPECT_EQ(SaveFlows::read(old + ".png"), f.dark);
}

TEST(IdentificationQRSave, ImagesThatCannotBeWrittenAreErrors) {
  SaveFlows f;
  // The dark text is not valid base64 and the light one is only blanks.
  f.app->identificationQRCache().storeIdentificationQR("7:3:ann", "ZGFy!!==", "  ");
  platform::CallResult r = f.save(true);
  EXPECT_FALSE(r.ok);
  // Only the prefix is checked, because the message ends with a byte offset.
  EXPECT_EQ(r.value.rfind("qr code is corrupted: illegal base64 data at input byte ", 0), 0u) << r.value;
  r = f.save(false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "qr code is not available yet");

  // The service's refusal is the error.
  f.setUser(7, 9, "ann");
  f.server.enqueue(jsonAnswer(403, R"({"details":"Forbidden"})"));
  r = f.save(true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Forbidden");
  // The refusal ends the save before any dialog opens and before any file is written.
  EXPECT_TRUE(f.dialogs().save_requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(f.dir));
}

// Opening a FIFO for writing waits for a reader: the save must refuse
// anything but a regular file at once instead of hanging the call.
TEST(IdentificationQRSave, APathThatIsNoRegularFileIsRefusedAtOnce) {
  SaveFlows f;
  const std::string fifo = (f.dir / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (f.dir / "folder.png").string();
  std::filesystem::create_directory(folder);
  const std::string device = (f.dir / "null.png").string();
  // A symlink to /dev/null leads to a device, not a regular file, and is refused like the FIFO and
  // the folder.
  std::filesystem::create_symlink("/dev/null", device);
  for (const std::string& path : {fifo, folder, device}) {
    f.dialogs().answer_save(path);
    platform::CallResult r = f.save(true);
    EXPECT_FALSE(r.ok) << path;
    // Each refusal names the path it was asked to open.
    EXPECT_EQ(r.value, "open " + path + ": not a regular file");
  }
}

TEST(IdentificationQRSave, NotReadyWithoutTheApplication) {
  auto app = App::NewApp(memoryStoreOptions());
  // This App has no window, so the desktop link gives null and the save stops before any fetch.
  AccountSecurityArea ops(app->services(), {app->session(), app->identificationQRCache(), [&] { return app->desktop(); }});
  EXPECT_EQ(ops.SaveIdentificationQRImage(true).err.message(), "application is not ready");
}

}  // namespace
}  // namespace tv::app
