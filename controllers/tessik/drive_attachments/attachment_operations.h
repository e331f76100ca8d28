#pragma once
// The plain attachment calls of the chat service, one row each
// (drive_row.h). The two uploads and the download have logic of their own
// (attachments.h).
#include "controllers/tessik/drive_attachments/drive_row.h"

namespace tv::tessik {

inline constexpr DriveObjectOp PresignAttachment{"PresignAttachment", "POST", "%s/api/v1/attachments/presign", {200},
                                                 {Arg::kBody}};
inline constexpr DriveObjectOp CompleteAttachment{"CompleteAttachment", "POST", "%s/api/v1/attachments/complete",
                                                  {200}, {Arg::kBody}};
inline constexpr DriveObjectOp GetAttachment{"GetAttachment", "GET", "%s/api/v1/attachments/%s", {200},
                                             {Arg::kPathID}};
inline constexpr DriveObjectOp ListAttachments{"ListAttachments", "GET", "%s/api/v1/users/%s/attachments", {200},
                                               {Arg::kPathID, Arg::kQuery}};
inline constexpr DriveObjectOp AttachmentCounts{"AttachmentCounts", "GET", "%s/api/v1/users/%s/attachments/counts",
                                                {200}, {Arg::kPathID, Arg::kQuery}};
inline constexpr DriveBoolOp DeleteAttachment{"DeleteAttachment", "DELETE", "%s/api/v1/attachments/%s", {204},
                                              {Arg::kPathID}};
// Body {"is_starred": <truth value>}.
inline constexpr DriveObjectOp SetAttachmentStarred{"SetAttachmentStarred", "PATCH",
                                                    "%s/api/v1/attachments/%s/star", {200},
                                                    {Arg::kPathID, Arg::field("is_starred", rows::Kind::kBool)}};
// Body {"retention_seconds": <integer>}.
inline constexpr DriveObjectOp UpdateAttachmentRetention{
    "UpdateAttachmentRetention", "PATCH", "%s/api/v1/attachments/%s/retention", {200},
    {Arg::kPathID, Arg::field("retention_seconds", rows::Kind::kInteger)}};
inline constexpr DriveObjectOp GetAttachmentPreferences{"GetAttachmentPreferences", "GET",
                                                        "%s/api/v1/attachments/preferences", {200}, {}};
inline constexpr DriveObjectOp UpdateAttachmentPreferences{"UpdateAttachmentPreferences", "PATCH",
                                                           "%s/api/v1/attachments/preferences", {200}, {Arg::kBody}};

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
