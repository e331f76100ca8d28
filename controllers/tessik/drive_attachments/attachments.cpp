#include "controllers/tessik/drive_attachments/attachments.h"

#include <array>

#include "controllers/tessik/drive_attachments/attachment_operations.h"
#include "controllers/tessik/multipart_upload.h"
#include "internal/json/value_text.h"
#include "internal/text/format.h"
#include "internal/text/integer.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::tessik {
namespace {

// The download itself, after the lookup.
inline constexpr OperationRow DownloadAttachmentFile = driveObjectRow("downloadAttachment", "GET",
                                                      "%s/api/v1/attachments/%s/download", {200},
                                                      {Arg::kPathID, Arg::kQuery});

// At most this much of a refused PUT's reply is read before it is closed.
constexpr std::size_t kRefusedReplyDrain = 4096;

Error invalidOption(std::string_view key, std::string_view reader, std::string_view value, std::string_view why) {
  Error cause(text::sprintf("strconv.%s: parsing %q: %s", reader, value, why));
  return Error::wrap(text::sprintf("invalid %s: %s", key, cause.message()), cause);
}

// The truth words of the options: 1, t, T, TRUE, true, True and their
// opposites.
std::optional<bool> parseTruth(std::string_view s) {
  static constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> no{"0", "f", "F", "FALSE", "false", "False"};
  for (auto w : yes) {
    if (s == w) return true;
  }
  for (auto w : no) {
    if (s == w) return false;
  }
  return std::nullopt;
}

std::string option(const AttachmentOptions* options, const std::string& key) {
  if (!options) return {};
  auto it = options->find(key);
  return it == options->end() ? std::string() : it->second;
}

bool isTokenByte(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

// "content-type" → "Content-Type"; a name that is not a header token stays
// as it is (the transport then refuses it).
std::string canonicalHeaderName(std::string_view name) {
  for (unsigned char c : name) {
    if (!isTokenByte(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string queryValue(const QueryValues& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

}  // namespace

std::string attachmentScalar(const json::Value* v) {
  return std::string(text::trim(json::text_form(v, "")));
}

PresignBody attachmentPresignBody(std::int64_t size, std::string_view fileName, std::string_view contentType,
                                  const AttachmentOptions* options) {
  PresignBody out;
  json::Value body = json::Value::object();
  body.set("name", fileName);
  body.set("content_type", contentType);
  body.set("size", size);
  // The context goes as the page gave it, blanks included.
  body.set("context", option(options, "context"));
  for (const char* key : {"guild_id", "channel_id_str", "quality"}) {
    std::string v(text::trim(option(options, key)));
    if (!v.empty()) body.set(key, v);
  }
  for (const char* key : {"dm_id", "retention_seconds"}) {
    std::string v(text::trim(option(options, key)));
    if (v.empty()) continue;
    auto n = text::parse_integer<std::int64_t>(v);
    if (!n.ok()) {
      out.err = invalidOption(key, "ParseInt", v, n.status == text::IntStatus::kRange ? "value out of range"
                                                                                       : "invalid syntax");
      return out;
    }
    body.set(key, n.value);
  }
  if (std::string v(text::trim(option(options, "view_once"))); !v.empty()) {
    auto b = parseTruth(v);
    if (!b) {
      out.err = invalidOption("view_once", "ParseBool", v, "invalid syntax");
      return out;
    }
    body.set("view_once", *b);
  }
  out.body = std::move(body);
  return out;
}

rows::Outcome UploadAttachmentPresignedPath(const Context& ctx, net::Client& client, std::string_view base,
                                            std::string_view token, net::Client& uploadClient, std::int64_t size,
                                            int fd, std::string_view fileName, std::string_view contentType,
                                            const AttachmentOptions* options) {
  rows::Outcome none;
  none.row = &PresignAttachment;
  if (size < 0) return failedWith(none, Error(text::sprintf("invalid attachment size %d", size)));
  PresignBody presignBody = attachmentPresignBody(size, fileName, contentType, options);
  if (presignBody.err) return failedWith(none, presignBody.err);

  const ArgValue presignArgs[] = {Body{std::move(presignBody.body)}};
  rows::Outcome presign =
      rows::run(PresignAttachment, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, presignArgs});
  if (presign.err || !presign.answered) return presign;
  // An empty reply names no address and no attachment: nothing can be
  // uploaded, and saying so is the only honest answer.
  const json::Value& reply = presign.response;
  const json::Value* attachmentID = reply.get("attachment_id");
  const std::string putURL = attachmentScalar(reply.get("put_url"));
  if (!reply.is_object() || putURL.empty() || !attachmentID || attachmentID->is_null()) {
    return failedWith(std::move(presign), Error("attachment presign response is incomplete"));
  }

  net::Request put;
  put.method = "PUT";
  put.url = putURL;
  put.body = net::RequestBody::from_descriptor(fd, static_cast<std::uint64_t>(size));
  if (const json::Value* headers = reply.get("headers"); headers && headers->is_object()) {
    for (const json::Member& m : headers->members()) {
      const json::Value& v = m.value;
      std::string value = v.is_string() ? std::string(*v.as_string()) : json::text_form(v, "<nil>", json::Nested::kGo);
      put.headers.set(canonicalHeaderName(m.key()), std::move(value));
    }
  }
  if (!put.headers.has("Content-Type")) put.headers.set("Content-Type", std::string(contentType));

  net::HttpResult sent = uploadClient.send(ctx, std::move(put));
  if (sent.err) return failedWith(std::move(presign), sent.err);
  const int status = sent.response.status;
  if (!net::is_success(status)) {
    (void)sent.response.close_after_head(kRefusedReplyDrain);
    return failedWith(std::move(presign), Error(text::sprintf("object storage upload returned %d", status)));
  }
  sent.response.close();

  json::Value complete = json::Value::object();
  complete.set("attachment_id", *attachmentID);
  const ArgValue completeArgs[] = {Body{std::move(complete)}};
  return rows::run(CompleteAttachment, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, completeArgs});
}

rows::Outcome UploadAttachmentMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                        std::string_view token, const AttachmentOptions* options,
                                        std::string_view fileName, std::string_view contentType, std::string bytes) {
  sliceReader source(std::move(bytes));
  MultipartFile file;
  file.fields = options;
  file.fieldName = "file";
  file.fileName = fileName;
  file.contentType = contentType;
  file.source = &source;
  file.size = static_cast<std::int64_t>(source.data.size());
  return doMultipartJSONWithProgress(UploadAttachment, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, {}},
                                     file);
}

QueryValues normalizeAttachmentDownloadQuery(const QueryValues& query, const json::Value& record) {
  QueryValues out = query;
  std::string context = text::to_lower(text::trim(queryValue(out, "context")));
  if (context.empty()) {
    context = text::to_lower(attachmentScalar(record.get("context_type")));
    out["context"] = context;
  }
  if (context == "dm") {
    std::string dm = attachmentScalar(record.get("dm_id"));
    if (dm.empty() || dm == "0") return out;
    out["dm_id"] = dm;
  } else if (context == "channel") {
    if (std::string guild = attachmentScalar(record.get("guild_id")); !guild.empty()) out["guild_id"] = guild;
    std::string channel = attachmentScalar(record.get("channel_id"));
    if (channel.empty() || channel == "0") return out;
    out["channel_id_str"] = channel;
    out.erase("channel_id");
  }
  return out;
}

rows::Outcome downloadAttachment(const Context& ctx, net::Client& client, std::string_view base,
                                 std::string_view token, std::string_view attachmentID, const QueryValues* query,
                                 bool imageMode) {
  QueryValues q = query ? *query : QueryValues{};
  const std::string id(attachmentID);
  const ArgValue lookupArgs[] = {id};
  rows::Outcome lookup =
      rows::run(GetAttachment, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, lookupArgs});

  if (imageMode) {
    const bool complete =
        !lookup.err && lookup.answered && lookup.status == 200 && lookup.error.empty() && lookup.response.is_object();
    if (!complete) return failedWith(std::move(lookup), Error("image metadata authorization failed"));
    const json::Value* viewOnce = lookup.response.get("view_once");
    if (viewOnce && viewOnce->as_bool() == true) {
      // The envelope says why to the page; the error names the refusal.
      rows::Outcome denied = localAnswer(403, "View-once content requires explicit viewing.", json::Value());
      denied.err = Error("view-once preview denied");
      return denied;
    }
  }

  json::Value record;
  if (lookup.answered && !lookup.err) {
    record = lookup.response;
    q = normalizeAttachmentDownloadQuery(q, record);
    text::log_printf(
        "[drive-share] DownloadAttachment context resolved file_id=%s context=%s dm_id=%s guild_id=%s "
        "channel_id_str=%s",
        id, queryValue(q, "context"), queryValue(q, "dm_id"), queryValue(q, "guild_id"),
        queryValue(q, "channel_id_str"));
  } else {
    text::log_printf("[drive-share] DownloadAttachment metadata lookup failed file_id=%s err=%v", id, lookup.err);
  }

  const ArgValue downloadArgs[] = {id, std::move(q)};
  rows::Outcome download =
      rows::run(DownloadAttachmentFile, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, downloadArgs});
  if (imageMode && !download.err && download.answered && download.response.is_object()) {
    const json::Value* expires = record.get("expires_at");
    if (expires && expires->is_string() && !expires->as_string()->empty()) {
      download.response.set("image_retention_expires_at", *expires);
    }
  }
  return download;
}

}  // namespace tv::tessik
