/*
 * Turns a guild image request, given as guild ID, action name, operation ID and image kind, into
 * one of five object rows plus the method and path that row would send, without sending anything.
 * GuildImageRoute first checks the guild UUID and that the kind is "icon" or "banner". It then
 * picks the row whose action matches and adds a second argument: the operation UUID for status,
 * cancel and complete, or the kind for create and remove. It finally lets rows::prepare build the
 * request under an empty base. Any check that fails leaves the error in `err` and stops.
 */
#include "controllers/tessik/guild_images.h"

#include "internal/encoding/uuid.h"

namespace tv::tessik {

namespace {

// Every guild image row is an objectRow with the same empty fourth argument; only the name,
// method, path template and argument specs differ.
constexpr OperationRow guildImageRow(std::string_view name, std::string_view method, std::string_view path,
                                     ArgSpecs args) {
  return objectRow(name, method, path, {}, args);
}

// For create and remove, the kind travels as the query parameter "kind", not as a path segment.
constexpr rows::ArgSpec kKind = Arg::query("kind");

struct GuildImageAction {
  std::string_view action;
  // True when the second argument is an operation ID filling the last path segment; false when it
  // is the kind query.
  bool takesOperation;
  OperationRow row;
};

// In each template the first %s takes the base and the rest take the path IDs in order, guild
// first. Each row ends with a body spec, which the route fills with an empty Body.
constexpr GuildImageAction kGuildImageActions[] = {
    {"create", false,
     guildImageRow("GuildImageCreate", "POST", "%s/api/v1/guilds/%s/image/uploads", {Arg::kPathID, kKind, Arg::kBody})},
    {"status", true,
     guildImageRow("GuildImageStatus", "GET", "%s/api/v1/guilds/%s/image/uploads/%s",
                   {Arg::kPathID, Arg::kPathID, Arg::kBody})},
    {"cancel", true,
     guildImageRow("GuildImageCancel", "DELETE", "%s/api/v1/guilds/%s/image/uploads/%s",
                   {Arg::kPathID, Arg::kPathID, Arg::kBody})},
    {"complete", true,
     guildImageRow("GuildImageComplete", "POST", "%s/api/v1/guilds/%s/image/uploads/%s/complete",
                   {Arg::kPathID, Arg::kPathID, Arg::kBody})},
    {"remove", false,
     guildImageRow("GuildImageRemove", "DELETE", "%s/api/v1/guilds/%s/image", {Arg::kPathID, kKind, Arg::kBody})},
};

}  // namespace

GuildImageRouteResult GuildImageRoute(std::string_view guildID, std::string_view action,
                                      std::string_view operationID, std::string_view kind) {
  GuildImageRouteResult out;
  if (!encoding::Uuid::parse(guildID)) {
    out.err = Error("invalid guild ID");
    return out;
  }
  // The kind is checked for every action, even those that do not send it.
  if (kind != "icon" && kind != "banner") {
    out.err = Error("invalid image kind");
    return out;
  }
  const GuildImageAction* found = nullptr;
  // A linear scan over five entries; the action names are distinct, so at most one entry matches.
  for (const auto& a : kGuildImageActions) {
    if (a.action == action) found = &a;
  }
  if (found == nullptr) {
    out.err = Error("invalid guild image action");
    return out;
  }
  out.args.emplace_back(std::string(guildID));
  // Operation actions need a UUID operation ID, and the kind is then not part of the request.
  if (found->takesOperation) {
    if (!encoding::Uuid::parse(operationID)) {
      out.err = Error("invalid operation ID");
      return out;
    }
    out.args.emplace_back(std::string(operationID));
  } else {
    out.args.emplace_back(std::string(kind));
  }
  // `row` is set before prepare runs, so a prepare error comes back with `row` already filled in.
  out.row = &found->row;
  // The request as the row makes it, below an empty base.
  std::vector<ArgValue> withBody = out.args;
  withBody.emplace_back(Body{});
  // Prepare-only call: background context, no client, empty base and token. The URL therefore
  // starts at "/api/v1/guilds/…", and for create with guild ID G it starts with
  // /api/v1/guilds/G/image/uploads.
  rows::Prepared prepared = rows::prepare(found->row, rows::RowCall{Context::background(), nullptr, "", "", 0, withBody});
  if (prepared.refused || prepared.failed) {
    // A refusal takes precedence over a preparation failure when both are set.
    out.err = prepared.refused ? prepared.refused : prepared.failed;
    return out;
  }
  out.method = std::string(found->row.method);
  // The prepared URL under the empty base becomes the route's path, including any query.
  out.path = std::move(prepared.request.url);
  return out;
}

}  // namespace tv::tessik
