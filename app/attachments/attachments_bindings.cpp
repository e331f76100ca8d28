// Every attachment and drive-reference operation of the front end by name:
// the plain attachment rows under the names the page calls, and the area's
// operations bound from their signatures, on the chat service's lane but
// for the local file information.
#include <string_view>
#include <vector>

#include "app/shared/chat_envelopes.h"
#include "app/app_rows.h"
#include "app/attachments/attachments_area.h"
#include "app/typed_binding.h"
#include "controllers/tessik/drive_attachments/attachment_operations.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

namespace t = tessik;

struct AttachmentRowOperation {
  std::string_view name;
  const rows::OperationRow* row;
};

// The page's bodies, IDs and flags go as they are.
constexpr AttachmentRowOperation kAttachmentRowOperations[] = {
    {"AttachmentPresign", &t::PresignAttachment},
    {"AttachmentComplete", &t::CompleteAttachment},
    {"AttachmentGet", &t::GetAttachment},
    {"AttachmentSetStarred", &t::SetAttachmentStarred},
    {"AttachmentGetPreferences", &t::GetAttachmentPreferences},
    {"AttachmentUpdatePreferences", &t::UpdateAttachmentPreferences},
};

CallResult callAttachmentRow(const Attachments& area, const rows::OperationRow& row, const CallArgs& args) {
  std::vector<rows::ArgValue> values;
  if (auto rejected = readRowArgs(row, args, values)) return std::move(*rejected);
  return chatEnvelopeResult(area.runAnyRow(row, values).marshalWithError());
}

constexpr BoundOperation<Attachments> kAttachmentOperations[] = {
    // Reads the file's status only.
    bind<&Attachments::AttachmentLocalFileInfo>("AttachmentLocalFileInfo", platform::kLocalLane),
    bind<&Attachments::AttachmentUploadPath>("AttachmentUploadPath"),
    bind<&Attachments::AttachmentUploadBase64>("AttachmentUploadBase64"),
    bind<&Attachments::AttachmentList>("AttachmentList"),
    bind<&Attachments::AttachmentCounts>("AttachmentCounts"),
    bind<&Attachments::AttachmentDelete>("AttachmentDelete"),
    bind<&Attachments::AttachmentUpdateRetention>("AttachmentUpdateRetention"),
    bind<&Attachments::AttachmentDownload>("AttachmentDownload"),
    bind<&Attachments::ChatAttachDrive>("ChatAttachDrive"),
    bind<&Attachments::ChatDownloadDriveRef>("ChatDownloadDriveRef"),
    bind<&Attachments::DriveSendToUser>("DriveSendToUser"),
};

}  // namespace

void Attachments::addOperations(platform::Bindings& bindings) {
  for (const AttachmentRowOperation& op : kAttachmentRowOperations) {
    const rows::OperationRow* row = op.row;
    bindings.add(
        "App", op.name, [this, row](const CallArgs& args) { return callAttachmentRow(*this, *row, args); },
        tessik::kChatService.name);
  }
  registerAll("App", *this, kAttachmentOperations, bindings, tessik::kChatService.name);
}

}  // namespace tv::app
