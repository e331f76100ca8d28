// The conversation-request changes whose arguments are checked here before
// their rows run: the conversation ID of accept, decline, block and remove,
// and the body of the direct-message preference.
#include "app/binding/rows.h"
#include "app/contacts/contacts_area.h"
#include "controllers/Auth/contact_rows.h"
#include "internal/identity/account_ids.h"
#include "internal/text/text.h"

namespace tv::app {

// Trims the ID and checks it before any request: per the tests "42", "+42" and "0042" pass and go
// out as written, while "0", "-1", "abc", blank text and a 20-digit number are refused with 400.
rows::Outcome Contacts::changeConversation(const rows::OperationRow& row, std::string_view conversationID) {
  const std::string_view trimmed = text::trim(conversationID);
  if (!auth::validConversationID(trimmed)) return rows::refuse(row, 400, "invalid conversation id");
  const rows::ArgValue args[] = {std::string(trimmed)};
  return runRow(services(), row, args);
}

rows::Outcome Contacts::AcceptConversationRequest(std::string_view conversationID) {
  return changeConversation(auth::kAcceptConversationRequest, conversationID);
}

rows::Outcome Contacts::DeclineConversationRequest(std::string_view conversationID) {
  return changeConversation(auth::kDeclineConversationRequest, conversationID);
}

rows::Outcome Contacts::BlockConversationRequest(std::string_view conversationID) {
  return changeConversation(auth::kBlockConversationRequest, conversationID);
}

rows::Outcome Contacts::RemoveConversationRequest(std::string_view conversationID) {
  return changeConversation(auth::kRemoveConversationRequest, conversationID);
}

rows::Outcome Contacts::UpdateDMNotificationPreference(std::string_view peerUserID, bool muted,
                                                          std::string_view muteUntil) {
  const rows::OperationRow& row = auth::kUpdateDMNotificationPreference;
  // identity::Int refuses text such as "x" or "05"; its own message becomes the 400 error.
  auto peer = identity::Int(peerUserID);
  if (peer.err) return rows::refuse(row, 400, peer.err.message());
  const std::string_view until = text::trim(muteUntil);
  json::Value body = json::Value::object();
  // A blank or all-space mute_until is sent as JSON null, anything else as its trimmed text.
  body.set("mute_until", until.empty() ? json::Value() : json::Value(until));
  body.set("muted", muted);
  body.set("peer_user_id", peer.value);
  // The parsed peer ID goes into the path as well as into the body.
  const rows::ArgValue args[] = {peer.value, rows::Body{std::move(body)}};
  return runRow(services(), row, args);
}

}  // namespace tv::app
