#include "controllers/chat/oto.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "controllers/chat/id_texts.h"
#include "internal/identity/account_ids.h"
#include "internal/json/write.h"
#include "internal/json/write_out.h"
#include "internal/text/log.h"
#include "internal/text/thread_buffer.h"

namespace tv::chat {
namespace {

bool presentStatus(std::int64_t s) { return s >= 1 && s <= 4; }

void emitTo(const EventEmitter& emit, std::string_view name, const json::Value& payload) {
  if (emit) emit(name, payload);
}

json::Value usersPayload(const ReceivedWSMessage& msg) {
  if (!msg.Users) return json::Value();
  json::Value list = json::Value::array();
  list.reserve(msg.Users->size());
  for (const std::string& id : *msg.Users) list.push_back(json::Value(id));
  return list;
}

json::Value statusesPayload(const ReceivedWSMessage& msg) {
  if (!msg.Statuses) return json::Value();
  json::Value out = json::Value::object();
  for (const auto& [id, status] : *msg.Statuses) out.set(id, status);
  return out;
}

// The page of history an "oto_history" envelope carries: the parsed list, or
// the data's "messages" read again (an empty list stays empty); none when
// neither gives one.
std::optional<std::vector<ContactMessage>> historyMessages(const ReceivedWSMessage& msg) {
  if (msg.Messages && !msg.Messages->empty()) return msg.Messages;
  const json::Value* raw = msg.Data.get("messages");
  if (raw == nullptr || !raw->is_array()) return std::nullopt;
  std::vector<ContactMessage> list;
  if (ReadContactMessages(*raw, list)) return std::nullopt;
  return list;
}

// The cursor of the next page: the envelope's own cursors first, then the
// data's, where a text counts even when it is empty.
std::string historyCursor(const ReceivedWSMessage& msg) {
  if (!msg.NextBefore.empty()) return msg.NextBefore;
  if (!msg.Before.empty()) return msg.Before;
  if (const json::Value* v = msg.Data.get("next_before"); v != nullptr && v->is_string()) {
    return std::string(*v->as_string());
  }
  if (const json::Value* v = msg.Data.get("before"); v != nullptr && v->is_string()) {
    return std::string(*v->as_string());
  }
  return {};
}

// The "chat_message" payload. Appended in key order: written as the map it
// stands for, without a search per member.
json::Value chatMessagePayload(const ReceivedWSMessage& msg, std::int64_t peer) {
  json::Value event = json::Value::record();
  event.reserve(6);
  event.append("err", msg.Err);
  event.append("from", msg.From);
  event.append("message", ToJSON(msg.Message));
  event.append("peer_id", peer);
  event.append("target_id", msg.TargetId);
  event.append("to", msg.To);
  return event;
}

// The members after the message.
void putAfterMessage(json::detail::Out& o, const ReceivedWSMessage& msg, std::int64_t peer, IDTexts& ids) {
  o.put(R"(,"peer_id":)");
  ids.put(o, peer);
  o.put(R"(,"target_id":)");
  ids.put(o, msg.TargetId);
  o.put(R"(,"to":)");
  ids.put(o, msg.To);
  o.put('}');
}

// Its JSON text, as the JSON writer writes that payload, written into `out`
// (whose bytes are all room to write in) and seen through `text`; false when
// it cannot be written (nothing is emitted then, as for a payload the writer
// refuses).
bool chatMessageJSON(const ReceivedWSMessage& msg, std::int64_t peer, std::string& out, std::string_view& text) {
  // Room for the whole text of a message without lists, made once and
  // written through one cursor (a longer text grows it). A kept buffer that
  // has the room already is not cleared again.
  const std::size_t room = 640 + 2 * (msg.Err.size() + PlainContactMessageTextSize(msg.Message));
  if (out.size() < room) out.resize(room);
  bool plain = false;
  std::size_t written = 0;
  IDTexts ids;
  {
    json::detail::Out o(out, json::detail::Out::Scratch{});
    if (msg.Err.empty()) {
      o.put(R"({"err":"","from":)");
    } else {
      o.put(R"({"err":)");
      json::detail::put_quoted(o, msg.Err, json::detail::Invalid::kEscape);
      o.put(R"(,"from":)");
    }
    ids.put(o, msg.From);
    o.put(R"(,"message":)");
    plain = AppendPlainContactMessageJSON(o, msg.Message, ids);
    if (plain) putAfterMessage(o, msg, peer, ids);
    written = o.size();
  }
  if (plain) {
    text = std::string_view(out.data(), written);
    return true;
  }
  // A message with lists or media is written by the record's table.
  out.resize(written);
  if (!AppendContactMessageJSON(out, msg.Message)) return false;
  {
    json::detail::Out o(out);
    putAfterMessage(o, msg, peer, ids);
  }
  text = out;
  return true;
}

// The buffer a thread writes its "chat_message" texts in, kept with its room
// from message to message.
using ChatMessageBuffer = text::ThreadBuffer<struct ChatMessageText>;

}  // namespace

void DMState::ResetSessionState() {
  liveOTO_.store(0, std::memory_order_release);
  std::unique_lock lock(mu_);
  online_.clear();
  status_.clear();
}

void DMState::SetLiveOTO(std::int64_t peer) { liveOTO_.store(peer, std::memory_order_release); }

std::vector<std::int64_t> DMState::OnlineContactIDs() const {
  std::shared_lock lock(mu_);
  return {online_.begin(), online_.end()};
}

std::int64_t DMState::presenceStatus(std::int64_t user) const {
  std::shared_lock lock(mu_);
  auto it = status_.find(user);
  return it == status_.end() ? 0 : it->second;
}

std::int64_t DMState::openPeer() const { return liveOTO_.load(std::memory_order_acquire); }

void DMState::HandleOTOWsMsgs(const Context&, std::int64_t ownID, const ReceivedWSMessage& msg,
                              const EventEmitter& emit, const JSONEventEmitter& emitJSON) {
  // Compared by length first: most frames are told apart without reading a
  // byte of their type.
  const std::string_view type = msg.Type;

  if (type == "chat_read") {
    const std::int64_t open = openPeer();
    text::log_printf(" %t", msg.TargetId != open);
    // The messages themselves never reach the log: only how many there were.
    text::log_printf("msg.Messages count=%d", msg.Messages ? msg.Messages->size() : std::size_t{0});
    emitTo(emit, "chat_read", ToJSON(msg));
    return;
  }

  if (type == "chat_delete" || type == "chat_message_delete") {
    emitTo(emit, "chat_message_delete", ToJSON(msg));
    return;
  }

  if (type == "oto_history") {
    const auto messages = historyMessages(msg);
    const std::string cursor = historyCursor(msg);
    text::log_printf("[oto-history] received target_id=%d count=%d next_before=%q", msg.TargetId,
                     messages ? messages->size() : std::size_t{0}, cursor);
    json::Value list;
    if (messages) {
      list = json::Value::array();
      list.reserve(messages->size());
      for (const ContactMessage& m : *messages) list.push_back(ToJSON(m));
    }
    emitTo(emit, "oto_history",
           json::Value::object({{"target_id", msg.TargetId}, {"messages", std::move(list)}, {"next_before", cursor}}));
    return;
  }

  if (type == "chat_message") {
    // Reads the parsed message and the references only: the routing has
    // handed the envelope's data to the front end's event by now.
    const std::int64_t peer = msg.From == ownID ? msg.To : msg.From;
    if (emitJSON) {
      ChatMessageBuffer buffer;
      std::string_view text;
      if (chatMessageJSON(msg, peer, buffer.get(), text)) emitJSON("chat_message", text);
    } else {
      emitTo(emit, "chat_message", chatMessagePayload(msg, peer));
    }
    if (peer != openPeer() && msg.Err.empty()) emitTo(emit, "chat_message_notification", json::Value(peer));
    return;
  }

  if (type == "online_status") {
    std::int64_t previous = 0;
    {
      std::unique_lock lock(mu_);
      // The contact's entry is looked up once and updated where it lies.
      const auto it = status_.find(msg.UserId);
      if (it != status_.end()) previous = it->second;
      if (presentStatus(msg.Status)) {
        if (it != status_.end()) {
          it->second = msg.Status;
        } else {
          status_.emplace(msg.UserId, msg.Status);
        }
        online_.insert(msg.UserId);
      } else if (msg.Status == 0) {
        if (it != status_.end()) status_.erase(it);
        online_.erase(msg.UserId);
      }
    }
    if (msg.Status < 0 || msg.Status > 4 || msg.Status == previous) return;
    emitTo(emit, "online_status_update", json::Value::object({{"userId", msg.UserId}, {"status", msg.Status}}));
    return;
  }

  if (type == "chat_mark_read") {
    emitTo(emit, "chat_mark_read", ToJSON(msg));
    return;
  }

  if (type == "online_contacts") {
    {
      std::set<std::int64_t> online;
      std::unordered_map<std::int64_t, std::int64_t> statuses;
      if (msg.Users) {
        statuses.reserve(msg.Users->size());
        for (const std::string& text : *msg.Users) {
          identity::IntResult id = identity::Int(text);
          if (id.err) continue;
          std::int64_t status = 1;
          if (msg.Statuses) {
            if (auto it = msg.Statuses->find(text); it != msg.Statuses->end() && presentStatus(it->second)) {
              status = it->second;
            }
          }
          online.insert(id.value);
          statuses[id.value] = status;
        }
      }
      std::unique_lock lock(mu_);
      online_.swap(online);
      status_.swap(statuses);
    }
    json::Value users = usersPayload(msg);
    emitTo(emit, "online_contacts", users);
    emitTo(emit, "presence_snapshot",
           json::Value::object({{"users", std::move(users)}, {"statuses", statusesPayload(msg)}}));
    return;
  }

  if (type == "SELF_PRESENCE_STATE" || type == "self_presence_state") {
    emitTo(emit, "self_presence_state",
           json::Value::object({{"type", "SELF_PRESENCE_STATE"},
                                {"status", msg.Status},
                                {"preference", msg.Preference},
                                {"dnd_suppress_message_notifications", msg.DNDSuppressMessageNotifications},
                                {"dnd_suppress_call_ringing", msg.DNDSuppressCallRinging},
                                {"updated_at", msg.UpdatedAt}}));
  }
}

}  // namespace tv::chat
