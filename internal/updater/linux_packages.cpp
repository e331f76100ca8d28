// Which Linux package format this system prefers: the distribution family
// named by the os-release file, then the package tools on the search path.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "internal/text/text.h"
#include "internal/updater/manifest.h"

namespace tv::updater {
namespace {

// The package format of a distribution id, or "".
std::string_view familyKey(std::string_view id) {
  static const std::map<std::string_view, std::string_view> kFamilies = {
      {"ubuntu", "deb"},          {"debian", "deb"},       {"linuxmint", "deb"},   {"pop", "deb"},
      {"elementary", "deb"},      {"kali", "deb"},         {"fedora", "rpm"},      {"rhel", "rpm"},
      {"centos", "rpm"},          {"rocky", "rpm"},        {"almalinux", "rpm"},   {"opensuse", "rpm"},
      {"sles", "rpm"},            {"ol", "rpm"},           {"arch", "pkg.tar.zst"}, {"manjaro", "pkg.tar.zst"},
      {"endeavouros", "pkg.tar.zst"}, {"garuda", "pkg.tar.zst"}, {"artix", "pkg.tar.zst"},
  };
  auto it = kFamilies.find(id);
  return it == kFamilies.end() ? std::string_view() : it->second;
}

// Strips every leading and every trailing single or double quote on its own, so mismatched quotes
// are removed too; spaces inside the quotes stay, since the caller trims before, not after, this
// step.
std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

}  // namespace

OSReleaseIdentity readOSReleaseIdentity(const LinuxPackageEnvironment& env) {
  std::ifstream in(env.osReleasePath);
  // An unreadable or missing file gives an empty identity, so the preferences then come only from
  // the package tools found and the final "appimage".
  if (!in) return {};
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l = text::trim(line);
    if (l.empty() || l.starts_with('#')) continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    // Names are upper-cased and values lower-cased, so later lookups and the family table match
    // regardless of case; a name given twice keeps its last value. For example, ID_LIKE="Ubuntu
    // Debian" is stored as "ubuntu debian".
    values[text::to_upper(text::trim(l.substr(0, eq)))] = text::to_lower(trimQuotes(text::trim(l.substr(eq + 1))));
  }
  OSReleaseIdentity identity;
  // A missing ID reads as empty here, and the family table has no entry for an empty id.
  identity.id = std::string(text::trim(values["ID"]));
  for (std::string_view word : text::fields(text::trim(values["ID_LIKE"]))) identity.idLike.emplace_back(word);
  return identity;
}

bool commandExists(std::string_view name, const LinuxPackageEnvironment& env) {
  std::string path;
  // A search path set in the environment wins even when it is empty, in which case nothing is
  // found and PATH is not consulted.
  if (env.searchPath) {
    path = *env.searchPath;
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  }
  // An empty search path names no folder at all; an empty entry in a longer
  // one is the working folder.
  if (name.empty() || path.empty()) return false;
  // Each colon-separated entry is tried in order; "/usr/bin::/bin" checks "/usr/bin/<name>",
  // "./<name>" and then "/bin/<name>".
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    // stat follows links, so a link to a program counts; any execute bit (owner, group or other)
    // is enough, whichever user runs this.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::vector<std::string> preferredLinuxVariantKeys(const LinuxPackageEnvironment& env) {
  std::vector<std::string> keys;
  // Keeps the first place a key was added and ignores repeats.
  auto add = [&keys](std::string_view key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
  };
  const OSReleaseIdentity identity = readOSReleaseIdentity(env);
  if (auto key = familyKey(identity.id); !key.empty()) add(key);
  for (const std::string& like : identity.idLike) {
    if (auto key = familyKey(like); !key.empty()) add(key);
  }
  auto anyOf = [&env](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&env](std::string_view n) { return commandExists(n, env); });
  };
  // Tool checks come after the os-release keys, so they only append formats not already named. A
  // Linux Mint file with ID_LIKE "ubuntu debian" plus an installed rpm tool gives "deb", "rpm",
  // "appimage".
  if (anyOf({"apt", "apt-get", "dpkg"})) add("deb");
  if (anyOf({"dnf", "yum", "zypper", "rpm"})) add("rpm");
  if (anyOf({"pacman"})) add("pkg.tar.zst");
  // Always last and always present, so the list is never empty.
  add("appimage");
  return keys;
}

}  // namespace tv::updater
