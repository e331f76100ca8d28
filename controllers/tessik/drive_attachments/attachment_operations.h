#pragma once
// The plain attachment calls of the chat service, one row each
// (drive_row.h). The two uploads and the download have logic of their own
// (attachments.h).
#include "controllers/tessik/drive_attachments/drive_row.h"

namespace tv::tessik {

inline constexpr OperationRow PresignAttachment = driveObjectRow("PresignAttachment", "POST", "%s/api/v1/attachments/presign", {200},
                                                 {Arg::kBody});
inline constexpr OperationRow CompleteAttachment = driveObjectRow("CompleteAttachment", "POST", "%s/api/v1/attachments/complete",
                                                  {200}, {Arg::kBody});
inline constexpr OperationRow GetAttachment = driveObjectRow("GetAttachment", "GET", "%s/api/v1/attachments/%s", {200},
                                             {Arg::kPathID});
inline constexpr OperationRow ListAttachments = driveObjectRow("ListAttachments", "GET", "%s/api/v1/users/%s/attachments", {200},
                                               {Arg::kPathID, Arg::kQuery});
inline constexpr OperationRow AttachmentCounts = driveObjectRow("AttachmentCounts", "GET", "%s/api/v1/users/%s/attachments/counts",
                                                {200}, {Arg::kPathID, Arg::kQuery});
inline constexpr OperationRow DeleteAttachment = driveBoolRow("DeleteAttachment", "DELETE", "%s/api/v1/attachments/%s", {204},
                                              {Arg::kPathID});
// Body {"is_starred": <truth value>}.
inline constexpr OperationRow SetAttachmentStarred = driveObjectRow("SetAttachmentStarred", "PATCH",
                                                    "%s/api/v1/attachments/%s/star", {200},
                                                    {Arg::kPathID, Arg::field("is_starred", rows::Kind::kBool)});
// Body {"retention_seconds": <integer>}.
inline constexpr OperationRow UpdateAttachmentRetention = driveObjectRow(
    "UpdateAttachmentRetention", "PATCH", "%s/api/v1/attachments/%s/retention", {200},
    {Arg::kPathID, Arg::field("retention_seconds", rows::Kind::kInteger)});
inline constexpr OperationRow GetAttachmentPreferences = driveObjectRow("GetAttachmentPreferences", "GET",
                                                        "%s/api/v1/attachments/preferences", {200}, {});
inline constexpr OperationRow UpdateAttachmentPreferences = driveObjectRow("UpdateAttachmentPreferences", "PATCH",
                                                           "%s/api/v1/attachments/preferences", {200}, {Arg::kBody});

// Every attachment row, for the program's callers and their tests.
inline constexpr const OperationRow* kAttachmentOperations[] = {
    &PresignAttachment,
    &CompleteAttachment,
    &GetAttachment,
    &ListAttachments,
    &AttachmentCounts,
    &DeleteAttachment,
    &SetAttachmentStarred,
    &UpdateAttachmentRetention,
    &GetAttachmentPreferences,
    &UpdateAttachmentPreferences,
};

}  // namespace tv::tessik
