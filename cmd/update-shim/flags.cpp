#include "cmd/update-shim/flags.h"

#include <string_view>

#include "internal/text/format.h"
#include "internal/text/integer.h"

namespace tv::shim {

namespace {

enum class Kind { kInt, kText, kBool };

struct Flag {
  std::string_view name;
  Kind kind;
  std::string_view help;
};

// In the order the usage lists them.
constexpr Flag kFlags[] = {
    {"app", Kind::kText, "current app executable path"},
    {"package", Kind::kText, "downloaded update package path"},
    {"pid", Kind::kInt, "running app process id"},
    {"restart", Kind::kBool, "restart app after apply"},
    {"version", Kind::kText, "target version"},
};

const Flag* findFlag(std::string_view name) {
  for (const Flag& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

// Stores the value; a complaint when it does not fit the flag's type.
std::optional<std::string> setValue(Options& o, const Flag& flag, const std::string& value) {
  if (flag.name == "pid") {
    auto n = text::parse_integer<pid_t>(value);
    if (!n.ok()) {
      return text::sprintf("invalid value %q for flag -%s: %s", value, flag.name,
                           n.status == text::IntStatus::kRange ? "value out of range" : "parse error");
    }
    o.pid = n.value;
  } else if (flag.name == "package") {
    o.packagePath = value;
  } else if (flag.name == "app") {
    o.appPath = value;
  } else if (flag.name == "version") {
    o.version = value;
  }
  return std::nullopt;
}

FlagsResult fail(std::string complaint) {
  FlagsResult r;
  r.exitCode = 2;
  r.output = complaint + "\n" + usage();
  return r;
}

}  // namespace

std::string usage() {
  std::string out = "Usage of update-shim:\n";
  for (const Flag& f : kFlags) {
    out += "  -";
    out += f.name;
    if (f.kind == Kind::kInt) out += " int";
    if (f.kind == Kind::kText) out += " string";
    out += "\n    \t";
    out += f.help;
    out += "\n";
  }
  return out;
}

FlagsResult parseFlags(std::span<const std::string> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is not a flag
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string_view flagText = std::string_view(arg).substr(dashes);
    if (flagText.empty() || flagText[0] == '-' || flagText[0] == '=') return fail("bad flag syntax: " + arg);
    std::string_view name = flagText;
    std::optional<std::string> value;
    if (auto eq = flagText.find('='); eq != std::string_view::npos) {
      name = flagText.substr(0, eq);
      value = std::string(flagText.substr(eq + 1));
    }
    const Flag* flag = findFlag(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") {
        FlagsResult help;
        help.exitCode = 0;
        help.output = usage();
        return help;
      }
      return fail(text::sprintf("flag provided but not defined: -%s", name));
    }
    if (flag->kind == Kind::kBool) {
      if (!value) {
        o.restart = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b) return fail(text::sprintf("invalid boolean value %q for -%s: parse error", *value, name));
      o.restart = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(text::sprintf("flag needs an argument: -%s", name));
      value = args[++i];
    }
    if (auto complaint = setValue(o, *flag, *value)) return fail(*complaint);
  }
  FlagsResult r;
  r.options = std::move(o);
  return r;
}

}  // namespace tv::shim
