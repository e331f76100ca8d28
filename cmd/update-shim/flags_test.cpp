#include "cmd/update-shim/flags.h"

#include <gtest/gtest.h>

#include <vector>

namespace tv::shim {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::optional<int> exit;
  Options want;
  const char* output = "";  // a piece the standard error text must hold
};

TEST(ParseFlags, Table) {
  const Case cases[] = {
      {"the desktop's command line",
       {"--pid", "4242", "--package", "/c/p.deb", "--app", "/opt/t", "--version", "v0.0.45", "--restart"},
       std::nullopt,
       {4242, "/c/p.deb", "/opt/t", "v0.0.45", true}},
      {"one dash and values after =",
       {"-pid=7", "-package=/c/a=b.deb", "-app", "/opt/t"},
       std::nullopt,
       {7, "/c/a=b.deb", "/opt/t", "", false}},
      {"a value is the next argument even when it starts with a dash",
       {"--version", "-rc1", "--pid", "-5"},
       std::nullopt,
       {-5, "", "", "-rc1", false}},
      {"the boolean takes no next argument: 'false' ends the flags",
       {"--restart", "false", "--pid", "9"},
       std::nullopt,
       {0, "", "", "", true}},
      {"only =value sets the boolean false", {"--restart", "--restart=false"}, std::nullopt, {0, "", "", "", false}},
      {"parsing stops at the first non-flag", {"--pid", "3", "extra", "--bogus"}, std::nullopt, {3, "", "", "", false}},
      {"'--' ends the flags", {"--", "--pid", "3"}, std::nullopt, {}},
      {"a lone dash is not a flag", {"-", "--pid", "3"}, std::nullopt, {}},
      {"nothing at all", {}, std::nullopt, {}},
      {"an unknown flag", {"--pid", "3", "--force"}, 2, {}, "flag provided but not defined: -force"},
      {"a flag without its value", {"--package"}, 2, {}, "flag needs an argument: -package"},
      {"a pid that is no number", {"--pid", "12a"}, 2, {}, "invalid value \"12a\" for flag -pid: parse error"},
      {"a pid beyond any process id", {"--pid=99999999999"}, 2, {}, "value out of range"},
      {"a boolean spelling not known", {"--restart=yes"}, 2, {}, "invalid boolean value \"yes\" for -restart"},
      {"three dashes", {"---pid=1"}, 2, {}, "bad flag syntax: ---pid=1"},
      {"an empty name", {"-=1"}, 2, {}, "bad flag syntax: -=1"},
      {"help", {"-h"}, 0, {}, "Usage of update-shim:"},
      {"help with two dashes", {"--pid", "1", "--help"}, 0, {}, "restart app after apply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlagsResult r = parseFlags(c.args);
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    if (c.exit) {
      EXPECT_NE(r.output.find(usage()), std::string::npos) << "the usage follows the complaint";
      continue;
    }
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.options.pid, c.want.pid);
    EXPECT_EQ(r.options.packagePath, c.want.packagePath);
    EXPECT_EQ(r.options.appPath, c.want.appPath);
    EXPECT_EQ(r.options.version, c.want.version);
    EXPECT_EQ(r.options.restart, c.want.restart);
  }
}

}  // namespace
}  // namespace tv::shim
