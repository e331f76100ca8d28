// Uploads into the drives with progress events: Base64 data the page holds,
// or a local file the program streams from its descriptor.
//
// One upload's events: "start" (before the token is asked for), then
// "progress" for every 64 KiB more or after 120 ms, and always for the read
// that reaches the total, then "done" or "error". Refusals come before
// "start" and emit nothing. The progress state lives on the writer task
// while the exchange runs; the error event reads it only after the writer
// has ended, which the streaming core waits for on every way out.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/drive/drive_area.h"
#include "app/drive/local_file_info.h"
#include "app/shared/local_files.h"
#include "controllers/http/mime.h"
#include "controllers/tessik/drive_attachments/drive_uploads.h"
#include "internal/encoding/base64.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {

namespace {

constexpr std::string_view kUploadEvent = "drive_upload_progress";
// An event goes out for at least this many more bytes...
constexpr std::int64_t kProgressStep = 65536;
// ...or once this much time has passed since the last one.
constexpr Duration kProgressInterval = std::chrono::milliseconds(120);

Error noUploadClientError() { return Error("drive: no upload client"); }

}  // namespace

struct DriveArea::Upload {
  const std::string* guildID = nullptr;  // a guild upload; null for the personal drive
  const FormFields* fields = nullptr;
  std::string fileName;
  std::string contentType;
  net::BodySource* source = nullptr;
  std::int64_t size = 0;
};

rows::Outcome DriveArea::upload(const Upload& u) {
  const std::string name = u.fileName.empty() ? std::string("file") : u.fileName;
  const Emitter& emitter = services().emitter;
  Clock& clock = services().clock;
  auto event = [&](std::string_view status, std::int64_t uploaded) {
    json::Value e = json::Value::object({{"status", json::Value(status)},
                                         {"file_name", json::Value(name)},
                                         {"uploaded_bytes", json::Value(uploaded)},
                                         {"total_bytes", json::Value(u.size)}});
    if (u.guildID) e.set("guild_id", json::Value(*u.guildID));
    return e;
  };

  emitter.emit(kUploadEvent, event("start", 0));
  std::int64_t lastCount = 0;
  Duration lastTime = clock.monotonic();
  tessik::ProgressFunc progress = [&](std::int64_t uploaded, std::int64_t total) {
    const Duration now = clock.monotonic();
    if (uploaded < total && uploaded - lastCount < kProgressStep && now - lastTime < kProgressInterval) return;
    lastCount = uploaded;
    lastTime = now;
    emitter.emit(kUploadEvent, event("progress", uploaded));
  };

  const std::string token = services().accessToken();
  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kUpload);
  rows::Outcome r;
  if (!client) {
    r.err = noUploadClientError();
  } else if (u.guildID) {
    r = tessik::UploadGuildDriveFileMultipartWithProgress(services().context(), *client, chatBaseURL(), token,
                                                          *u.guildID, u.fields, name, u.contentType, *u.source,
                                                          u.size, progress);
  } else {
    r = tessik::UploadDriveFileMultipartWithProgress(services().context(), *client, chatBaseURL(), token, u.fields,
                                                     progress, name, u.contentType, *u.source, u.size);
  }
  if (r.err) {
    // The writer has ended: lastCount is the count of the last event.
    json::Value e = event("error", lastCount);
    e.set("error", json::Value(r.err.message()));
    emitter.emit(kUploadEvent, e);
    return r;
  }
  emitter.emit(kUploadEvent, event("done", u.size));
  return r;
}

rows::Outcome DriveArea::DriveUploadFileMultipart(const FormFields& fields, std::string_view fileName,
                                                  std::string_view contentType, std::string_view data) {
  std::string bytes;
  if (Error err = encoding::base64_decode(data, &bytes)) return driveRefusal(err.message());
  tessik::sliceReader source(std::move(bytes));
  Upload u;
  u.fields = &fields;
  u.fileName = std::string(fileName);
  u.contentType = std::string(contentType);
  u.size = static_cast<std::int64_t>(source.data.size());
  u.source = &source;
  return upload(u);
}

rows::Outcome DriveArea::DriveUploadFilePath(const FormFields& fields, std::string_view path) {
  return uploadFile(nullptr, fields, path);
}

rows::Outcome DriveArea::GuildDriveUploadFilePath(std::string_view guildID, const FormFields& fields,
                                                  std::string_view path) {
  if (text::trim(guildID).empty()) return driveRefusal("guild id is required");
  // An ID that would re-target the request ("." or "..") is refused here,
  // before the file is opened and before any event.
  if (url::SegmentResult seg = url::path_segment(guildID); seg.err) return driveRefusal(seg.err.message());
  const std::string guild(guildID);
  return uploadFile(&guild, fields, path);
}

rows::Outcome DriveArea::uploadFile(const std::string* guildID, const FormFields& fields, std::string_view path) {
  if (text::trim(path).empty()) return driveRefusal("file path is required");
  // Opened once and streamed from that descriptor: the file is never held
  // in memory, and exactly the size measured at open is sent (a file that
  // shrinks meanwhile fails the upload).
  LocalFileOpen opened = openLocalFile(path);
  if (opened.err) return driveRefusal(opened.err.message());
  const std::string name = driveUploadFileName(path);
  if (name.empty()) return driveRefusal("invalid file name");

  std::string type = driveContentTypeByName(name);
  if (type.empty()) {
    std::string head(static_cast<std::size_t>(std::min<std::int64_t>(opened.file.size(), http::kSniffLength)), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = ::pread(opened.file.fd(), head.data() + got, head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return driveRefusal("read " + std::string(path) + ": " + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    type = http::sniff_content_type(head);
  }

  const std::int64_t size = opened.file.size();
  net::RequestBody body =
      net::RequestBody::from_descriptor(opened.file.fd(), static_cast<std::uint64_t>(size > 0 ? size : 0));
  std::unique_ptr<net::BodySource> source;
  if (Error err = body.open(source)) return driveRefusal("read " + std::string(path) + ": " + err.message());

  Upload u;
  u.guildID = guildID;
  u.fields = &fields;
  u.fileName = name;
  u.contentType = type;
  u.source = source.get();
  u.size = size;
  return upload(u);
}

}  // namespace tv::app
