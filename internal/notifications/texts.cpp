/*
 * Turns an incoming chat message and its sender into the envelope, data map and duplicate key the
 * notification engine uses, and reads integers and texts out of response values. Every function
 * works only on its arguments, except fallbackNotificationID, which reads the clock. Text fields
 * are trimmed once in buildNotificationEnvelope. matchesActiveChat takes the raw message, so it
 * trims again itself.
 */
#include "internal/notifications/texts.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "internal/json/number.h"
#include "internal/json/value_text.h"
#include "internal/text/text.h"

namespace tv::notifications {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The integer part of a number literal, truncated toward zero, when it lies
// in the signed 64-bit range. The digits are shifted by the exponent as
// text, so no double rounds a large ID.
std::optional<std::int64_t> truncatedLiteral(std::string_view lit) {
  // Validating the literal first lets the loops below treat every character after the exponent
  // sign as a digit.
  if (!json::is_number_literal(lit)) return std::nullopt;
  bool negative = false;
  if (!lit.empty() && lit.front() == '-') {
    negative = true;
    lit.remove_prefix(1);
  }
  std::string digits;
  std::int64_t point = 0;  // digits before the decimal point
  std::size_t i = 0;
  for (; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; ++i) digits.push_back(lit[i]);
  // point counts the digits before the decimal point, and the exponent then moves it. For example,
  // "1.5e3" gives digits "15" and point 1 + 3 = 4.
  point = static_cast<std::int64_t>(digits.size());
  if (i < lit.size() && lit[i] == '.') {
    for (++i; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; ++i) digits.push_back(lit[i]);
  }
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) expNegative = lit[i++] == '-';
    std::int64_t exp = 0;
    for (; i < lit.size(); ++i) {
      if (exp < 1000000) exp = exp * 10 + (lit[i] - '0');  // far beyond any 64-bit value
    }
    point += expNegative ? -exp : exp;
  }
  // Leading zeros shift the point left with them. For example, "0.07e2" gives digits "007" and
  // point 3, which become digits "7" and point 1, so the result is 7.
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  point -= static_cast<std::int64_t>(lead);
  // Nothing before the point means a magnitude below 1, which truncates to 0, as with "5e-3" or
  // "-0.9".
  if (digits.empty() || point <= 0) return 0;
  // Twenty or more integer digits cannot fit. Nineteen may still overflow, and literal_to_int64
  // decides that case.
  if (point > 19) return std::nullopt;
  // Padding with zeros applies a positive exponent, and cutting drops the fraction: "1.5e3"
  // becomes "1500" and "-2.9" becomes "-2".
  digits.resize(static_cast<std::size_t>(point), '0');
  return json::literal_to_int64(negative ? "-" + digits : digits);
}

std::optional<std::int64_t> truncatedDouble(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  // 2^63 is exactly representable; every double below it fits.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace

std::string normalizeScope(std::string_view scope) {
  // The comparison is made after trimming and lower-casing, so " Channel " counts as "channel".
  return text::to_lower(text::trim(scope)) == "channel" ? "channel" : "dm";
}

std::string cutBody(std::string_view s) {
  if (s.size() <= kBodyLimit) return std::string(s);
  std::string out(s.substr(0, kBodyLimit));
  out += "...";
  return out;
}

std::string truncateNotificationBody(std::string_view s) {
  std::string flat(s);
  // Only line feeds become blanks; every other character passes unchanged into the trim and the
  // cut.
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  return cutBody(text::trim(flat));
}

std::string buildToastMessage(std::string_view content) {
  std::string preview = truncateNotificationBody(text::trim(content));
  return preview.empty() ? "New message" : preview;
}

std::string channelSubtitle(std::string_view guildName, std::string_view channelName, std::string_view guildID,
                            std::string_view channelID) {
  std::string guild = trimmed(guildName);
  if (guild.empty()) guild = trimmed(guildID);
  std::string channel;
  if (std::string name = trimmed(channelName); !name.empty()) {
    channel = "#" + name;
  } else if (std::string id = trimmed(channelID); !id.empty()) {
    channel = "Channel " + id;
  }
  if (guild.empty()) return channel;
  if (channel.empty()) return guild;
  return guild + " \xe2\x80\xa2 " + channel;
}

NotificationEnvelope buildNotificationEnvelope(const User& user, const ChatMessage& msg) {
  NotificationEnvelope env;
  env.Scope = normalizeScope(msg.Scope);
  env.SenderName = trimmed(user.Name);
  // A blank sender name falls back to a text chosen by the normalised scope.
  if (env.SenderName.empty()) env.SenderName = env.Scope == "channel" ? "New channel message" : "New message";
  env.SenderID = user.ID;
  env.SenderAvatarURL = trimmed(user.AvatarURL);
  env.PeerID = msg.PeerID;
  env.ChatID = trimmed(msg.ChatID);
  env.MessageID = trimmed(msg.MessageID);
  env.GuildID = trimmed(msg.GuildID);
  env.GuildName = trimmed(msg.GuildName);
  env.ChannelID = trimmed(msg.ChannelID);
  env.ChannelName = trimmed(msg.ChannelName);
  env.Preview = buildToastMessage(msg.Content);
  env.Subtitle = trimmed(msg.Subtitle);
  // A message's own subtitle wins. Only a channel message without one gets the built guild and
  // channel subtitle.
  if (env.Subtitle.empty() && env.Scope == "channel") {
    env.Subtitle = channelSubtitle(env.GuildName, env.ChannelName, env.GuildID, env.ChannelID);
  }
  return env;
}

std::string fallbackNotificationID(std::string_view id, const Clock& clock) {
  std::string t = trimmed(id);
  if (!t.empty()) return t;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall().time_since_epoch()).count();
  return "chat:" + std::to_string(ns);
}

json::Value buildNotificationData(const json::Value& extras, const NotificationEnvelope& env) {
  json::Value data = json::Value::object({{"scope", env.Scope},
                                          {"chat_id", env.ChatID},
                                          {"message_id", env.MessageID},
                                          {"sender_id", env.SenderID},
                                          {"sender_name", env.SenderName},
                                          {"sender_image", env.SenderAvatarURL},
                                          {"peer_id", env.PeerID},
                                          {"guild_id", env.GuildID},
                                          {"guild_name", env.GuildName},
                                          {"channel_id", env.ChannelID},
                                          {"channel_name", env.ChannelName}});
  // Extras are written after the routing keys, so an extra with the same key replaces the
  // envelope's value.
  for (const json::Member& m : extras.members()) data.set(m.key(), m.value);
  return data;
}

bool matchesActiveChat(const ActiveChatContext& active, const ChatMessage& msg) {
  const std::string scope = normalizeScope(active.Scope);
  if (scope != normalizeScope(msg.Scope)) return false;
  // A DM match needs a positive peer ID, so an active context with peer 0 matches no message.
  if (scope == "dm") return active.PeerID > 0 && active.PeerID == msg.PeerID;
  const std::string_view guild = text::trim(active.GuildID);
  const std::string_view channel = text::trim(active.ChannelID);
  // Both active channel texts must be non-blank, so a blank guild never matches a blank guild in
  // the message.
  return !guild.empty() && !channel.empty() && guild == text::trim(msg.GuildID) &&
         channel == text::trim(msg.ChannelID);
}

std::string notificationDedupeKey(const NotificationEnvelope& env) {
  // With a message ID, only scope and ID matter, so the same message seen twice gives one key
  // whatever its content.
  if (!env.MessageID.empty()) return env.Scope + ":" + env.MessageID;
  return env.Scope + ":" + env.ChatID + ":" + env.Preview + ":" + std::to_string(env.SenderID);
}

std::string stringFromAny(const json::Value* v) {
  return json::text_form(v, "", json::Nested::kGo);
}

std::int64_t intFromAny(const json::Value* v) {
  if (v == nullptr) return 0;
  std::optional<std::int64_t> n;
  switch (v->number_kind()) {
    case json::NumberKind::kLiteral:
      n = truncatedLiteral(*v->literal());
      break;
    case json::NumberKind::kInt:
      n = v->as_int64();
      break;
    case json::NumberKind::kUint:
      n = v->as_int64();  // nothing beyond the signed range
      break;
    case json::NumberKind::kDouble:
      n = truncatedDouble(*v->as_double());
      break;
    case json::NumberKind::kNone:
      if (auto s = v->as_string()) {
        std::int64_t parsed = 0;
        // parseInt returns an empty Error on success, so n is set only when the text parsed.
        if (!parseInt(*s, &parsed)) n = parsed;
      }
      break;
  }
  return n.value_or(0);
}

Error parseInt(std::string_view textIn, std::int64_t* out) {
  std::string_view s = text::trim(textIn);
  if (s.empty()) return Error("empty");
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  for (char c : s) {
    if (c < '0' || c > '9') return Error("non-digit");
  }
  std::size_t lead = 0;
  while (lead + 1 < s.size() && s[lead] == '0') ++lead;
  s.remove_prefix(lead);
  // This is reached only when nothing followed the sign, so "-" alone yields 0 without an error.
  if (s.empty()) {
    *out = 0;
    return Error();
  }
  auto n = json::literal_to_int64(negative ? "-" + std::string(s) : std::string(s));
  if (!n) return Error("out of range");
  *out = *n;
  return Error();
}

}  // namespace tv::notifications
