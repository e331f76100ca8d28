#pragma once
// The attachment calls with logic of their own: the presigned upload of an
// open local file straight to object storage, the multipart upload of bytes
// held in memory, and the download with its metadata lookup, the view-once
// guard of image mode and the completion of the download query from the
// attachment's own record. The plain attachment calls are rows
// (attachment_operations.h).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "controllers/tessik/drive_attachments/drive_row.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::tessik {

// The page's attachment options, passed through from the front end.
using AttachmentOptions = std::map<std::string, std::string>;

// The text form of a metadata value: absent or null gives ""; a text as it
// is, an exact number as its digits, a boolean as true or false, trimmed.
std::string attachmentScalar(const json::Value* v);

struct PresignBody {
  json::Value body;  // an object when err is empty
  Error err;         // "invalid <key>: <reader's error>"
};
// The presign request for a file: name, content_type and size always;
// context untrimmed (the empty text when missing); guild_id, channel_id_str
// and quality trimmed when not empty; dm_id and retention_seconds as JSON
// integers and view_once as a JSON boolean, each when not empty.
PresignBody attachmentPresignBody(std::int64_t size, std::string_view fileName, std::string_view contentType,
                                  const AttachmentOptions* options);

// Presign, PUT to object storage, complete. `fd` is the caller's open
// descriptor of the file it checked, `size` the length it measured: exactly
// `size` bytes from the start of that open file are sent (a shorter file
// fails the PUT), and nothing is reopened by name. `client` carries presign
// and complete, `uploadClient` the PUT, which has no Authorization header.
// The presign envelope comes back with every failure after it: an empty or
// incomplete presign reply ("attachment presign response is incomplete"),
// a PUT that could not be sent, or object storage answering outside 200 to
// 299 ("object storage upload returned N"). Otherwise complete's result.
rows::Outcome UploadAttachmentPresignedPath(const Context& ctx, net::Client& client, std::string_view base,
                                            std::string_view token, net::Client& uploadClient, std::int64_t size,
                                            int fd, std::string_view fileName, std::string_view contentType,
                                            const AttachmentOptions* options);

// One multipart POST to /api/v1/attachments/upload: every option with a
// value as a form field, then the bytes as the part "file". 201 or 200.
inline constexpr OperationRow UploadAttachment =
    driveObjectRow("AttachmentUploadBase64", "POST", "%s/api/v1/attachments/upload", {201, 200}, {});
rows::Outcome UploadAttachmentMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                        std::string_view token, const AttachmentOptions* options,
                                        std::string_view fileName, std::string_view contentType, std::string bytes);

// The download query completed from the attachment's record: the record's
// context (when the query names none), its dm_id for a direct message, its
// guild_id and channel_id (as channel_id_str, channel_id dropped) for a
// channel. The record wins over the caller for every value it supplies.
QueryValues normalizeAttachmentDownloadQuery(const QueryValues& query, const json::Value& record);

// Looks the attachment up, completes the query from its record and asks for
// its download. In image mode the lookup must fully succeed ("image
// metadata authorization failed" with the lookup's envelope otherwise), a
// view-once attachment (`view_once` the JSON boolean true) is refused with
// a 403 envelope and "view-once preview denied" before any download, and a
// successful download carries the record's `expires_at` as
// `image_retention_expires_at`. The caller's query is never changed.
rows::Outcome downloadAttachment(const Context& ctx, net::Client& client, std::string_view base,
                                 std::string_view token, std::string_view attachmentID, const QueryValues* query,
                                 bool imageMode);

}  // namespace tv::tessik
