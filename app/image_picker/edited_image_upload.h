#pragma once
// The upload of an image edited in the page: one multipart form the caller
// encodes, POSTed to the chat service through the upload client under a
// deadline of its own and read whole. Each target is a row of its own, so
// the codec's log lines name the upload's context.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "internal/core/error.h"
#include "internal/net/http.h"

namespace tv::app {

// What an edited image is uploaded as: the row's codec rule, and the
// context its log lines write.
enum EditedImageTarget : std::uint8_t { kEditedGuildIcon, kEditedGuildBanner, kEditedChatAttachment };
inline constexpr std::string_view kEditedImageContexts[] = {"guild_icon", "guild_banner", "chat_attachment"};

std::optional<rows::Outcome> editedImageRequest(const rows::Exchange& x, net::Request& out);
rows::Outcome editedImageUnsent(const rows::Exchange& x, const Error& err);
// A reply read whole (within the shared bound) and decoded: an accepted
// status answers with the decoded object (null for a "null" reply, {} for
// an empty one) as `response`; anything else is the call's error.
rows::Outcome editedImageRead(const rows::Exchange& x, net::Response& reply);
rows::Outcome editedImageRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);
rows::WrittenOutcome editedImageWrite(const rows::Outcome& out);
rows::Sending editedImageSending(const rows::OperationRow& row);

// The chat service's base URL, the upload client, a bearer only with a token.
inline constexpr rows::ServiceDescriptor kEditedImageService{
    "edited-image", rows::BaseURL::kChatService, rows::ClientKind::kUpload, rows::Bearer::kWhenPresent, "", {},
    rows::EnvelopeCodec{.request = &editedImageRequest,
                        .unsent = &editedImageUnsent,
                        .read = &editedImageRead,
                        .refusal = &editedImageRefusal,
                        .write = &editedImageWrite,
                        .sending = &editedImageSending}};

constexpr rows::OperationRow editedImageRow(std::string_view name, std::string_view path, rows::ArgSpecs args,
                                            EditedImageTarget target) {
  rows::OperationRow row(name, "POST", path, {}, args, rows::Shape::kObject, kEditedImageService);
  row.codecRule = target;
  return row;
}

// The guild's ID is the one argument of the guild rows.
inline constexpr rows::OperationRow UploadEditedGuildIcon = editedImageRow(
    "UploadEditedGuildIcon", "%s/api/v1/guilds/%s/image?kind=icon", {rows::Arg::kPathID}, kEditedGuildIcon);
inline constexpr rows::OperationRow UploadEditedGuildBanner = editedImageRow(
    "UploadEditedGuildBanner", "%s/api/v1/guilds/%s/image?kind=banner", {rows::Arg::kPathID}, kEditedGuildBanner);
inline constexpr rows::OperationRow UploadEditedAttachment =
    editedImageRow("UploadEditedAttachment", "%s/api/v1/attachments/upload", {}, kEditedChatAttachment);

}  // namespace tv::app
