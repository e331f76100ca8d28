#include "app/notifications/cable_protocol.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/json/value_text.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/userid/userid.h"

namespace tv::app::cable {
namespace {

// A map's members are written in byte order of their keys, which is the
// order the cable's texts have ("command" < "data" < "identifier",
// "action" < "id" < "token", "channel" < "token").
std::string written(const json::Value& object) {
  std::string out;
  // Texts, booleans and number literals only: the writer cannot refuse them.
  (void)json::encode(object, out);
  return out;
}

std::string identifier(std::string_view channel, std::string_view token) {
  return written(json::Value::object({{"channel", channel}, {"token", token}}));
}

std::string action(std::string_view name, std::string_view token) {
  return written(json::Value::object({{"action", name}, {"token", token}}));
}

// How much of a key list a log line shows.
constexpr std::size_t kKeyListPrefix = 200;

// The member names of a decoded object (already in byte order) as "[a b]".
// A peer may send an object of many members or of long names; the line then
// shows a short prefix of the list, ending in "...]", and the member count.
std::string keyList(const json::Value& object) {
  std::string out = "[";
  bool cut = false;
  for (const auto& m : object.members()) {
    const std::string_view key = m.key();
    if (out.size() > 1) out.push_back(' ');
    const std::size_t room = kKeyListPrefix + 1 > out.size() ? kKeyListPrefix + 1 - out.size() : 0;
    if (key.size() <= room) {
      out.append(key);
      continue;
    }
    // Cut on a character's first byte.
    std::size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(key[n]) & 0xC0) == 0x80) --n;
    out.append(key.substr(0, n));
    cut = true;
    break;
  }
  if (!cut) return out + "]";
  return out + "...] key_count=" + std::to_string(object.size());
}

bool presentNotNull(const json::Value& frame, std::string_view key) {
  const json::Value* v = frame.get(key);
  return v != nullptr && !v->is_null();
}

// The elements of a list member; a member that is not a list counts 0.
std::size_t listSize(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  return v != nullptr && v->is_array() ? v->size() : 0;
}

// The name of a decoded value's type, as the Go-style "%T" of the log shows
// it; never the value.
std::string_view typeName(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kNull: return "<nil>";
    case json::Kind::kBool: return "bool";
    case json::Kind::kNumber: return "json.Number";
    case json::Kind::kString: return "string";
    case json::Kind::kArray: return "[]interface {}";
    case json::Kind::kObject: return "map[string]interface {}";
    case json::Kind::kRaw: return "json.RawMessage";
  }
  return "<nil>";
}

}  // namespace

std::string notificationIdentifier(std::string_view token) { return identifier(kNotificationChannel, token); }
std::string transactionIdentifier(std::string_view token) { return identifier(kTransactionChannel, token); }

std::string getNotificationsData() { return written(json::Value::object({{"action", "get_notifications"}})); }

std::string markAllData() { return written(json::Value::object({{"action", "mark_as_interacted"}, {"id", false}})); }

std::string markOneData(std::string_view id) {
  std::optional<json::Value> number = json::Value::number_literal(id);
  return written(json::Value::object(
      {{"action", "mark_as_interacted"}, {"id", number ? std::move(*number) : json::Value(id)}}));
}

std::string credentialsData(std::string_view token) { return action("get_pub_credentials", token); }
std::string subscriptionStatusData(std::string_view token) { return action("subscription_status", token); }

std::string subscribeCommand(std::string_view identifier) {
  return written(json::Value::object({{"command", "subscribe"}, {"identifier", identifier}})) + "\n";
}

std::string messageCommand(std::string_view identifier, std::string_view data) {
  return written(json::Value::object({{"command", "message"}, {"data", data}, {"identifier", identifier}})) + "\n";
}

bool namesNotificationChannel(std::string_view identifier) {
  return identifier.find(kNotificationChannel) != std::string_view::npos;
}

Error decodeFrame(std::string_view text, json::Value& frame) {
  if (userid::Decode(text, frame)) return Error("invalid JSON frame");
  if (!frame.is_object()) return Error("frame is not a JSON object");
  return {};
}

std::string frameParsedLine(const json::Value& frame) {
  return text::sprintf("[notif-cable] frame parsed type=%v has_identifier=%t has_message=%t keys=%s",
                       json::go_text(frame.get("type")), presentNotNull(frame, "identifier"),
                       presentNotNull(frame, "message"), keyList(frame));
}

std::string deliveryLine(const json::Value& frame) {
  const json::Value& message = *frame.get("message");
  if (!message.is_object()) {
    return text::sprintf("[notif-cable] emitting new_notifications payload_type=%T",
                         text::TypeTag{typeName(message)});
  }
  std::size_t rows = listSize(message, "message");
  if (rows == 0) rows = listSize(message, "messages");
  return text::sprintf("[notif-cable] emitting new_notifications rows=%d payload_keys=%s", rows, keyList(message));
}

}  // namespace tv::app::cable
