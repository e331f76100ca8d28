#pragma once
// The contact calls as rows: contact requests (the three lists, sending,
// accepting, declining, cancelling) and conversation requests (the list,
// creating one, accepting, declining, blocking, removing, and the per-peer
// direct-message preference).
//
// They go to the chat service but answer with the account envelope
// ({status_code, error, response}), always send "Bearer <token>" (also
// "Bearer " while signed out), and take a refused reply's text from its
// body by contactErrorDetail. Their descriptor is therefore their own; it
// shares the chat service's lane.
//
// Every call answers an envelope, also when no reply came: 500 with the
// transport's text and the row's empty result. A failure is logged as one
// line of fixed words and the status; the reply's own text reaches only the
// envelope.
#include <cstdint>
#include <string>
#include <string_view>

#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "internal/json/value.h"

namespace tv::auth {

rows::RowOutcome contactExchange(const rows::Exchange& x);
// Refusals are written as the account envelope's (account_rows.cpp).
rows::RowOutcome accountRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);

inline constexpr rows::ServiceDescriptor kContactService{
    "chat", rows::BaseURL::kChatService, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {},
    rows::EnvelopeCodec{&contactExchange, &accountRefusal}};

// How a contact row reads its reply.
enum class ContactRule : std::uint8_t {
  // 200 holds request rows (unwrapped by extractContactRequestRows), 204 and
  // a blank 200 none; other statuses fail with "get <label>: status N".
  kRequestList,
  // An accepted status is true, the body unread; others fail with "send
  // contact request failed: status N" (POST, sent without Content-Type) or
  // "contact request update failed: status N".
  kRequestAction,
  // 200 holds a list of objects (blank: none); any other status fails with
  // "list conversation requests failed". Logged as operation "list".
  kConversationList,
  // Any 2xx holds one object (blank: {}); others fail with "update
  // conversation request failed". Logged as operation `label`.
  kConversationChange,
};

// A contact row. Only rows made this way name kContactService: its codec
// reads the rule from the row.
struct ContactRow : rows::OperationRow {
  ContactRule rule;
  std::string_view label;  // the list's name in its error text, or the logged operation

  constexpr ContactRow(std::string_view name, std::string_view method, std::string_view path,
                       rows::Statuses expected, rows::ArgSpecs args, ContactRule rule_, std::string_view label_,
                       rows::RefusalPayload refusal = rows::RefusalPayload::kShape)
      : OperationRow(name, method, path, expected, args, shapeOf(rule_), kContactService, rows::BoolRule::kBody,
                     rows::BodyRule::kNone, refusal),
        rule(rule_),
        label(label_) {}

  static constexpr rows::Shape shapeOf(ContactRule r) {
    switch (r) {
      case ContactRule::kRequestList:
      case ContactRule::kConversationList:
        return rows::Shape::kObjectList;
      case ContactRule::kRequestAction:
        return rows::Shape::kBool;
      case ContactRule::kConversationChange:
        return rows::Shape::kObject;
    }
    return rows::Shape::kAny;
  }
};

// The request rows of a 200 reply: a list of objects as it is; an object
// by the first of "response", "message", "data", "requests",
// "contact_requests" present (whatever it holds), read again; the objects
// of a mixed list; nothing for anything else.
json::Value extractContactRequestRows(const json::Value& v);

using rows::Arg;
using rows::Kind;

inline constexpr ContactRow kGetPendingContactRequests{
    "GetPendingContactRequests", "GET", "%s/api/v1/contact/requests/pending", {200, 204}, {},
    ContactRule::kRequestList, "pending contact requests"};
inline constexpr ContactRow kGetSentContactRequests{
    "GetSentContactRequests", "GET", "%s/api/v1/contact/requests/sent?status=pending", {200, 204}, {},
    ContactRule::kRequestList, "sent contact requests"};
inline constexpr ContactRow kGetReceivedContactRequests{
    "GetReceivedContactRequests", "GET", "%s/api/v1/contact/requests/received", {200, 204}, {},
    ContactRule::kRequestList, "received contact requests"};
inline constexpr ContactRow kSendContactRequest{
    "SendContactRequest", "POST", "%s/api/v1/contact/request/%d/", {200, 201, 204}, {Arg::kUserID},
    ContactRule::kRequestAction, ""};
// The request ID is written as received, unchecked.
inline constexpr ContactRow kAcceptContactRequest{
    "AcceptContactRequest", "PUT", "%s/api/v1/contact/request/%d/accept", {200, 204}, {Arg::kRoleID},
    ContactRule::kRequestAction, ""};
inline constexpr ContactRow kDeclineContactRequest{
    "DeclineContactRequest", "DELETE", "%s/api/v1/contact/request/%d/decline", {200, 204}, {Arg::kRoleID},
    ContactRule::kRequestAction, ""};
inline constexpr ContactRow kCancelContactRequest{
    "CancelContactRequest", "DELETE", "%s/api/v1/contact/request/%d/cancel", {200, 204}, {Arg::kRoleID},
    ContactRule::kRequestAction, ""};

inline constexpr ContactRow kGetConversationRequests{
    "GetConversationRequests", "GET", "%s/api/v1/conversation-requests", {200},
    {Arg::query("direction", Kind::kTrimmedText), Arg::query("status", Kind::kTrimmedText)},
    ContactRule::kConversationList, "list"};
// The body's members in key order: content, receiver_user_id (a number),
// source_guild_id (sent also when empty).
inline constexpr ContactRow kCreateConversationRequest{
    "CreateConversationRequest", "POST", "%s/api/v1/conversation-requests", {},
    {Arg::field("receiver_user_id", Kind::kUserID), Arg::field("source_guild_id", Kind::kTrimmedText),
     Arg::field("content", Kind::kTrimmedText)},
    ContactRule::kConversationChange, "create", rows::RefusalPayload::kNull};
// Reached through the conversation-ID check of the program root, which
// hands over the trimmed ID.
inline constexpr ContactRow kAcceptConversationRequest{
    "AcceptConversationRequest", "PUT", "%s/api/v1/conversation-requests/%s/accept", {}, {Arg::kPathID},
    ContactRule::kConversationChange, "accept", rows::RefusalPayload::kEmptyObject};
inline constexpr ContactRow kDeclineConversationRequest{
    "DeclineConversationRequest", "PUT", "%s/api/v1/conversation-requests/%s/decline", {}, {Arg::kPathID},
    ContactRule::kConversationChange, "decline", rows::RefusalPayload::kEmptyObject};
inline constexpr ContactRow kBlockConversationRequest{
    "BlockConversationRequest", "PUT", "%s/api/v1/conversation-requests/%s/block", {}, {Arg::kPathID},
    ContactRule::kConversationChange, "block", rows::RefusalPayload::kEmptyObject};
inline constexpr ContactRow kRemoveConversationRequest{
    "RemoveConversationRequest", "DELETE", "%s/api/v1/conversation-requests/%s", {}, {Arg::kPathID},
    ContactRule::kConversationChange, "remove", rows::RefusalPayload::kEmptyObject};
// Reached through the program root, which builds the body
// {mute_until, muted, peer_user_id} from the page's arguments.
inline constexpr ContactRow kUpdateDMNotificationPreference{
    "UpdateDMNotificationPreference", "PUT", "%s/api/v1/dm-preferences/%d", {}, {Arg::kUserID, Arg::kBody},
    ContactRule::kConversationChange, "update_dm_notification_preference", rows::RefusalPayload::kNull};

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

}  // namespace tv::auth
