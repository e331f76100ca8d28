// The attachment calls with a step of their own: the browse calls, and the
// image store told of a deleted attachment or a changed retention.
#include <algorithm>
#include <memory>
#include <vector>

#include "app/binding/rows.h"
#include "app/attachments/attachments_area.h"
#include "controllers/tessik/drive_attachments/attachment_operations.h"
#include "controllers/tessik/drive_attachments/attachments.h"

namespace tv::app {
std::string Attachments::chatBaseURL() const { return services().serviceBaseURL(rows::BaseURL::kChatService); }

rows::Outcome Attachments::browseRow(const rows::OperationRow& row, std::string_view userID,
                                     const rows::QueryValues& query) {
  BrowseRequest call = links_.browse->browseRequest(&query);
  const rows::ArgValue args[] = {std::string(userID), call.query()};
  return runRow(services(), row, call.context(), args);
}

rows::Outcome Attachments::AttachmentList(std::string_view userID, const rows::QueryValues& query) {
  return browseRow(tessik::ListAttachments, userID, query);
}

rows::Outcome Attachments::AttachmentCounts(std::string_view userID, const rows::QueryValues& query) {
  return browseRow(tessik::AttachmentCounts, userID, query);
}

rows::Outcome Attachments::AttachmentDelete(std::string_view attachmentID) {
  const rows::ArgValue args[] = {std::string(attachmentID)};
  rows::Outcome r = runRow(services(), tessik::DeleteAttachment, args);
  // The attachment is gone: the images that show it fail for good.
  if (r.succeeded()) links_.invalidateImages("", std::string(attachmentID), true);
  return r;
}

rows::Outcome Attachments::AttachmentUpdateRetention(std::string_view attachmentID, std::int64_t seconds) {
  const rows::ArgValue args[] = {std::string(attachmentID), seconds};
  rows::Outcome r = runRow(services(), tessik::UpdateAttachmentRetention, args);
  // Its images carry the old expiry: they load again.
  if (!r.err && r.answered && r.status == 200 && r.error.empty()) {
    links_.invalidateImages("", std::string(attachmentID), false);
  }
  return r;
}

rows::Outcome Attachments::AttachmentDownload(std::string_view attachmentID, const rows::QueryValues& query) {
  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  if (!client) return rows::Outcome{};
  // One browse call covers the lookup and the download.
  BrowseRequest call = links_.browse->browseRequest(&query);
  const std::string token = services().accessToken();
  return tessik::downloadAttachment(call.context(), *client, chatBaseURL(), token, attachmentID, &call.query(),
                                    false);
}

std::vector<std::string> sortedKeys(const json::Value* object) {
  std::vector<std::string> keys;
  if (!object) return keys;
  for (const json::Member& m : object->members()) keys.emplace_back(m.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace tv::app
