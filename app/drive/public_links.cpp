/*
 * Turns public-link data, from a service's creation reply or from an item summary the page holds,
 * into one fixed record. It also makes relative drive URLs absolute on a base URL. The member
 * helper treats a missing object, a non-object and a null member the same way, so every reader can
 * fall back alike. publicLinkFromDriveItemSummary maps a summary's public_link_* fields into a
 * reply-shaped object and sends it through normalizeDrivePublicLink. No state is kept between
 * calls.
 */
#include "app/drive/public_links.h"

#include "internal/json/value_text.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

constexpr std::string_view kPublicDrivePath = "/api/v1/public/drive/";

const json::Value* member(const json::Value* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  const json::Value* v = object->get(key);
  // A null member counts as absent, so callers get their fallback rather than a null.
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

std::string driveMapString(const json::Value* object, std::string_view key) {
  return json::text_form(member(object, key), "");
}

bool driveMapBool(const json::Value* object, std::string_view key, bool fallback) {
  const json::Value* v = member(object, key);
  if (!v) return fallback;
  if (auto b = v->as_bool()) return *b;
  // Built numbers are judged by value, so 0 is false and 1 or 2.5 is true; an exact literal is not
  // judged here and goes on to the text check below.
  switch (v->number_kind()) {
    case json::NumberKind::kInt:
    case json::NumberKind::kUint:
    case json::NumberKind::kDouble:
      return *v->as_double() != 0;
    case json::NumberKind::kLiteral:  // an exact number from a service reply
    case json::NumberKind::kNone:
      break;
  }
  if (auto s = v->as_string()) {
    const std::string word = text::to_lower(text::trim(*s));
    if (word == "true") return true;
    if (word == "false") return false;
  }
  return fallback;
}

const json::Value* driveNestedMap(const json::Value* object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->is_object() ? v : nullptr;
}

std::string normalizeDriveURL(std::string_view base, std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return {};
  auto parsed = url::parse(trimmed);
  if (!parsed.err && !parsed.url.scheme.empty()) return std::string(trimmed);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  return std::string(base) + "/" + std::string(trimmed);
}

json::Value normalizeDrivePublicLink(std::string_view base, const json::Value* reply) {
  const json::Value* source = reply;
  // A nested object is used only if it carries a token, and "public_link" is tried before "link".
  // So {"public_link":{"token":"T"},"token":"X"} yields token T; without such an object the
  // reply's own top level is read.
  for (std::string_view nested : {"public_link", "link"}) {
    const json::Value* candidate = driveNestedMap(reply, nested);
    if (candidate && !driveMapString(candidate, "token").empty()) {
      source = candidate;
      break;
    }
  }
  const std::string token = driveMapString(source, "token");
  std::string link = driveMapString(source, "url");
  // A missing URL is built from the token: "T" gives "/api/v1/public/drive/T" and
  // ".../T/download", which normalizeDriveURL then makes absolute. Without a token both stay
  // empty.
  if (link.empty() && !token.empty()) link = std::string(kPublicDrivePath) + token;
  std::string download = driveMapString(source, "download_url");
  if (download.empty() && !token.empty()) download = std::string(kPublicDrivePath) + token + "/download";

  json::Value record = json::Value::object();
  record.set("token", token);
  record.set("url", normalizeDriveURL(base, link));
  record.set("download_url", normalizeDriveURL(base, download));
  for (std::string_view key : {"item_id", "item_type", "permission", "expires_at", "created_at", "updated_at"}) {
    record.set(key, driveMapString(source, key));
  }
  for (std::string_view key : {"allow_download", "enabled", "is_public"}) {
    // These flags default to true, so a bare reply reads as an enabled, public, downloadable link.
    record.set(key, driveMapBool(source, key, true));
  }
  return record;
}

void normalizeDriveDownloadURL(std::string_view base, json::Value& payload) {
  const std::string link = driveMapString(&payload, "url");
  // An empty or missing url is left as it is instead of becoming the bare base URL.
  if (link.empty()) return;
  payload.set("url", normalizeDriveURL(base, link));
}

json::Value publicLinkFromDriveItemSummary(std::string_view base, const json::Value* summary) {
  const std::string token = driveMapString(summary, "public_link_token");
  std::string link = driveMapString(summary, "public_link_url");
  // With no public flag, token or URL there is no link, so the short disabled record is returned
  // instead of the full one.
  if (!driveMapBool(summary, "is_public", false) && token.empty() && link.empty()) {
    return json::Value::object({{"enabled", false}, {"is_public", false}});
  }
  std::string type = driveMapString(summary, "kind");
  // A folder_id without a kind marks a folder; for the item ID, file_id is preferred over
  // folder_id.
  if (type.empty() && !driveMapString(summary, "folder_id").empty()) type = "folder";
  std::string itemID = driveMapString(summary, "file_id");
  if (itemID.empty()) itemID = driveMapString(summary, "folder_id");
  if (link.empty() && !token.empty()) link = std::string(kPublicDrivePath) + token;

  json::Value derived = json::Value::object();
  derived.set("token", token);
  derived.set("url", link);
  derived.set("item_id", itemID);
  derived.set("item_type", type);
  derived.set("allow_download", driveMapBool(summary, "public_link_allow_download", true));
  derived.set("enabled", true);
  derived.set("permission", "viewer");
  derived.set("expires_at", driveMapString(summary, "public_link_expires_at"));
  derived.set("is_public", true);
  return normalizeDrivePublicLink(base, &derived);
}

}  // namespace tv::app
