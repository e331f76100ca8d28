/*
 * Builds three large JSON texts by plain string appending: a 100-message history page, a 60-guild
 * list and a 400-entry presence snapshot. Each builder seeds its own xorshift generator with a
 * fixed number, so its text depends only on that seed and not on which fixture is built first. The
 * small helpers turn generator draws into snowflake IDs, hex hashes, timestamps, list picks and
 * word salads, and quoted escapes every string value before it is appended. The builders call the
 * helpers in a fixed order, and each draw advances the shared generator, so changing any step
 * changes every value generated after it.
 */
#pragma once
// Realistic frames for the JSON benchmarks, generated deterministically:
// a page of 100 channel messages as the chat service returns it, the
// signed-in user's guild list, and the presence snapshot the realtime socket
// sends after authentication. Members appear in the services' struct order
// (not sorted), IDs are 19-digit snowflakes sent both as numbers and as
// "_str" twins, texts mix ASCII, accented letters, CJK and emoji, and some
// carry characters the writer must escape.
#include <cstdint>
#include <string>

namespace tv::bench {

// A 64-bit xorshift generator with shifts 13, 7 and 17. A zero seed stays zero forever, because
// each shift-and-xor of zero yields zero, so seeds must be nonzero; the builders use 42, 7 and 99.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Reduces a draw modulo n, so n must be at least 1: below(0) divides by zero.
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t s_;
};

// Always 19 digits, from 1100000000000000000 up to 1189999999999999999, which stays below the
// signed 64-bit maximum of about 9.22e18, so readers that parse IDs as int64 can hold them.
inline std::string snowflake(Rng& r) {
  return std::to_string(1100000000000000000ull + r.below(90000000000000000ull));
}

// Thirty-two lowercase hex characters, one generator draw each.
inline std::string hex_hash(Rng& r) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s.push_back(hex[r.below(16)]);
  return s;
}

// Days stop at 28, so every month gives a valid date; the fixed-width result is 27 characters
// long, well within the 64-byte buffer.
inline std::string timestamp(Rng& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "2026-%02d-%02dT%02d:%02d:%02d.%06dZ", 1 + static_cast<int>(r.below(12)),
                1 + static_cast<int>(r.below(28)), static_cast<int>(r.below(24)), static_cast<int>(r.below(60)),
                static_cast<int>(r.below(60)), static_cast<int>(r.below(1000000)));
  return buf;
}

// Advances to a drawn position in the list; an empty list would call below(0).
inline std::string pick(Rng& r, std::initializer_list<const char*> options) {
  auto it = options.begin();
  std::advance(it, static_cast<long>(r.below(options.size())));
  return *it;
}

// Between 3 and 42 words; each separator is a line feed one time in 15 and a space otherwise. Some
// words carry quotes and backslashes so that quoted has something to escape.
inline std::string message_text(Rng& r) {
  static const char* words[] = {
      "the",      "build",      "passed",          "on",        "staging",           "let's",
      "ship",     "it",         "tomorrow",        "morning",   "café",              "réunion",
      "à",        "15h",        "会议",            "已经",      "开始",              "👍",
      "🎉",       "<@123>",     "https://example.com/a?b=1&c=2", "can",  "you",    "review",
      "PR",       "#4821",      "\\o/",            "\"quoted\"", "thanks!",          "Grüße",
      "Привет",   "всем",       "ok",              "lgtm",      "see",               "thread",
  };
  std::string s;
  int n = 3 + static_cast<int>(r.below(40));
  for (int i = 0; i < n; ++i) {
    if (i) s.push_back(r.below(15) == 0 ? '\n' : ' ');
    s += words[r.below(sizeof words / sizeof words[0])];
  }
  return s;
}

// Appends `s` as a JSON string: the services escape quotes, backslashes and
// line feeds and send everything else as UTF-8.
inline void quoted(std::string& out, const std::string& s) {
  out.push_back('"');
  // Multibyte UTF-8 bytes are all 0x80 or higher, so they never match a quote or backslash and
  // pass through untouched. Control characters other than a line feed are not escaped, and the
  // word list contains none.
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Sends the ID as a bare number and again as the string id_str; bot is true about one time in ten.
inline void user_object(std::string& o, Rng& r, const std::string& id) {
  o += "{\"id\":" + id + ",\"id_str\":\"" + id + "\",\"username\":";
  quoted(o, pick(r, {"marta.k", "jdoe", "Łukasz", "田中", "night_owl", "ops-bot", "ana_maría"}));
  o += ",\"display_name\":";
  quoted(o, pick(r, {"Marta Kowalska", "John Doe", "Łukasz Nowak", "田中 太郎", "Night Owl 🦉", "Ops Bot", "Ana María"}));
  o += ",\"avatar\":\"" + hex_hash(r) + "\",\"bot\":" + (r.below(10) == 0 ? "true" : "false") + "}";
}

// The channel ID goes out as both a number and a string twin, while the guild ID goes out only as
// a string, in the page and in every message.
inline std::string history_page() {
  Rng r(42);
  std::string channel = snowflake(r), guild = snowflake(r);
  std::string o = "{\"channel_id\":" + channel + ",\"channel_id_str\":\"" + channel + "\",\"guild_id\":\"" + guild +
                  "\",\"has_more\":true,\"messages\":[";
  for (int i = 0; i < 100; ++i) {
    if (i) o.push_back(',');
    std::string id = snowflake(r), author = snowflake(r);
    o += "{\"id\":" + id + ",\"id_str\":\"" + id + "\",\"type\":" + std::to_string(r.below(3)) +
         ",\"channel_id\":" + channel + ",\"guild_id\":\"" + guild + "\",\"author_id\":" + author +
         ",\"author_id_str\":\"" + author + "\",\"author\":";
    user_object(o, r, author);
    o += ",\"content\":";
    quoted(o, message_text(r));
    o += ",\"timestamp\":\"" + timestamp(r) + "\",\"edited_timestamp\":";
    // About one message in five has an edit time; the rest carry null.
    o += r.below(5) == 0 ? "\"" + timestamp(r) + "\"" : std::string("null");
    o += ",\"pinned\":" + std::string(r.below(20) == 0 ? "true" : "false") + ",\"mention_everyone\":false";
    o += ",\"mentions\":[";
    // Between zero and two mentions, each a snowflake sent as a string.
    for (int k = 0, n = static_cast<int>(r.below(3)); k < n; ++k) o += (k ? ",\"" : "\"") + snowflake(r) + "\"";
    o += "],\"attachments\":[";
    // About one message in six has a single PNG attachment.
    if (r.below(6) == 0) {
      std::string aid = snowflake(r);
      o += "{\"id\":\"" + aid + "\",\"filename\":\"screenshot-" + std::to_string(r.below(1000)) +
           ".png\",\"content_type\":\"image/png\",\"size\":" + std::to_string(r.below(5000000)) +
           ",\"width\":1920,\"height\":1080,\"url\":\"https://cdn.tromvale.example/attachments/" + channel + "/" +
           aid + "/screenshot.png\"}";
    }
    o += "],\"reactions\":[";
    for (int k = 0, n = static_cast<int>(r.below(3)); k < n; ++k) {
      if (k) o.push_back(',');
      o += "{\"emoji\":{\"id\":null,\"name\":";
      quoted(o, pick(r, {"👍", "🎉", "❤️", "😂", "👀"}));
      o += "},\"count\":" + std::to_string(1 + r.below(12)) + ",\"me\":" + (r.below(2) ? "true" : "false") + "}";
    }
    o += "],\"referenced_message_id\":";
    o += r.below(4) == 0 ? "\"" + snowflake(r) + "\"" : std::string("null");
    // The fraction part is not zero-padded: draws of 12 and 5 give 12.5, not 12.05.
    o += ",\"nonce\":\"" + std::to_string(r.next() % 1000000000000ull) + "\",\"flags\":0,\"score\":" +
         std::to_string(r.below(1000)) + "." + std::to_string(r.below(100)) + "}";
  }
  o += "]}";
  return o;
}

// Each name gets its index as a suffix, so the 60 names are unique even though they are picked
// from seven bases.
inline std::string guild_list() {
  Rng r(7);
  std::string o = "{\"guilds\":[";
  for (int i = 0; i < 60; ++i) {
    if (i) o.push_back(',');
    std::string id = snowflake(r), owner = snowflake(r);
    o += "{\"id\":\"" + id + "\",\"name\":";
    quoted(o, pick(r, {"Platform Team", "Équipe Produit", "設計チーム", "Release Train 🚂", "Support & Ops",
                       "Book club", "Гильдия"}) +
                  " " + std::to_string(i));
    o += ",\"icon\":\"" + hex_hash(r) + "\",\"banner\":" + (r.below(3) ? "null" : "\"" + hex_hash(r) + "\"") +
         ",\"description\":";
    quoted(o, message_text(r));
    // Permission values are 52-bit numbers (a draw shifted right by 12), sent as strings.
    o += ",\"owner_id\":" + owner + ",\"owner_id_str\":\"" + owner + "\",\"permissions\":\"" +
         std::to_string(r.next() >> 12) + "\",\"features\":[\"COMMUNITY\",\"INVITE_SPLASH\"" +
         (r.below(2) ? ",\"VANITY_URL\"" : "") + "],\"member_count\":" + std::to_string(r.below(50000)) +
         ",\"online_count\":" + std::to_string(r.below(2000)) + ",\"position\":" + std::to_string(i) +
         ",\"unread\":" + (r.below(2) ? "true" : "false") + ",\"mention_count\":" + std::to_string(r.below(5)) +
         ",\"joined_at\":\"" + timestamp(r) + "\",\"roles\":[";
    // One to four roles, each with its list index as its position.
    for (int k = 0, n = 1 + static_cast<int>(r.below(4)); k < n; ++k) {
      if (k) o.push_back(',');
      o += "{\"id\":\"" + snowflake(r) + "\",\"name\":";
      quoted(o, pick(r, {"@everyone", "Moderator", "Admin", "Dev", "Guest"}));
      // Colours are drawn below 2^24, so they fit in 24 bits.
      o += ",\"color\":" + std::to_string(r.below(16777216)) + ",\"position\":" + std::to_string(k) +
           ",\"permissions\":\"" + std::to_string(r.next() >> 20) + "\",\"hoist\":false,\"mentionable\":true}";
    }
    o += "]}";
  }
  o += "]}";
  return o;
}

// Seed 99; the same status string is reused for the desktop client entry.
inline std::string presence_snapshot() {
  Rng r(99);
  std::string o = "{\"type\":\"presence_snapshot\",\"seq\":" + std::to_string(r.below(100000)) + ",\"presences\":[";
  for (int i = 0; i < 400; ++i) {
    if (i) o.push_back(',');
    std::string uid = snowflake(r);
    std::string status = pick(r, {"online", "idle", "dnd", "offline"});
    o += "{\"user_id\":" + uid + ",\"user_id_str\":\"" + uid + "\",\"status\":\"" + status +
         "\",\"client_status\":{\"desktop\":\"" + status + "\"" + (r.below(3) == 0 ? ",\"mobile\":\"idle\"" : "") +
         "},\"activities\":[";
    // About one entry in three carries an activity.
    if (r.below(3) == 0) {
      o += "{\"name\":";
      quoted(o, pick(r, {"Visual Studio Code", "In a meeting", "Listening to <music>", "Focus time ⏳"}));
      o += ",\"type\":" + std::to_string(r.below(5)) + ",\"state\":";
      quoted(o, pick(r, {"Editing value.cpp", "Weekly sync", "Lo-fi beats", "Do not disturb"}));
      o += ",\"timestamps\":{\"start\":" + std::to_string(1765000000000ull + r.below(100000000)) + "}}";
    }
    // About one entry in four has a custom status; the rest carry null.
    o += "],\"last_seen\":\"" + timestamp(r) + "\",\"custom_status\":" +
         (r.below(4) == 0 ? "{\"text\":\"on call 📟\",\"emoji_name\":null}" : std::string("null")) +
         ",\"dnd_until\":null,\"version\":" + std::to_string(r.below(1000)) + "}";
  }
  o += "]}";
  return o;
}

}  // namespace tv::bench
