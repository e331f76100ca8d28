// The channel chat operation sender: one guild-channel operation (message,
// edit, reaction, poll vote, typing, acknowledgement, guild and voice
// membership, pins) put on the realtime socket. It forwards the caller's
// object with its channel key fixed up, refuses polls without a question or
// with fewer than two options, suppresses quick repeats of pin-page requests
// and voice-channel leaves, and remembers the user's intent to leave a voice
// channel so that the router can tell a requested leave from an unexpected
// one.
//
// A repeat entry is recorded before the send; when the send then fails, the
// entry is taken back (if it is still this call's), so the caller's retry is
// sent rather than swallowed as a repeat.
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/shared/app_identity.h"
#include "app/realtime/outbound_send.h"
#include "app/binding/typed_binding.h"
#include "internal/json/value_text.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

namespace {

constexpr Duration kPinsRepeatWindow = std::chrono::milliseconds(1500);
// A LEAVE_VOICE_CHANNEL with the same guild, channel and debug source, coming less than 0.9 s
// after the one recorded, is skipped.
constexpr Duration kLeaveRepeatWindow = std::chrono::milliseconds(900);
// Repeat entries older than this are dropped at the next check.
constexpr Duration kRepeatEntryLifetime = std::chrono::seconds(180);

// Trimmed text form of one member of the operation; an absent member gives the empty text.
std::string trimmedText(const json::Value& op, std::string_view key) {
  return std::string(text::trim(json::text_form(op.get(key), "")));
}

// Element count of a list member, used only in the start log line; absent, null or non-list values
// count as 0.
std::int64_t listCount(const json::Value* v) { return v != nullptr && v->is_array() ? static_cast<std::int64_t>(v->size()) : 0; }

// Whole milliseconds of a window, for the skip log lines (1500 and 900).
std::int64_t windowMillis(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

// Joins the upper-cased trimmed type, the trimmed guild, the trimmed channel and each trimmed
// extra with "|". Example: type " fetch_channel_pins ", guild "g1", channel "c2", extras
// {"50","",""} give "FETCH_CHANNEL_PINS|g1|c2|50||". An empty extra list adds no trailing bar, so
// {} gives "T|g|c" while {""} gives "T|g|c|".
std::string channelOpDedupKey(std::string_view type, std::string_view guild, std::string_view channel,
                              const std::vector<std::string>& extra) {
  std::string key = text::to_upper(text::trim(type));
  key.append("|").append(text::trim(guild)).append("|").append(text::trim(channel));
  if (!extra.empty()) {
    key += '|';
    for (std::size_t i = 0; i < extra.size(); ++i) {
      if (i) key += '|';
      key += text::trim(extra[i]);
    }
  }
  return key;
}

// Returns no value when the operation is a repeat; otherwise stores and returns the time recorded
// under the key. A zero or negative window returns Duration::zero() and leaves the table
// untouched, so the call counts as not a repeat.
std::optional<Duration> ChannelChat::recordChannelOp(std::string_view type, std::string_view guild, std::string_view channel,
                                             Duration window, const std::vector<std::string>& extra) {
  if (window <= Duration::zero()) return Duration::zero();
  const std::string key = channelOpDedupKey(type, guild, channel, extra);
  const Duration now = services().clock.monotonic();
  std::lock_guard lock(repeatMu_);
  // Every check first sweeps out entries older than 180 s, under the same lock. This keeps the
  // table down to the keys recorded in the last three minutes.
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    if (now - it->second > kRepeatEntryLifetime) {
      it = repeats_.erase(it);
    } else {
      ++it;
    }
  }
  // The comparison is strict. Example: with an entry at 10.0 s, a pins call at 11.0 s (1.0 < 1.5)
  // is skipped, while one at 11.5 s is sent and becomes the new entry. Because a skipped repeat
  // leaves the time as it was, a stream of repeats cannot stretch the suppression.
  if (auto it = repeats_.find(key); it != repeats_.end() && now - it->second < window) {
    return std::nullopt;  // a repeat: the entry keeps its time
  }
  repeats_[key] = now;
  return now;
}

// True for a repeat; the zero-window case counts as not a repeat.
bool ChannelChat::shouldSkipChannelOp(std::string_view type, std::string_view guild, std::string_view channel,
                              Duration window, const std::vector<std::string>& extra) {
  return !recordChannelOp(type, guild, channel, window, extra).has_value();
}

// Erases the entry only while its time is still the one this call recorded. A newer call that
// recorded the same key in the meantime keeps its entry.
void ChannelChat::forgetChannelOp(std::string_view type, std::string_view guild, std::string_view channel,
                          const std::vector<std::string>& extra, Duration recordedAt) {
  const std::string key = channelOpDedupKey(type, guild, channel, extra);
  std::lock_guard lock(repeatMu_);
  if (auto it = repeats_.find(key); it != repeats_.end() && it->second == recordedAt) {
    repeats_.erase(it);
  }
}

// "guild:channel", both trimmed; when both are blank the key is ":".
std::string voiceLeaveIntentKey(std::string_view guild, std::string_view channel) {
  return channelChatKey(text::trim(guild), text::trim(channel));
}

void ChannelChat::recordVoiceLeaveIntent(std::string_view guild, std::string_view channel, std::string_view source) {
  const std::string key = voiceLeaveIntentKey(guild, channel);
  // Both ids blank: nothing is recorded and nothing is logged. When only one of them is blank, the
  // intent is still recorded.
  if (key == ":") return;
  std::string src(text::trim(source));
  if (src.empty()) src = "unspecified";
  {
    std::lock_guard lock(leaveIntentMu_);
    // One intent per guild and channel; a later leave replaces the earlier time and source.
    leaveIntents_[key] = VoiceLeaveIntent{services().clock.monotonic(), src};
  }
  text::log_printf("[voice-ws] leave intent recorded guild_id=%s channel_id_str=%s source=%s", text::trim(guild),
                   text::trim(channel), src);
}

// The entry is removed whatever its age, so each recorded intent answers at most one query. One
// older than maxAge is removed too and reported as not matching, with its age. When no intent is
// stored, a default match is returned.
ChannelChat::VoiceLeaveIntentMatch ChannelChat::consumeVoiceLeaveIntent(std::string_view guild,
                                                                        std::string_view channel, Duration maxAge) {
  const std::string key = voiceLeaveIntentKey(guild, channel);
  const Duration now = services().clock.monotonic();
  std::lock_guard lock(leaveIntentMu_);
  auto it = leaveIntents_.find(key);
  if (it == leaveIntents_.end()) return {};
  VoiceLeaveIntent intent = std::move(it->second);
  leaveIntents_.erase(it);
  const Duration age = now - intent.at;
  return {age <= maxAge, std::move(intent.source), age};
}

// Returns the empty text when the frame was written and also when the call was skipped as a
// repeat; otherwise it returns the refusal or error text. A null or non-object operation is
// refused before anything is read.
std::string ChannelChat::SendChannelChatOp(json::Value* op) {
  if (op == nullptr || !op->is_object()) return "payload required";

  // Read once, before any change to the object: every later step and log
  // line uses these.
  const std::string type = text::to_upper(trimmedText(*op, "type"));
  const std::string contentType = text::to_lower(trimmedText(*op, "content_type"));
  const std::string guild = trimmedText(*op, "guild_id");
  const std::string channel = trimmedText(*op, "channel_id_str");
  const std::string clientMsgID = trimmedText(*op, "client_msg_id");
  const std::string messageID = trimmedText(*op, "message_id");
  const std::string optionID = trimmedText(*op, "option_id");
  const std::string source = trimmedText(*op, "_debug_source");
  const std::string limit = trimmedText(*op, "limit");
  const std::string beforePinnedAt = trimmedText(*op, "before_pinned_at");
  const std::string beforeMessageID = trimmedText(*op, "before_message_id");
  const std::int64_t attachments = listCount(op->get("attachment_ids"));
  const std::int64_t driveRefs = listCount(op->get("drive_ref_ids"));
  const json::Value* pollValue = op->get("poll");
  // An empty poll object counts as no poll.
  const bool hasPoll = pollValue != nullptr && pollValue->is_object() && !pollValue->empty();
  // Summarized even when there is no poll; the summary feeds the start log and the poll checks.
  const PollSummary poll = summarizePollPayload(pollValue);

  if (!source.empty()) {
    text::log_printf("[channel-chat] SendChannelChatOp debug_source type=%s guild_id=%s channel_id_str=%s source=%s",
                     type, guild, channel, source);
  }

  // The repeat entry this call made, taken back when the send fails.
  std::optional<Duration> recorded;
  // Kept so that failed() can rebuild exactly the key that was recorded.
  std::vector<std::string> repeatParts;
  // The limit and both cursor fields are part of the key, so a request for a different page within
  // the window is still sent.
  if (type == "FETCH_CHANNEL_PINS") {
    repeatParts = {limit, beforePinnedAt, beforeMessageID};
    recorded = recordChannelOp(type, guild, channel, kPinsRepeatWindow, repeatParts);
    if (!recorded) {
      text::log_printf(
          "[channel-chat] SendChannelChatOp dedupe skip type=%s guild_id=%s channel_id_str=%s limit=%s window_ms=%d",
          type, guild, channel, limit, windowMillis(kPinsRepeatWindow));
      // A skipped repeat reports success to the caller.
      return {};
    }
  } else if (type == "LEAVE_VOICE_CHANNEL") {
    // The source is part of the key. Leaves from two different sources inside 0.9 s are both sent.
    repeatParts = {source};
    recorded = recordChannelOp(type, guild, channel, kLeaveRepeatWindow, repeatParts);
    if (!recorded) {
      text::log_printf(
          "[channel-chat] SendChannelChatOp dedupe skip type=%s guild_id=%s channel_id_str=%s source=%s window_ms=%d",
          type, guild, channel, source, windowMillis(kLeaveRepeatWindow));
      return {};
    }
  }
  // Each failure after this point goes through here, so a recorded repeat entry never outlives a
  // send that did not happen.
  auto failed = [&](std::string reason) {
    if (recorded) forgetChannelOp(type, guild, channel, repeatParts, *recorded);
    return reason;
  };

  text::log_printf(
      "[channel-chat] SendChannelChatOp start type=%s guild_id=%s channel_id_str=%s content_type=%s client_msg_id=%s "
      "message_id=%s option_id=%s attachments=%d drive_ref_ids=%d has_poll=%t poll_options=%d poll_allow_multi=%t "
      "has_poll_expiry=%t",
      type, guild, channel, contentType, clientMsgID, messageID, optionID, attachments, driveRefs, hasPoll,
      poll.optionCount, poll.allowMulti, !poll.expiresAt.empty());

  // The content type was lower-cased, so "POLL" is checked as well.
  if (contentType == "poll") {
    if (!hasPoll) {
      text::log_printf("[channel-chat] SendChannelChatOp poll payload missing guild_id=%s channel_id_str=%s client_msg_id=%s",
                       guild, channel, clientMsgID);
      return failed("poll payload required when content_type=poll");
    }
    // Example: a poll with a question and one option is refused, while one with a question and two
    // options passes.
    if (poll.question.empty() || poll.optionCount < 2) {
      text::log_printf(
          "[channel-chat] SendChannelChatOp invalid poll payload has_question=%t options=%d guild_id=%s "
          "channel_id_str=%s client_msg_id=%s",
          !poll.question.empty(), poll.optionCount, guild, channel, clientMsgID);
      return failed("invalid poll payload");
    }
  }

  OutboundSendSteps steps;
  steps.noSocketLabel = "channel_op_no_socket";
  steps.writeFailedLabel = "channel_op_enqueue_failed";
  steps.unavailableText = "online WS not connected";
  steps.noSocket = [&] {
    text::log_printf("[channel-chat] SendChannelChatOp websocket unavailable -> reconnect type=%s guild_id=%s channel_id_str=%s",
                     type, guild, channel);
  };
  steps.waited = [&](bool found) {
    if (found) {
      text::log_printf("[channel-chat] SendChannelChatOp reconnect success type=%s guild_id=%s channel_id_str=%s", type,
                       guild, channel);
    } else {
      text::log_printf("[channel-chat] SendChannelChatOp reconnect failed type=%s guild_id=%s channel_id_str=%s", type,
                       guild, channel);
    }
  };
  // Fixes the channel key on the frame being written. {"channel_id":42} becomes
  // {"channel_id_str":"42"}. With {"channel_id_str":"  ","channel_id":42}, the blank text is
  // dropped and channel_id stays. Any non-blank channel_id_str removes channel_id. The guild and
  // channel used in logs and in the leave intent were read from channel_id_str before this change,
  // so for a frame naming its channel only by channel_id they are empty.
  steps.beforeWrite = [&](json::Value& frame) {
    if (!frame.contains("channel_id_str")) {
      if (const json::Value* id = frame.get("channel_id")) frame.set("channel_id_str", json::text_form(id, ""));
    }
    if (const json::Value* str = frame.get("channel_id_str"); str != nullptr && text::trim(json::text_form(str, "")).empty()) {
      frame.erase("channel_id_str");
    }
    if (frame.contains("channel_id_str")) frame.erase("channel_id");
    // The debug source is used only for logging and the repeat key; it never goes out on the
    // socket.
    frame.erase("_debug_source");
    // Before the write, so a failed write still leaves the intent.
    if (type == "LEAVE_VOICE_CHANNEL") recordVoiceLeaveIntent(guild, channel, source.empty() ? "client_op" : source);
  };
  // The remaining hooks only log the stages of the shared send: first failure, reconnect retry,
  // retry failure and success.
  steps.firstFailed = [&](const Error& err) {
    text::log_printf(
        "[channel-chat] SendChannelChatOp enqueue failed first_try type=%s guild_id=%s channel_id_str=%s "
        "client_msg_id=%s message_id=%s err=%v payload_keys=%v",
        type, guild, channel, clientMsgID, messageID, err, sortedKeyList(*op));
  };
  steps.retrying = [&](bool sameConn) {
    text::log_printf("[channel-chat] SendChannelChatOp retry conn type=%s guild_id=%s channel_id_str=%s same_conn=%t",
                     type, guild, channel, sameConn);
  };
  steps.retryFailed = [&](const Error& err) {
    text::log_printf(
        "[channel-chat] SendChannelChatOp enqueue failed retry type=%s guild_id=%s channel_id_str=%s client_msg_id=%s "
        "message_id=%s err=%v payload_keys=%v",
        type, guild, channel, clientMsgID, messageID, err, sortedKeyList(*op));
  };
  steps.retrySucceeded = [&] {
    text::log_printf(
        "[channel-chat] SendChannelChatOp enqueue success retry type=%s guild_id=%s channel_id_str=%s content_type=%s "
        "client_msg_id=%s message_id=%s",
        type, guild, channel, contentType, clientMsgID, messageID);
  };
  steps.firstSucceeded = [&] {
    text::log_printf(
        "[channel-chat] SendChannelChatOp enqueue success type=%s guild_id=%s channel_id_str=%s content_type=%s "
        "client_msg_id=%s message_id=%s",
        type, guild, channel, contentType, clientMsgID, messageID);
  };
  std::string result = services().sendRealtime(*op, steps);
  // A failed send takes back this call's repeat entry, so the caller's retry is sent rather than
  // swallowed.
  if (!result.empty()) return failed(std::move(result));

  // These branches only log; no voice-join state is kept here.
  if (!guild.empty() || !channel.empty()) {
    if (type == "JOIN_VOICE_CHANNEL") {
      text::log_printf("[voice-ws] remember voice join guild_id=%s channel_id_str=%s", guild, channel);
    } else if (type == "LEAVE_VOICE_CHANNEL") {
      text::log_printf("[voice-ws] forget voice join guild_id=%s channel_id_str=%s", guild, channel);
    }
  }
  return {};
}

namespace {

// Rows of the channel chat operations.
constexpr BoundOperation<ChannelChat> kChannelChatOperations[] = {
    bind<&ChannelChat::SendChannelChatOp>("SendChannelChatOp"),
};

}  // namespace

// Registers SendChannelChatOp, then the session operations.
void ChannelChat::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kChannelChatOperations, bindings);
  addSessionOperations(bindings);
}

}  // namespace tv::app
