// The attachment calls with a step of their own: the browse calls, and the
// image store told of a deleted attachment or a changed retention.
#include <algorithm>
#include <memory>
#include <vector>

#include "app/shared/chat_envelopes.h"
#include "app/attachments/attachments_area.h"
#include "app/drive/drive_area.h"
#include "controllers/tessik/drive_attachments/attachment_operations.h"
#include "controllers/tessik/drive_attachments/attachments.h"

namespace tv::app {
namespace {

Error noClientError() { return Error("attachments: no HTTP client"); }

}  // namespace

std::string Attachments::chatBaseURL() const { return services().serviceBaseURL(rows::BaseURL::kChatService); }

template <tessik::Payload P>
tessik::Result<P> Attachments::runRow(const rows::OperationRow& row, const Context& ctx,
                                      std::span<const rows::ArgValue> args) const {
  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  if (!client) return {std::nullopt, noClientError()};
  const std::string base = chatBaseURL();
  // A refused argument is answered without asking for a token.
  rows::Prepared check = rows::prepare(row, rows::RowCall{ctx, nullptr, base, "", 0, args});
  const std::string token = check.refused || check.failed ? std::string() : services().accessToken();
  return tessik::runOperation<P>(row, ctx, *client, base, token, args);
}

template tessik::Result<tessik::Payload::kObject> Attachments::runRow<tessik::Payload::kObject>(
    const rows::OperationRow&, const Context&, std::span<const rows::ArgValue>) const;
template tessik::Result<tessik::Payload::kBool> Attachments::runRow<tessik::Payload::kBool>(
    const rows::OperationRow&, const Context&, std::span<const rows::ArgValue>) const;

tessik::AnyResult Attachments::runAnyRow(const rows::OperationRow& row, std::span<const rows::ArgValue> args) const {
  tessik::AnyResult out;
  const Context ctx = services().context();
  auto take = [&out](auto r) {
    out.err = std::move(r.err);
    if (r.envelope) out.envelope = std::move(*r.envelope);
  };
  if (tessik::payloadOf(row) == tessik::Payload::kBool) {
    take(runRow<tessik::Payload::kBool>(row, ctx, args));
  } else {
    take(runRow<tessik::Payload::kObject>(row, ctx, args));
  }
  return out;
}

std::optional<tessik::ObjectResponse> Attachments::browseRow(const rows::OperationRow& row, std::string_view userID,
                                                             const rows::QueryValues& query) {
  BrowseRequest call = links_.browse->browseRequest(&query);
  const rows::ArgValue args[] = {std::string(userID), call.query()};
  return envelopeWithError(runRow<tessik::Payload::kObject>(row, call.context(), args));
}

std::optional<tessik::ObjectResponse> Attachments::AttachmentList(std::string_view userID,
                                                                  const rows::QueryValues& query) {
  return browseRow(tessik::ListAttachments, userID, query);
}

std::optional<tessik::ObjectResponse> Attachments::AttachmentCounts(std::string_view userID,
                                                                    const rows::QueryValues& query) {
  return browseRow(tessik::AttachmentCounts, userID, query);
}

std::optional<tessik::BoolResponse> Attachments::AttachmentDelete(std::string_view attachmentID) {
  const rows::ArgValue args[] = {std::string(attachmentID)};
  tessik::Result<tessik::Payload::kBool> r =
      runRow<tessik::Payload::kBool>(tessik::DeleteAttachment, services().context(), args);
  // The attachment is gone: the images that show it fail for good.
  if (driveCallSucceeded(r)) links_.invalidateImages("", std::string(attachmentID), true);
  return envelopeWithError(std::move(r));
}

std::optional<tessik::ObjectResponse> Attachments::AttachmentUpdateRetention(std::string_view attachmentID,
                                                                             std::int64_t seconds) {
  const rows::ArgValue args[] = {std::string(attachmentID), seconds};
  tessik::Result<tessik::Payload::kObject> r =
      runRow<tessik::Payload::kObject>(tessik::UpdateAttachmentRetention, services().context(), args);
  // Its images carry the old expiry: they load again.
  if (!r.err && r.envelope && r.envelope->status_code == 200 && r.envelope->error.empty()) {
    links_.invalidateImages("", std::string(attachmentID), false);
  }
  return envelopeWithError(std::move(r));
}

std::optional<tessik::ObjectResponse> Attachments::AttachmentDownload(std::string_view attachmentID,
                                                                      const rows::QueryValues& query) {
  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  if (!client) return std::nullopt;
  // One browse call covers the lookup and the download.
  BrowseRequest call = links_.browse->browseRequest(&query);
  const std::string token = services().accessToken();
  return envelopeWithError(tessik::downloadAttachment(call.context(), *client, chatBaseURL(), token, attachmentID,
                                                      &call.query(), false));
}

std::vector<std::string> sortedKeys(const json::Value* object) {
  std::vector<std::string> keys;
  if (!object) return keys;
  for (const json::Member& m : object->members()) keys.emplace_back(m.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace tv::app
