#include "acl/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

struct MatchCase {
  const char* pattern;
  const char* subject;
  bool expected;
};

TEST(Glob, MatchTable) {
  const MatchCase cases[] = {
      // No wildcard: only the text itself, whole and exact.
      MatchCase{"main", "main", true},
      MatchCase{"main", "main2", false},
      MatchCase{"main", "mainwindow", false},
      MatchCase{"main", "mai", false},
      MatchCase{"main", "Main", false},
      MatchCase{"main", "", false},
      MatchCase{"main", "xmain", false},
      MatchCase{"", "", true},
      MatchCase{"", "a", false},
      // Star.
      MatchCase{"*", "", true},
      MatchCase{"*", "anything", true},
      MatchCase{"main*", "main", true},
      MatchCase{"main*", "main2", true},
      MatchCase{"main*", "mai", false},
      MatchCase{"*main", "xmain", true},
      MatchCase{"*main", "mainx", false},
      MatchCase{"a*b*c", "abc", true},
      MatchCase{"a*b*c", "axxbyyc", true},
      MatchCase{"a*b*c", "axxbyy", false},
      MatchCase{"a*bc", "abcbc", true},
      MatchCase{"a**b", "ab", true},
      MatchCase{"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // Question mark: exactly one character, a code point rather than a byte.
      MatchCase{"?", "a", true},
      MatchCase{"?", "", false},
      MatchCase{"?", "ab", false},
      MatchCase{"m?in", "main", true},
      MatchCase{"?", "\xe4\xb8\xbb", true},
      MatchCase{"??", "\xe4\xb8\xbb", false},
      MatchCase{"\xe4\xb8\xbb*", "\xe4\xb8\xbb\xe7\xaa\x97", true},
      // Classes.
      MatchCase{"[abc]", "b", true},
      MatchCase{"[abc]", "d", false},
      MatchCase{"[a-c]x", "cx", true},
      MatchCase{"[a-c]x", "dx", false},
      MatchCase{"[!a-c]", "d", true},
      MatchCase{"[!a-c]", "a", false},
      MatchCase{"[^a]", "b", true},
      MatchCase{"[]]", "]", true},
      MatchCase{"[]a]", "a", true},
      MatchCase{"[a-]", "-", true},
      MatchCase{"[a-]", "b", false},
      MatchCase{"main[0-9]", "main2", true},
      MatchCase{"main[0-9]", "main", false},
      MatchCase{"[\\]]", "]", true},
      // Escapes make wildcard characters literal.
      MatchCase{"\\*", "*", true},
      MatchCase{"\\*", "a", false},
      MatchCase{"a\\?", "a?", true},
      MatchCase{"a\\?", "ab", false},
      MatchCase{"\\[x]", "[x]", true},
      MatchCase{"\\\\", "\\", true},
      // URLs, as a remote pattern would be used.
      MatchCase{"http://127.0.0.1:*/*", "http://127.0.0.1:7500/static/", true},
      MatchCase{"http://127.0.0.1:*/*", "https://127.0.0.1:7500/", false},
  };
  for (const auto& c : cases) {
    auto compiled = acl::Glob::compile(c.pattern);
    ASSERT_TRUE(std::holds_alternative<acl::Glob>(compiled)) << std::get<acl::Error>(compiled).message;
    EXPECT_EQ(std::get<acl::Glob>(compiled).matches(c.subject), c.expected)
        << "pattern \"" << c.pattern << "\" subject \"" << c.subject << "\"";
  }
}

TEST(Glob, CompileErrors) {
  for (const char* bad : {"\\", "main\\", "[abc", "[", "[!", "[]", "[z-a]", "[a\\"}) {
    const auto compiled = acl::Glob::compile(bad);
    ASSERT_TRUE(std::holds_alternative<acl::Error>(compiled)) << bad;
    EXPECT_NE(std::get<acl::Error>(compiled).message.find(bad), std::string::npos);
  }
}

TEST(Glob, KeepsSourceTextAndCollapsesStars) {
  const auto g = std::get<acl::Glob>(acl::Glob::compile("a***b"));
  EXPECT_EQ(g.source, "a***b");
  EXPECT_EQ(g.tokens.size(), 3u);
  EXPECT_EQ(std::get<acl::Glob>(acl::Glob::compile("main")), std::get<acl::Glob>(acl::Glob::compile("main")));
}

TEST(Glob, InvalidUtf8BytesMatchOnlyThemselves) {
  const auto exact = std::get<acl::Glob>(acl::Glob::compile("a\xff"));
  EXPECT_TRUE(exact.matches("a\xff"));
  EXPECT_FALSE(exact.matches("a\xfe"));
  EXPECT_FALSE(exact.matches("a\xc3\xbf"));  // U+00FF written properly is a different subject
  EXPECT_TRUE(std::get<acl::Glob>(acl::Glob::compile("a?")).matches("a\xff"));
}

}  // namespace
