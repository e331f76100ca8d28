#include "controllers/tessik/guild_images.h"

#include "internal/encoding/uuid.h"
#include "internal/url/url.h"

namespace tv::tessik {

namespace {

enum class OperationPart { kNone, kRequired };

struct GuildImageAction {
  std::string_view action;
  std::string_view method;
  // "{guild}", "{operation}" and "{kind}" are filled in.
  std::string_view path;
  OperationPart operation;
};

constexpr GuildImageAction kGuildImageActions[] = {
    {"create", "POST", "/api/v1/guilds/{guild}/image/uploads?kind={kind}", OperationPart::kNone},
    {"status", "GET", "/api/v1/guilds/{guild}/image/uploads/{operation}", OperationPart::kRequired},
    {"cancel", "DELETE", "/api/v1/guilds/{guild}/image/uploads/{operation}", OperationPart::kRequired},
    {"complete", "POST", "/api/v1/guilds/{guild}/image/uploads/{operation}/complete", OperationPart::kRequired},
    {"remove", "DELETE", "/api/v1/guilds/{guild}/image?kind={kind}", OperationPart::kNone},
};

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

// A UUID in any of its accepted text forms; the text itself is what goes
// into the path (as one escaped segment).
std::optional<std::string> uuidSegment(std::string_view id) {
  if (!encoding::Uuid::parse(id)) return std::nullopt;
  auto seg = url::path_segment(id);
  if (seg.err) return std::nullopt;
  return seg.segment;
}

}  // namespace

GuildImageRouteResult GuildImageRoute(std::string_view guildID, std::string_view action,
                                      std::string_view operationID, std::string_view kind) {
  GuildImageRouteResult out;
  auto guild = uuidSegment(guildID);
  if (!guild) {
    out.err = Error("invalid guild ID");
    return out;
  }
  if (kind != "icon" && kind != "banner") {
    out.err = Error("invalid image kind");
    return out;
  }
  const GuildImageAction* row = nullptr;
  for (const auto& r : kGuildImageActions) {
    if (r.action == action) row = &r;
  }
  if (row == nullptr) {
    out.err = Error("invalid guild image action");
    return out;
  }
  std::string path(row->path);
  if (row->operation == OperationPart::kRequired) {
    auto operation = uuidSegment(operationID);
    if (!operation) {
      out.err = Error("invalid operation ID");
      return out;
    }
    replaceAll(path, "{operation}", *operation);
  }
  replaceAll(path, "{guild}", *guild);
  replaceAll(path, "{kind}", kind);
  out.method = std::string(row->method);
  out.path = std::move(path);
  return out;
}

Result<Shape::kObject> GuildImageOperation(const Context& ctx, net::Client& client, std::string_view baseURL,
                                             std::string_view token, std::string_view guildID,
                                             std::string_view action, std::string_view operationID,
                                             std::string_view kind, const json::Value* payload) {
  GuildImageRouteResult route = GuildImageRoute(guildID, action, operationID, kind);
  if (route.err) return {std::nullopt, route.err};
  const std::optional<json::Value> body = payload != nullptr ? *payload : json::Value();
  return doJSON<Shape::kObject>(ctx, client, route.method, trimBase(baseURL) + route.path, token, body, {});
}

}  // namespace tv::tessik
