#pragma once
// Plain records shared by the framework's front and its backends.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;  // straight alpha, rows top to bottom
};

// Who the application is to the platform: the name a tray host shows, the name of its per-user folders.
struct AppIdentity {
  std::string product_name;
  std::string identifier;
};

struct WindowOptions {
  std::string label;
  std::string url;  // application address ("index.html") or an absolute URL
  std::string title;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool visible = true;
};

enum class MenuItemKind { Normal, Check, Separator };

struct MenuItemOptions {
  MenuItemKind kind = MenuItemKind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

// Native objects are named by numbers the backend hands out.
using NativeId = std::uint64_t;

struct TrayOptions {
  std::string id;
  Image icon;
  bool icon_is_template = false;
  bool menu_on_left_click = true;
  std::string tooltip;
  std::optional<NativeId> menu;
};

enum class DialogKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::Info;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  std::string id;
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct MenuEvent {
  std::string id;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };
enum class RunEventKind { Ready, ExitRequested, Exit };

// A call from a page: facts the page cannot forge come from the backend, not from the page.
struct PageCall {
  std::string command;
  std::string args_json;
  bool local = false;  // the calling frame's origin is the embedded-asset scheme
  std::string url;     // the calling frame's address
  std::string webview_label;
};

struct PageReply {
  bool ok = false;
  std::string json;  // the value on success, the error text as a JSON string on refusal or failure
};

using PageResponder = std::function<void(PageReply)>;

}  // namespace fw
