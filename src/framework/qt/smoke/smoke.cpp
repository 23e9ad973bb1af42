// Drives the Qt backend directly: a window on an asset page, a tray icon with a menu, every event printed as one
// line on standard output. Commands on standard input act on the backend, one per line:
//   window LABEL URL | navigate LABEL URL | eval LABEL SCRIPT | show|hide|unminimize|focus LABEL
//   tooltip TEXT | icon red|blue | check 0|1 | message info|warning|error TITLE|TEXT | exit CODE
// Each command answers "RESULT <verb> ok" or "RESULT <verb> error <text>". Ends after ZB_SMOKE_SECONDS (default 20).
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "host_io.hpp"
#include "qt_backend.hpp"

namespace {

using zbtest::say;

const char* name(fw::TrayEventKind k) {
  switch (k) {
    case fw::TrayEventKind::Click: return "Click";
    case fw::TrayEventKind::DoubleClick: return "DoubleClick";
    case fw::TrayEventKind::Enter: return "Enter";
    case fw::TrayEventKind::Move: return "Move";
    case fw::TrayEventKind::Leave: return "Leave";
  }
  return "?";
}
const char* name(fw::MouseButton b) {
  switch (b) {
    case fw::MouseButton::Left: return "Left";
    case fw::MouseButton::Right: return "Right";
    case fw::MouseButton::Middle: return "Middle";
  }
  return "?";
}
const char* name(fw::WindowEventKind k) {
  switch (k) {
    case fw::WindowEventKind::CloseRequested: return "CloseRequested";
    case fw::WindowEventKind::Destroyed: return "Destroyed";
    case fw::WindowEventKind::Focused: return "Focused";
    case fw::WindowEventKind::Unfocused: return "Unfocused";
    case fw::WindowEventKind::Resized: return "Resized";
    case fw::WindowEventKind::Moved: return "Moved";
  }
  return "?";
}

// Top half opaque in the given colour, bottom half fully transparent: easy to recognise from outside.
fw::Image half_icon(unsigned char r, unsigned char g, unsigned char b) {
  fw::Image img{32, 32, std::vector<unsigned char>(32 * 32 * 4, 0)};
  for (std::size_t i = 0; i < 32 * 16; ++i) {
    img.rgba[i * 4 + 0] = r;
    img.rgba[i * 4 + 1] = g;
    img.rgba[i * 4 + 2] = b;
    img.rgba[i * 4 + 3] = 255;
  }
  return img;
}

const char* kIndex = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Smoke page</title></head>
<body><h1>Zelbarion smoke</h1><p id="stage-text">正在启动…</p></body></html>
)";
const char* kOther = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Other page</title></head><body><p id="other">other</p></body></html>
)";

std::string result(const fw::Status& s) { return s ? "ok" : "error " + s.error().message; }

}  // namespace

int main(int argc, char** argv) {
  auto backend = fw::qt::make_backend(argc, argv);
  fw::NativeId check_item = 0;

  fw::EventSink sink;
  sink.menu = [&](const fw::MenuEvent& e) {
    say("EVENT menu id=" + e.id);
    if (e.id == "quit") backend->request_exit(0);
  };
  sink.tray = [](const fw::TrayIconEvent& e) {
    say(std::string("EVENT tray id=") + e.id + " kind=" + name(e.kind) + " button=" + name(e.button) +
        " state=" + (e.state == fw::ButtonState::Up ? "Up" : "Down"));
  };
  sink.window = [&](const std::string& label, fw::WindowEventKind kind) {
    say("EVENT window label=" + label + " kind=" + name(kind));
    // Like the shell: closing the main window only hides it.
    if (kind == fw::WindowEventKind::CloseRequested && label == "main") {
      (void)backend->window_hide(label);
      return true;
    }
    return false;
  };
  sink.page_call = [](fw::PageCall call, fw::PageResponder respond) {
    say("EVENT page_call command=" + call.command + " local=" + (call.local ? "1" : "0") + " url=" + call.url +
        " webview=" + call.webview_label + " args=" + call.args_json);
    if (!call.local) return respond(fw::PageReply{false, R"("remote content")"});
    if (call.command == "echo") return respond(fw::PageReply{true, call.args_json});
    if (call.command == "later") {  // answered from another thread
      std::thread([respond] { respond(fw::PageReply{true, R"("from a thread")"}); }).detach();
      return;
    }
    if (call.command == "drop") return;  // never answered
    respond(fw::PageReply{false, R"("unknown command")"});
  };
  backend->set_sink(sink);
  {
    static const char* hex = "0123456789abcdef";
    std::string line = "ARGS";
    for (const std::string& a : backend->args()) {
      line += ' ';
      for (unsigned char c : a) line += {hex[c >> 4], hex[c & 15]};
    }
    say(line);
  }
  backend->set_assets(fw::AssetLookup{[](const std::string& key) -> std::optional<std::pair<std::string, std::string>> {
    say("ASSET " + key);
    if (key == "/index.html") return std::pair<std::string, std::string>{kIndex, "text/html; charset=utf-8"};
    if (key == "/other.html") return std::pair<std::string, std::string>{kOther, "text/html; charset=utf-8"};
    return std::nullopt;
  }});
  backend->set_default_window_icon(half_icon(0, 0, 255));

  fw::WindowOptions options;
  options.label = "main";
  options.url = "index.html";
  options.title = "Zelbarion Smoke — 窗口";
  options.width = 640;
  options.height = 480;
  options.min_size = std::pair<double, double>{320, 240};
  if (auto s = backend->create_window(options); !s) {
    say("FATAL window " + s.error().message);
    return 1;
  }

  auto open = backend->create_menu_item({fw::MenuItemKind::Normal, "open", "打开", true, false});
  auto check = backend->create_menu_item({fw::MenuItemKind::Check, "toggle", "切换 & 检查", true, false});
  auto sep = backend->create_menu_item({fw::MenuItemKind::Separator, "", "", true, false});
  auto quit = backend->create_menu_item({fw::MenuItemKind::Normal, "quit", "退出", true, false});
  if (!open || !check || !sep || !quit) {
    say("FATAL menu items");
    return 1;
  }
  check_item = check.value();
  auto menu = backend->create_menu({open.value(), check.value(), sep.value(), quit.value()});
  if (!menu) {
    say("FATAL menu " + menu.error().message);
    return 1;
  }
  fw::TrayOptions tray;
  tray.id = "smoke-tray";
  tray.icon = half_icon(255, 0, 0);
  tray.icon_is_template = true;
  tray.tooltip = "Smoke 托盘 — 测试…";
  tray.menu = menu.value();
  if (auto s = backend->create_tray(tray); !s) say("TRAYFAIL " + s.error().message);

  zbtest::end_after("ZB_SMOKE_SECONDS", 20, [backend] { backend->request_exit(3); });

  std::thread([backend, check_item] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string verb, a;
      in >> verb;
      std::getline(in >> std::ws, a);
      if (verb == "message") {  // the one call made from this thread
        std::string kind = a.substr(0, a.find(' '));
        std::string rest = a.find(' ') == std::string::npos ? "" : a.substr(a.find(' ') + 1);
        const auto bar = rest.find('|');
        fw::MessageDialog d{rest.substr(0, bar), bar == std::string::npos ? "" : rest.substr(bar + 1),
                            kind == "error" ? fw::DialogKind::Error
                                            : kind == "warning" ? fw::DialogKind::Warning : fw::DialogKind::Info};
        say("RESULT message " + result(backend->show_message(d)));
        continue;
      }
      if (verb == "exit") {
        say(std::string("RESULT exit ") + (backend->request_exit(std::atoi(a.c_str())) ? "ok" : "error not posted"));
        continue;
      }
      backend->post([backend, check_item, verb, a] {
        const std::string label = a.substr(0, a.find(' '));
        const std::string rest = a.find(' ') == std::string::npos ? "" : a.substr(a.find(' ') + 1);
        fw::Status s = fw::err("unknown command");
        if (verb == "window") {
          fw::WindowOptions w;
          w.label = label;
          w.url = rest;
          w.title = "Smoke " + label;
          w.width = 500;
          w.height = 400;
          s = backend->create_window(w);
        } else if (verb == "navigate") {
          s = backend->webview_navigate(label, rest);
        } else if (verb == "eval") {
          s = backend->webview_eval(label, rest);
        } else if (verb == "show") {
          s = backend->window_show(label);
        } else if (verb == "hide") {
          s = backend->window_hide(label);
        } else if (verb == "unminimize") {
          s = backend->window_unminimize(label);
        } else if (verb == "focus") {
          s = backend->window_focus(label);
        } else if (verb == "tooltip") {
          s = backend->tray_set_tooltip("smoke-tray", a);
        } else if (verb == "icon") {
          s = backend->tray_set_icon("smoke-tray", a == "blue" ? half_icon(0, 0, 255) : half_icon(255, 0, 0));
        } else if (verb == "check") {
          s = backend->menu_item_set_checked(check_item, a == "1");
        }
        say("RESULT " + verb + " " + result(s));
      });
    }
  }).detach();

  say("READY");
  const int code = backend->run();
  backend->shutdown();
  say("EXIT " + std::to_string(code));
  say(std::string("AFTER post=") + (backend->post([] {}) ? "1" : "0") +
      " message=" + (backend->show_message({"t", "x", fw::DialogKind::Info}) ? "ok" : "error"));
  backend.reset();
  std::_Exit(code);  // the reader thread may still sit in getline
}
