/*
 * Turns each parsed realtime envelope into front-end events and keeps the presence tables and the
 * open peer in step. HandleOTOWsMsgs picks a branch by the envelope's exact Type. Presence
 * branches update online_ and status_ under the unique lock and release it before emitting.
 * Message branches only read the atomic open peer. The anonymous helpers shape payloads, taking
 * history pages and cursors from the envelope's parsed fields first and its raw data second. Every
 * emit goes through emitTo, so an empty emitter drops events without stopping state updates.
 */
#include "controllers/chat/oto.h"

#include <mutex>
#include <string>
#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/text/log.h"

namespace tv::chat {
namespace {

// Statuses 1 to 4 are the ones stored; 0 means offline, and any other value is neither stored nor
// erased.
bool presentStatus(std::int64_t s) { return s >= 1 && s <= 4; }

void emitTo(const EventEmitter& emit, std::string_view name, const json::Value& payload) {
  if (emit) emit(name, payload);
}

// Null when the envelope had no users list, so the front end can tell an absent list from "[]";
// the texts are copied as read, including ones that are not valid IDs.
json::Value usersPayload(const ReceivedWSMessage& msg) {
  if (!msg.Users) return json::Value();
  json::Value list = json::Value::array();
  list.reserve(msg.Users->size());
  for (const std::string& id : *msg.Users) list.push_back(json::Value(id));
  return list;
}

// Null when absent; otherwise each raw status as received, including values outside 1 to 4 that
// the tables store as 1.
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
  // An empty parsed list falls through, so {"data":{"messages":[]}} still yields an empty list
  // rather than none.
  if (msg.Messages && !msg.Messages->empty()) return msg.Messages;
  const json::Value* raw = msg.Data.get("messages");
  if (raw == nullptr || !raw->is_array()) return std::nullopt;
  std::vector<ContactMessage> list;
  // A true result from the reader is taken as a failed read, so one unreadable entry turns the
  // whole page into none.
  if (ReadContactMessages(*raw, list)) return std::nullopt;
  return list;
}

// The cursor of the next page: the envelope's own cursors first, then the
// data's, where a text counts even when it is empty.
std::string historyCursor(const ReceivedWSMessage& msg) {
  if (!msg.NextBefore.empty()) return msg.NextBefore;
  if (!msg.Before.empty()) return msg.Before;
  // Unlike the envelope's own fields, an empty data text returns at once: next_before "" beats
  // before "b", while a non-text next_before such as 5 falls through to before.
  if (const json::Value* v = msg.Data.get("next_before"); v != nullptr && v->is_string()) {
    return std::string(*v->as_string());
  }
  if (const json::Value* v = msg.Data.get("before"); v != nullptr && v->is_string()) {
    return std::string(*v->as_string());
  }
  return {};
}

}  // namespace

// The open peer is cleared before the lock is taken; it needs no lock because nothing reads it
// together with the tables.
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

// An unknown user gives 0, the same value as offline, because 0 is never stored.
std::int64_t DMState::presenceStatus(std::int64_t user) const {
  std::shared_lock lock(mu_);
  auto it = status_.find(user);
  return it == status_.end() ? 0 : it->second;
}

std::int64_t DMState::openPeer() const { return liveOTO_.load(std::memory_order_acquire); }

void DMState::HandleOTOWsMsgs(const Context&, std::int64_t ownID, const ReceivedWSMessage& msg,
                              const EventEmitter& emit) {
  const std::string& type = msg.Type;

  if (type == "chat_read") {
    const std::int64_t open = openPeer();
    // Logs only whether the receipt's target differs from the open peer, for example " false" when
    // target 3 is open.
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
    // Appended in key order: written as the map it stands for, without a
    // search per member.
    json::Value event = json::Value::record();
    event.reserve(6);
    event.append("err", msg.Err);
    event.append("from", msg.From);
    event.append("message", ToJSON(msg.Message));
    event.append("peer_id", peer);
    event.append("target_id", msg.TargetId);
    event.append("to", msg.To);
    emitTo(emit, "chat_message", event);
    // A notification goes out only when the peer is not the open conversation and Err is empty;
    // with err "blocked", only chat_message is emitted.
    if (peer != openPeer() && msg.Err.empty()) emitTo(emit, "chat_message_notification", json::Value(peer));
    return;
  }

  if (type == "online_status") {
    std::int64_t previous = 0;
    {
      std::unique_lock lock(mu_);
      // The old status is read before the update, so a repeated status raises no event.
      if (auto it = status_.find(msg.UserId); it != status_.end()) previous = it->second;
      if (presentStatus(msg.Status)) {
        online_.insert(msg.UserId);
        status_[msg.UserId] = msg.Status;
      } else if (msg.Status == 0) {
        online_.erase(msg.UserId);
        status_.erase(msg.UserId);
      }
    }
    // For example, 2 then 2 emits once. A 0 for an unknown contact has previous 0 and emits
    // nothing. A 5 or -1 emits nothing.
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
      // The new tables are built without the lock and swapped in whole. The old contents end up in
      // these locals and are freed after the lock, declared last, has been released.
      std::set<std::int64_t> online;
      std::unordered_map<std::int64_t, std::int64_t> statuses;
      if (msg.Users) {
        statuses.reserve(msg.Users->size());
        for (const std::string& text : *msg.Users) {
          identity::IntResult id = identity::Int(text);
          // Texts that are not IDs are skipped in the tables but still appear in both payloads.
          if (id.err) continue;
          // A listed user with no status, or with one outside 1 to 4, is stored as 1.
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
    // The same users value feeds both events: it is copied into the first and moved into the
    // snapshot.
    json::Value users = usersPayload(msg);
    emitTo(emit, "online_contacts", users);
    emitTo(emit, "presence_snapshot",
           json::Value::object({{"users", std::move(users)}, {"statuses", statusesPayload(msg)}}));
    return;
  }

  // Both spellings are accepted, and the payload always names the upper-case type.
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
