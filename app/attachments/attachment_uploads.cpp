// Attachment uploads: a local file presigned and put straight into object
// storage from the descriptor opened here, or Base64 data the page holds
// sent as one multipart form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/attachments/attachments_area.h"
#include "app/drive/drive_area.h"
#include "app/drive/local_file_info.h"
#include "app/shared/local_files.h"
#include "controllers/http/mime.h"
#include "controllers/tessik/drive_attachments/attachments.h"
#include "internal/encoding/base64.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// The type the extension table gives for the name (text types with their
// charset, as the drive labels them), else the one sniffed from the head.
std::string attachmentContentType(std::string_view name, std::string_view head) {
  std::string type = driveContentTypeByName(name);
  return type.empty() ? http::sniff_content_type(head.substr(0, http::kSniffLength)) : type;
}

// The first bytes of the open file for sniffing, read where they lie so the
// upload still starts at the beginning.
std::string fileHead(int fd, std::int64_t size) {
  std::string head(static_cast<std::size_t>(std::min<std::int64_t>(size, http::kSniffLength)), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

}  // namespace

rows::Outcome Attachments::AttachmentLocalFileInfo(std::string_view path) const {
  return driveLocalFileInfo(path);
}

rows::Outcome Attachments::AttachmentUploadPath(const AttachmentOptionMap& options, std::string_view path) {
  if (text::trim(path).empty()) return driveRefusal("file path is required");
  // Opened without blocking, so a FIFO cannot hold the call; anything but a
  // regular file with bytes in it is refused before a byte is read, and the
  // upload is sent from this descriptor.
  LocalFileOpen opened = openLocalFile(path);
  if (opened.err) {
    return driveRefusal(opened.notRegular ? std::string("invalid attachment file") : opened.err.message());
  }
  const std::int64_t size = opened.file.size();
  if (size <= 0) return driveRefusal("invalid attachment file");
  const std::string name = localFileBaseName(path);
  if (name == "." || name == "/") return driveRefusal("invalid file name");
  const std::string type = attachmentContentType(name, fileHead(opened.file.fd(), size));

  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  std::shared_ptr<net::Client> uploadClient = services().client(rows::ClientKind::kUpload);
  if (!client || !uploadClient) return rows::Outcome{};
  const std::string token = services().accessToken();
  return tessik::UploadAttachmentPresignedPath(services().context(), *client, chatBaseURL(), token, *uploadClient,
                                               size, opened.file.fd(), name, type, &options);
}

rows::Outcome Attachments::AttachmentUploadBase64(const AttachmentOptionMap& options, std::string_view fileName,
                                                 std::string_view contentType, std::string_view data) {
  std::string_view text = text::trim(data);
  if (text.empty()) return driveRefusal("base64 payload is required");
  // A data URL keeps what follows its first comma, when something does.
  if (text.size() > 4 && text.starts_with("data:")) {
    if (const std::size_t comma = text.find(','); comma != std::string_view::npos && comma + 1 < text.size()) {
      text.remove_prefix(comma + 1);
    }
  }
  std::string bytes;
  if (encoding::base64_decode(text, &bytes)) return driveRefusal("invalid base64 attachment data");
  if (bytes.empty()) return driveRefusal("empty attachment payload");

  std::string name(text::trim(fileName));
  if (name.empty()) name = "attachment";
  std::string type(text::trim(contentType));
  if (type.empty()) type = attachmentContentType(name, bytes);

  std::shared_ptr<net::Client> uploadClient = services().client(rows::ClientKind::kUpload);
  if (!uploadClient) return rows::Outcome{};
  const std::string token = services().accessToken();
  return tessik::UploadAttachmentMultipart(services().context(), *uploadClient, chatBaseURL(), token, &options, name,
                                           type, std::move(bytes));
}

}  // namespace tv::app
