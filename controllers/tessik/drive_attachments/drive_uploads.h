#pragma once
// Streamed uploads into the personal drive or a guild's drive: one
// multipart POST whose file part is read from `source` while it is sent
// (controllers/tessik/multipart_upload.h), with the progress callback
// called on the writer task. The stored file's record comes back on 201 or
// 200.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "controllers/tessik/drive_attachments/drive_row.h"
#include "controllers/tessik/multipart_upload.h"

namespace tv::tessik {

using UploadFields = std::map<std::string, std::string>;

inline constexpr OperationRow UploadDriveFile =
    driveObjectRow("DriveUploadFile", "POST", "%s/api/v1/drive/files", {201, 200}, {});
// The guild ID is one path segment: "", "." or ".." is refused with a 400
// envelope ({} as its payload) before anything is read or sent.
inline constexpr OperationRow UploadGuildDriveFile =
    driveObjectRow("GuildDriveUploadFile", "POST", "%s/api/v1/guilds/%s/drive/files", {201, 200}, {Arg::kPathID});

// POST <base>/api/v1/drive/files.
rows::Outcome UploadDriveFileMultipartWithProgress(const Context& ctx, net::Client& client, std::string_view base,
                                                   std::string_view token, const UploadFields* fields,
                                                   const ProgressFunc& progress, std::string_view fileName,
                                                   std::string_view contentType, net::BodySource& source,
                                                   std::int64_t size);

// POST <base>/api/v1/guilds/<guild>/drive/files.
rows::Outcome UploadGuildDriveFileMultipartWithProgress(const Context& ctx, net::Client& client,
                                                        std::string_view base, std::string_view token,
                                                        std::string_view guildID, const UploadFields* fields,
                                                        std::string_view fileName, std::string_view contentType,
                                                        net::BodySource& source, std::int64_t size,
                                                        const ProgressFunc& progress);

}  // namespace tv::tessik
