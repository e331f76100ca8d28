#pragma once
// The guild voice snapshots by guild ID (ChannelChat::guildVoice_): a map
// that remembers the entry its last findKept gave. A guild's voice frames
// come one after another, so that entry is mostly the one asked for next,
// and one comparison of its key takes the place of a search of the map.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/text_values.h"

namespace tv::app {

template <class T>
class GuildVoiceMap {
  using Map = std::map<std::string, T, std::less<>>;

 public:
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  GuildVoiceMap() = default;
  // The memory points into this map, so it is never copied or moved.
  GuildVoiceMap(const GuildVoiceMap&) = delete;
  GuildVoiceMap& operator=(const GuildVoiceMap&) = delete;

  // find, through the memory, which it then holds: for the writers only
  // (the memory changes, so readers sharing the lock use find).
  iterator findKept(std::string_view key) {
    if (last_ != map_.end() && sameText(last_->first, key)) return last_;
    const iterator it = map_.find(key);
    if (it != map_.end()) last_ = it;
    return it;
  }
  const_iterator find(std::string_view key) const { return map_.find(key); }
  iterator end() { return map_.end(); }
  const_iterator end() const { return map_.end(); }
  template <class... A>
  std::pair<iterator, bool> emplace(A&&... args) {
    return map_.emplace(std::forward<A>(args)...);
  }
  std::size_t size() const { return map_.size(); }
  // Entries leave the map only here, and the memory with them.
  void clear() {
    map_.clear();
    last_ = map_.end();
  }

 private:
  Map map_;
  iterator last_ = map_.end();
};

}  // namespace tv::app
