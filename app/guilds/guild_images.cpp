// A guild's icon and banner: the staged image operations relayed to the chat
// service, the direct upload of an image from a local path or from Base64
// data, and the preview of a local image as a data URL.
//
// Refusals made here answer 400 (415 for a preview that is no image) with an
// empty object as `response`; nothing is sent then.
#include <string>
#include <string_view>

#include "app/binding/rows.h"
#include "app/guilds/guilds_area.h"
#include "app/binding/typed_binding.h"
#include "app/http/desktop_http.h"
#include "app/shared/local_files.h"
#include "app/shared/upload_utils.h"
#include "controllers/http/mime.h"
#include "controllers/tessik/guild_images.h"
#include "controllers/tessik/guilds.h"
#include "controllers/tessik/operations.h"
#include "internal/encoding/base64.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {

namespace {

// Returned with status 500 and a null response when a relayed image operation cannot be routed,
// has no API client, or fails or gets no answer.
constexpr std::string_view kGuildImageRequestFailed = "Guild image request failed. Check your connection and try again.";

// Every local refusal in this file carries an empty object as `response`.
rows::Outcome refused(std::int64_t status, std::string message) {
  return tessik::localAnswer(status, std::move(message), json::Value::object());
}

// The kind of an upload: trimmed, lower-cased, icon when empty; nothing when
// it is neither icon nor banner.
std::optional<std::string> uploadKind(std::string_view kind) {
  // Examples: " Banner " becomes "banner", "" becomes "icon", and "logo" gives nullopt, which the
  // callers refuse with 400.
  std::string k = text::to_lower(text::trim(kind));
  if (k.empty()) return "icon";
  if (k == "icon" || k == "banner") return k;
  return std::nullopt;
}

// A guild ID that cannot be one path segment ("." or "..") is refused like
// the other local refusals, before anything is read or sent.
std::optional<rows::Outcome> refuseGuildSegment(std::string_view guildID) {
  // The path-segment check's own message becomes the 400 text.
  if (auto segment = url::path_segment(guildID); segment.err) return refused(400, segment.err.message());
  return std::nullopt;
}


}  // namespace

// Route errors and request failures all collapse into one 500 with a fixed text. Only an answered
// outcome without error is returned as it is.
rows::Outcome Guilds::GuildImageOperation(std::string_view guildID, std::string_view action,
                                          std::string_view operationID, std::string_view kind,
                                          const json::Value& payload) {
  tessik::GuildImageRouteResult route = tessik::GuildImageRoute(guildID, action, operationID, kind);
  if (!route.err && apiClient()) {
    // The caller's payload is appended as the request body after the arguments the route produced.
    route.args.emplace_back(rows::Body{payload});
    rows::Outcome r = runRow(services(), *route.row, route.args);
    if (!r.err && r.answered) return r;
  }
  return tessik::localAnswer(500, std::string(kGuildImageRequestFailed), json::Value());
}

// The checks run in order: guild ID, path, kind, path segment, and only then the file read. A bad
// kind or guild ID is therefore refused before the file is touched.
rows::Outcome Guilds::GuildUploadImagePath(std::string_view guildID, std::string_view kind, std::string_view path) {
  if (text::trim(guildID).empty()) return refused(400, "guild id is required");
  if (text::trim(path).empty()) return refused(400, "file path is required");
  auto k = uploadKind(kind);
  if (!k) return refused(400, "kind must be icon or banner");
  if (auto r = refuseGuildSegment(guildID)) return *r;
  LocalFileRead file = readLocalFile(path);
  if (file.err) return refused(400, file.err.message());
  const std::string name = localFileBaseName(path);
  // A base name that is empty or only ".", "/" or "\" cannot name the upload part.
  if (name.empty() || name == "." || name == "\\" || name == "/") return refused(400, "invalid file name");
  const std::string type = detectMimeTypeFromNameOrData(name, file.bytes);
  std::shared_ptr<net::Client> client = uploadClient();
  // Without an upload client, a default Outcome is returned: neither a local refusal nor an
  // answer.
  if (!client) return rows::Outcome{};
  return tessik::UploadGuildImageMultipart(services().context(), *client, chatBase(), services().accessToken(),
                                           guildID, *k, name, type, std::move(file.bytes));
}

// Same checks as the path upload, except that the bytes come from the Base64 text and the name and
// type may be given.
rows::Outcome Guilds::GuildUploadImageBase64(std::string_view guildID, std::string_view kind,
                                             std::string_view fileName, std::string_view contentType,
                                             std::string_view data) {
  if (text::trim(guildID).empty()) return refused(400, "guild id is required");
  auto k = uploadKind(kind);
  if (!k) return refused(400, "kind must be icon or banner");
  if (auto r = refuseGuildSegment(guildID)) return *r;
  std::string_view b64 = text::trim(data);
  if (b64.empty()) return refused(400, "base64 payload is required");
  // Strips a data-URL prefix: "data:image/png;base64,AAAA" leaves "AAAA". With no comma, or a
  // comma as the last character, the whole text is decoded as it stands.
  if (b64.size() > 4 && b64.starts_with("data:")) {
    const auto comma = b64.find(',');
    if (comma != std::string_view::npos && comma + 1 < b64.size()) b64 = b64.substr(comma + 1);
  }
  std::string bytes;
  // `base64_decode` returns true on failure.
  if (encoding::base64_decode(b64, &bytes)) return refused(400, "invalid base64 image data");
  if (bytes.empty()) return refused(400, "empty image payload");
  std::string name(text::trim(fileName));
  // Default names are "guild-icon.png" or "guild-banner.png".
  if (name.empty()) name = "guild-" + *k + ".png";
  std::string type(text::trim(contentType));
  // A given content type is used as it stands; the type is detected from name and bytes only when
  // none is given.
  if (type.empty()) type = detectMimeTypeFromNameOrData(name, bytes);
  std::shared_ptr<net::Client> client = uploadClient();
  if (!client) return rows::Outcome{};
  return tessik::UploadGuildImageMultipart(services().context(), *client, chatBase(), services().accessToken(),
                                           guildID, *k, name, type, std::move(bytes));
}

// Sends nothing. It only reads the file and returns it for display.
rows::Outcome Guilds::GuildImagePreviewPath(std::string_view path) {
  if (text::trim(path).empty()) return refused(400, "file path is required");
  LocalFileRead file = readLocalFile(path);
  if (file.err) return refused(400, file.err.message());
  if (file.bytes.empty()) return refused(400, "empty file");
  const std::string type = detectMimeTypeFromNameOrData(localFileBaseName(path), file.bytes);
  // Only the media type is compared, with any parameters dropped, so "image/png; x=y" counts as an
  // image.
  if (!http::mime_essence(type).starts_with("image/")) return refused(415, "selected file is not an image");
  // The answer is 200 with the data URL, the detected type and the byte count.
  return tessik::localAnswer(200, "",
                             json::Value::object({{"data_url", encoding::make_data_url(type, file.bytes)},
                                                  {"content_type", type},
                                                  {"size_bytes", static_cast<std::int64_t>(file.bytes.size())}}));
}

namespace {

// The preview is bound on platform::kSharedLane; the other three use the default lane.
constexpr BoundOperation<Guilds> kGuildImageOperations[] = {
    bind<&Guilds::GuildImageOperation>("GuildImageOperation"),
    bind<&Guilds::GuildUploadImagePath>("GuildUploadImagePath"),
    bind<&Guilds::GuildUploadImageBase64>("GuildUploadImageBase64"),
    bind<&Guilds::GuildImagePreviewPath>("GuildImagePreviewPath", platform::kSharedLane),
};

}  // namespace

void Guilds::addImageOperations(platform::Bindings& bindings) {
  // Registered under "App" with the chat service's name, like the guild operations.
  registerAll("App", *this, kGuildImageOperations, bindings, tessik::kChatService.name);
}

}  // namespace tv::app
