// Every attachment and drive-reference operation of the front end by name:
// the plain attachment rows under the names the page calls, and the area's
// operations bound from their signatures, on the chat service's lane but
// for the local file information.
#include <string_view>

#include "app/binding/rows.h"
#include "app/attachments/attachments_area.h"
#include "app/binding/typed_binding.h"
#include "controllers/tessik/drive_attachments/attachment_operations.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

namespace t = tessik;

// The page's bodies, IDs and flags go as they are.
constexpr rows::OperationRow kAttachmentRows[] = {
    t::PresignAttachment.boundAs("AttachmentPresign"),
    t::CompleteAttachment.boundAs("AttachmentComplete"),
    t::GetAttachment.boundAs("AttachmentGet"),
    t::SetAttachmentStarred.boundAs("AttachmentSetStarred"),
    t::GetAttachmentPreferences.boundAs("AttachmentGetPreferences"),
    t::UpdateAttachmentPreferences.boundAs("AttachmentUpdatePreferences"),
};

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
  bindRows(services(), bindings, kAttachmentRows);
  registerAll("App", *this, kAttachmentOperations, bindings, tessik::kChatService.name);
}

}  // namespace tv::app
