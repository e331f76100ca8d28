#pragma once
// The contact calls as rows: the contact list, removing a contact, adding
// one by public UUID, finding a user by tag and the contact request after
// it, contact requests (the three lists, sending, accepting, declining,
// cancelling) and conversation requests (the list, creating one, accepting,
// declining, blocking, removing, and the per-peer direct-message
// preference).
//
// They go to the chat service (the tag lookup to the account service) but
// answer with the account envelope ({status_code, error, response}), always
// send "Bearer <token>" (also "Bearer " while signed out), and take a
// refused reply's text from its body by contactErrorDetail. Their
// descriptors are therefore their own; they share the lanes of the services
// they go to.
//
// Every call answers an envelope, also when no reply came: 500 with the
// transport's text and the row's empty result. A failure is logged as one
// line of fixed words and the status; the reply's own text reaches only the
// envelope.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/contacts.h"
#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "internal/json/value.h"

namespace tv::auth {

using rows::OperationRow;

// The codec's steps, each by the row's rule: the request, no reply, and
// the reply.
std::optional<rows::Outcome> contactRequest(const rows::Exchange& x, net::Request& request);
rows::Outcome contactUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome contactRead(const rows::Exchange& x, net::Response& reply);
// A call refused before anything was sent: the row's empty result where it
// has one and names no other refusal payload.
rows::Outcome contactRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);

// The wire form is the account envelope's (account_rows.h).
inline constexpr rows::EnvelopeCodec kContactCodec{.request = &contactRequest,
                                                   .unsent = &contactUnsent,
                                                   .read = &contactRead,
                                                   .refusal = &contactRefusal,
                                                   .write = &writeAccountEnvelope};
inline constexpr rows::ServiceDescriptor kContactService{
    "chat", rows::BaseURL::kChatService, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {}, kContactCodec};
// The tag lookup, on the account service.
inline constexpr rows::ServiceDescriptor kTagLookupService{
    "account", rows::BaseURL::kAccountService, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {}, kContactCodec};

// How a contact row reads its reply.
enum class ContactRule : std::uint8_t {
  // 200 holds request rows (unwrapped by extractContactRequestRows), 204 and
  // a blank 200 none; other statuses fail with the label ("get <list>: status N").
  kRequestList,
  // An accepted status is true, the body unread; others fail with the label
  // or, without one, "send contact request failed: status N" (POST, sent
  // without Content-Type) or "contact request update failed: status N".
  kRequestAction,
  // 200 holds a list of objects (blank: none); any other status fails with
  // "list conversation requests failed". Logged as operation "list".
  kConversationList,
  // Any 2xx holds one object (blank: {}); others fail with "update
  // conversation request failed". Logged as operation `label`.
  kConversationChange,
  // 200 holds one JSON value, nothing after it, that reads as a contact list
  // (null: none); a blank body fails. Any other status fails with the label,
  // the body unread. A decoding failure is logged twice: once as the reply
  // that could not be decoded, once as the failure.
  kContactList,
  // 200 holds one contact (a blank body fails with "empty user response",
  // one that does not read with "failed to decode user: ..."); a contact
  // without UserID takes its ID. Any other status fails with the body's
  // text, else "unauthorized: session expired" for 401, else the label.
  // Nothing is logged.
  kTagLookup,
  // As kRequestAction, the POST keeping its Content-Type; a request that
  // cannot be sent fails with "failed to create follow-up request: ...",
  // one that gets no reply with "network error on follow-up: ...". Nothing
  // is logged.
  kFollowUp,
  // The accepted statuses hold one contact; others fail with the body's text
  // or the label. Logged as "add_contact_by_trom_uuid status=error err=...".
  kAddContact,
};

constexpr ContactRule contactRuleOf(const OperationRow& row) { return static_cast<ContactRule>(row.codecRule); }

namespace contact_detail {
Error requestRows(const json::Value& reply, json::Value& out);
Error conversationList(const json::Value& reply, json::Value& out);
Error conversationChange(const json::Value& reply, json::Value& out);
inline json::Value emptyList() { return json::Value::array(); }
inline json::Value emptyFalse() { return json::Value(false); }
inline json::Value emptyNull() { return json::Value(); }
inline json::Value emptyObject() { return json::Value::object(); }
Error contactList(const json::Value& reply, json::Value& out);
// A found user, its UserID taken from its ID where it has none.
Error foundUser(const json::Value& reply, json::Value& out);
Error addedContact(const json::Value& reply, json::Value& out);
inline json::Value emptyContact() { return payload_json(Contact{}); }
}  // namespace contact_detail

// A contact row: the rule sets its service, shape, how its payload is read,
// its failure text and the operation its failure log line names. `label` is
// the failure text ("%d" the status) of every rule but the conversation
// changes, where it is the logged operation.
constexpr rows::OperationRow contactRow(std::string_view name, std::string_view method, std::string_view path,
                                        rows::Statuses expected, rows::ArgSpecs args, ContactRule rule,
                                        std::string_view label,
                                        rows::RefusalPayload refusal = rows::RefusalPayload::kShape) {
  using namespace contact_detail;
  rows::Shape shape = rows::Shape::kObject;
  rows::PayloadRecord payload{};
  std::string_view failure;
  std::string_view logName;
  switch (rule) {
    case ContactRule::kRequestList:
      shape = rows::Shape::kObjectList;
      payload = {&requestRows, &emptyList};
      failure = label;
      break;
    case ContactRule::kRequestAction:
      shape = rows::Shape::kBool;
      payload = {nullptr, &emptyFalse};
      failure = !label.empty()      ? label
                : method == "POST" ? "send contact request failed: status %d"
                                   : "contact request update failed: status %d";
      break;
    case ContactRule::kFollowUp:
      shape = rows::Shape::kBool;
      payload = {nullptr, &emptyFalse};
      failure = label;
      break;
    case ContactRule::kContactList:
      shape = rows::Shape::kAny;
      payload = {&contactList, &emptyNull};
      failure = label;
      break;
    case ContactRule::kTagLookup:
      payload = {&foundUser, &emptyContact};
      failure = label;
      break;
    case ContactRule::kAddContact:
      payload = {&addedContact, &emptyContact};
      failure = label;
      break;
    case ContactRule::kConversationList:
      shape = rows::Shape::kObjectList;
      payload = {&conversationList, &emptyList};
      failure = "list conversation requests failed";
      logName = "list";
      break;
    case ContactRule::kConversationChange:
      payload = {&conversationChange, &emptyObject};
      failure = "update conversation request failed";
      logName = label;
      break;
  }
  const rows::ServiceDescriptor& service = rule == ContactRule::kTagLookup ? kTagLookupService : kContactService;
  rows::OperationRow row(name, method, path, expected, args, shape, service, rows::BoolRule::kBody,
                         rows::BodyRule::kNone, refusal);
  row.payload = payload;
  row.failure = failure;
  row.logName = logName;
  row.codecRule = static_cast<std::uint8_t>(rule);
  return row;
}

// The request rows of a 200 reply: a list of objects as it is; an object
// by the first of "response", "message", "data", "requests",
// "contact_requests" present (whatever it holds), read again; the objects
// of a mixed list; nothing for anything else.
json::Value extractContactRequestRows(const json::Value& v);

using rows::Arg;
using rows::Kind;

inline constexpr OperationRow kGetPendingContactRequests = contactRow(
    "GetPendingContactRequests", "GET", "%s/api/v1/contact/requests/pending", {200, 204}, {},
    ContactRule::kRequestList, "get pending contact requests: status %d");
inline constexpr OperationRow kGetSentContactRequests = contactRow(
    "GetSentContactRequests", "GET", "%s/api/v1/contact/requests/sent?status=pending", {200, 204}, {},
    ContactRule::kRequestList, "get sent contact requests: status %d");
inline constexpr OperationRow kGetReceivedContactRequests = contactRow(
    "GetReceivedContactRequests", "GET", "%s/api/v1/contact/requests/received", {200, 204}, {},
    ContactRule::kRequestList, "get received contact requests: status %d");
inline constexpr OperationRow kSendContactRequest = contactRow(
    "SendContactRequest", "POST", "%s/api/v1/contact/request/%d/", {200, 201, 204}, {Arg::kUserID},
    ContactRule::kRequestAction, "");
// The request ID is written as received, unchecked.
inline constexpr OperationRow kAcceptContactRequest = contactRow(
    "AcceptContactRequest", "PUT", "%s/api/v1/contact/request/%d/accept", {200, 204}, {Arg::kRoleID},
    ContactRule::kRequestAction, "");
inline constexpr OperationRow kDeclineContactRequest = contactRow(
    "DeclineContactRequest", "DELETE", "%s/api/v1/contact/request/%d/decline", {200, 204}, {Arg::kRoleID},
    ContactRule::kRequestAction, "");
inline constexpr OperationRow kCancelContactRequest = contactRow(
    "CancelContactRequest", "DELETE", "%s/api/v1/contact/request/%d/cancel", {200, 204}, {Arg::kRoleID},
    ContactRule::kRequestAction, "");

inline constexpr OperationRow kGetConversationRequests = contactRow(
    "GetConversationRequests", "GET", "%s/api/v1/conversation-requests", {200},
    {Arg::query("direction", Kind::kTrimmedText), Arg::query("status", Kind::kTrimmedText)},
    ContactRule::kConversationList, "list");
// The body's members in key order: content, receiver_user_id (a number),
// source_guild_id (sent also when empty).
inline constexpr OperationRow kCreateConversationRequest = contactRow(
    "CreateConversationRequest", "POST", "%s/api/v1/conversation-requests", {},
    {Arg::field("receiver_user_id", Kind::kUserID), Arg::field("source_guild_id", Kind::kTrimmedText),
     Arg::field("content", Kind::kTrimmedText)},
    ContactRule::kConversationChange, "create", rows::RefusalPayload::kNull);
// Reached through the conversation-ID check of the program root, which
// hands over the trimmed ID.
inline constexpr OperationRow kAcceptConversationRequest = contactRow(
    "AcceptConversationRequest", "PUT", "%s/api/v1/conversation-requests/%s/accept", {}, {Arg::kPathID},
    ContactRule::kConversationChange, "accept", rows::RefusalPayload::kEmptyObject);
inline constexpr OperationRow kDeclineConversationRequest = contactRow(
    "DeclineConversationRequest", "PUT", "%s/api/v1/conversation-requests/%s/decline", {}, {Arg::kPathID},
    ContactRule::kConversationChange, "decline", rows::RefusalPayload::kEmptyObject);
inline constexpr OperationRow kBlockConversationRequest = contactRow(
    "BlockConversationRequest", "PUT", "%s/api/v1/conversation-requests/%s/block", {}, {Arg::kPathID},
    ContactRule::kConversationChange, "block", rows::RefusalPayload::kEmptyObject);
inline constexpr OperationRow kRemoveConversationRequest = contactRow(
    "RemoveConversationRequest", "DELETE", "%s/api/v1/conversation-requests/%s", {}, {Arg::kPathID},
    ContactRule::kConversationChange, "remove", rows::RefusalPayload::kEmptyObject);
// Reached through the program root, which builds the body
// {mute_until, muted, peer_user_id} from the page's arguments.
inline constexpr OperationRow kUpdateDMNotificationPreference = contactRow(
    "UpdateDMNotificationPreference", "PUT", "%s/api/v1/dm-preferences/%d", {}, {Arg::kUserID, Arg::kBody},
    ContactRule::kConversationChange, "update_dm_notification_preference", rows::RefusalPayload::kNull);

// Run by the contacts area, which keeps the list, the removed and the added
// contact in the session's cache and checks the tag and the UUID first.
inline constexpr OperationRow kGetContacts =
    contactRow("GetContacts", "GET", "%s/api/v1/contacts", {200}, {Arg::kKeptQuery}, ContactRule::kContactList,
               "get contacts: authentication failed: status %d");
inline constexpr OperationRow kRemoveContact =
    contactRow("RemoveContact", "DELETE", "%s/api/v1/contacts/%d", {200, 204}, {Arg::kUserID},
               ContactRule::kRequestAction, "remove contact failed: status %d");
// The body: {"trom_uuid": the UUID trimmed}.
inline constexpr OperationRow kAddContactByTromUUID =
    contactRow("AddContactByTromUUID", "POST", "%s/api/v1/contacts/by-trom-uuid/", {200, 201},
               {Arg::field("trom_uuid", Kind::kTrimmedText)}, ContactRule::kAddContact, "add contact failed: status %d");
// The tag as one path segment, trimmed.
inline constexpr OperationRow kLookupUserByVerevir =
    contactRow("LookupUserByVerevir", "GET", "%s/v1/user/verevir/%s", {200}, {Arg::trimmed()},
               ContactRule::kTagLookup, "user lookup failed: status %d");
// The contact request that follows a found user: to its ID, else its
// UserID (contactRequestTarget), without a body.
inline constexpr OperationRow kContactRequestAfterLookup =
    contactRow("ContactRequestAfterLookup", "POST", "%s/api/v1/contact/request/%d", {200, 201, 204}, {Arg::kRoleID},
               ContactRule::kFollowUp, "request failed with status %d");

// The rows bound as they are, each under its own name.
inline constexpr const rows::OperationRow* kContactRows[] = {
    &kGetPendingContactRequests, &kGetSentContactRequests, &kGetReceivedContactRequests,
    &kSendContactRequest,        &kAcceptContactRequest,   &kDeclineContactRequest,
    &kCancelContactRequest,      &kGetConversationRequests, &kCreateConversationRequest,
};

// The conversation-ID check of accept, decline, block and remove: the
// trimmed text read as a signed decimal (a sign and leading zeros allowed)
// must be above 0. The path then carries the trimmed text as typed.
bool validConversationID(std::string_view trimmed);

// The contact's ID for the request after a lookup: ID when positive, else
// UserID.
std::int64_t contactRequestTarget(const Contact& c);
// Whether a lookup found nothing worth showing: no ID, no user ID, no tag.
bool isEmptyContact(const Contact& c);

}  // namespace tv::auth
