// Drive items carried into chats: attaching one to a chat, sending one to a
// user, and downloading a chat's drive reference. Their log lines name keys,
// never values.
#include <string>
#include <vector>

#include "app/binding/rows.h"
#include "app/attachments/attachments_area.h"
#include "controllers/tessik/drive_attachments/attachments.h"
#include "controllers/tessik/drive_attachments/drive_operations.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// The attach and the send share one shape: the payload goes as it is.
rows::Outcome sendPayload(const AreaServices& services, const rows::OperationRow& row, std::string_view name,
                          json::Value* payload) {
  text::log_printf("[drive-share] %s start payload_keys=%v", name, sortedKeys(payload));
  const rows::ArgValue args[] = {rows::Body{payload ? std::move(*payload) : json::Value()}};
  rows::Outcome r = runRow(services, row, args);
  if (r.err) {
    text::log_printf("[drive-share] %s failed: %v", name, r.err);
  } else if (r.answered) {
    text::log_printf("[drive-share] %s success status=%d", name, r.status);
  }
  return r;
}

}  // namespace

rows::Outcome Attachments::ChatAttachDrive(json::Value* payload) {
  return sendPayload(services(), tessik::AttachDriveToChat, "ChatAttachDrive", payload);
}

rows::Outcome Attachments::DriveSendToUser(json::Value* payload) {
  return sendPayload(services(), tessik::SendDriveItemToUser, "DriveSendToUser", payload);
}

rows::Outcome Attachments::ChatDownloadDriveRef(std::string_view itemID, const rows::QueryValues& query) {
  BrowseRequest call = links_.browse->browseRequest(&query);
  std::vector<std::string> queryKeys;
  for (const auto& [key, value] : call.query()) queryKeys.push_back(key);
  text::log_printf("[drive-share] ChatDownloadDriveRef start itemID=%s query_keys=%v", itemID, queryKeys);

  const rows::ArgValue args[] = {std::string(itemID), call.query()};
  rows::Outcome r = runRow(services(), tessik::DownloadChatDriveRef, call.context(), args);
  if (r.err) {
    text::log_printf("[drive-share] ChatDownloadDriveRef failed: %v", r.err);
    return r;
  }
  if (!r.answered) return r;

  json::Value& reply = r.response;
  std::string address(text::trim(tessik::attachmentScalar(reply.get("url"))));
  if (address.empty()) {
    const json::Value* download = reply.get("download");
    if (download && download->is_object()) address = std::string(text::trim(tessik::attachmentScalar(download->get("url"))));
  }
  if (!address.empty()) {
    if (address.front() == '/') {
      std::string base = chatBaseURL();
      while (!base.empty() && base.back() == '/') base.pop_back();
      reply.set("url", json::Value(base + address));
    }
    text::log_print("[drive-share] ChatDownloadDriveRef payload has_url=true");
  } else {
    text::log_printf("[drive-share] ChatDownloadDriveRef payload missing url response_keys=%v", sortedKeys(&reply));
  }
  text::log_printf("[drive-share] ChatDownloadDriveRef success status=%d", r.status);
  return r;
}

}  // namespace tv::app
