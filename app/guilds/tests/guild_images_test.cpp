// Guild images: the route table of the staged operations, and the four bound
// operations against a loopback HTTPS chat service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/image_fixture.h"
#include "controllers/tessik/guild_images.h"
#include "internal/encoding/base64.h"
#include "internal/json/write.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;
using tv::testing::ScriptedResponse;

// Canonical lower-case UUIDs used as the valid guild and operation IDs. The expected paths below
// spell them out in full, so changing either means changing those strings too.
constexpr const char* kGuild = "0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kOp = "9f1c2d3e-4b5a-4c6d-8e7f-a0b1c2d3e4f5";

// Each row feeds tessik::GuildImageRoute directly, with no server, and folding error and route
// into one string lets one table cover both outcomes. The refusal rows fix the check order: guild
// ID, then kind, then action, then operation ID. So {kGuild, "nope", "", "avatar"} reports the
// kind, not the action. Create ignores a given operation ID ("not-used") and remove needs none,
// while status, cancel and complete need a UUID one. Kind and action are matched case-sensitively.
TEST(GuildImageRoute, Table) {
  struct Case {
    const char* guild;
    const char* action;
    const char* op;
    const char* kind;
    const char* want;  // "METHOD path" or the error text
  };
  const Case cases[] = {
      {kGuild, "create", "", "icon",
       "POST /api/v1/guilds/0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b/image/uploads?kind=icon"},
      {kGuild, "create", "not-used", "banner",
       "POST /api/v1/guilds/0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b/image/uploads?kind=banner"},
      {kGuild, "status", kOp, "icon",
       "GET /api/v1/guilds/0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b/image/uploads/9f1c2d3e-4b5a-4c6d-8e7f-a0b1c2d3e4f5"},
      {kGuild, "cancel", kOp, "banner",
       "DELETE /api/v1/guilds/0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b/image/uploads/9f1c2d3e-4b5a-4c6d-8e7f-a0b1c2d3e4f5"},
      {kGuild, "complete", kOp, "icon",
       "POST /api/v1/guilds/0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b/image/uploads/9f1c2d3e-4b5a-4c6d-8e7f-a0b1c2d3e4f5/"
       "complete"},
      {kGuild, "remove", "", "banner", "DELETE /api/v1/guilds/0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b/image?kind=banner"},
      // The accepted UUID forms go into the path as written, as one segment.
      {"0B7E4C1A2F3D4E5F8A9B0C1D2E3F4A5B", "remove", "", "icon",
       "DELETE /api/v1/guilds/0B7E4C1A2F3D4E5F8A9B0C1D2E3F4A5B/image?kind=icon"},
      {"{0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b}", "remove", "", "icon",
       "DELETE /api/v1/guilds/%7B0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b%7D/image?kind=icon"},
      {"urn:uuid:0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "remove", "", "icon",
       "DELETE /api/v1/guilds/urn:uuid:0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b/image?kind=icon"},
      // Refusals, in the order they are checked.
      {"not-a-uuid", "create", "", "Icon", "invalid guild ID"},
      {" 0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "create", "", "icon", "invalid guild ID"},
      {"0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5", "create", "", "icon", "invalid guild ID"},
      {"", "create", "", "icon", "invalid guild ID"},
      {kGuild, "create", "", "Icon", "invalid image kind"},
      {kGuild, "status", kOp, "", "invalid image kind"},
      {kGuild, "nope", "", "avatar", "invalid image kind"},
      {kGuild, "Create", "", "icon", "invalid guild image action"},
      {kGuild, "", "", "icon", "invalid guild image action"},
      {kGuild, "status", "123", "icon", "invalid operation ID"},
      {kGuild, "cancel", "", "icon", "invalid operation ID"},
      {kGuild, "complete", "../x", "icon", "invalid operation ID"},
  };
  for (const auto& c : cases) {
    auto r = tessik::GuildImageRoute(c.guild, c.action, c.op, c.kind);
    // A refused route is compared by its message only, so the method and path of a refused route
    // are never checked.
    const std::string got = r.err ? r.err.message() : r.method + " " + r.path;
    EXPECT_EQ(got, c.want) << c.guild << " " << c.action << " " << c.op << " " << c.kind;
  }
}

// Builds a scripted answer with the given status and body, always declared as application/json.
ScriptedResponse reply(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// Bound operations take each argument as JSON text, so plain strings are quoted through the JSON
// writer. "g" becomes "\"g\"", and " g/1 " keeps its blanks and slash inside the quotes.
std::string jsonText(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// The one envelope for every GuildImageOperation failure, whether the input was refused before
// sending or the reply was unusable. Its response is null, unlike the 400 refusals of the upload
// operations, whose response is {}.
constexpr const char* kFailed =
    R"({"error":"Guild image request failed. Check your connection and try again.","response":null,"status_code":500})";

// A case with no answer enqueued must send nothing, which shows refusals happen before any network
// use. The wanted body shows the payload is re-serialized rather than passed through: keys come
// out sorted (name before size), and a missing fifth argument goes as null. Any status with an
// object body is relayed with an empty error, 404 included, while a list body falls to kFailed
// even with status 200. 9007199254740993 is 2^53+1, which a double cannot hold, so that case shows
// numbers are carried as written.
TEST(GuildImageOperation, RelaysEveryStatusAndTurnsFailuresIntoOneMessage) {
  struct Case {
    const char* name;
    platform::CallArgs args;
    std::optional<ScriptedResponse> answer;  // none: no request may be sent
    std::string wantRequest;                 // "METHOD target body"
    std::string want;
  };
  const std::string g = jsonText(kGuild);
  const std::string op = jsonText(kOp);
  const Case cases[] = {
      {"create sends the payload",
       {g, R"("create")", R"("")", R"("icon")", R"({"size":12,"name":"a.png"})"},
       reply(201, R"({"operation_id":"x","upload_url":"https://up"})"),
       std::string("POST /api/v1/guilds/") + kGuild + R"(/image/uploads?kind=icon {"name":"a.png","size":12})",
       R"({"error":"","response":{"operation_id":"x","upload_url":"https://up"},"status_code":201})"},
      {"an absent payload sends null",
       {g, R"("complete")", op, R"("banner")"},
       reply(200, "{}"),
       std::string("POST /api/v1/guilds/") + kGuild + "/image/uploads/" + kOp + "/complete null",
       R"({"error":"","response":{},"status_code":200})"},
      {"404 is relayed with its body",
       {g, R"("status")", op, R"("icon")", "{}"},
       reply(404, R"({"error":"no such upload"})"),
       std::string("GET /api/v1/guilds/") + kGuild + "/image/uploads/" + kOp + " {}",
       R"({"error":"","response":{"error":"no such upload"},"status_code":404})"},
      {"large numbers stay exact",
       {g, R"("remove")", R"("")", R"("icon")", "{}"},
       reply(200, R"({"version":9007199254740993})"),
       std::string("DELETE /api/v1/guilds/") + kGuild + "/image?kind=icon {}",
       R"({"error":"","response":{"version":9007199254740993},"status_code":200})"},
      {"a list reply fails", {g, R"("cancel")", op, R"("icon")", "{}"}, reply(200, "[]"),
       std::string("DELETE /api/v1/guilds/") + kGuild + "/image/uploads/" + kOp + " {}", kFailed},
      {"kind with a capital letter", {g, R"("create")", R"("")", R"("Icon")", "{}"}, std::nullopt, "", kFailed},
      {"operation ID that is no UUID", {g, R"("status")", R"("12")", R"("icon")", "{}"}, std::nullopt, "", kFailed},
      {"guild ID that is no UUID", {R"("abc#")", R"("remove")", R"("")", R"("icon")", "{}"}, std::nullopt, "",
       kFailed},
  };
  for (const auto& c : cases) {
    // A fresh app and server per case keeps request counts and queued answers from leaking between
    // rows.
    AppOnChatServer a;
    if (c.answer) a.server.enqueue(*c.answer);
    const auto r = a.call("GuildImageOperation", c.args);
    // Failures travel inside the envelope, so the call itself succeeds in every case.
    ASSERT_TRUE(r.ok) << c.name << ": " << r.value;
    EXPECT_EQ(r.value, c.want) << c.name;
    if (!c.answer) {
      EXPECT_EQ(a.server.request_count(), 0u) << c.name;
      continue;
    }
    ASSERT_EQ(a.server.request_count(), 1u) << c.name;
    const auto seen = a.server.requests()[0];
    EXPECT_EQ(seen.method + " " + seen.target + " " + seen.body, c.wantRequest) << c.name;
    // The bearer token and the JSON content type are expected on every action, GET and DELETE
    // included.
    EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer " + std::string(kSignedInToken)) << c.name;
    EXPECT_EQ(seen.header("Content-Type").value_or(""), "application/json") << c.name;
  }
}

// Builds its own app whose chat-service base is loopback port 1, with no service behind it, so the
// request gets no reply at all. Even that comes back as the fixed 500 envelope rather than as a
// failed call.
TEST(GuildImageOperation, NoServiceGivesTheFixedMessage) {
  AppOnChatServer a;
  App::Options o;
  o.credentials = std::make_shared<platform::MemoryCredentialStore>();
  o.online.chatBaseURL = "https://127.0.0.1:1";
  auto app = App::NewApp(std::move(o));
  platform::Bindings bindings;
  registerAppOperations(*app, bindings);
  // seal returns an error value; false means the bindings were sealed and may now be looked up by
  // name.
  ASSERT_FALSE(bindings.seal());
  const auto* op = bindings.find_name("App.GuildImageOperation");
  ASSERT_NE(op, nullptr);
  const auto r = op->op({std::string("\"") + kGuild + "\"", R"("create")", R"("")", R"("icon")", "{}"});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, kFailed);
}

// The cases show that the kind is trimmed, lower-cased and defaults to icon, and that the file
// need not be an image (plain text goes as text/plain; charset=utf-8). An empty file is still
// sent. The guild ID is used untrimmed and escaped as one path segment, so " g/1 " becomes
// %20g%2F1%20.
TEST(GuildUploadImagePath, UploadsTheFileAsTheImagePart) {
  ScratchDir dir;
  const std::string png = dir.write("logo.png", kPNGSignature);
  const std::string text = dir.write("notes", "just words");
  const std::string empty = dir.write("blank.png", "");
  struct Case {
    const char* name;
    std::string guild, kind, path;
    std::string wantTarget;
    std::string wantDisposition;
    std::string wantType;
    std::string wantBody;
  };
  const Case cases[] = {
      {"empty kind is icon", "g-1", "", png, "/api/v1/guilds/g-1/image?kind=icon",
       R"(form-data; name="image"; filename="logo.png")", "image/png", kPNGSignature},
      {"kind in any case between blanks", "g-1", " BANNER ", png, "/api/v1/guilds/g-1/image?kind=banner",
       R"(form-data; name="image"; filename="logo.png")", "image/png", kPNGSignature},
      {"no image required: the sniffed type", "g-1", "icon", text, "/api/v1/guilds/g-1/image?kind=icon",
       R"(form-data; name="image"; filename="notes")", "text/plain; charset=utf-8", "just words"},
      {"an empty file goes with no content", "g-1", "icon", empty, "/api/v1/guilds/g-1/image?kind=icon",
       R"(form-data; name="image"; filename="blank.png")", "image/png", ""},
      {"the guild ID as received, one escaped segment", " g/1 ", "icon", png,
       "/api/v1/guilds/%20g%2F1%20/image?kind=icon", R"(form-data; name="image"; filename="logo.png")", "image/png",
       kPNGSignature},
  };
  for (const auto& c : cases) {
    AppOnChatServer a;
    // The id 9007199254740993 is 2^53+1, so the exact envelope below also shows large numbers are
    // relayed unrounded on this path.
    a.server.enqueue(reply(201, R"({"icon_url":"https://cdn/i.png","id":9007199254740993})"));
    const auto r = a.call("GuildUploadImagePath", {jsonText(c.guild), jsonText(c.kind), jsonText(c.path)});
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.value,
              R"({"error":"","response":{"icon_url":"https://cdn/i.png","id":9007199254740993},"status_code":201})")
        << c.name;
    ASSERT_EQ(a.server.request_count(), 1u) << c.name;
    const auto seen = a.server.requests()[0];
    EXPECT_EQ(seen.method, "POST") << c.name;
    EXPECT_EQ(seen.target, c.wantTarget) << c.name;
    EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer " + std::string(kSignedInToken)) << c.name;
    // The multipart body must carry only the file part, named image, with the file's base name as
    // filename and its bytes unchanged.
    const Form f = form(seen);
    EXPECT_TRUE(f.fields.empty()) << c.name;
    EXPECT_EQ(f.file.disposition, c.wantDisposition) << c.name;
    EXPECT_EQ(f.file.contentType, c.wantType) << c.name;
    EXPECT_EQ(f.file.body, c.wantBody) << c.name;
  }
}

// Local refusals answer 400 with an empty object as response and send nothing. A folder, a FIFO
// and the endless /dev/zero are refused with read errors, and a guild ID of ".." is refused as a
// path segment rather than escaped. Once a request went out, an unexpected status such as 409 or a
// 200 list body yields response null with the received status kept.
TEST(GuildUploadImagePath, RefusalsAndFailures) {
  ScratchDir dir;
  const std::string png = dir.write("logo.png", kPNGSignature);
  struct Case {
    const char* name;
    std::string guild, kind, path;
    std::optional<ScriptedResponse> answer;
    std::string want;
  };
  // The message is JSON-quoted so scratch paths inside it compare exactly as the envelope writes
  // them.
  auto refusal = [](std::string_view message, int status = 400) {
    return R"({"error":)" + jsonText(message) + R"(,"response":{},"status_code":)" + std::to_string(status) + "}";
  };
  const Case cases[] = {
      {"blank guild", " ", "icon", png, std::nullopt, refusal("guild id is required")},
      {"blank path", "g", "icon", "  ", std::nullopt, refusal("file path is required")},
      {"other kind", "g", "avatar", png, std::nullopt, refusal("kind must be icon or banner")},
      {"a folder", "g", "icon", dir.folder("pics"), std::nullopt,
       refusal("read " + dir.path("pics") + ": is a directory")},
      {"a FIFO", "g", "icon", dir.fifo("pipe"), std::nullopt, refusal("read " + dir.path("pipe") + ": not a regular file")},
      {"an endless device", "g", "icon", "/dev/zero", std::nullopt, refusal("read /dev/zero: not a regular file")},
      {"missing", "g", "icon", dir.path("gone.png"), std::nullopt,
       refusal("open " + dir.path("gone.png") + ": no such file or directory")},
      {"a guild ID naming the parent", "..", "icon", png, std::nullopt,
       refusal("path segment \"..\" not allowed")},
      {"unexpected status", "g", "icon", png, reply(409, R"({"error":"busy"})"),
       R"({"error":"request failed: status 409","response":null,"status_code":409})"},
      {"200 with a list", "g", "icon", png, reply(200, "[]"),
       R"({"error":"json: cannot decode array into an object","response":null,"status_code":200})"},
  };
  for (const auto& c : cases) {
    AppOnChatServer a;
    if (c.answer) a.server.enqueue(*c.answer);
    const auto r = a.call("GuildUploadImagePath", {jsonText(c.guild), jsonText(c.kind), jsonText(c.path)});
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.value, c.want) << c.name;
    // A request is expected exactly when an answer was scripted, so every refusal above must stop
    // before the network.
    EXPECT_EQ(a.server.request_count(), c.answer ? 1u : 0u) << c.name;
  }
}

// The server closes the connection without answering. With no reply the outcome has no envelope,
// and the call's value is the JSON text null.
TEST(GuildUploadImagePath, NoReplyGivesNull) {
  ScratchDir dir;
  const std::string png = dir.write("logo.png", kPNGSignature);
  AppOnChatServer a;
  ScriptedResponse drop;
  drop.drop_without_answer = true;
  a.server.enqueue(drop);
  const auto r = a.call("GuildUploadImagePath", {R"("g")", R"("icon")", jsonText(png)});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, "null");
}

// Every case enqueues a 200, and the refusal rows assert it was never used. The expectations fit
// this rule for the part's type: a given content type, trimmed, wins; otherwise the type follows
// the file name. So the data URL's declared image/jpeg is dropped, and a.txt carrying PNG bytes
// goes as text/plain. A blank name falls back to guild-icon.png or guild-banner.png by kind, with
// an empty kind meaning icon. A data URL prefix counts as a payload, so an empty or blank-led
// remainder is invalid base64, not a missing payload.
TEST(GuildUploadImageBase64, DataAndItsName) {
  const std::string png64 = encoding::base64_encode(kPNGSignature);
  struct Case {
    const char* name;
    platform::CallArgs args;
    std::string want;  // the envelope, or "" when the upload went out
    std::string wantTarget = "";
    std::string wantDisposition = "";
    std::string wantType = "";
  };
  auto refusal = [](std::string_view message) {
    return R"({"error":)" + jsonText(message) + R"(,"response":{},"status_code":400})";
  };
  const Case cases[] = {
      {"a data URL without name",
       {R"("g")", R"("")", R"("")", R"("")", jsonText("data:image/jpeg;base64," + png64)},
       "",
       "/api/v1/guilds/g/image?kind=icon",
       R"(form-data; name="image"; filename="guild-icon.png")",
       "image/png"},
      {"banner name by default",
       {R"("g")", R"("banner")", R"(" ")", R"("")", jsonText(png64)},
       "",
       "/api/v1/guilds/g/image?kind=banner",
       R"(form-data; name="image"; filename="guild-banner.png")",
       "image/png"},
      {"the given type and name win",
       {R"("g")", R"("icon")", R"(" me.gif ")", R"(" image/webp ")", jsonText(png64)},
       "",
       "/api/v1/guilds/g/image?kind=icon",
       R"(form-data; name="image"; filename="me.gif")",
       "image/webp"},
      {"no image required", {R"("g")", R"("icon")", R"("a.txt")", R"("")", jsonText(png64)}, "",
       "/api/v1/guilds/g/image?kind=icon", R"(form-data; name="image"; filename="a.txt")", "text/plain; charset=utf-8"},
      {"a blank after the data URL's comma",
       {R"("g")", R"("icon")", R"("")", R"("")", jsonText("data:image/png;base64, " + png64)},
       refusal("invalid base64 image data")},
      {"a data URL ending in its comma",
       {R"("g")", R"("icon")", R"("")", R"("")", jsonText("data:image/png;base64,")},
       refusal("invalid base64 image data")},
      {"no data", {R"("g")", R"("icon")", R"("")", R"("")", R"(" ")"}, refusal("base64 payload is required")},
      {"blank guild", {R"(" ")", R"("icon")", R"("")", R"("")", jsonText(png64)}, refusal("guild id is required")},
      {"other kind", {R"("g")", R"("logo")", R"("")", R"("")", jsonText(png64)}, refusal("kind must be icon or banner")},
  };
  for (const auto& c : cases) {
    AppOnChatServer a;
    a.server.enqueue(reply(200, "{}"));
    const auto r = a.call("GuildUploadImageBase64", c.args);
    ASSERT_TRUE(r.ok) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(r.value, c.want) << c.name;
      EXPECT_EQ(a.server.request_count(), 0u) << c.name;
      continue;
    }
    EXPECT_EQ(r.value, R"({"error":"","response":{},"status_code":200})") << c.name;
    ASSERT_EQ(a.server.request_count(), 1u) << c.name;
    const auto seen = a.server.requests()[0];
    EXPECT_EQ(seen.target, c.wantTarget) << c.name;
    const Form f = form(seen);
    EXPECT_EQ(f.file.disposition, c.wantDisposition) << c.name;
    EXPECT_EQ(f.file.contentType, c.wantType) << c.name;
    // Whatever name or type was chosen, the file part carries the decoded bytes unchanged.
    EXPECT_EQ(f.file.body, kPNGSignature) << c.name;
  }
}

// One app serves every case, and the server must see no request at all, since previews are read
// from disk only. The content_type and the data URL's type come from the bytes, so a JPEG named
// shot with no extension is still image/jpeg. size_bytes is the file's length: 16 for the PNG
// signature, 11 for the JPEG one. A readable non-image answers 415 and an empty file 400.
TEST(GuildImagePreviewPath, Outcomes) {
  ScratchDir dir;
  AppOnChatServer a;
  const std::string png = dir.write("shot.png", kPNGSignature);
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  };
  auto refusal = [](std::string_view message, int status = 400) {
    return R"({"error":)" + jsonText(message) + R"(,"response":{},"status_code":)" + std::to_string(status) + "}";
  };
  const Case cases[] = {
      {"a PNG", png,
       R"({"error":"","response":{"content_type":"image/png","data_url":"data:image/png;base64,)" +
           encoding::base64_encode(kPNGSignature) + R"(","size_bytes":16},"status_code":200})"},
      {"bytes decide without extension", dir.write("shot", kJPEGSignature),
       R"({"error":"","response":{"content_type":"image/jpeg","data_url":"data:image/jpeg;base64,)" +
           encoding::base64_encode(kJPEGSignature) + R"(","size_bytes":11},"status_code":200})"},
      {"a text file", dir.write("notes.txt", "words"), refusal("selected file is not an image", 415)},
      {"an empty file", dir.write("none.png", ""), refusal("empty file")},
      {"blank path", " ", refusal("file path is required")},
      {"a folder", dir.folder("f"), refusal("read " + dir.path("f") + ": is a directory")},
      {"a FIFO", dir.fifo("p"), refusal("read " + dir.path("p") + ": not a regular file")},
      {"an endless device", "/dev/zero", refusal("read /dev/zero: not a regular file")},
  };
  for (const auto& c : cases) {
    const auto r = a.call("GuildImagePreviewPath", {jsonText(c.path)});
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.value, c.want) << c.name;
  }
  // Checked once after all cases because the app and its server are shared.
  EXPECT_EQ(a.server.request_count(), 0u);
}

}  // namespace
}  // namespace tv::app
