// The image picker and the upload of an image edited in the page.
//
// PickImage opens the desktop's open dialog (on the UI thread, while this
// call waits), reads the chosen file and hands it to the page as Base64; the
// page crops or otherwise edits it and gives it back to UploadEditedImage,
// which uploads it as one buffered multipart request, a row of its own that
// the row engine sends (edited_image_upload.h): a guild icon, a guild
// banner, or an attachment of a direct message or a guild channel. Unlike
// the envelope operations, both answer with a value or a rejected call.
// Every step writes an "[image-upload]" log line; the image bytes and the
// reply body never reach the log.
#include "app/image_picker/image_picker.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/app_bindings.h"
#include "app/binding/typed_binding.h"
#include "app/http/desktop_http.h"
#include "app/image_picker/edited_image_upload.h"
#include "app/shared/local_files.h"
#include "app/shared/upload_utils.h"
#include "controllers/http/mime.h"
#include "controllers/http/multipart_request.h"
#include "controllers/rows/engine.h"
#include "controllers/rows/service.h"
#include "controllers/tessik/request.h"
#include "internal/encoding/base64.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"
#include "platform/desktop.h"

namespace tv::app {

namespace {

// The essence from mime_essence is tested rather than the raw string, so a MIME type with
// parameters is judged by its type/subtype alone.
bool hasImagePrefix(std::string_view mime) {
  return http::mime_essence(mime).starts_with("image/");
}

Error failure(std::string message) { return Error(std::move(message)); }

}  // namespace

// --- records ------------------------------------------------------------------

json::Value PickedImage::toJSON() const {
  // All four members are written even when empty.
  return json::Value::record({{"name", Name}, {"mime", Mime}, {"size", Size}, {"data_b64", DataB64}});
}

// Empty texts and zero numbers are left out, so the page gets only members that carry a value; Raw
// goes in only as a non-empty object.
json::Value UploadResult::toJSON() const {
  json::Value v = json::Value::record();
  auto text = [&v](std::string_view key, const std::string& s) {
    if (!s.empty()) v.set(key, s);
  };
  text("file_id", FileID);
  if (AttachmentID != 0) v.set("attachment_id", AttachmentID);
  text("url", URL);
  text("key", Key);
  text("name", Name);
  if (Size != 0) v.set("size", Size);
  text("mime", Mime);
  if (Raw.is_object() && !Raw.empty()) v.set("raw", Raw);
  return v;
}

Error UploadEditedImageRequest::fromJSON(const json::Value& v, UploadEditedImageRequest& out) {
  // out is reset first so nothing from an earlier decode survives; on an error the members decoded
  // before it stay set.
  out = UploadEditedImageRequest{};
  // A JSON null decodes to the empty request without error.
  if (v.is_null()) return {};
  if (!v.is_object()) return Error("json: cannot decode a non-object into an upload request");
  // An absent or null member leaves the field empty; any non-string value fails the whole decode
  // with an error naming the member.
  auto text = [&v](std::string_view key, std::string& field) -> Error {
    const json::Value* m = v.get_fold(key);
    if (m == nullptr || m->is_null()) return {};
    auto s = m->as_string();
    if (!s) return Error("json: upload request member " + std::string(key) + " must be a text");
    field = std::string(*s);
    return {};
  };
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"context", &out.Context},
                            {"filename", &out.Filename},
                            {"mime", &out.Mime},
                            {"data_b64", &out.DataB64},
                            {"guild_id", &out.GuildID},
                            {"channel_id_str", &out.ChannelIDStr},
                            {"dm_id", &out.DMID}}) {
    if (Error err = text(key, *field)) return err;
  }
  // channel_id must be an integer that fits in 64 bits; absent or null leaves ChannelID at its
  // default.
  if (const json::Value* m = v.get_fold("channel_id"); m != nullptr && !m->is_null()) {
    auto n = m->as_int64();
    if (!n) return Error("json: upload request member channel_id must be a 64-bit integer");
    out.ChannelID = *n;
  }
  return {};
}

// Starts from what the caller knows (name, MIME, size) and lets non-empty reply members override
// them. The payload is kept as Raw even when it is not an object.
UploadResult mapUploadResultFromPayload(std::string_view context, const json::Value* payload,
                                        std::string_view fileName, std::string_view mime, std::int64_t size) {
  UploadResult r;
  r.Name = std::string(fileName);
  r.Mime = std::string(mime);
  r.Size = size;
  if (payload != nullptr) r.Raw = *payload;
  if (payload == nullptr || !payload->is_object()) return r;
  // A positive attachment_id also fills FileID, but a non-empty file_id below replaces it. For
  // example, {"attachment_id":42} gives AttachmentID 42 and FileID "42", and adding "file_id":"f1"
  // makes FileID "f1".
  if (const std::int64_t id = asInt64Value(payload, "attachment_id"); id > 0) {
    r.AttachmentID = id;
    r.FileID = std::to_string(id);
  }
  if (auto s = asStringValue(payload, "file_id"); !s.empty()) r.FileID = s;
  if (auto s = asStringValue(payload, "key"); !s.empty()) r.Key = s;
  if (auto s = asStringValue(payload, "name"); !s.empty()) r.Name = s;
  if (auto s = asStringValue(payload, "mime_type"); !s.empty()) r.Mime = s;
  // size_bytes replaces the decoded size only when positive.
  if (const std::int64_t n = asInt64Value(payload, "size_bytes"); n > 0) r.Size = n;
  if (auto s = asStringValue(payload, "url"); !s.empty()) r.URL = s;
  // For the two guild contexts a non-empty icon_url or banner_url replaces url.
  if (context == "guild_icon") {
    if (auto s = asStringValue(payload, "icon_url"); !s.empty()) r.URL = s;
  } else if (context == "guild_banner") {
    if (auto s = asStringValue(payload, "banner_url"); !s.empty()) r.URL = s;
  }
  return r;
}

// --- PickImage ------------------------------------------------------------------

OrError<std::optional<PickedImage>> ImagePicker::PickImage() {
  text::log_print("[image-upload] PickImage start");
  // The desktop the events go to is the one whose dialog opens.
  platform::Desktop* app = services().emitter.desktop();
  // Without a desktop there is no dialog to open, so the call fails at once.
  if (app == nullptr) {
    text::log_print("[image-upload] PickImage failed: app not ready");
    return failure("application is not ready");
  }
  platform::OpenDialogOptions options;
  options.title = "Select an image";
  // Desktop file filters match letter case exactly; these match the
  // extensions in any case, as the user expects of an image filter.
  options.filters = {{"Images",
                      {"*.[pP][nN][gG]", "*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]", "*.[gG][iI][fF]", "*.[bB][mM][pP]",
                       "*.[wW][eE][bB][pP]"}}};
  options.multiple = false;
  options.folders = false;
  const std::vector<std::string> chosen = app->dialogs().open(options);
  // An empty choice list and a blank path both count as a cancel, which returns no image and no
  // error.
  const std::string path = chosen.empty() ? std::string() : chosen.front();
  if (text::trim(path).empty()) {
    text::log_print("[image-upload] PickImage cancelled by user");
    return {};
  }
  text::log_printf("[image-upload] PickImage selected path=%q", path);

  // Reading is bounded by kImageUploadLimit. An oversized file is reported through tooLarge rather
  // than err, and it is checked only after the empty check.
  LocalFileRead file = readLocalFile(path, kImageUploadLimit);
  if (file.err) {
    text::log_printf("[image-upload] PickImage read error path=%q err=%v", path, file.err);
    return file.err;
  }
  if (file.bytes.empty()) {
    text::log_printf("[image-upload] PickImage failed: empty file path=%q", path);
    return failure("selected file is empty");
  }
  if (file.tooLarge) {
    text::log_printf("[image-upload] PickImage failed: file too large size=%d limit=%d path=%q", file.size,
                     kImageUploadLimit, path);
    return failure("image exceeds 15MB limit");
  }
  std::string name = localFileBaseName(path);
  // A base name that is empty, a lone dot or a lone separator becomes "image", so the page and
  // MIME detection always get a name.
  if (name.empty() || name == "." || name == "\\" || name == "/") name = "image";
  std::string mime = detectMimeTypeFromNameOrData(name, file.bytes);
  const auto size = static_cast<std::int64_t>(file.bytes.size());
  // Whatever detection returns, only an image/ type passes.
  if (!hasImagePrefix(mime)) {
    text::log_printf("[image-upload] PickImage failed: unsupported mime=%q name=%q size=%d", mime, name, size);
    return failure("selected file is not a supported image");
  }
  text::log_printf("[image-upload] PickImage success name=%q mime=%q size=%d", name, mime, size);
  PickedImage picked;
  picked.Name = std::move(name);
  picked.Mime = std::move(mime);
  picked.Size = size;
  // The whole file goes to the page as Base64, about 4/3 of its size.
  picked.DataB64 = encoding::base64_encode(file.bytes);
  return std::optional<PickedImage>(std::move(picked));
}

// --- UploadEditedImage ------------------------------------------------------------

OrError<std::optional<UploadResult>> ImagePicker::UploadEditedImage(const UploadEditedImageRequest& req) {
  // Trimmed IDs decide presence both for the log line and for choosing the target, so
  // whitespace-only IDs count as missing.
  const std::string guildID(text::trim(req.GuildID));
  const std::string channelText(text::trim(req.ChannelIDStr));
  const std::string dmID(text::trim(req.DMID));
  text::log_printf(
      "[image-upload] UploadEditedImage start context=%q mime=%q has_guild=%t has_channel=%t has_dm=%t b64_len=%d",
      req.Context, req.Mime, !guildID.empty(), req.ChannelID >= 1 || !channelText.empty(), !dmID.empty(),
      req.DataB64.size());

  // Trimmed and lowercased, so " Guild_Icon " selects the guild icon row.
  const std::string context = text::to_lower(text::trim(req.Context));
  if (context.empty()) {
    text::log_print("[image-upload] UploadEditedImage failed: missing context");
    return failure("context is required");
  }
  std::string fileName(text::trim(req.Filename));
  // If nothing is left after sanitizing, the call fails before any decoding.
  const std::string data64 = sanitizeUploadBase64(req.DataB64);
  if (data64.empty()) {
    text::log_printf("[image-upload] UploadEditedImage failed: empty payload after sanitize context=%q", context);
    return failure("image payload is required");
  }
  std::string bytes;
  if (Error err = encoding::base64_decode(data64, &bytes)) {
    text::log_printf("[image-upload] UploadEditedImage failed: base64 decode error context=%q err=%v", context, err);
    return failure("invalid image base64 payload");
  }
  if (bytes.empty()) {
    text::log_printf("[image-upload] UploadEditedImage failed: decoded payload empty context=%q", context);
    return failure("image payload is empty");
  }
  const auto size = static_cast<std::int64_t>(bytes.size());
  // The limit applies to the decoded bytes, not to the Base64 text.
  if (size > kImageUploadLimit) {
    text::log_printf("[image-upload] UploadEditedImage failed: payload too large size=%d limit=%d context=%q", size,
                     kImageUploadLimit, context);
    return failure("image exceeds 15MB limit");
  }
  text::log_printf("[image-upload] UploadEditedImage decoded payload context=%q bytes=%d", context, size);

  // The default name is used only when none is given; when no MIME is given either, detection sees
  // this name.
  if (fileName.empty()) fileName = "image-edited.png";
  std::string mime(text::trim(req.Mime));
  // A non-empty MIME from the caller is used as given; either way it must be an image/ type.
  if (mime.empty()) mime = detectMimeTypeFromNameOrData(fileName, bytes);
  if (!hasImagePrefix(mime)) {
    text::log_printf("[image-upload] UploadEditedImage failed: invalid mime=%q context=%q", mime, context);
    return failure("only image uploads are supported");
  }

  // The target of the context.
  const rows::OperationRow* row = nullptr;
  std::vector<rows::ArgValue> args;
  std::string fileField;
  std::map<std::string, std::string> fields;
  if (context == "guild_icon" || context == "guild_banner") {
    if (guildID.empty()) {
      text::log_printf("[image-upload] UploadEditedImage failed: missing guild_id context=%q", context);
      return failure("guild_id is required for guild uploads");
    }
    // The guild ID goes into the path as exactly one segment: an ID such as
    // "x?kind=banner" or ".." could otherwise re-target the upload.
    auto segment = url::path_segment(guildID);
    // Only the error of path_segment is used here; the trimmed ID itself becomes the row's one
    // argument.
    if (segment.err) {
      text::log_printf("[image-upload] UploadEditedImage failed: invalid guild_id context=%q", context);
      return failure("invalid guild_id: " + segment.err.message());
    }
    // The guild rows take the ID as their path argument and name the file part "image"; the
    // attachment row takes no argument and names it "file".
    row = context == "guild_icon" ? &UploadEditedGuildIcon : &UploadEditedGuildBanner;
    args.emplace_back(guildID);
    fileField = "image";
  } else if (context == "chat_attachment") {
    row = &UploadEditedAttachment;
    fileField = "file";
    // A DM ID wins: with it set, guild and channel IDs are not consulted.
    if (!dmID.empty()) {
      fields = {{"context", "dm"}, {"dm_id", dmID}};
    } else {
      std::string channel = channelText;
      // The text channel ID wins over the numeric one, which is used only when positive. For
      // example, ChannelIDStr "" and ChannelID 7 give channel "7".
      if (channel.empty() && req.ChannelID > 0) channel = std::to_string(req.ChannelID);
      if (guildID.empty() || channel.empty()) {
        text::log_printf("[image-upload] UploadEditedImage failed: missing guild/channel context=%q", context);
        return failure("guild_id and channel_id_str are required for channel attachments");
      }
      fields = {{"context", "channel"}, {"guild_id", guildID}, {"channel_id_str", channel}};
    }
  } else {
    text::log_printf("[image-upload] UploadEditedImage failed: unsupported context=%q", context);
    return failure("unsupported upload context: " + context);
  }

  // The bearer only with a token, trimmed.
  const Context ctx = services().context();
  const std::string base = services().serviceBaseURL(rows::BaseURL::kChatService);
  rows::RowCall call{ctx, nullptr, base, {}, 0, args};
  call.tokenSource = [this] { return std::string(text::trim(services().accessToken())); };
  rows::Prepared prepared = rows::prepare(*row, call);
  // A build failure or a refusal from prepare ends the call with that result before any network
  // use.
  if (prepared.failed) return prepared.failed;
  if (prepared.refused) return prepared.refused;

  const std::string safeEndpoint = tessik::safeEndpointForLog(prepared.request.url);
  std::vector<std::string> fieldKeys;
  // Only the field names are logged, never their values.
  for (const auto& [k, v] : fields) fieldKeys.push_back(k);  // the map keeps them sorted
  text::log_printf("[image-upload] UploadEditedImage request prepared endpoint=%q file_field=%q content_type=%q "
                   "field_keys=%v",
                   safeEndpoint, fileField, mime, fieldKeys);

  http::MultipartForm form = http::NewMultipartForm(&fields, fileField, fileName, mime, bytes);
  Error built = form.err;
  if (!built) {
    // A URL that does not parse is reported as a build failure before anything is sent.
    auto parsed = url::parse(prepared.request.url);
    if (parsed.err) built = Error::wrap("parse URL: " + parsed.err.message(), parsed.err);
  }
  if (built) {
    text::log_printf("[image-upload] UploadEditedImage failed: build multipart error context=%q err=%v", context,
                     built);
    return built;
  }
  // The decoded image is released once the form body is built; from here on only the form body is
  // sent.
  bytes.clear();
  bytes.shrink_to_fit();
  prepared.request.encodedBody = std::move(form.body);
  prepared.request.contentType = std::move(form.contentType);

  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kUpload);
  // Without an upload client the call fails with its own error, logged like a send failure.
  if (!client) {
    const Error err("upload client unavailable");
    text::log_printf("[image-upload] UploadEditedImage failed: http error context=%q endpoint=%q err=%v", context,
                     safeEndpoint, err);
    return err;
  }
  // exchange runs the row's codec. A send or read failure, a non-success status, or an unparsable
  // reply comes back in out.err and ends the call.
  rows::Outcome out = rows::exchange(rows::Exchange{ctx, *client, *row, prepared.request});
  if (out.err) return out.err;
  const int status = static_cast<int>(out.status);
  json::Value& payload = out.response;
  // A null payload, from a "null" reply, is passed as no payload, so the result holds only what
  // the caller supplied.
  UploadResult result =
      mapUploadResultFromPayload(context, payload.is_null() ? nullptr : &payload, fileName, mime, size);
  text::log_printf("[image-upload] UploadEditedImage success context=%q endpoint=%q status=%d attachment_id=%d size=%d "
                   "mime=%q",
                   context, safeEndpoint, status, result.AttachmentID, result.Size, result.Mime);
  return std::optional<UploadResult>(std::move(result));
}

// --- bindings -------------------------------------------------------------------

namespace {

constexpr BoundOperation<ImagePicker> kImagePickerOperations[] = {
    bind<&ImagePicker::PickImage>("PickImage"),
    bind<&ImagePicker::UploadEditedImage>("UploadEditedImage"),
};

}  // namespace

void ImagePicker::addOperations(platform::Bindings& bindings) {
  // Both operations are registered under the name "App".
  registerAll("App", *this, kImagePickerOperations, bindings);
}

}  // namespace tv::app
