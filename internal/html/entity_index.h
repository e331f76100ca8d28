#pragma once
// The names of HTML's character references, and the indexes a decoder finds
// them by: all of them by their first eight bytes and length, the legacy
// ones (that may stand without ";") by their first byte, and the quiet ones
// (that decode to white space or to what a reference is written with).
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "internal/text/text.h"

namespace tv::html::entities {

struct Entity {
  std::string_view name;
  char32_t first;
  char32_t second;
};

inline constexpr Entity kEntities[] = {
#include "internal/html/entities_table.inc"
};

constexpr bool legacy(const Entity& e) { return e.name.back() != ';'; }

// The legacy names (those that may stand without ";") by their first byte,
// the longest first: a name that is no entity is read as the longest of
// them it begins with.
struct LegacyIndex {
  std::array<std::uint16_t, 129> begin{};  // of the names beginning with each byte below 0x80
  std::array<std::uint16_t, std::size(kEntities)> entity{};
};

constexpr LegacyIndex makeLegacyIndex() {
  LegacyIndex index;
  std::array<std::uint16_t, 129> next{};
  for (const Entity& e : kEntities) {
    if (legacy(e)) ++index.begin[static_cast<unsigned char>(e.name[0]) + 1];
  }
  for (std::size_t c = 1; c <= 128; ++c) index.begin[c] = static_cast<std::uint16_t>(index.begin[c] + index.begin[c - 1]);
  next = index.begin;
  for (std::size_t size = 8; size >= 2; --size) {
    for (std::size_t e = 0; e < std::size(kEntities); ++e) {
      const Entity& entity = kEntities[e];
      if (legacy(entity) && entity.name.size() == size) index.entity[next[static_cast<unsigned char>(entity.name[0])]++] = static_cast<std::uint16_t>(e);
    }
  }
  return index;
}

// Every legacy name is in the index: none is longer than eight bytes, and
// all begin with an ASCII letter.
constexpr bool legacyIndexed() {
  std::size_t count = 0;
  for (const Entity& e : kEntities) {
    if (!legacy(e)) continue;
    if (e.name.size() < 2 || e.name.size() > 8 || static_cast<unsigned char>(e.name[0]) >= 128) return false;
    ++count;
  }
  return count == makeLegacyIndex().begin[128];
}
static_assert(legacyIndexed());

inline constexpr LegacyIndex kLegacyIndex = makeLegacyIndex();

// Whether two names are the same: compared here, as a call to compare a
// few bytes costs more than comparing them.
constexpr bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

// The bytes a reference is written with after its '&': ASCII letters and
// digits, '#' and ';'.
inline constexpr std::array<bool, 128> kReferenceByte = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == ';';
  }
  return table;
}();
constexpr bool referenceByte(char32_t c) { return c < 0x80 && kReferenceByte[c]; }

// The quiet entities: those whose characters are all white space, '&', or
// bytes a reference is written with. Only these can leave a text of white
// space behind once decoded (a second decoding may still read the others),
// so whether a text holds more than white space is read with these alone;
// "&amp;" and "&nbsp;", the commonest references, are among them.
constexpr bool quietCharacter(char32_t c) { return c == 0 || c == '&' || referenceByte(c) || text::is_space(c); }
constexpr bool quiet(const Entity& e) { return quietCharacter(e.first) && quietCharacter(e.second); }

// A name's first eight bytes as one word: with its length, all of a short
// name, compared at once.
constexpr std::uint64_t wordOf(std::string_view name) {
  std::uint64_t word = 0;
  for (std::size_t k = 0; k < name.size() && k < 8; ++k) word |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
  return word;
}

// The table's names by a hash of their first eight bytes and length (open
// addressing, probed in order): a lookup compares one name or two instead
// of searching the table.
inline constexpr std::size_t kSlots = 8192;  // a power of two, well over twice the names
static_assert(std::size(kEntities) * 2 < kSlots && std::size(kEntities) < 0xFFFF);

constexpr std::size_t nameHash(std::uint64_t word, std::size_t size) {
  return static_cast<std::size_t>(((word ^ size) * 0x9E3779B97F4A7C15u) >> 51);
}
static_assert(kSlots == std::size_t{1} << 13);

// Each slot holds an index into the table plus one; 0 is an empty slot.
struct NameIndex {
  std::uint16_t slot[kSlots];
};

constexpr NameIndex makeIndex() {
  NameIndex index{};
  for (std::size_t e = 0; e < std::size(kEntities); ++e) {
    std::size_t at = nameHash(wordOf(kEntities[e].name), kEntities[e].name.size());
    while (index.slot[at] != 0) at = (at + 1) & (kSlots - 1);
    index.slot[at] = static_cast<std::uint16_t>(e + 1);
  }
  return index;
}

inline constexpr NameIndex kIndex = makeIndex();

// The quiet entities by a hash of their names' first word and length,
// keyed by a multiplier that gives each of them a slot of its own (found
// when the index is made): a lookup reads one slot, which holds the
// entity's characters too.
inline constexpr std::size_t kQuietSlots = 256;
constexpr std::size_t quietHash(std::uint64_t word, std::size_t size, std::uint64_t multiplier) {
  return ((word ^ size) * multiplier) >> 56;
}
static_assert(kQuietSlots == 1u << 8);

struct QuietSlot {
  std::uint64_t word = 0;
  std::uint16_t size = 0;    // 0 in an empty slot (no name is empty)
  std::uint16_t entity = 0;  // an index into the table plus one
  char16_t first = 0;        // the characters (white space and ASCII: all below U+10000)
  char16_t second = 0;
};

struct QuietIndex {
  std::uint64_t multiplier = 0;
  QuietSlot slot[kQuietSlots];
};

constexpr QuietIndex makeQuietIndex() {
  for (std::uint64_t m = 0x9E3779B97F4A7C15u;; m += 0xC6A4A7935BD1E996u) {  // odd plus even: odd
    QuietIndex index{};
    index.multiplier = m;
    bool parted = true;
    for (std::size_t e = 0; e < std::size(kEntities) && parted; ++e) {
      if (!quiet(kEntities[e])) continue;
      const Entity& entity = kEntities[e];
      if (entity.first > 0xFFFF || entity.second > 0xFFFF) throw "a quiet entity's character does not fit its slot";
      QuietSlot& at = index.slot[quietHash(wordOf(entity.name), entity.name.size(), m)];
      parted = at.size == 0;
      at = {wordOf(entity.name), static_cast<std::uint16_t>(entity.name.size()), static_cast<std::uint16_t>(e + 1),
            static_cast<char16_t>(entity.first), static_cast<char16_t>(entity.second)};
    }
    if (parted) return index;
  }
}

inline constexpr QuietIndex kQuietIndex = makeQuietIndex();

}  // namespace tv::html::entities
