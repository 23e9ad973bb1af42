#include <cstdio>

#include "linereader/linereader.hpp"
#include "shell.hpp"

namespace shell {

std::string js_string_literal(std::string_view text) {
  if (!linereader::is_valid_utf8(text)) return "\"\"";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;  // U+007F, U+2028, U+2029 and all other non-ASCII text pass unchanged
        }
    }
  }
  out += '"';
  return out;
}

void show_startup_error(const fw::AppHandle& app, const std::string& detail) {
  const std::string message = "Agent 启动失败：" + detail;
  if (auto main = get_main_window(app)) {
    const std::string script =
        "const el = document.createElement('div'); el.style.cssText = "
        "'padding:32px;font-family:system-ui;color:#dc2626;white-space:pre-wrap'; el.textContent = " +
        js_string_literal(message) + "; document.body.replaceChildren(el);";
    (void)main->webview.eval(script);
  }
  (void)app.message_dialog(fw::MessageDialog{"Zelbarion FRP", message, fw::DialogKind::Error});
}

}  // namespace shell
