#include "platform/system/url_scheme.h"

#include "platform/system/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tv::platform {

namespace fs = std::filesystem;

namespace {

// One argument of an Exec line. Quoted only when it holds a character the
// desktop entry format reserves: xdg-open, where it does not recognise the
// desktop, takes the line's first word as the program's name, quotes and
// all, so a plain path must stay bare. Inside quotes '"', '`', '$' and '\'
// take a backslash; '%' is doubled either way (it introduces field codes);
// and then every backslash is doubled again because the whole value is also
// an escaped string.
std::string exec_argument(const std::string& arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`()";
  bool quote = arg.empty();
  for (char c : arg) quote = quote || kReserved.find(c) != std::string_view::npos;
  std::string word = quote ? "\"" : "";
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word.push_back('\\');
    if (c == '%') word.push_back('%');
    word.push_back(c);
  }
  if (quote) word.push_back('"');
  std::string out;
  for (char c : word) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

const char* desktop_entry_name(DesktopEntryKind kind) {
  return kind == DesktopEntryKind::kDevelopment ? "tromvale-dev.desktop" : "tromvale.desktop";
}

DesktopEntryText desktop_entry_text(const fs::path& executable, DesktopEntryKind kind) {
  const std::string exe = executable.string();
  if (!executable.is_absolute()) return {{}, Error("url scheme: the program path is not absolute")};
  for (unsigned char c : exe) {
    if (c < 0x20 || c == 0x7f) return {{}, Error("url scheme: the program path holds control characters")};
  }
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += kind == DesktopEntryKind::kDevelopment ? "Name=Tromvale (development build)\n" : "Name=Tromvale\n";
  text += "Comment=Tromvale-Meeting\n";
  text += "Exec=" + exec_argument(exe) + " %u\n";
  text += "Icon=tromvale\n";
  text += "Terminal=false\n";
  text += "StartupNotify=true\n";
  text += "Categories=Network;Chat;\n";
  text += std::string("MimeType=x-scheme-handler/") + kUrlScheme + ";\n";
  return {text, Error()};
}

fs::path current_executable(const FolderEnvironment& env) {
  if (env.get) {
    if (auto app = env.get("APPIMAGE"); app && !app->empty() && (*app)[0] == '/') return fs::path(*app);
  }
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

SchemeRegistrationResult register_url_scheme(const SchemeRegistration& reg) {
  SchemeRegistrationResult result;
  auto entry = desktop_entry_text(reg.executable, reg.kind);
  if (entry.error) {
    result.error = entry.error;
    return result;
  }
  if (reg.data_home.empty() || !reg.data_home.is_absolute()) {
    result.error = Error("url scheme: no absolute data folder");
    return result;
  }
  fs::path dir = reg.data_home / "applications";
  const std::string name = desktop_entry_name(reg.kind);
  fs::path file = dir / name;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str() == entry.text) return result;  // already registered as it should be
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    result.error = Error("url scheme: create " + dir.string() + ": " + ec.message());
    return result;
  }
  if (Error e = write_private_file(file, entry.text, 0644)) {
    result.error = Error("url scheme: write entry: " + e.message());
    return result;
  }
  result.changed = true;

  CommandRunner run = reg.run ? reg.run : spawn_runner();
  const std::vector<std::vector<std::string>> helpers = {
      {"update-desktop-database", "-q", dir.string()},
      {"xdg-mime", "default", name, std::string("x-scheme-handler/") + kUrlScheme},
  };
  for (const auto& argv : helpers) {
    CommandResult r = run(argv);
    if (r.error) {
      result.notes.push_back(r.error.message());
    } else if (r.status != 0) {
      result.notes.push_back(argv[0] + " exited with status " + std::to_string(r.status));
    }
  }
  return result;
}

}  // namespace tv::platform
