// The one shape of a channel message. The service sends the same message
// with its fields inside "data"."message", directly inside "data", or partly
// at the frame's top level under alternative names; the front end and the
// notifications read only the shape made here.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "app/channel_chat/channel_chat_payloads.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "internal/encoding/times.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// Every member of the message the shape reads, by slot: the names and IDs,
// then the keys copied as they are, then the mention keys and their "_str"
// twins.
enum Slot : std::uint8_t {
  kSenderName,
  kDisplayName,
  kAuthorName,
  kUsername,
  kFirstName,
  kAuthorFirstName,
  kLastName,
  kAuthorLastName,
  kMessageID,
  kID,
  kUUID,
  kAuthorID,
  kActorID,
  kUserID,
  kUserImage,
  kAvatarURL,
  kSenderImage,
  kContent,
  kContentType,
  kReplyToID,
  kClientMsgID,
  kCreatedAt,
  kFirstCopied,
  kFirstMention = kFirstCopied + 9,
  kFirstTwin = kFirstMention + 12,
  kSlots = kFirstTwin + 12,
};

constexpr std::array<std::string_view, kSlots> kNames = {
    "sender_name", "display_name", "author_name", "username", "first_name", "author_first_name", "last_name",
    "author_last_name", "message_id", "id", "uuid", "author_id", "actor_id", "user_id", "user_image", "avatar_url",
    "sender_image", "content", "content_type", "reply_to_id", "client_msg_id", "created_at",
    // Copied as they are, present as null when the message lacks them.
    "edited_at", "deleted_at", "attachment_ids", "attachments", "drive_ref_ids", "drive_refs", "preview",
    "reactions", "poll",
    // Copied only when the message holds them (each beside its "_str" twin).
    "mentions", "mention_user_ids", "mention_users", "user_mentions", "role_mentions", "mention_role_ids",
    "mention_roles", "channel_mentions", "mention_channel_ids", "mention_channels", "mention_everyone",
    "mention_here",
    "mentions_str", "mention_user_ids_str", "mention_users_str", "user_mentions_str", "role_mentions_str",
    "mention_role_ids_str", "mention_roles_str", "channel_mentions_str", "mention_channel_ids_str",
    "mention_channels_str", "mention_everyone_str", "mention_here_str"};

constexpr bool twinsMatch() {
  for (std::size_t i = 0; i < 12; ++i) {
    const std::string_view key = kNames[kFirstMention + i];
    const std::string_view twin = kNames[kFirstTwin + i];
    if (twin.size() != key.size() + 4 || twin.substr(0, key.size()) != key || twin.substr(key.size()) != "_str") {
      return false;
    }
  }
  return true;
}
static_assert(twinsMatch());

// Where each name sits in a table indexed by a hash of its length and
// three of its bytes (open addressing; 0 marks an empty entry, else the
// slot plus one): a member's key is compared with one name, rarely two.
constexpr std::size_t kTableSize = 256;

constexpr std::size_t nameHash(std::string_view key) {
  const auto byte = [key](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(key[i])); };
  return (key.size() * 131 + byte(0) * 31 + byte(key.size() / 2) * 7 + byte(key.size() - 1)) % kTableSize;
}

constexpr std::array<std::uint8_t, kTableSize> kSlotTable = [] {
  std::array<std::uint8_t, kTableSize> table{};
  for (std::size_t i = 0; i < kSlots; ++i) {
    std::size_t h = nameHash(kNames[i]);
    while (table[h] != 0) h = (h + 1) % kTableSize;
    table[h] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}();

// The slot of a name the shape reads; kSlots for any other key.
std::size_t slotOf(std::string_view key) {
  if (key.empty()) return kSlots;
  for (std::size_t h = nameHash(key);; h = (h + 1) % kTableSize) {
    const std::uint8_t entry = kSlotTable[h];
    if (entry == 0) return kSlots;
    if (sameText(kNames[entry - 1], key)) return entry - 1;
  }
}

static_assert(kSlots <= 64);

// The message's members by slot (nullptr when absent). Only the slots
// whose bit is set in `has` are written: clearing every slot first cost
// more than the walk itself, and the members the shape takes as they are
// are visited by their bits rather than by testing each slot.
struct Found {
  std::uint64_t has = 0;
  std::array<const json::Value*, kSlots> at;

  const json::Value* operator[](std::size_t slot) const { return ((has >> slot) & 1) != 0 ? at[slot] : nullptr; }
};

// The message's members by slot, in one walk. Where a key repeats (only a
// built record can hold it twice) the first one counts, as a lookup by
// name finds it.
void findMembers(const json::Value& message, Found& found) {
  found.has = 0;
  for (const json::Member& m : message.members()) {
    const std::size_t slot = slotOf(m.key());
    if (slot >= kSlots) continue;
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if ((found.has & bit) != 0) continue;
    found.has |= bit;
    found.at[slot] = &m.value;
  }
}

// The slots from `first` up to (not including) `last`, as bits.
constexpr std::uint64_t slotBits(std::size_t first, std::size_t last) {
  return ((std::uint64_t{1} << (last - first)) - 1) << first;
}

// The lowest slot of a set of slot bits (not empty).
std::size_t lowestSlot(std::uint64_t bits) { return static_cast<std::size_t>(std::countr_zero(bits)); }

// The keys a shape holds, as slots: the texts it reads, the members copied
// as they are (both always there), then the mention keys, each only when
// the message holds it.
constexpr std::array<std::uint8_t, 9> kTextSlots = {kSenderName, kMessageID,  kAuthorID,   kUserImage, kContent,
                                                    kContentType, kReplyToID, kClientMsgID, kCreatedAt};
constexpr std::size_t kShapeSlots = kTextSlots.size() + 9 + 24;

// Those slots in the byte order of their names, the order of the shape's
// members; kShapePlace gives each slot's place in it.
constexpr std::array<std::uint8_t, kShapeSlots> kShapeOrder = [] {
  std::array<std::uint8_t, kShapeSlots> order{};
  std::size_t n = 0;
  for (std::uint8_t slot : kTextSlots) order[n++] = slot;
  for (std::size_t i = kFirstCopied; i < kSlots; ++i) order[n++] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) { return kNames[a] < kNames[b]; });
  return order;
}();
static_assert(kShapeSlots <= 64);

constexpr std::array<std::uint8_t, kSlots> kShapePlace = [] {
  std::array<std::uint8_t, kSlots> place{};
  place.fill(kShapeSlots);
  for (std::size_t i = 0; i < kShapeSlots; ++i) place[kShapeOrder[i]] = static_cast<std::uint8_t>(i);
  return place;
}();

constexpr std::uint64_t bitOf(std::size_t slot) { return std::uint64_t{1} << kShapePlace[slot]; }

// The number of bits set, in a few inline instructions: built
// for any x86-64, std::popcount is a call into the compiler's run-time library.
constexpr std::size_t bitCount(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<std::size_t>((x * 0x0101010101010101ull) >> 56);
}
static_assert(bitCount(0) == 0 && bitCount(~std::uint64_t{0}) == 64 && bitCount(0x8000000000000001ull) == 2 &&
              bitCount(0x00f0f0f0f0f0f0f0ull) == 28);

// The keys every shape holds, as bits by place.
constexpr std::uint64_t kAlwaysPresent = [] {
  std::uint64_t bits = 0;
  for (std::uint8_t slot : kTextSlots) bits |= bitOf(slot);
  for (std::size_t i = 0; i < 9; ++i) bits |= bitOf(kFirstCopied + i);
  return bits;
}();

// The layouts a thread made, the last few sets of keys (the messages of a
// channel mostly hold the same few sets of mention keys): the members of a
// shape holding the keys of `present`, each null, and an object of that
// layout kept for the borrowing shapes to be made in (null while one is
// out).
struct Layout {
  std::uint64_t present = 0;
  json::Value members;
  json::Value kept;
  // The index of each slot's member among the members (for the slots of
  // `present`), worked out once for the layout instead of counted for every
  // member a shape reaches.
  std::array<std::uint8_t, kSlots> index{};
};

std::array<Layout, 8>& layouts() {
  thread_local std::array<Layout, 8> made;
  return made;
}

Layout& layoutOf(std::uint64_t present) {
  std::array<Layout, 8>& made = layouts();
  for (Layout& l : made) {
    if (l.present == present) return l;
  }
  thread_local std::size_t next = 0;
  Layout& l = made[next];
  next = (next + 1) % made.size();
  l.present = present;
  l.members = json::Value::object();
  l.members.reserve(bitCount(present));
  for (std::size_t i = 0; i < kShapeSlots; ++i) {
    if ((present & (std::uint64_t{1} << i)) != 0) l.members.set(kNames[kShapeOrder[i]], json::Value());
  }
  l.kept = l.members;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    l.index[slot] = static_cast<std::uint8_t>(bitCount(present & (bitOf(slot) - 1)));
  }
  return l;
}

// A shape holding the keys of `present`, each null, and its members by slot:
// for a borrowing shape the thread's kept object when it is in, else a copy
// of the layout.
class Shape {
 public:
  Shape(std::uint64_t present, MessageLoans* loans) : layout_(layoutOf(present)) {
    if (loans != nullptr && layout_.kept.is_object()) {
      object_ = std::move(layout_.kept);
    } else {
      object_ = layout_.members;
    }
  }
  // The index of a slot's member among the shape's members. The layout
  // stays as it is while the shape is made: only the next message of the
  // thread may make another in its place.
  std::size_t indexOf(std::size_t slot) const { return layout_.index[slot]; }
  json::Value& operator[](std::size_t slot) { return object_.members()[indexOf(slot)].value; }
  json::Value take() { return std::move(object_); }

 private:
  Layout& layout_;
  json::Value object_;
};

bool isEmptyText(const json::Value& v) { return textOf(v).empty(); }

std::string utcSeconds(WallTime now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  return encoding::format_rfc3339(encoding::from_wall(secs, 0)).value_or("");
}

// Texts longer than this live outside the value: a copy of one costs an
// allocation, a copy of a shorter one does not.
constexpr std::size_t kShortText = 22;

// Whether copying a member costs more than lending it and getting it back.
bool worthLending(const json::Value& v) {
  if (v.is_array() || v.is_object()) return !v.empty();
  return v.as_string().value_or(v.literal().value_or(std::string_view())).size() > kShortText;
}

// Puts a member the shape takes as it is into its slot: lent when lending
// is on and it pays, else copied. `found` points into the frame, which the
// lending caller gave as changeable.
void take(Shape& out, std::size_t slot, const json::Value& found, MessageLoans* loans) {
  // The slots of a new shape are null: the value swaps in with nothing to
  // destroy. A copy is made right in its slot: made aside and swapped in,
  // its bytes just stored would be read back in wider loads.
  if (loans != nullptr && worthLending(found)) {
    json::Value v = loans->lend(const_cast<json::Value&>(found), kNames[slot], out.indexOf(slot));
    out[slot].swap(v);
    return;
  }
  json::Value& to = out[slot];
  std::destroy_at(&to);
  std::construct_at(&to, found);
}

// firstText into a slot, lending the member it reads when that member is a
// long text with nothing to trim (the text the shape takes is then the
// member as it is). False when every value is empty (the slot keeps its
// null).
bool takeText(Shape& out, std::size_t slot, std::initializer_list<const json::Value*> values, MessageLoans* loans) {
  for (const json::Value* v : values) {
    if (v == nullptr || v->is_null()) continue;
    if (auto s = v->as_string()) {
      const std::string_view trimmed = trimmedText(*s);
      if (passedOver(trimmed)) continue;
      // The slots of a new shape are null: the text swaps in with nothing
      // to destroy, or is written right in its slot (made aside and swapped
      // in, its bytes just stored would be read back in wider loads).
      if (loans != nullptr && trimmed.size() == s->size() && trimmed.size() > kShortText) {
        json::Value t = loans->lend(const_cast<json::Value&>(*v), kNames[slot], out.indexOf(slot));
        out[slot].swap(t);
      } else {
        json::Value& to = out[slot];
        std::destroy_at(&to);
        std::construct_at(&to, trimmed);
      }
      return true;
    }
    json::Value t = firstText({v});
    if (!isEmptyText(t)) {
      out[slot].swap(t);
      return true;
    }
  }
  return false;
}

// The first of `values` that is a text member with exactly the text of
// `given`, when that is a text firstText gives as it is (nullptr otherwise).
const json::Value* sameTextIn(const json::Value* given, std::initializer_list<const json::Value*> values) {
  if (given == nullptr || !given->is_string() || !isOwnText(textOf(*given))) return nullptr;
  for (const json::Value* v : values) {
    if (v != nullptr && v->is_string() && sameText(textOf(*v), textOf(*given))) return v;
  }
  return nullptr;
}

// `clock`, when given, is read only for a message without a time of its
// own (most carry one): in place of `now`.
// `f` is the frame's members (none for a frame that is not an object).
json::Value shapeMessage(const ChannelFrameMembers& f, const Clock* clock, WallTime now, MessageLoans* loans) {
  static const json::Value kEmpty = json::Value::object();
  const json::Value* data = f.data;
  const json::Value& D = (data != nullptr && data->is_object()) ? *data : kEmpty;
  const json::Value* inner = D.get("message");
  const json::Value& M = (inner != nullptr && inner->is_object() && !inner->empty()) ? *inner : D;
  Found m;
  findMembers(M, m);

  const std::uint64_t copied = m.has & slotBits(kFirstCopied, kFirstMention);
  const std::uint64_t mentions = m.has & slotBits(kFirstMention, kSlots);
  std::uint64_t present = kAlwaysPresent;
  for (std::uint64_t rest = mentions; rest != 0; rest &= rest - 1) present |= bitOf(lowestSlot(rest));
  Shape out(present, loans);
  if (loans != nullptr) loans->madeWith(present);
  // A slot no member filled gets its text made right in it (it is still
  // null): a copy of a text made aside costs a call and reads the bytes
  // just stored back.
  const auto fill = [&out](std::size_t slot, std::string_view text) {
    json::Value& to = out[slot];
    std::destroy_at(&to);
    std::construct_at(&to, text);
  };

  if (!takeText(out, kSenderName, {m[kSenderName], m[kDisplayName], m[kAuthorName], m[kUsername]}, nullptr) &&
      !takeText(out, kSenderName, {D.get("sender_name"), f.senderName}, nullptr)) {
    std::string first =
        firstNonEmptyString({m[kFirstName], m[kAuthorFirstName], D.get("first_name"), f.firstName});
    std::string last =
        firstNonEmptyString({m[kLastName], m[kAuthorLastName], D.get("last_name"), f.lastName});
    out[kSenderName] = json::Value(text::trim(first + " " + last));
  }
  for (std::uint64_t rest = copied; rest != 0; rest &= rest - 1) {
    const std::size_t i = lowestSlot(rest);
    take(out, i, *m.at[i], loans);
  }
  if (!takeText(out, kAuthorID, {f.actor, m[kAuthorID], m[kActorID], m[kUserID]}, nullptr)) {
    fill(kAuthorID, std::string_view());
  }
  if (!takeText(out, kClientMsgID, {m[kClientMsgID]}, loans)) fill(kClientMsgID, std::string_view());
  if (!takeText(out, kContent, {m[kContent]}, loans)) fill(kContent, std::string_view());
  if (!takeText(out, kContentType, {m[kContentType]}, nullptr)) fill(kContentType, "text");
  if (!takeText(out, kCreatedAt, {m[kCreatedAt], f.ts}, loans)) {
    out[kCreatedAt] = json::Value(utcSeconds(clock != nullptr ? clock->wall() : now));
  }
  // A borrowing shape takes the frame's message ID from a member of the
  // message itself holding the same text, where there is one: the frame's
  // then stays in place for the row to lend to its payload as well.
  const json::Value* frameID = loans != nullptr ? sameTextIn(f.message, {m[kMessageID], m[kID], m[kUUID]}) : nullptr;
  if (frameID == nullptr) frameID = f.message;
  if (!takeText(out, kMessageID, {frameID, m[kMessageID], m[kID], m[kUUID]}, loans)) {
    fill(kMessageID, std::string_view());
  }
  if (!takeText(out, kReplyToID, {m[kReplyToID]}, loans)) fill(kReplyToID, std::string_view());
  if (!takeText(out, kUserImage, {m[kUserImage], m[kAvatarURL], m[kSenderImage]}, loans) &&
      !takeText(out, kUserImage, {D.get("user_image"), f.userImage}, loans)) {
    fill(kUserImage, std::string_view());
  }
  for (std::uint64_t rest = mentions; rest != 0; rest &= rest - 1) {
    const std::size_t i = lowestSlot(rest);
    take(out, i, *m.at[i], loans);
  }
  return out.take();
}

}  // namespace

ChannelFrameMembers channelFrameMembersOf(const json::Value& frame) {
  ChannelFrameMembers found;
  for (const json::Member& m : frame.members()) {
    const std::string_view key = m.key();
    const json::Value** slot = nullptr;
    switch (key.size()) {
      case 2:
        if (sameText(key, "ts")) slot = &found.ts;
        break;
      case 4:
        if (sameText(key, "data")) slot = &found.data;
        break;
      case 8:
        if (sameText(key, "guild_id")) {
          slot = &found.guild;
        } else if (sameText(key, "actor_id")) {
          slot = &found.actor;
        }
        break;
      case 9:
        if (sameText(key, "last_name")) slot = &found.lastName;
        break;
      case 10:
        if (sameText(key, "channel_id")) {
          slot = &found.channel;
        } else if (sameText(key, "message_id")) {
          slot = &found.message;
        } else if (sameText(key, "first_name")) {
          slot = &found.firstName;
        } else if (sameText(key, "user_image")) {
          slot = &found.userImage;
        }
        break;
      case 11:
        if (sameText(key, "sender_name")) slot = &found.senderName;
        break;
      case 14:
        if (sameText(key, "channel_id_str")) slot = &found.channelText;
        break;
      default:
        break;
    }
    if (slot != nullptr && *slot == nullptr) *slot = &m.value;
  }
  return found;
}

json::Value normalizeChannelMessagePayload(const json::Value& frame, WallTime now) {
  return shapeMessage(channelFrameMembersOf(frame), nullptr, now, nullptr);
}

json::Value normalizeChannelMessagePayload([[maybe_unused]] json::Value& frame, const ChannelFrameMembers& given,
                                           const Clock& clock, MessageLoans& loans) {
  // `given` points into `frame`, which the caller gave as changeable: the
  // loans take their values out of it.
  return shapeMessage(given, &clock, WallTime{}, &loans);
}

json::Value MessageLoans::lend(json::Value& owner, std::string_view key, std::size_t index) {
  if (count_ == loans_.size()) return owner;
  loans_[count_++] = Loan{&owner, key.data(), key.size(), index};
  return std::move(owner);
}

void MessageLoans::giveBack(json::Value& message) {
  const auto members = message.members();
  for (std::size_t i = 0; i < count_; ++i) {
    const Loan& l = loans_[i];
    json::Value* v = nullptr;
    if (l.index < members.size() && sameText(members[l.index].key(), l.key())) {
      v = &members[l.index].value;
    } else {
      v = message.get(l.key());
    }
    // The owner was left null by the loan: a swap puts the value back and
    // leaves the null in the message, with nothing to destroy.
    if (v != nullptr) l.owner->swap(*v);
  }
  count_ = 0;
  // The message is kept, emptied, for the next one of its keys.
  for (Layout& l : layouts()) {
    if (l.present != present_ || l.kept.is_object() || !message.is_map() ||
        message.size() != bitCount(present_)) {
      continue;
    }
    for (json::Member& m : message.members()) {
      makeNull(m.value);
    }
    l.kept = std::move(message);
    break;
  }
}

}  // namespace tv::app
