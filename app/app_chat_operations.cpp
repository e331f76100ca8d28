// The chat-service operations of the front end: every row of the chat
// service's operation tables (controllers/tessik/operations.h) becomes the
// bound App operation of the same name, plus the hand-written guild
// operations of app_guilds.cpp.
//
// The binding path shared by all of them: the token of GetAccessToken (empty
// when signed out: the request then goes without Authorization), App's
// context, the shared API client and the chat-service base URL; an error
// that comes back beside an envelope has its text copied into `error`; no
// envelope at all (the request failed before any answer) is JSON null.
#include "app/app_chat_operations.h"

#include <span>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/bound_ops.h"
#include "app/desktop_http.h"
#include "controllers/tessik/channel_operations.h"
#include "controllers/tessik/guild_operations.h"

namespace tv::app {
namespace {

// Each area's list of rows, named once here.
const tessik::OperationList kOperationLists[] = {
    tessik::kGuildOperations,
    tessik::kChannelOperations,
};

// Reads the front end's argument i as the value a row's kind takes into
// `out`; false when it has the wrong shape (the call is then rejected).
bool readArg(tessik::Arg kind, const CallArgs& args, std::size_t i, tessik::ArgValue& out) {
  switch (kind) {
    case tessik::Arg::kPathID:
    case tessik::Arg::kUserID: {
      auto text = textArg(args, i);
      if (!text) return false;
      out.emplace<std::string>(std::move(*text));
      return true;
    }
    case tessik::Arg::kRoleID: {
      auto v = valueArg(args, i);
      if (!v) return false;
      std::optional<std::int64_t> n = std::int64_t{0};
      if (!v->is_null()) n = v->is_number() ? v->as_int64() : std::nullopt;
      if (!n) return false;
      out.emplace<std::int64_t>(*n);
      return true;
    }
    case tessik::Arg::kQuery: {
      auto v = valueArg(args, i);
      if (!v || (!v->is_null() && !v->is_object())) return false;
      auto& query = out.emplace<tessik::QueryValues>();
      for (const auto& m : v->members()) {
        std::string value;
        if (!m.value.is_null()) {
          auto s = m.value.as_string();
          if (!s) return false;
          value = std::string(*s);
        }
        query[std::string(m.key())] = std::move(value);
      }
      return true;
    }
    case tessik::Arg::kBody: {
      auto v = valueArg(args, i);
      if (!v || (!v->is_null() && !v->is_object())) return false;
      out.emplace<tessik::Body>().value = std::move(*v);
      return true;
    }
  }
  return false;
}

CallResult callRow(App& app, const tessik::OperationSpec& row, const CallArgs& args) {
  std::vector<tessik::ArgValue> values(row.args.size());
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    if (!readArg(row.args[i], args, i, values[i])) return badArgument(i);
  }
  net::Client* client = chatAPIClient();
  if (!client) return nullResult();
  std::string token = app.GetAccessToken();
  auto result = tessik::runOperation(row, app.context(), *client, app.chatServiceBaseURL(), token, values);
  return chatEnvelopeResult(result.marshalWithError());
}

}  // namespace

net::Client* chatAPIClient() { return sharedHTTPClients().api.get(); }
net::Client* chatUploadClient() { return sharedHTTPClients().upload.get(); }

CallResult chatEnvelopeResult(const identity::MarshalResult& marshalled) {
  // The account-ID pass can refuse an envelope (two forms of one ID that
  // disagree); the call is then rejected with that error.
  if (marshalled.err) return CallResult::failure(marshalled.err.message());
  return CallResult::success(marshalled.json);
}

void registerChatOperations(App& app, platform::Bindings& bindings) {
  for (const auto& list : kOperationLists) {
    for (const tessik::OperationSpec* row : list) {
      bindings.add("App", row->name, [&app, row](const CallArgs& args) { return callRow(app, *row, args); });
    }
  }
  registerGuildOperations(app, bindings);
}

}  // namespace tv::app
