#pragma once
// The front end's file tree as it is compiled into the program, and how a
// request path of the web view is answered from it: the entry page at "/",
// the entry page again for unknown paths without an extension (the front
// end's own routes), 404 for other unknown paths, and a refusal for any path
// that tries to climb out with "..".
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tv::platform {

struct EmbeddedFile {
  std::string_view path;  // relative, '/'-separated: "assets/app.js"
  std::string_view data;
};

// The MIME type that answers for a file name, by its extension (case
// ignored); "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view file_name);

class AssetTree {
 public:
  struct Response {
    int status = 404;
    std::string_view mime;
    std::string_view body;
  };

  AssetTree() = default;
  explicit AssetTree(std::span<const EmbeddedFile> files);

  // `url_path` is the request URI's path, still percent-encoded.
  Response serve(std::string_view url_path) const;

  std::size_t size() const { return files_.size(); }
  const std::string_view* find(std::string_view relative_path) const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

}  // namespace tv::platform
