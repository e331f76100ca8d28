// The image picker on the headless desktop, and the edited-image upload
// against a loopback HTTPS chat service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/image_picker/image_picker.h"
#include "app/tests/image_fixture.h"
#include "internal/encoding/base64.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using namespace tv::app::testing;
using tv::testing::ScriptedResponse;

// 15 * 1024 * 1024 = 15728640, the same figure as kImageUploadLimit, held as std::size_t so it can
// size fixture files and be compared with std::string sizes without a sign conversion.
constexpr std::size_t kLimit = 15728640;

// --- PickImage --------------------------------------------------------------------

struct PickerOnDesktop : AppOnChatServer {
  platform::HeadlessDesktop desktop;
  PickerOnDesktop() { app->setDesktop(&desktop); }
  // Queues the open dialog's answer and then calls PickImage, so the headless dialog returns
  // exactly these paths; an empty vector plays a dialog the user cancelled.
  platform::CallResult pick(std::vector<std::string> answer) {
    desktop.headless_dialogs().answer_open(std::move(answer));
    return call("PickImage");
  }
};

TEST(PickImage, AsksTheDesktopForOneImageFile) {
  PickerOnDesktop p;
  // No answer is queued, so the dialog returns nothing, and PickImage reports that as the JSON
  // null (no image and no error), not as a failure.
  EXPECT_EQ(p.call("PickImage").value, "null");  // nothing chosen
  // Each PickImage call opens the dialog once, so a single call leaves exactly one recorded
  // request.
  const auto requests = p.desktop.headless_dialogs().open_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& o = requests[0];
  EXPECT_EQ(o.title, "Select an image");
  EXPECT_FALSE(o.multiple);
  EXPECT_FALSE(o.folders);
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Images");
  // Each letter is written as a bracket class holding both cases so the filter also matches
  // upper-case names on a case-sensitive desktop; "SHOT.JPG" matches "*.[jJ][pP][gG]".
  EXPECT_EQ(o.filters[0].patterns,
            (std::vector<std::string>{"*.[pP][nN][gG]", "*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]", "*.[gG][iI][fF]",
                                      "*.[bB][mM][pP]", "*.[wW][eE][bB][pP]"}));
}

TEST(PickImage, Outcomes) {
  PickerOnDesktop p;
  ScratchDir dir;
  // The fixture's PNG signature is 16 bytes, so this file is 16 + 4 = 20 bytes, the "size"
  // expected in the PNG case.
  const std::string png = dir.write("photo.png", kPNGSignature + "rest");
  struct Case {
    const char* name;
    std::vector<std::string> answer;
    bool ok;
    std::string want;  // result JSON, or the rejection text
  };
  // The extension is checked before the content: "photo.txt" holding PNG bytes is refused, while
  // "photo" with no extension is typed by sniffing the bytes. The FIFO and /dev/zero cases must be
  // refused as non-regular files before any read, or the loop would block or read without end.
  const Case cases[] = {
      {"cancelled", {}, true, "null"},
      {"blank selection counts as cancelled", {"  "}, true, "null"},
      {"a PNG file", {png}, true,
       R"({"name":"photo.png","mime":"image/png","size":20,"data_b64":")" +
           encoding::base64_encode(kPNGSignature + "rest") + R"("})"},
      {"the extension decides before the bytes", {dir.write("photo.txt", kPNGSignature)}, false,
       "selected file is not a supported image"},
      {"no extension: the bytes decide", {dir.write("photo", kPNGSignature)}, true,
       R"({"name":"photo","mime":"image/png","size":16,"data_b64":")" + encoding::base64_encode(kPNGSignature) +
           R"("})"},
      {"upper-case extension", {dir.write("SHOT.JPG", kJPEGSignature)}, true,
       R"({"name":"SHOT.JPG","mime":"image/jpeg","size":11,"data_b64":")" + encoding::base64_encode(kJPEGSignature) +
           R"("})"},
      {"empty file", {dir.write("empty.png", "")}, false, "selected file is empty"},
      {"missing file", {dir.path("gone.png")}, false, "open " + dir.path("gone.png") + ": no such file or directory"},
      {"a folder", {dir.folder("pics.png")}, false, "read " + dir.path("pics.png") + ": is a directory"},
      {"a FIFO neither hangs nor is read", {dir.fifo("pipe.png")}, false,
       "read " + dir.path("pipe.png") + ": not a regular file"},
      {"an endless device", {"/dev/zero"}, false, "read /dev/zero: not a regular file"},
      {"one byte over 15 MiB", {dir.sized("huge.png", kPNGSignature, kLimit + 1)}, false, "image exceeds 15MB limit"},
  };
  // One picker serves every case; each pick queues a fresh answer. On success r.value is the
  // result JSON, on failure it is the error text, so a single comparison covers both kinds of
  // case.
  for (const auto& c : cases) {
    const auto r = p.pick(c.answer);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.value;
    EXPECT_EQ(r.value, c.want) << c.name;
  }
}

// The boundary is inclusive: a file of exactly kLimit bytes passes, while kLimit + 1 is refused in
// the Outcomes table.
TEST(PickImage, ExactlyFifteenMebibytesIsAccepted) {
  PickerOnDesktop p;
  ScratchDir dir;
  const std::string path = dir.sized("edge.png", kPNGSignature, kLimit);
  text::LogCapture log;
  const auto r = p.pick({path});
  ASSERT_TRUE(r.ok) << r.value;
  const json::Value v = parseJSON(r.value);
  // literal() reads the number's own text, so the check does not depend on how a double would
  // print it.
  EXPECT_EQ(v["size"].literal().value_or(""), "15728640");
  std::string bytes;
  // ASSERT_FALSE expects base64_decode to return no error; the decoded length must then equal the
  // file's 15728640 bytes.
  ASSERT_FALSE(encoding::base64_decode(*v["data_b64"].as_string(), &bytes));
  EXPECT_EQ(bytes.size(), kLimit);
  EXPECT_TRUE(log.contains("[image-upload] PickImage success name=\"edge.png\" mime=\"image/png\" size=15728640"));
}

// The fixture never gets a desktop, so PickImage refuses with "application is not ready" and opens
// no dialog.
TEST(PickImage, RefusedBeforeTheDesktopExists) {
  AppOnChatServer a;
  const auto r = a.call("PickImage");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "application is not ready");
}

// --- UploadEditedImage -------------------------------------------------------------------

std::string request(std::initializer_list<json::MemberInit> members) {
  // Serialises the members into the argument text; a failed serialisation gives "?", which the
  // method cannot read as an upload request.
  return json::to_json(json::Value::object(members)).value_or("?");
}

// Every scripted reply is labelled JSON, so the status and body alone decide each outcome; the
// body may be empty.
ScriptedResponse reply(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// The context picks the route. The two guild contexts post to the guild's image endpoint with
// kind=icon or kind=banner and a file field "image". chat_attachment posts to the shared
// attachments endpoint with a field "file" plus text fields saying where the file belongs.
TEST(UploadEditedImage, TargetByContext) {
  const std::string png64 = encoding::base64_encode(kPNGSignature);
  struct Case {
    const char* name;
    std::string arg;
    std::string wantTarget;
    std::string wantFileField;
    std::map<std::string, std::string> wantFields;
  };
  // The context is trimmed and matched in any case, and IDs are trimmed. The guild ID is escaped
  // as a single path segment: "a/b?kind=banner#" becomes "a%2Fb%3Fkind=banner%23" ('=' is left as
  // is), so it cannot add a segment, query or fragment. A DM ID sends only context=dm and dm_id. A
  // channel number of 42 is sent as the text "42", but a channel_id_str is kept as text even at
  // the int64 maximum.
  const Case cases[] = {
      {"guild icon, context in any case and padded",
       request({{"context", " Guild_Icon "}, {"data_b64", png64}, {"guild_id", " g-1 "}}),
       "/api/v1/guilds/g-1/image?kind=icon", "image", {}},
      {"guild banner", request({{"context", "guild_banner"}, {"data_b64", png64}, {"guild_id", "g-1"}}),
       "/api/v1/guilds/g-1/image?kind=banner", "image", {}},
      {"a guild ID is one path segment",
       request({{"context", "guild_icon"}, {"data_b64", png64}, {"guild_id", "a/b?kind=banner#"}}),
       "/api/v1/guilds/a%2Fb%3Fkind=banner%23/image?kind=icon", "image", {}},
      {"direct message wins over guild and channel",
       request({{"context", "chat_attachment"},
                {"data_b64", png64},
                {"dm_id", " 77 "},
                {"guild_id", "g-1"},
                {"channel_id_str", "5"}}),
       "/api/v1/attachments/upload", "file", {{"context", "dm"}, {"dm_id", "77"}}},
      {"channel number stands in for the missing text",
       request({{"context", "chat_attachment"}, {"data_b64", png64}, {"guild_id", "g-1"}, {"channel_id", 42}}),
       "/api/v1/attachments/upload", "file", {{"channel_id_str", "42"}, {"context", "channel"}, {"guild_id", "g-1"}}},
      {"channel text wins over the number",
       request({{"context", "chat_attachment"},
                {"data_b64", png64},
                {"guild_id", "g-1"},
                {"channel_id", 42},
                {"channel_id_str", " 9223372036854775807 "}}),
       "/api/v1/attachments/upload", "file",
       {{"channel_id_str", "9223372036854775807"}, {"context", "channel"}, {"guild_id", "g-1"}}},
  };
  for (const auto& c : cases) {
    AppOnChatServer a;
    // A fresh app and server per case keep request_count at exactly one; a 201 reply is accepted
    // as success.
    a.server.enqueue(reply(201, R"({"attachment_id":1})"));
    const auto r = a.call("UploadEditedImage", {c.arg});
    ASSERT_TRUE(r.ok) << c.name << ": " << r.value;
    ASSERT_EQ(a.server.request_count(), 1u) << c.name;
    const auto seen = a.server.requests()[0];
    EXPECT_EQ(seen.method, "POST") << c.name;
    EXPECT_EQ(seen.target, c.wantTarget) << c.name;
    // The signed-in fixture's token goes out as a bearer credential on every route.
    EXPECT_EQ(seen.header("Authorization").value_or(""), "Bearer " + std::string(kSignedInToken)) << c.name;
    EXPECT_EQ(seen.header("Accept").value_or(""), "application/json") << c.name;
    // The body is sent with a fixed length equal to its size rather than in chunks.
    EXPECT_EQ(seen.header("Content-Length").value_or(""), std::to_string(seen.body.size())) << c.name;
    // form() splits the multipart body: exactly one file part, with every other part counted as a
    // text field.
    const Form f = form(seen);
    EXPECT_EQ(f.files, 1) << c.name;
    // With no filename in the request, the file part is named "image-edited.png".
    EXPECT_EQ(f.file.disposition,
              "form-data; name=\"" + c.wantFileField + "\"; filename=\"image-edited.png\"")
        << c.name;
    EXPECT_EQ(f.file.contentType, "image/png") << c.name;
    EXPECT_EQ(f.file.body, kPNGSignature) << c.name;
    EXPECT_EQ(f.fields, c.wantFields) << c.name;
  }
}

TEST(UploadEditedImage, TypeAndNameOfTheFilePart) {
  const std::string jpegURL = "data:image/jpeg;base64," + encoding::base64_encode(kJPEGSignature);
  struct Case {
    const char* name;
    std::string arg;
    std::string wantDisposition;
    std::string wantType;
    std::string wantBody;
  };
  // The type is chosen in this order: the given mime (trimmed), then the filename's extension,
  // then the bytes when the name has no extension. The bytes never override a known type, so JPEG
  // bytes go up as "image/png" under the default name and as "image/gif" under "cut.gif".
  // Whitespace around the Base64, including a trailing CRLF and a blank after the data URL's
  // comma, is trimmed before decoding.
  const Case cases[] = {
      {"the given type wins over the data URL's own",
       request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", jpegURL}, {"mime", " image/png "}}),
       R"(form-data; name="image"; filename="image-edited.png")", "image/png", kJPEGSignature},
      {"no type, no name: the default name's type whatever the bytes",
       request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", jpegURL}}),
       R"(form-data; name="image"; filename="image-edited.png")", "image/png", kJPEGSignature},
      {"the name's extension gives the type",
       request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", jpegURL}, {"filename", " cut.gif "}}),
       R"(form-data; name="image"; filename="cut.gif")", "image/gif", kJPEGSignature},
      {"no extension: sniffed",
       request({{"context", "guild_icon"},
                {"guild_id", "g"},
                {"data_b64", "  " + encoding::base64_encode(kJPEGSignature) + "\r\n"},
                {"filename", "crop"}}),
       R"(form-data; name="image"; filename="crop")", "image/jpeg", kJPEGSignature},
      {"a blank after the data URL's comma is trimmed",
       request({{"context", "guild_icon"},
                {"guild_id", "g"},
                {"data_b64", "data:image/png;base64, " + encoding::base64_encode(kPNGSignature)}}),
       R"(form-data; name="image"; filename="image-edited.png")", "image/png", kPNGSignature},
      {"a quote in the name is escaped",
       request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", jpegURL}, {"filename", "a\"b.png"}}),
       R"(form-data; name="image"; filename="a\"b.png")", "image/png", kJPEGSignature},
  };
  for (const auto& c : cases) {
    AppOnChatServer a;
    // Only the outgoing request is inspected, so no reply is scripted for these cases.
    const auto r = a.call("UploadEditedImage", {c.arg});
    ASSERT_TRUE(r.ok) << c.name << ": " << r.value;
    ASSERT_EQ(a.server.request_count(), 1u) << c.name;
    const Form f = form(a.server.requests()[0]);
    EXPECT_EQ(f.file.disposition, c.wantDisposition) << c.name;
    EXPECT_EQ(f.file.contentType, c.wantType) << c.name;
    EXPECT_EQ(f.file.body, c.wantBody) << c.name;
  }
}

// Every refusal here happens before any network call, so one app serves all cases and the server
// must see no request at the end.
TEST(UploadEditedImage, LocalRefusalsSendNothing) {
  AppOnChatServer a;
  const std::string png64 = encoding::base64_encode(kPNGSignature);
  struct Case {
    const char* name;
    std::string arg;
    std::string want;
  };
  // "data:image/png;base64," has nothing after its comma, so the whole string is decoded and
  // fails; "data:,=" decodes to zero bytes, which is also refused. A channel number of 0 counts as
  // no channel, and the unsupported context is echoed after lower-casing ("Avatar" becomes
  // "avatar"). The last three cases fail while the argument is read, before any of these checks.
  const Case cases[] = {
      {"no context", request({{"context", "  "}, {"data_b64", png64}}), "context is required"},
      {"no data", request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", " "}}),
       "image payload is required"},
      {"data URL ending in its comma is decoded whole",
       request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", "data:image/png;base64,"}}),
       "invalid image base64 payload"},
      {"not Base64", request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", "%%%"}}),
       "invalid image base64 payload"},
      {"Base64 of nothing", request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", "data:,="}}),
       "invalid image base64 payload"},
      {"not an image type",
       request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", png64}, {"mime", "text/plain"}}),
       "only image uploads are supported"},
      {"a name whose extension is no image",
       request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", png64}, {"filename", "x.txt"}}),
       "only image uploads are supported"},
      {"guild image without guild", request({{"context", "guild_banner"}, {"data_b64", png64}, {"guild_id", " "}}),
       "guild_id is required for guild uploads"},
      {"guild ID that names the parent", request({{"context", "guild_icon"}, {"data_b64", png64}, {"guild_id", ".."}}),
       "invalid guild_id: path segment \"..\" not allowed"},
      {"channel attachment without channel",
       request({{"context", "chat_attachment"}, {"data_b64", png64}, {"guild_id", "g"}, {"channel_id", 0}}),
       "guild_id and channel_id_str are required for channel attachments"},
      {"channel attachment without guild",
       request({{"context", "chat_attachment"}, {"data_b64", png64}, {"channel_id_str", "5"}}),
       "guild_id and channel_id_str are required for channel attachments"},
      {"other context", request({{"context", "Avatar"}, {"data_b64", png64}}), "unsupported upload context: avatar"},
      {"argument of the wrong shape", "[1]", "json: cannot decode a non-object into an upload request"},
      {"member of the wrong kind", request({{"context", 5}}), "json: upload request member context must be a text"},
      {"fractional channel number", R"({"context":"chat_attachment","channel_id":4.5})",
       "json: upload request member channel_id must be a 64-bit integer"},
  };
  for (const auto& c : cases) {
    const auto r = a.call("UploadEditedImage", {c.arg});
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value, c.want) << c.name;
  }
  EXPECT_EQ(a.server.request_count(), 0u);
}

// The limit applies to the decoded bytes, not to the text: 15728640 bytes encode to 4 × 5242880 =
// 20971520 Base64 characters and still pass.
TEST(UploadEditedImage, FifteenMebibytesIsTheLastSizeAccepted) {
  AppOnChatServer a;
  std::string image = kPNGSignature;
  image.resize(kLimit, '\0');
  const auto atLimit =
      a.call("UploadEditedImage",
             {request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", encoding::base64_encode(image)}})});
  ASSERT_TRUE(atLimit.ok) << atLimit.value;
  EXPECT_EQ(parseJSON(atLimit.value)["size"].literal().value_or(""), "15728640");
  ASSERT_EQ(a.server.request_count(), 1u);
  EXPECT_EQ(form(a.server.requests()[0]).file.body.size(), kLimit);

  // One byte more is refused locally, so the request count stays at the one from the accepted
  // upload.
  image.push_back('\0');
  const auto over =
      a.call("UploadEditedImage",
             {request({{"context", "guild_icon"}, {"guild_id", "g"}, {"data_b64", encoding::base64_encode(image)}})});
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.value, "image exceeds 15MB limit");
  EXPECT_EQ(a.server.request_count(), 1u);
}

TEST(UploadEditedImage, ReplyMapping) {
  const std::string png64 = encoding::base64_encode(kPNGSignature);
  const std::string attach =
      request({{"context", "chat_attachment"}, {"data_b64", png64}, {"dm_id", "7"}, {"filename", "c.png"}});
  const std::string banner = request({{"context", "guild_banner"}, {"data_b64", png64}, {"guild_id", "g"}});
  const std::string icon = request({{"context", "guild_icon"}, {"data_b64", png64}, {"guild_id", "g"}});
  struct Case {
    const char* name;
    std::string arg;
    ScriptedResponse answer;
    bool ok;
    std::string want;
  };
  // 9007199254740993 is 2^53 + 1, which a double would round, so the ID must come through exactly
  // in both file_id and attachment_id. With no file_id in the reply, the attachment ID's text
  // fills it. Reply fields win over what was sent: mime_type becomes mime, and the size_bytes text
  // "99" becomes size 99. "raw" is written back with its keys sorted, not in reply order.
  const Case cases[] = {
      {"attachment ID above 2^53 stays exact", attach, reply(201, R"({"attachment_id":9007199254740993})"), true,
       R"({"file_id":"9007199254740993","attachment_id":9007199254740993,"name":"c.png","size":16,"mime":"image/png","raw":{"attachment_id":9007199254740993}})"},
      {"a file_id of the reply is kept", attach,
       reply(201, R"({"attachment_id":9007199254740993,"file_id":"f-1","key":"k/1","name":"srv.png","mime_type":"image/webp","size_bytes":"99","url":"https://cdn/x"})"),
       true,
       R"({"file_id":"f-1","attachment_id":9007199254740993,"url":"https://cdn/x","key":"k/1","name":"srv.png","size":99,"mime":"image/webp","raw":{"attachment_id":9007199254740993,"file_id":"f-1","key":"k/1","mime_type":"image/webp","name":"srv.png","size_bytes":"99","url":"https://cdn/x"}})"},
      {"attachment ID given as text", attach, reply(200, R"({"attachment_id":" 12 "})"), true,
       R"({"file_id":"12","attachment_id":12,"name":"c.png","size":16,"mime":"image/png","raw":{"attachment_id":" 12 "}})"},
      {"non-positive and fractional numbers are ignored", attach,
       reply(200, R"({"attachment_id":-3,"size_bytes":1.5})"), true,
       R"({"name":"c.png","size":16,"mime":"image/png","raw":{"attachment_id":-3,"size_bytes":1.5}})"},
      {"banner URL replaces the URL", banner, reply(200, R"({"url":"u1","banner_url":"u2","icon_url":"u3"})"), true,
       R"({"url":"u2","name":"image-edited.png","size":16,"mime":"image/png","raw":{"banner_url":"u2","icon_url":"u3","url":"u1"}})"},
      {"icon URL replaces the URL", icon, reply(200, R"({"url":"u1","banner_url":"u2","icon_url":"u3"})"), true,
       R"({"url":"u3","name":"image-edited.png","size":16,"mime":"image/png","raw":{"banner_url":"u2","icon_url":"u3","url":"u1"}})"},
      {"an empty body: what was sent", icon, reply(200, ""), true,
       R"({"name":"image-edited.png","size":16,"mime":"image/png"})"},
      {"a null body: what was sent", icon, reply(200, "null"), true,
       R"({"name":"image-edited.png","size":16,"mime":"image/png"})"},
      {"413", icon, reply(413, R"({"error":"too big"})"), false, "upload failed with status 413"},
      {"302 is no success", icon, reply(302, ""), false, "upload failed with status 302"},
      {"a list", icon, reply(200, "[1]"), false,
       "failed to parse upload response: json: cannot decode a non-object reply into an object"},
      {"two values", icon, reply(200, R"({"a":1} {"b":2})"), false,
       "failed to parse upload response: unexpected trailing JSON"},
      {"not JSON", icon, reply(200, "<html>"), false,
       "failed to parse upload response: invalid character in JSON input"},
  };
  for (const auto& c : cases) {
    // A fresh app per case keeps each scripted reply tied to its own request.
    AppOnChatServer a;
    a.server.enqueue(c.answer);
    text::LogCapture log;
    const auto r = a.call("UploadEditedImage", {c.arg});
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.value;
    EXPECT_EQ(r.value, c.want) << c.name;
    // The reply's body never reaches the log.
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find("too big"), std::string::npos) << line;
      EXPECT_EQ(line.find("<html>"), std::string::npos) << line;
    }
  }
}

TEST(UploadEditedImage, SignedOutSendsNoAuthorizationAndTheLogHoldsNoSecrets) {
  // Unlike the default fixture, this app sends no bearer token, so the request must carry no
  // Authorization header at all.
  AppOnChatServer a("");
  text::LogCapture log;
  const auto r = a.call("UploadEditedImage",
                        {request({{"context", "chat_attachment"},
                                  {"data_b64", encoding::base64_encode(kPNGSignature)},
                                  {"guild_id", "g"},
                                  {"channel_id_str", "5"}})});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_FALSE(a.server.requests()[0].header("Authorization").has_value());
  // The log names only the endpoint, the file field, the content type and the sorted field keys,
  // never the field values.
  EXPECT_TRUE(log.contains("[image-upload] UploadEditedImage request prepared endpoint=\"" +
                           a.server.url("/api/v1/attachments/upload") +
                           "\" file_field=\"file\" content_type=\"image/png\" field_keys=[channel_id_str context "
                           "guild_id]"));
  // b64_len counts the Base64 text: 16 bytes are 6 groups of 3, so 24 characters; the image data
  // itself is not logged.
  EXPECT_TRUE(log.contains("[image-upload] UploadEditedImage start context=\"chat_attachment\" mime=\"\" "
                           "has_guild=true has_channel=true has_dm=false b64_len=24"));
}

TEST(UploadEditedImage, NoServiceIsAnError) {
  AppOnChatServer a;
  App::Options o;
  // A separate app is aimed at port 1, where nothing listens, so the post cannot reach a server.
  o.credentials = std::make_shared<platform::MemoryCredentialStore>();
  o.online.chatBaseURL = "https://127.0.0.1:1";  // nothing listens there
  auto app = App::NewApp(std::move(o));
  // The aggregate fills the members in declaration order: context, filename, mime, data, guild ID,
  // channel number, channel text, DM ID.
  auto r = app->imagePicker().UploadEditedImage(UploadEditedImageRequest{"guild_icon", "", "", encoding::base64_encode(kPNGSignature),
                                                           "g", 0, "", ""});
  // A failed connection gives an error and no result, not an empty success.
  EXPECT_FALSE(r.value.has_value());
  EXPECT_TRUE(r.err);
}

}  // namespace
}  // namespace tv::app
