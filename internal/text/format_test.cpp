#include "internal/text/format.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace tv::text {
namespace {

TEST(FormatTest, VerbsOnScalars) {
  const std::string s = "abc";
  const std::optional<int> none;
  const std::optional<std::string> some = "x";
  const Error err("boom");
  const Error ok;
  struct Case {
    std::string got;
    std::string_view want;
  };
  const Case cases[] = {
      {sprintf("plain"), "plain"},
      {sprintf("100%%"), "100%"},
      {sprintf("%s|%v|%q|%x", s, s, s, s), R"(abc|abc|"abc"|616263)"},
      {sprintf("%s", "lit"), "lit"},
      {sprintf("%s", std::string_view("view")), "view"},
      {sprintf("%q", "a\"b\n"), R"("a\"b\n")"},
      {sprintf("%d %d %d", 0, -42, std::numeric_limits<std::int64_t>::min()),
       "0 -42 -9223372036854775808"},
      {sprintf("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {sprintf("%v %+d %x %x %#x", 7, 7, 255, -255, 255), "7 +7 ff -ff 0xff"},
      {sprintf("%q", 65), "'A'"},
      {sprintf("%t %t %v", true, false, true), "true false true"},
      {sprintf("%v %s %w", err, err, err), "boom boom boom"},
      {sprintf("%q", err), R"("boom")"},
      {sprintf("%v", ok), "<nil>"},
      {sprintf("%v %v", none, some), "<nil> x"},
      {sprintf("%v", nullptr), "<nil>"},
      {sprintf("%v", static_cast<const char*>(nullptr)), "<nil>"},
      {sprintf("%5d|%-5d|%05d|%-4s|%4s", 42, 42, -42, "ab", "ab"), "   42|42   |-0042|ab  |  ab"},
      {sprintf("%3s", "\xc3\xa9"), "  \xc3\xa9"},  // width counts characters
      {sprintf("[notify] dm skipped reason=type type=%q", "x y"),
       "[notify] dm skipped reason=type type=\"x y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, FloatPlainForm) {
  struct Case {
    double v;
    std::string_view want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100000.0, "100000"},
      {123456.0, "123456"},
      {999999.0, "999999"},
      {999999.5, "999999.5"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {608863452348.1149, "6.088634523481149e+11"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.v), c.want) << c.v;
    EXPECT_EQ(sprintf("%v", c.v), c.want) << c.v;
  }
  // Single precision uses its own shortest digits.
  EXPECT_EQ(sprintf("%v", 0.1f), "0.1");
  EXPECT_EQ(sprintf("%v", 16777216.0f), "1.6777216e+07");
  EXPECT_EQ(sprintf("%+v", 1.5), "+1.5");
}

TEST(FormatTest, Lists) {
  const std::vector<int> statuses{201, 200};
  const std::vector<std::string> keys{"a", "b c"};
  const std::vector<std::string> empty;
  const std::array<std::int64_t, 3> arr{1, -2, 3};
  const std::vector<double> floats{1e6, 0.5};
  const std::vector<Error> errs{Error("x"), Error()};
  const std::vector<std::uint8_t> bytes{1, 0xab, 255};
  const std::array<std::uint8_t, 2> digest{0xde, 0xad};
  struct Case {
    std::string got;
    std::string_view want;
  };
  const Case cases[] = {
      {sprintf("%v", statuses), "[201 200]"},
      {sprintf("%d", statuses), "[201 200]"},
      {sprintf("%x", statuses), "[c9 c8]"},
      {sprintf("%v", keys), "[a b c]"},
      {sprintf("%q", keys), R"(["a" "b c"])"},
      {sprintf("%v", empty), "[]"},
      {sprintf("%v", arr), "[1 -2 3]"},
      {sprintf("%v", floats), "[1e+06 0.5]"},
      {sprintf("%v", errs), "[x <nil>]"},
      {sprintf("%v", bytes), "[1 171 255]"},
      {sprintf("%x", bytes), "01abff"},
      {sprintf("desktop:%x", digest), "desktop:dead"},
      {sprintf("%T %T %T %T", statuses, keys, bytes, errs), "[]int []string []uint8 []error"},
      {sprintf("%t", statuses), "[%!t(int=201) %!t(int=200)]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, TypeNamesNeverShowTheValue) {
  const Error plain("secret token abc");
  const Error wrapped = errorf("outer: %w", plain);
  const std::optional<int> none;
  struct Case {
    std::string got;
    std::string_view want;
  };
  const Case cases[] = {
      {sprintf("%T", std::string("secret")), "string"},
      {sprintf("%T", "secret"), "string"},
      {sprintf("%T", 1), "int"},
      {sprintf("%T", std::int64_t{1}), "int64"},
      {sprintf("%T", std::uint64_t{1}), "uint64"},
      {sprintf("%T", 1u), "uint"},
      {sprintf("%T", 1.5), "float64"},
      {sprintf("%T", 1.5f), "float32"},
      {sprintf("%T", true), "bool"},
      {sprintf("%T", plain), "*errors.errorString"},
      {sprintf("%T", wrapped), "*fmt.wrapError"},
      {sprintf("%T", Error()), "<nil>"},
      {sprintf("%T", none), "<nil>"},
      {sprintf("%T", nullptr), "<nil>"},
      {sprintf("%T %v", TypeTag{"map[string]interface {}"}, TypeTag{"json.Number"}),
       "map[string]interface {} json.Number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(c.got.find("secret"), std::string::npos);
  }
}

struct Pair {
  int status = 0;
  std::string error;
  static constexpr std::string_view kFormatTypeName = "Auth.Pair";
  void format_value(std::string& out, bool with_names) const {
    out += with_names ? sprintf("{status:%d error:%s}", status, error)
                      : sprintf("{%d %s}", status, error);
  }
};

TEST(FormatTest, ValuesWithTheirOwnForm) {
  const Pair p{404, "not found"};
  EXPECT_EQ(sprintf("%v", p), "{404 not found}");
  EXPECT_EQ(sprintf("%+v", p), "{status:404 error:not found}");
  EXPECT_EQ(sprintf("%T", p), "Auth.Pair");
  EXPECT_EQ(sprintf("%d", p), "%!d(Auth.Pair={404 not found})");
}

TEST(FormatTest, MistakesShowInTheText) {
  struct Case {
    std::string got;
    std::string_view want;
  };
  const Case cases[] = {
      {sprintf("%d", "abc"), "%!d(string=abc)"},
      {sprintf("%s", 5), "%!s(int=5)"},
      {sprintf("%t", 1), "%!t(int=1)"},
      {sprintf("%d", 1.5), "%!d(float64=1.5)"},
      {sprintf("%s", Error()), "%!s(<nil>)"},
      {sprintf("%d", std::optional<int>()), "%!d(<nil>)"},
      {sprintf("%w", "text"), "%!w(string=text)"},
      {sprintf("%d %s", 1), "1 %!s(MISSING)"},
      {sprintf("%d", 1, "x", 2.5), "1%!(EXTRA string=x, float64=2.5)"},
      {sprintf("%d", 1, nullptr), "1%!(EXTRA <nil>)"},
      {sprintf("tail %"), "tail %!(NOVERB)"},
      {sprintf("%z", 3), "%!z(int=3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ErrorfTest, WrapsTheCause) {
  const Error cause("disk full");
  const Error e = errorf("store authenticated session: %w", cause);
  EXPECT_EQ(e.message(), "store authenticated session: disk full");
  EXPECT_TRUE(e.is(cause));
  EXPECT_TRUE(e.cause().same(cause));

  // Wrapping twice keeps the whole chain recognisable.
  const Error outer = errorf("%s endpoint is invalid: %w", "base API", e);
  EXPECT_EQ(outer.message(), "base API endpoint is invalid: store authenticated session: disk full");
  EXPECT_TRUE(outer.is(cause));
  EXPECT_TRUE(outer.is(e));

  // %v prints the text but wraps nothing.
  const Error flat = errorf("failed: %v", cause);
  EXPECT_EQ(flat.message(), "failed: disk full");
  EXPECT_FALSE(flat.is(cause));

  // A success given to %w is shown as Go shows it and wraps nothing.
  const Error none = errorf("x: %w", Error());
  EXPECT_EQ(none.message(), "x: %!w(<nil>)");
  EXPECT_FALSE(static_cast<bool>(none.cause()));

  const Error plain = errorf("no cause %d", 3);
  EXPECT_EQ(plain.message(), "no cause 3");
  EXPECT_FALSE(static_cast<bool>(plain.cause()));
}

}  // namespace
}  // namespace tv::text
