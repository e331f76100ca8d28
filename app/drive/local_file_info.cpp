#include "app/drive/local_file_info.h"

#include "app/shared/local_files.h"
#include "controllers/http/mime.h"
#include "internal/text/text.h"

namespace tv::app {

std::string driveUploadFileName(std::string_view path) {
  std::string name = localFileBaseName(path);
  if (name.empty() || name == "." || name == "/" || name == "\\") return {};
  return name;
}

std::string driveFileExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return text::to_lower(name.substr(dot));
}

std::string driveContentTypeByName(std::string_view name) {
  const std::string ext = driveFileExtension(name);
  return ext.empty() ? std::string() : http::MimeTable::system().lookup(ext);
}

tessik::ObjectResponse driveRefusal(std::string message) {
  tessik::ObjectResponse out;
  out.status_code = 400;
  out.error = std::move(message);
  out.response = json::Value::object();
  return out;
}

tessik::ObjectResponse driveLocalFileInfo(std::string_view path) {
  if (text::trim(path).empty()) return driveRefusal("file path is required");
  LocalFileStatus st = statLocalFile(path);
  if (st.err) return driveRefusal(st.err.message());
  if (st.directory) return driveRefusal("selected path is a directory");
  const std::string name = localFileBaseName(path);
  std::string type = driveContentTypeByName(name);
  if (type.empty()) type = "application/octet-stream";
  tessik::ObjectResponse out;
  out.status_code = 200;
  out.response = json::Value::object({{"path", json::Value(path)},
                                      {"name", json::Value(name)},
                                      {"size", json::Value(st.size)},
                                      {"content_type", json::Value(type)}});
  return out;
}

}  // namespace tv::app
