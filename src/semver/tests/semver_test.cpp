#include "semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

struct Good {
  const char* text;
  semver::Version expected;
};

TEST(Semver, ParsesValidVersions) {
  const Good cases[] = {
      {"0.5.5", {0, 5, 5, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0-0a.00a", {1, 0, 0, {"0a", "00a"}, {}}},
      {"1.0.0+001", {1, 0, 0, {}, {"001"}}},
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
      {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788", {1, 2, 3, {"---RC-SNAPSHOT", "12", "9", "1--", "12"}, {"788"}}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    const auto r = semver::parse(c.text);
    ASSERT_TRUE(std::holds_alternative<semver::Version>(r)) << c.text << ": " << std::get<semver::Error>(r).message;
    EXPECT_EQ(std::get<semver::Version>(r), c.expected) << c.text;
    EXPECT_EQ(semver::to_string(std::get<semver::Version>(r)), c.text);
  }
}

TEST(Semver, IdentifierListsAsText) {
  const auto v = std::get<semver::Version>(semver::parse("1.0.0-beta.2+exp.sha"));
  EXPECT_EQ(semver::identifiers_text(v.pre_release), "beta.2");
  EXPECT_EQ(semver::identifiers_text(v.build), "exp.sha");
  EXPECT_EQ(semver::identifiers_text({}), "");
}

TEST(Semver, RejectsInvalidVersions) {
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-alpha..1",
                           "1.2.3-alpha.",
                           "1.2.3+a..b",
                           "1.2.3-a+",
                           "1.2.3+a+b",
                           "1.2.3-a_b",
                           "1.2.3-\xc3\xa9",
                           "1..3",
                           ".2.3",
                           "1.2.",
                           "-1.2.3",
                           "1.2.-3",
                           "1.2.3-+a",
                           "18446744073709551616.0.0",
                           "a.b.c",
                           "1.2.3+a b"}) {
    const auto r = semver::parse(text);
    EXPECT_TRUE(std::holds_alternative<semver::Error>(r)) << '"' << text << '"';
  }
}

TEST(Semver, PrecedenceFollowsTheOrderingRules) {
  // Each version is lower than the next.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0-0",
                             "2.0.0-1",      "2.0.0-10",      "2.0.0-9a",         "2.0.0"};
  const auto v = [](const char* t) { return std::get<semver::Version>(semver::parse(t)); };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(semver::compare_precedence(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(semver::compare_precedence(v(ascending[i + 1]), v(ascending[i])), std::strong_ordering::greater);
  }
  EXPECT_EQ(semver::compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(semver::compare_precedence(v("1.0.0-1"), v("1.0.0-1+x")), std::strong_ordering::equal);
  EXPECT_EQ(semver::compare_precedence(v("1.0.0-99999999999999999999999"), v("1.0.0-100000000000000000000000")),
            std::strong_ordering::less);
}

}  // namespace
