#include "controllers/tessik/channel_messages.h"

#include "internal/url/url.h"

namespace tv::tessik {

namespace {

Result<Shape::kObjectList> listAt(const Context& ctx, net::Client& client, std::string_view base,
                                    std::string_view token, std::string_view format,
                                    std::initializer_list<std::string_view> ids, const QueryTable* query) {
  auto built = url::expand_path(format, trimBase(base), ids);
  if (built.err) return {refusedEnvelope<Shape::kObjectList>(400, built.err.message()), built.err};
  auto withQuery = addQueryParams(built.url, query);
  if (withQuery.err) return {std::nullopt, withQuery.err};
  return doJSON<Shape::kObjectList>(ctx, client, "GET", withQuery.url, token, std::nullopt, {200});
}

}  // namespace

Result<Shape::kObjectList> ListChannelMessages(const Context& ctx, net::Client& client, std::string_view base,
                                                 std::string_view token, std::string_view guildID,
                                                 std::string_view channelID, const QueryTable* query) {
  return listAt(ctx, client, base, token, "%s/api/v1/guilds/%s/channels/%s/messages", {guildID, channelID}, query);
}

Result<Shape::kObjectList> ListChannelMessagesByChannel(const Context& ctx, net::Client& client,
                                                          std::string_view base, std::string_view token,
                                                          std::string_view channelID, const QueryTable* query) {
  return listAt(ctx, client, base, token, "%s/api/v1/channels/%s/messages", {channelID}, query);
}

Result<Shape::kObject> GetChannelMessageByID(const Context& ctx, net::Client& client, std::string_view base,
                                               std::string_view token, std::string_view guildID,
                                               std::string_view channelID, std::string_view messageID) {
  return doJSONPath<Shape::kObject>(ctx, client, "GET", base, "%s/api/v1/guilds/%s/channels/%s/messages/%s",
                                      {guildID, channelID, messageID}, token, std::nullopt, {200});
}

}  // namespace tv::tessik
