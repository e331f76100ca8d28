/*
 * Keeps a table of bound operations that add fills during start-up and seal freezes, after which
 * calls are looked up by qualified name or numeric identifier. seal validates every entry,
 * computes the identifiers and builds both indexes, and lookups stay null until it succeeds.
 */
#include "platform/bindings.h"

#include <cstdio>

namespace tv::platform {

std::uint32_t operation_id(std::string_view qualified_name) {
  // The 32-bit FNV-1a offset basis and prime; changing either changes every identifier the page
  // uses.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : qualified_name) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

void Bindings::add(std::string_view service, std::string_view method, Operation op, std::string_view lane) {
  std::string name;
  name.reserve(service.size() + 1 + method.size());
  name.append(service).append(".").append(method);
  if (sealed_) {
    // A late add is not stored; only the first such name is kept so seal can report it.
    if (late_add_.empty()) late_add_ = name;
    return;
  }
  entries_.push_back(Entry{std::move(name), 0, std::move(op), std::string(lane)});
}

Error Bindings::seal() {
  // Checked before sealed_, so a late add is reported even by a later seal of an already sealed
  // table.
  if (!late_add_.empty()) {
    return Error("bound operation " + late_add_ + " registered after start-up");
  }
  if (sealed_) return {};
  // Indexes are built locally and moved in only when every entry passes, so a failed seal leaves
  // the table unsealed and lookups returning null.
  std::map<std::string, std::size_t, std::less<>> by_name;
  std::unordered_map<std::uint32_t, std::size_t> by_id;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.name.empty() || e.name.front() == '.' || e.name.back() == '.') {
      return Error("bound operation has an empty service or method name: \"" + e.name + "\"");
    }
    if (!e.op) return Error("bound operation " + e.name + " has no implementation");
    e.id = operation_id(e.name);
    if (!by_name.emplace(e.name, i).second) {
      return Error("bound operation " + e.name + " registered twice");
    }
    auto [it, inserted] = by_id.emplace(e.id, i);
    if (!inserted) {
      return Error("bound operations " + entries_[it->second].name + " and " + e.name +
                   " share the identifier " + std::to_string(e.id));
    }
  }
  by_name_ = std::move(by_name);
  by_id_ = std::move(by_id);
  sealed_ = true;
  return {};
}

const Bindings::Entry* Bindings::find_name(std::string_view qualified_name) const {
  if (!sealed_) return nullptr;
  auto it = by_name_.find(qualified_name);
  return it == by_name_.end() ? nullptr : &entries_[it->second];
}

const Bindings::Entry* Bindings::find_id(std::uint32_t id) const {
  if (!sealed_) return nullptr;
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &entries_[it->second];
}

const Bindings::Entry* Bindings::find(const CallTarget& target) const {
  if (const auto* name = std::get_if<std::string>(&target)) return find_name(*name);
  return find_id(std::get<std::uint32_t>(target));
}

std::vector<std::string> Bindings::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

std::string describe(const CallTarget& target) {
  if (const auto* name = std::get_if<std::string>(&target)) return *name;
  return "#" + std::to_string(std::get<std::uint32_t>(target));
}

}  // namespace tv::platform
