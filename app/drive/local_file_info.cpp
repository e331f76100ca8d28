/*
 * Describes a local file the user picked without reading it: a stat gives its size and kind, the
 * last path element gives its name, and the name's lower-cased extension looks up a content type
 * in the system MIME table. driveLocalFileInfo combines these into a 200 answer, or uses
 * driveRefusal to return a 400 with an empty object.
 */
#include "app/drive/local_file_info.h"

#include "app/shared/local_files.h"
#include "controllers/http/mime.h"
#include "controllers/tessik/operations.h"
#include "internal/text/text.h"

namespace tv::app {

std::string driveUploadFileName(std::string_view path) {
  std::string name = localFileBaseName(path);
  // None of these results names a file, so each one maps to an empty upload name.
  if (name.empty() || name == "." || name == "/" || name == "\\") return {};
  return name;
}

std::string driveFileExtension(std::string_view name) {
  // rfind takes the last dot, so "a.tar.gz" gives ".gz" and "report.PDF" gives ".pdf"; a name
  // starting with a dot, such as ".env", gives the whole name.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return text::to_lower(name.substr(dot));
}

std::string driveContentTypeByName(std::string_view name) {
  const std::string ext = driveFileExtension(name);
  return ext.empty() ? std::string() : http::MimeTable::system().lookup(ext);
}

rows::Outcome driveRefusal(std::string message) {
  return tessik::localAnswer(400, std::move(message), json::Value::object());
}

rows::Outcome driveLocalFileInfo(std::string_view path) {
  if (text::trim(path).empty()) return driveRefusal("file path is required");
  LocalFileStatus st = statLocalFile(path);
  if (st.err) return driveRefusal(st.err.message());
  if (st.directory) return driveRefusal("selected path is a directory");
  const std::string name = localFileBaseName(path);
  std::string type = driveContentTypeByName(name);
  if (type.empty()) type = "application/octet-stream";
  return tessik::localAnswer(200, "",
                             json::Value::object({{"path", json::Value(path)},
                                                  {"name", json::Value(name)},
                                                  {"size", json::Value(st.size)},
                                                  {"content_type", json::Value(type)}}));
}

}  // namespace tv::app
