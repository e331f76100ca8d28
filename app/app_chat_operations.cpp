// The chat-service operations of the front end: every row of the chat
// service's operation tables (controllers/tessik/operations.h) becomes the
// bound App operation of the same name, plus the hand-written guild
// operations of app_guilds.cpp.
//
// The binding path shared by all of them: the token of GetAccessToken (empty
// when signed out: the request then goes without Authorization), App's
// context, App's API client and the chat-service base URL; an error
// that comes back beside an envelope has its text copied into `error`; no
// envelope at all (the request failed before any answer) is JSON null.
#include "app/app_chat_operations.h"

#include <span>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/app_rows.h"
#include "app/bound_ops.h"
#include "controllers/tessik/channel_operations.h"
#include "controllers/tessik/guild_operations.h"

namespace tv::app {
namespace {

// Each area's list of rows, named once here.
const tessik::OperationList kOperationLists[] = {
    tessik::kGuildOperations,
    tessik::kChannelOperations,
};

}  // namespace

CallResult chatEnvelopeResult(const identity::MarshalResult& marshalled) {
  // The account-ID pass can refuse an envelope (two forms of one ID that
  // disagree); the call is then rejected with that error.
  if (marshalled.err) return CallResult::failure(marshalled.err.message());
  return CallResult::success(marshalled.json);
}

void registerChatOperations(App& app, platform::Bindings& bindings) {
  for (const auto& list : kOperationLists) {
    registerRows(app, bindings, list);
  }
  registerGuildOperations(app, bindings);
}

}  // namespace tv::app
