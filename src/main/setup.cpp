#include <system_error>
#include <thread>

#include "assets.hpp"
#include "image.hpp"
#include "shell.hpp"

namespace shell {

namespace {

fw::Result<fw::Image> decode_picture(std::span<const unsigned char> png) {
  auto decoded = image::decode_png(png);
  if (auto* bad = std::get_if<std::string>(&decoded)) return fw::err(*bad);
  auto& rgba = std::get<image::Rgba>(decoded);
  return fw::Image{rgba.width, rgba.height, std::move(rgba.pixels)};
}

// The tray block: the first failing step ends it; what it made so far is released.
fw::Status build_tray(const fw::AppHandle& app) {
  std::vector<fw::NativeId> made;
  auto release = [&] {
    for (auto id : made) app.backend().release_menu_object(id);
  };
  auto fail = [&](const fw::Error& error) {
    release();
    return fw::Status(error);
  };

  auto open = app.menu_item("open", "打开面板", true);
  if (!open) return fail(open.error());
  made.push_back(open.value().native());

  auto autostart = app.check_menu_item("autostart", "开机自启", true, false);
  if (!autostart) return fail(autostart.error());
  {
    auto held = app.state<AutostartItem>().item.lock();
    *held = std::make_shared<fw::CheckMenuItem>(autostart.value());
  }
  // From here the check item belongs to AutostartItem and outlives a failed block.

  auto about = app.menu_item("about", "关于 Zelbarion FRP", true);
  if (!about) return fail(about.error());
  made.push_back(about.value().native());

  auto quit = app.menu_item("quit", "退出", true);
  if (!quit) return fail(quit.error());
  made.push_back(quit.value().native());

  auto separator = app.separator();
  if (!separator) return fail(separator.error());
  made.push_back(separator.value().native());

  auto menu = app.menu({open.value().native(), autostart.value().native(), about.value().native(),
                        separator.value().native(), quit.value().native()});
  if (!menu) return fail(menu.error());
  made.push_back(menu.value().native());

  auto picture = decode_picture(assets::tray_active_png());
  if (!picture) return fail(picture.error());

  fw::TrayIconBuilder tray;
  tray.id = kTrayId;
  tray.icon = std::move(picture.value());
  tray.icon_as_template = true;
  tray.show_menu_on_left_click = true;
  tray.tooltip = "Zelbarion FRP — 正在启动…";
  tray.menu = menu.value();
  tray.on_event = handle_tray_icon_event;
  auto built = app.build_tray(std::move(tray));
  if (!built) return fail(built.error());
  return fw::ok();
}

}  // namespace

bool started_minimized(const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (arg == "--minimized") return true;
  return false;
}

std::optional<MainWindow> get_main_window(const fw::AppHandle& app) {
  auto webview = app.get_webview(kMainLabel);
  if (!webview) return std::nullopt;
  auto window = app.get_window(webview->window_label());
  if (!window) return std::nullopt;
  for (const auto& label : window->webview_labels())
    if (label != window->label()) return std::nullopt;
  return MainWindow{*window, *webview};
}

fw::Status setup_app(fw::AppHandle& app) {
  fw::AppHandle for_supervisor = app;
  const bool minimized = started_minimized(app.args());

  fw::WindowOptions options;
  options.label = kMainLabel;
  options.url = "index.html";
  options.title = "Zelbarion FRP";
  options.width = 980;
  options.height = 720;
  options.min_size = std::make_pair(720.0, 560.0);
  options.visible = true;
  auto window = app.create_window(options);
  if (!window) return window.error();

  if (minimized) (void)window.value().hide();

  // This text ends in a line feed of its own, before the one every log line gets.
  if (fw::Status tray = build_tray(app); !tray) log_line("[desktop] 托盘创建失败: " + tray.error().message + "\n");

  sync_autostart_check(app);

  if (auto failed = osproc::run_detached([app = std::move(for_supervisor)] { agent_supervisor_thread(app); }))
    return fw::err("failed to start the supervisor thread: " + failed->message);
  return fw::ok();
}

}  // namespace shell
