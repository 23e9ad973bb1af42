#include "shell_fixture.hpp"

namespace shell {
namespace {

TEST(JsStringLiteral, EncodesAsJsonString) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"it's </script><b>", "\"it's </script><b>\""},
      {"/", "\"/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x01\x1f\x0b", "\"\\u0001\\u001f\\u000b\""},
      {"\x7f", "\"\x7f\""},
      {"正在启动 Agent…", "\"正在启动 Agent…\""},
      {"\u2028\u2029", "\"\u2028\u2029\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // Not UTF-8: the empty literal.
      {"\xff", "\"\""},
      {"ok\xc3", "\"\""},
      {"\xed\xa0\x80", "\"\""},  // a surrogate
      {"\xc0\xaf", "\"\""},      // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.in), c.out) << c.in;
}

TEST(ShowStartupError, ReplacesThePageAndOpensAnErrorDialog) {
  auto shell = testing::build_shell();
  ASSERT_TRUE(shell.app);
  shell.backend->clear_log();
  show_startup_error(shell.handle(), "line 1\n<b>\"x\"</b>");
  const std::string message = "Agent 启动失败：line 1\n<b>\"x\"</b>";
  EXPECT_TRUE(shell.backend->logged(
      "eval main {\nconst el = document.createElement('div'); el.style.cssText = "
      "'padding:32px;font-family:system-ui;color:#dc2626;white-space:pre-wrap'; el.textContent = "
      "\"Agent 启动失败：line 1\\n<b>\\\"x\\\"</b>\"; document.body.replaceChildren(el);\n}"));
  EXPECT_TRUE(shell.backend->logged("dialog error Zelbarion FRP\n" + message));
}

TEST(ShowStartupError, WithoutWindowOnlyTheDialog) {
  auto shell = testing::build_shell();
  ASSERT_TRUE(shell.app);
  shell.backend->sink().window("main", fw::WindowEventKind::Destroyed);
  shell.backend->clear_log();
  show_startup_error(shell.handle(), "");
  auto log = shell.backend->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "dialog error Zelbarion FRP\nAgent 启动失败：");
}

}  // namespace
}  // namespace shell
