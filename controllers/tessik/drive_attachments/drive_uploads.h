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

#include "controllers/tessik/multipart_upload.h"
#include "controllers/tessik/request.h"

namespace tv::tessik {

using UploadFields = std::map<std::string, std::string>;

// POST <base>/api/v1/drive/files.
Result<Shape::kObject> UploadDriveFileMultipartWithProgress(const Context& ctx, net::Client& client,
                                                              std::string_view base, std::string_view token,
                                                              const UploadFields* fields,
                                                              const ProgressFunc& progress,
                                                              std::string_view fileName,
                                                              std::string_view contentType, net::BodySource& source,
                                                              std::int64_t size);

// POST <base>/api/v1/guilds/<guild>/drive/files; the guild ID is one path
// segment, and "", "." or ".." is refused with a 400 envelope ({} as its
// payload) before anything is read or sent.
Result<Shape::kObject> UploadGuildDriveFileMultipartWithProgress(
    const Context& ctx, net::Client& client, std::string_view base, std::string_view token, std::string_view guildID,
    const UploadFields* fields, std::string_view fileName, std::string_view contentType, net::BodySource& source,
    std::int64_t size, const ProgressFunc& progress);

}  // namespace tv::tessik
