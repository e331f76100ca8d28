/*
 * Serves the compiled-in front-end files by request path and picks a MIME type by file extension.
 * AssetTree copies each path into a map key but keeps file data as views, so the embedded data
 * must outlive the tree and every Response body. serve decodes the path, refuses bad encodings,
 * NUL bytes and ".." segments, then looks up the file, falling back to the entry page for
 * extensionless paths.
 */
#include "platform/assets.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace tv::platform {

namespace {

constexpr std::string_view kEntryPage = "index.html";
constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kBadPath = "400 bad request";

// Scanned linearly after the extension is lower-cased, so keys here must be lower-case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kMimeTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"cjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
}};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // A '%' needs two more characters: "%4" at the end or a lone "%" makes the whole path a 400.
    if (i + 2 >= in.size()) return std::nullopt;
    int hi = hex_value(in[i + 1]);
    int lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string_view last_segment(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
  // "assets/v1.2/readme" has no dot in its last segment, so a dot in a directory name is never
  // taken as an extension.
  std::string_view name = last_segment(file_name);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  // Only the text after the last dot counts: "app.min.JS" gives "js" and text/javascript,
  // "data.tar.gz" gives "gz" and the default.
  for (char c : name.substr(dot + 1)) ext += lower(c);
  for (const auto& [e, type] : kMimeTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

AssetTree::AssetTree(std::span<const EmbeddedFile> files) {
  // emplace keeps the first file for a repeated path; the key is a copy, the data stays a view.
  for (const auto& f : files) files_.emplace(std::string(f.path), f.data);
}

const std::string_view* AssetTree::find(std::string_view relative_path) const {
  auto it = files_.find(relative_path);
  return it == files_.end() ? nullptr : &it->second;
}

AssetTree::Response AssetTree::serve(std::string_view url_path) const {
  auto decoded = percent_decode(url_path);
  // Decoding comes first, so "%2e%2e" is caught as ".." below and an encoded "%00" is refused
  // here.
  if (!decoded || decoded->find('\0') != std::string::npos) return {400, "text/plain", kBadPath};
  std::string_view path = *decoded;
  // Any ".." segment is refused outright, whether or not it would stay
  // inside the tree: nothing of ours is addressed that way.
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return {403, "text/plain", "403 forbidden"};
    start = end + 1;
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string_view relative = path.empty() ? kEntryPage : path;
  if (const auto* body = find(relative)) return {200, mime_type_for(relative), *body};
  // An unknown "/guilds/42" has no dot in its last segment and gets the entry page; "/missing.png"
  // falls through to 404.
  if (last_segment(path).find('.') == std::string_view::npos) {
    if (const auto* body = find(kEntryPage)) return {200, mime_type_for(kEntryPage), *body};
  }
  return {404, "text/plain", kNotFound};
}

}  // namespace tv::platform
