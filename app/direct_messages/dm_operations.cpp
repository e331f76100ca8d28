// Direct-message operations on the realtime socket: the typed operation
// record, raw JSON objects, read receipts, pins, and the present contacts.
// Every sender returns a text that is empty on success and holds the failure
// otherwise; nothing is queued for later.
#include <string>
#include <utility>

#include "app/direct_messages/direct_messages.h"
#include "app/realtime/outbound_send.h"
#include "app/binding/typed_binding.h"
#include "controllers/chat/oto.h"
#include "internal/identity/account_ids.h"
#include "internal/json/value_text.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

namespace {

// The text each realtime sender here hands to the shared send steps as what to return when no
// socket can be had.
constexpr std::string_view kOnlineUnavailable = "online websocket unavailable (reconnecting)";
// The page size FetchDMPinsWsMsg sends when the caller's limit falls outside 1 to 100; a limit of
// 0 or of 250 both send 50.
constexpr std::int64_t kDefaultDMPinsPage = 50;

// What the poll checks need from a poll object: its trimmed question and how many options it
// lists.
struct PollCheck {
  std::string question;
  std::int64_t options = 0;
};

// A missing or non-text question reads as empty after trimming; options counts array entries only,
// so a missing or non-array "options" stays 0 and fails the two-option rule.
PollCheck readPoll(const json::Value& poll) {
  PollCheck c;
  c.question = std::string(text::trim(json::text_form(poll.get("question"), "")));
  if (const json::Value* o = poll.get("options"); o != nullptr && o->is_array()) c.options = static_cast<std::int64_t>(o->size());
  return c;
}

}  // namespace

// Refuses malformed polls and poll votes before anything is written, then hands the message's JSON
// form to the realtime send path, with a log line for each outcome that path reports.
std::string DirectMessages::SendOnlineWsMsg(const chat::OnlineWsMessage& message) {
  // The step callbacks below capture this copy and the derived texts by reference.
  const chat::OnlineWsMessage msg = message;
  // Type and content type are compared trimmed and lower-cased, so " Chat_Message " is checked as
  // "chat_message".
  const std::string type = text::to_lower(text::trim(msg.Type));
  const std::string contentType = text::to_lower(text::trim(msg.ContentType));
  // An empty object counts as no poll, the same as a missing one.
  const bool hasPoll = msg.Poll.is_object() && !msg.Poll.empty();
  const PollCheck poll = hasPoll ? readPoll(msg.Poll) : PollCheck{};
  text::log_printf(
      "[dm-chat] SendOnlineWsMsg start type=%s target_id=%d uuid=%s content_type=%s message_id=%s option_id=%d "
      "attachments=%d drive_ref_ids=%d has_poll=%t poll_options=%d limit=%d uuids=%d",
      type, msg.TargetID, text::trim(msg.Uuid), contentType, text::trim(msg.MessageID), msg.OptionID,
      msg.AttachmentIDs.size(), msg.DriveRefIDs.size(), hasPoll, poll.options, msg.Limit, msg.Uuids.size());
  // Only a chat_message whose content type is poll must carry a poll; other content types pass
  // whether or not one is present.
  if (type == "chat_message" && contentType == "poll") {
    if (!hasPoll) {
      text::log_printf("[dm-chat] SendOnlineWsMsg invalid poll message: missing poll payload target_id=%d uuid=%s",
                       msg.TargetID, msg.Uuid);
      return "poll payload required when content_type=poll";
    }
    // A poll needs a non-blank question and at least two options; a poll with a question and
    // options ["a"] is refused.
    if (poll.question.empty() || poll.options < 2) {
      text::log_printf("[dm-chat] SendOnlineWsMsg invalid poll message has_question=%t options=%d target_id=%d uuid=%s",
                       !poll.question.empty(), poll.options, msg.TargetID, msg.Uuid);
      return "invalid poll payload";
    }
  }
  // Votes and unvotes need a non-blank message ID and an option ID of 1 or more, so option 0 is
  // refused.
  if ((type == "chat_poll_vote" || type == "chat_poll_unvote") &&
      (text::trim(msg.MessageID).empty() || msg.OptionID < 1)) {
    text::log_printf("[dm-chat] SendOnlineWsMsg invalid poll vote/unvote message_id=%q option_id=%d type=%s",
                     msg.MessageID, msg.OptionID, type);
    return "message_id and option_id are required for chat_poll_vote/chat_poll_unvote";
  }
  // The frame is built from the copy as given, not from the trimmed or lower-cased texts used for
  // the checks.
  json::Value frame = chat::ToJSON(msg);
  // The steps only name log labels, the unavailable text and logging callbacks; when each is
  // called is decided by sendRealtime.
  OutboundSendSteps steps;
  steps.noSocketLabel = "dm_send_no_socket";
  steps.writeFailedLabel = "dm_send_enqueue_failed";
  steps.unavailableText = kOnlineUnavailable;
  steps.noSocket = [&] {
    text::log_printf("[dm-chat] SendOnlineWsMsg websocket unavailable -> reconnect type=%s target_id=%d", type, msg.TargetID);
  };
  steps.waited = [&](bool found) {
    if (found) {
      text::log_printf("[dm-chat] SendOnlineWsMsg reconnect success type=%s target_id=%d", type, msg.TargetID);
    } else {
      text::log_printf("[dm-chat] SendOnlineWsMsg dropped: websocket unavailable after reconnect type=%s target_id=%d",
                       type, msg.TargetID);
    }
  };
  steps.firstFailed = [&](const Error& err) {
    text::log_printf("[dm-chat] SendOnlineWsMsg enqueue failed first_try type=%s target_id=%d uuid=%s err=%v", type,
                     msg.TargetID, msg.Uuid, err);
  };
  steps.retryUnavailable = [&] {
    text::log_printf("[dm-chat] SendOnlineWsMsg retry skipped websocket unavailable type=%s target_id=%d uuid=%s", type,
                     msg.TargetID, msg.Uuid);
  };
  steps.retrying = [&](bool sameConn) {
    text::log_printf("[dm-chat] SendOnlineWsMsg retry conn type=%s target_id=%d uuid=%s same_conn=%t", type,
                     msg.TargetID, msg.Uuid, sameConn);
  };
  steps.retryFailed = [&](const Error& err) {
    text::log_printf("[dm-chat] SendOnlineWsMsg enqueue failed retry type=%s target_id=%d uuid=%s err=%v", type,
                     msg.TargetID, msg.Uuid, err);
  };
  steps.retrySucceeded = [&] {
    text::log_printf("[dm-chat] SendOnlineWsMsg enqueue success retry type=%s target_id=%d uuid=%s", type, msg.TargetID,
                     msg.Uuid);
  };
  steps.firstSucceeded = [&] {
    text::log_printf("[dm-chat] SendOnlineWsMsg enqueue success type=%s target_id=%d uuid=%s", type, msg.TargetID,
                     msg.Uuid);
  };
  // The send path's text is returned unchanged: empty on success, the failure otherwise.
  return services().sendRealtime(frame, steps);
}

// A peer that fails to parse returns the parser's text at once, with nothing sent and the open
// conversation left as it was.
std::string DirectMessages::SendChatReadWsMsg(std::string_view peer) {
  identity::IntResult id = identity::Int(peer);
  if (id.err) return id.err.message();
  chat::OnlineWsMessage msg;
  msg.Type = "chat_read";
  msg.TargetID = id.value;
  std::string result = SendOnlineWsMsg(msg);
  // The conversation is open in the front end whether or not the receipt went out.
  setOpenConversation(id.value);
  return result;
}

// Blank UUIDs are dropped and the rest are sent trimmed; an unparsable peer returns the parser's
// text.
std::string DirectMessages::SendChatMarkReadWsMsg(std::string_view peer, const std::vector<std::string>& uuids) {
  identity::IntResult id = identity::Int(peer);
  if (id.err) return id.err.message();
  chat::OnlineWsMessage msg;
  msg.Type = "chat_mark_read";
  msg.TargetID = id.value;
  for (const std::string& u : uuids) {
    std::string_view t = text::trim(u);
    if (!t.empty()) msg.Uuids.emplace_back(t);
  }
  // With no UUID left nothing is sent, and the call still reports success with an empty text.
  if (msg.Uuids.empty()) return {};
  return SendOnlineWsMsg(msg);
}

namespace {

constexpr std::string_view kInvalidTarget = "invalid target user ID";

}  // namespace

// Unlike the read receipts, pins refuse a zero or negative account ID as well as one that fails to
// parse, both with kInvalidTarget.
std::string DirectMessages::SendDMPinWsMsg(std::string_view peer, std::string_view messageID) {
  identity::IntResult id = identity::Int(peer);
  if (id.err || id.value <= 0) return std::string(kInvalidTarget);
  std::string_view message = text::trim(messageID);
  if (message.empty()) return "target_id and message_id are required";
  // Pins go through the raw sender, so neither the typed poll checks nor their log lines apply.
  return SendOnlineWSRaw(json::Value::object({{"type", "pin_dm_message"}, {"target_id", id.value}, {"message_id", message}}));
}

std::string DirectMessages::SendDMUnpinWsMsg(std::string_view peer, std::string_view messageID) {
  identity::IntResult id = identity::Int(peer);
  if (id.err || id.value <= 0) return std::string(kInvalidTarget);
  std::string_view message = text::trim(messageID);
  if (message.empty()) return "target_id and message_id are required";
  return SendOnlineWSRaw(
      json::Value::object({{"type", "unpin_dm_message"}, {"target_id", id.value}, {"message_id", message}}));
}

// Builds one fetch_dm_pins page request; the peer must parse to a positive account ID.
std::string DirectMessages::FetchDMPinsWsMsg(std::string_view peer, std::int64_t limit, std::string_view beforePinnedAt,
                                  std::string_view beforeMessageID) {
  identity::IntResult id = identity::Int(peer);
  if (id.err || id.value <= 0) return std::string(kInvalidTarget);
  json::Value op = json::Value::object({{"type", "fetch_dm_pins"},
                                        {"target_id", id.value},
                                        {"limit", limit >= 1 && limit <= 100 ? limit : kDefaultDMPinsPage}});
  std::string_view pinnedAt = text::trim(beforePinnedAt), messageAt = text::trim(beforeMessageID);
  // The cursor is sent only as a pair: if either before value is blank after trimming, both are
  // left out and no cursor is sent.
  if (!pinnedAt.empty() && !messageAt.empty()) {
    op.set("before_pinned_at", pinnedAt);
    op.set("before_message_id", messageAt);
  }
  return SendOnlineWSRaw(op);
}

// Takes the state's ascending contact list and keeps only positive IDs as decimal text, so {0, 7,
// 42} becomes {"7", "42"}.
std::vector<std::string> DirectMessages::GetOnlineContacts() {
  std::vector<std::int64_t> ids = onlineContactIDs();
  text::log_printf("onlineContacts %v", ids);
  std::vector<std::string> out;
  for (std::int64_t id : ids)
    if (id > 0) out.push_back(std::to_string(id));
  return out;
}

// No checks are made here; the payload is passed to the realtime raw sender as it is.
std::string DirectMessages::SendOnlineWSRaw(const json::Value& payload) {
  // The raw sender is the realtime write path's own (app/realtime/outbound_send.h).
  return services().sendRealtimeRaw(payload);
}

// An operation message is read by the realtime package's own reader: an
// invalid or conflicting account ID fails the call with that reader's text.
template <>
struct RecordCodec<chat::OnlineWsMessage> {
  // Parses a bound argument's text into the message; a reader error becomes a refusal carrying
  // that error's text.
  static ArgRead readText(std::string_view raw, chat::OnlineWsMessage& out) {
    if (Error err = chat::ReadOnlineWsMessage(raw, out)) return ArgRead::refused(err.message());
    return ArgRead::ok();
  }
};

namespace {

// Rows of the direct-message operations.
constexpr BoundOperation<DirectMessages> kDMOperations[] = {
    bind<&DirectMessages::SendOnlineWsMsg>("SendOnlineWsMsg"),
    bind<&DirectMessages::SendChatReadWsMsg>("SendChatReadWsMsg"),
    bind<&DirectMessages::SendChatMarkReadWsMsg>("SendChatMarkReadWsMsg"),
    bind<&DirectMessages::SendDMPinWsMsg>("SendDMPinWsMsg"),
    bind<&DirectMessages::SendDMUnpinWsMsg>("SendDMUnpinWsMsg"),
    bind<&DirectMessages::FetchDMPinsWsMsg>("FetchDMPinsWsMsg"),
    bind<&DirectMessages::GetOnlineContacts>("GetOnlineContacts", platform::kLocalLane),
    bind<&DirectMessages::SendOnlineWSRaw>("SendOnlineWSRaw"),
};

}  // namespace

// Registers each row of kDMOperations under "App"; GetOnlineContacts is bound on the local lane,
// the other rows without a lane argument.
void DirectMessages::addOperations(platform::Bindings& bindings) { registerAll("App", *this, kDMOperations, bindings); }

}  // namespace tv::app
