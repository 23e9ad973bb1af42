#include <cstdio>

#include "shell.hpp"

namespace shell {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not well formed.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_sequence(text, i);
    if (len == 0) return "\"\"";
    char c = text[i];
    if (len > 1) {
      out.append(text.substr(i, len));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
    i += len;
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
