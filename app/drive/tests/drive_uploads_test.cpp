// Uploads into the drives: the multipart request, the progress events the
// page sees, and the refusals that come before any of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/drive/tests/drive_area_fixture.h"
#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "tests/support/test_clients.h"

namespace tv::app {
namespace {

using tv::testing::BodyReading;
using tv::testing::reply;

std::string jsonText(const std::string& s) {
  std::string out;
  EXPECT_FALSE(json::encode(json::Value(s), out));
  return out;
}

// Bytes that sniff as no text (they hold NULs) and no known signature.
std::string patternBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

// A clock whose monotonic reading moves on by `step` each time it is read:
// every read of the file looks like the link took that long.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(Duration step) : step_(step) {}
  Duration boot_time() const override { return fake_.boot_time(); }
  Duration monotonic() const override {
    fake_.advance(step_);
    return fake_.monotonic();
  }
  WallTime wall() const override { return fake_.wall(); }
  bool sleep(Duration d, const Context& ctx) override { return fake_.sleep(d, ctx); }
  std::unique_ptr<Timer> after(Duration d, std::function<void()> fn) override { return fake_.after(d, fn); }

 private:
  Duration step_;
  mutable FakeClock fake_;
};

// The file part of a recorded multipart body.
struct FilePart {
  std::string disposition;
  std::string contentType;
  std::string bytes;
};
FilePart filePart(const std::string& body) {
  FilePart p;
  const auto at = body.find("Content-Disposition: form-data; name=\"file\"");
  if (at == std::string::npos) return p;
  const auto lineEnd = body.find("\r\n", at);
  p.disposition = body.substr(at + 21, lineEnd - at - 21);
  const auto typeAt = body.find("Content-Type: ", lineEnd);
  const auto typeEnd = body.find("\r\n", typeAt);
  p.contentType = body.substr(typeAt + 14, typeEnd - typeAt - 14);
  const auto start = typeEnd + 4;
  const auto end = body.rfind("\r\n--");
  p.bytes = body.substr(start, end - start);
  return p;
}

class DriveUploads : public testing::DriveAreaFixture {
 protected:
  FakeClock fakeClock;
  std::string dir;

  void SetUp() override {
    DriveAreaFixture::SetUp();
    // Time stands still unless a test says otherwise: events come by bytes.
    useClock(fakeClock);
    char tmpl[] = "/tmp/tv-drive-upload-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // "status uploaded/total" of each upload event, plus its other keys.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : desktop.recorded()) {
      if (e.name != "drive_upload_progress") continue;
      json::Value v;
      EXPECT_FALSE(json::decode(e.payload.value_or(""), v));
      std::string line = std::string(*v.get("status")->as_string()) + " " +
                         std::to_string(*v.get("uploaded_bytes")->as_int64()) + "/" +
                         std::to_string(*v.get("total_bytes")->as_int64()) + " " +
                         std::string(*v.get("file_name")->as_string());
      if (const json::Value* g = v.get("guild_id")) line += " guild=" + std::string(*g->as_string());
      if (const json::Value* err = v.get("error")) line += " error=" + std::string(*err->as_string());
      out.push_back(line);
    }
    return out;
  }
};

// A file of 102,400 bytes read in 32 KiB pieces: an event for 64 KiB more
// and one for the read that reaches the total; the request carries the
// non-empty form fields and exactly the file's bytes.
TEST_F(DriveUploads, EventsAndRequestOfAFile) {
  const std::string bytes = patternBytes(102400);
  const std::string path = file("blob", bytes);
  server.enqueue(reply(201, R"({"id":"f9"})"));
  platform::CallResult r = callDrive("DriveUploadFilePath", {R"({"parent_id":"p1","name":""})", jsonText(path)});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, R"({"error":"","response":{"id":"f9"},"status_code":201})");
  EXPECT_EQ(events(), (std::vector<std::string>{"start 0/102400 blob", "progress 65536/102400 blob",
                                                "progress 102400/102400 blob", "done 102400/102400 blob"}));
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/v1/drive/files");
  EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer " + std::string(testing::kChatToken));
  EXPECT_EQ(sent.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(sent.body.find("name=\"parent_id\"\r\n\r\np1\r\n"), std::string::npos);
  EXPECT_EQ(sent.body.find("name=\"name\""), std::string::npos);
  FilePart part = filePart(sent.body);
  EXPECT_EQ(part.disposition, R"(form-data; name="file"; filename="blob")");
  EXPECT_EQ(part.contentType, "application/octet-stream");
  EXPECT_TRUE(part.bytes == bytes);

  // The guild's drive: its path, and its ID in every event.
  desktop.clear();
  server.enqueue(reply(200, "{}"));
  ASSERT_TRUE(callDrive("GuildDriveUploadFilePath", {R"("g1")", "null", jsonText(file("e", ""))}).ok);
  EXPECT_EQ(server.requests().back().target, "/api/v1/guilds/g1/drive/files");
  EXPECT_EQ(events(), (std::vector<std::string>{"start 0/0 e guild=g1", "done 0/0 e guild=g1"}));
}

// The type of the file part: the extension table first (any case), else
// the first bytes; an empty file without extension is text.
TEST_F(DriveUploads, ContentTypes) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string type;
    std::string filename;
  } cases[] = {
      {"report.PDF", "%PDF-1.4", "application/pdf", "report.PDF"},
      {"data", std::string("\x89PNG\r\n\x1a\n", 8) + patternBytes(600), "image/png", "data"},
      {"empty", "", "text/plain; charset=utf-8", "empty"},
      {"notes.txt", "hello", "text/plain; charset=utf-8", "notes.txt"},
      // A backslash is part of a Linux file name; the part header escapes it.
      {"a\\b.txt", "x", "text/plain; charset=utf-8", "a\\\\b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(reply(201, "{}"));
    ASSERT_TRUE(call("DriveUploadFilePath", {"{}", jsonText(file(c.name, c.bytes))}).ok);
    FilePart part = filePart(server.requests().back().body);
    EXPECT_EQ(part.contentType, c.type);
    EXPECT_EQ(part.disposition, R"(form-data; name="file"; filename=")" + c.filename + "\"");
    EXPECT_TRUE(part.bytes == c.bytes);
  }
}

// On a slow link every piece read 120 ms or more after the last event
// gets its own event.
TEST_F(DriveUploads, SlowLinkReportsEveryPiece) {
  SteppingClock slow(std::chrono::milliseconds(120));
  useClock(slow);
  server.enqueue(reply(201, "{}"));
  ASSERT_TRUE(callDrive("DriveUploadFilePath", {"{}", jsonText(file("slow.bin", patternBytes(102400)))}).ok);
  EXPECT_EQ(events(), (std::vector<std::string>{"start 0/102400 slow.bin", "progress 32768/102400 slow.bin",
                                                "progress 65536/102400 slow.bin", "progress 98304/102400 slow.bin",
                                                "progress 102400/102400 slow.bin", "done 102400/102400 slow.bin"}));
}

// A refusal after the whole body carries the status; the error event the
// count of the last progress event.
TEST_F(DriveUploads, RefusedAfterTheBody) {
  server.enqueue(reply(413, R"({"error":"too large"})"));
  platform::CallResult r = callDrive("DriveUploadFilePath", {"{}", jsonText(file("big", patternBytes(102400)))});
  EXPECT_EQ(r.value, R"({"error":"request failed: status 413","response":null,"status_code":413})");
  EXPECT_EQ(events(), (std::vector<std::string>{"start 0/102400 big", "progress 65536/102400 big",
                                                "progress 102400/102400 big",
                                                "error 102400/102400 big error=request failed: status 413"}));
}

// A service that answers before it took the body: the writer cannot finish,
// and its failure wins over the reply. The error event counts what the
// last progress event said, read after the writer ended.
TEST_F(DriveUploads, AnsweredBeforeTheBody) {
  const std::string path = file("huge.bin", patternBytes(64u << 20));
  server.set_body_reading(BodyReading::kAnswerFirst);
  server.enqueue(reply(413));
  platform::CallResult r = callDrive("DriveUploadFilePath", {"{}", jsonText(path)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, "null");
  std::vector<std::string> seen = events();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "start 0/67108864 huge.bin");
  const std::string& last = seen.back();
  ASSERT_EQ(last.rfind("error ", 0), 0u) << last;
  std::string lastCount = "0/";
  if (seen.size() > 2) {
    const std::string& progress = seen[seen.size() - 2];
    lastCount = progress.substr(9, progress.find('/') - 9 + 1);  // "progress N/"
  }
  EXPECT_EQ(last.substr(6, lastCount.size()), lastCount) << last;
  EXPECT_EQ(last.find("error 67108864/"), std::string::npos) << last;
}

// The file shrinks while it is being sent: the upload fails instead of
// sending fewer bytes than it announced or waiting for more.
TEST_F(DriveUploads, FileTruncatedMidUpload) {
  const std::string path = file("shrinking.bin", patternBytes(1 << 20));
  desktop.on_event([&](const testing::RecordingDesktop::Event& e) {
    if (e.payload && e.payload->find(R"("status":"progress")") != std::string::npos) {
      ASSERT_EQ(::truncate(path.c_str(), 65536), 0);
    }
  });
  platform::CallResult r = callDrive("DriveUploadFilePath", {"{}", jsonText(path)});
  EXPECT_EQ(r.value, "null");
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "start 0/1048576 shrinking.bin", "progress 65536/1048576 shrinking.bin",
                "error 65536/1048576 shrinking.bin error=upload file is shorter than its stated length"}));
}

// Base64 data: the standard alphabet with padding; line breaks are skipped,
// anything else outside the alphabet refuses the call before any event.
TEST_F(DriveUploads, Base64Data) {
  const std::string bytes = patternBytes(300);
  std::string encoded = encoding::base64_encode(bytes);
  std::string wrapped;
  for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  server.enqueue(reply(201, "{}"));
  ASSERT_TRUE(call("DriveUploadFileMultipart", {R"({"parent_id":"p"})", R"("")", R"("")", jsonText(wrapped)}).ok);
  FilePart part = filePart(server.requests().back().body);
  EXPECT_EQ(part.disposition, R"(form-data; name="file"; filename="file")");
  EXPECT_EQ(part.contentType, "application/octet-stream");
  EXPECT_TRUE(part.bytes == bytes);
  EXPECT_EQ(events(), (std::vector<std::string>{"start 0/300 file", "progress 300/300 file", "done 300/300 file"}));

  desktop.clear();
  const std::size_t sent = server.request_count();
  std::string spaced = encoded;
  spaced.insert(8, " ");
  EXPECT_EQ(call("DriveUploadFileMultipart", {"{}", R"("a.bin")", R"("x/y")", jsonText(spaced)}).value,
            R"({"error":"illegal base64 data at input byte 8","response":{},"status_code":400})");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(server.request_count(), sent);
}

// Refusals: before any event, any request or any read that could wait.
TEST_F(DriveUploads, RefusalsComeFirstAndAtOnce) {
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string backslash = file("\\", "x");
  auto refused = [](const std::string& message) {
    return R"({"error":)" + jsonText(message) + R"(,"response":{},"status_code":400})";
  };
  struct Case {
    const char* op;
    std::vector<std::string> args;
    std::string result;
  } cases[] = {
      {"DriveUploadFilePath", {"{}", R"("   ")"}, refused("file path is required")},
      {"DriveUploadFilePath", {"{}", jsonText(dir + "/missing")},
       refused("open " + dir + "/missing: no such file or directory")},
      {"DriveUploadFilePath", {"{}", jsonText(dir)}, refused("read " + dir + ": is a directory")},
      {"DriveUploadFilePath", {"{}", jsonText(fifo)}, refused("read " + fifo + ": not a regular file")},
      {"DriveUploadFilePath", {"{}", R"("/dev/zero")"}, refused("read /dev/zero: not a regular file")},
      {"DriveUploadFilePath", {"{}", jsonText(backslash)}, refused("invalid file name")},
      {"GuildDriveUploadFilePath", {R"("  ")", "{}", R"("   ")"}, refused("guild id is required")},
      {"GuildDriveUploadFilePath", {R"("..")", "{}", jsonText(backslash)}, refused(R"(path segment ".." not allowed)")},
      {"GuildDriveUploadFilePath", {R"("g1")", "{}", R"(" ")"}, refused("file path is required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(call(c.op, c.args).value, c.result);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(server.request_count(), 0u);
}

// Signed out, the upload still shows its start and then the service's
// refusal, which an upload never replays.
TEST_F(DriveUploads, SignedOutUploadEndsInItsError) {
  setToken("");
  server.enqueue(reply(401));
  EXPECT_EQ(call("DriveUploadFilePath", {"{}", jsonText(file("a.txt", "hi"))}).value,
            R"({"error":"request failed: status 401","response":null,"status_code":401})");
  EXPECT_FALSE(server.requests().back().header("Authorization"));
  EXPECT_EQ(events(), (std::vector<std::string>{"start 0/2 a.txt", "progress 2/2 a.txt",
                                                "error 2/2 a.txt error=request failed: status 401"}));
}

}  // namespace
}  // namespace tv::app
