#pragma once
// What the chat-service operations of the program root share: the clients
// and base URL they send through, and how an envelope becomes a call result.
#include "app/bound_ops.h"
#include "internal/identity/account_ids.h"
#include "internal/net/http.h"

namespace tv::app {

class App;

// The shared API client (REST calls) and upload client (multipart forms);
// null when the shared clients could not be made.
net::Client* chatAPIClient();
net::Client* chatUploadClient();

// An envelope's JSON form as the call result ("null" for no envelope); a
// form that cannot be made rejects the call with its error.
CallResult chatEnvelopeResult(const identity::MarshalResult& marshalled);

// The hand-written guild operations (app_guilds.cpp).
void registerGuildOperations(App& app, platform::Bindings& bindings);

}  // namespace tv::app
