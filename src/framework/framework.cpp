#include "framework.hpp"

#include <cstdlib>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>

#include "context.hpp"
#include "page_commands.hpp"

namespace fw {

namespace detail {

struct WindowRecord {
  std::string label;
  std::vector<std::string> webviews;
};

struct TrayRecord {
  std::string id;
  std::function<void(const TrayIcon&, const TrayIconEvent&)> on_event;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
  std::shared_ptr<Backend> backend;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<Facility> facilities;
  SetupHook setup;
  MenuHandler on_menu;
  WindowHandler on_window;
  RunHandler on_run;
  std::optional<Context> context;
  // Held while this process is the instance. The process ends with _exit, which runs no destructors: every way out
  // drops it first, under the lock, so that one exit waits for another's clean-up.
  std::mutex instance_mutex;
  std::shared_ptr<void> instance_guard;
  std::vector<std::function<void()>> last_steps;  // after the guard, once

  void release_instance() {
    std::lock_guard<std::mutex> hold(instance_mutex);
    instance_guard.reset();
    auto steps = std::move(last_steps);
    last_steps.clear();
    for (auto& step : steps) step();
  }

  // Windows and tray icons are looked up from any thread; the lists have their own lock, held for look-ups only.
  std::mutex registry_mutex;
  std::map<std::string, WindowRecord> windows;
  std::map<std::string, TrayRecord> trays;

  AppHandle handle() {
    AppHandle h;
    h.core_ = shared_from_this();
    return h;
  }
  Window window(const std::string& label) {
    Window w;
    w.core_ = shared_from_this();
    w.label_ = label;
    return w;
  }
  Webview webview(const std::string& label, const std::string& window_label) {
    Webview v;
    v.core_ = shared_from_this();
    v.label_ = label;
    v.window_label_ = window_label;
    return v;
  }

  Status post(std::function<void()> fn) {
    if (!backend->post(std::move(fn))) return err("the event loop is not running");
    return ok();
  }

  Status run_on_main(const std::function<Status()>& fn) {
    if (backend->on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<Status>>();
    auto future = promise->get_future();
    if (!backend->post([promise, fn] { promise->set_value(fn()); })) return err("the event loop is not running");
    return future.get();
  }

  void dispatch_window_event(const std::string& label, WindowEventKind kind, bool& prevented) {
    if (kind == WindowEventKind::Destroyed) {
      std::lock_guard<std::mutex> hold(registry_mutex);
      windows.erase(label);
    }
    if (!on_window) return;
    WindowEvent event{kind, {}};
    if (kind == WindowEventKind::CloseRequested) event.prevent_close = [&prevented] { prevented = true; };
    on_window(window(label), event);
  }

  void dispatch_page_call(PageCall call, PageResponder respond) {
    std::string window_label;
    {
      std::lock_guard<std::mutex> hold(registry_mutex);
      for (const auto& [label, record] : windows)
        for (const auto& wv : record.webviews)
          if (wv == call.webview_label) window_label = label;
    }
    if (!context || !context->call_allowed || !context->call_allowed(call.command, call, window_label)) {
      respond(PageReply{false, page_error_json("command " + call.command + " not allowed")});
      return;
    }
    run_page_command(handle(), call, std::move(respond));
  }
};

}  // namespace detail

std::string facility_name(const Facility& f) {
  struct Name {
    std::string operator()(const SingleInstanceFacility&) const { return "single-instance"; }
    std::string operator()(const AutostartFacility&) const { return "autostart"; }
    std::string operator()(const UpdaterFacility&) const { return "updater"; }
    std::string operator()(const ProcessFacility&) const { return "process"; }
    std::string operator()(const DialogFacility&) const { return "dialog"; }
  };
  return std::visit(Name{}, f);
}

// ---- Window / Webview

AppHandle Window::app() const { return core_->handle(); }
AppHandle TrayIcon::app() const { return core_->handle(); }

std::vector<std::string> Window::webview_labels() const {
  std::lock_guard<std::mutex> hold(core_->registry_mutex);
  auto it = core_->windows.find(label_);
  if (it == core_->windows.end()) return {};
  return it->second.webviews;
}

#define FW_POST_WINDOW_OP(method, backend_call)                                               \
  Status Window::method() const {                                                            \
    auto backend = core_->backend;                                                           \
    return core_->post([backend, label = label_] { (void)backend->backend_call(label); });   \
  }
FW_POST_WINDOW_OP(show, window_show)
FW_POST_WINDOW_OP(hide, window_hide)
FW_POST_WINDOW_OP(unminimize, window_unminimize)
FW_POST_WINDOW_OP(set_focus, window_focus)
#undef FW_POST_WINDOW_OP

Status Webview::navigate(const std::string& url) const {
  auto backend = core_->backend;
  return core_->post([backend, label = label_, url] { (void)backend->webview_navigate(label, url); });
}

Status Webview::eval(const std::string& script) const {
  auto backend = core_->backend;
  // Each script gets a block of its own, so top-level let/const of one script never collide with the next one's.
  return core_->post([backend, label = label_, wrapped = "{\n" + script + "\n}"] {
    (void)backend->webview_eval(label, wrapped);
  });
}

Status CheckMenuItem::set_checked(bool checked) const {
  auto core = core_.lock();
  if (!core) return err("the application has ended");
  auto backend = core->backend;
  NativeId native = native_;
  return core->run_on_main([backend, native, checked] { return backend->menu_item_set_checked(native, checked); });
}

Status TrayIcon::set_tooltip(const std::string& text) const {
  auto backend = core_->backend;
  return core_->run_on_main([backend, id = id_, &text] { return backend->tray_set_tooltip(id, text); });
}

Status TrayIcon::set_icon(const Image& icon) const {
  auto backend = core_->backend;
  return core_->run_on_main([backend, id = id_, &icon] { return backend->tray_set_icon(id, icon); });
}

// ---- AppHandle

void* AppHandle::find_state(std::type_index type) const {
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second.get();
}

std::vector<std::string> AppHandle::args() const { return core_->backend->args(); }

Result<Window> AppHandle::create_window(const WindowOptions& options) const {
  {
    std::lock_guard<std::mutex> hold(core_->registry_mutex);
    if (core_->windows.count(options.label) != 0) return err("a window labelled " + options.label + " already exists");
  }
  Status made = core_->backend->create_window(options);
  if (!made) return made.error();
  std::lock_guard<std::mutex> hold(core_->registry_mutex);
  core_->windows[options.label] = detail::WindowRecord{options.label, {options.label}};
  return core_->window(options.label);
}

std::optional<Window> AppHandle::get_window(const std::string& label) const {
  std::lock_guard<std::mutex> hold(core_->registry_mutex);
  if (core_->windows.count(label) == 0) return std::nullopt;
  return core_->window(label);
}

std::optional<Webview> AppHandle::get_webview(const std::string& label) const {
  std::lock_guard<std::mutex> hold(core_->registry_mutex);
  for (const auto& [window_label, record] : core_->windows)
    for (const auto& wv : record.webviews)
      if (wv == label) return core_->webview(wv, window_label);
  return std::nullopt;
}

std::vector<Webview> AppHandle::webviews() const {
  std::lock_guard<std::mutex> hold(core_->registry_mutex);
  std::vector<Webview> out;
  for (const auto& [window_label, record] : core_->windows)
    for (const auto& wv : record.webviews) out.push_back(core_->webview(wv, window_label));
  return out;
}

template <class Item>
Result<Item> AppHandle::make_menu_item(const MenuItemOptions& options) const {
  auto made = core_->backend->create_menu_item(options);
  if (!made) return made.error();
  Item item;
  item.core_ = core_;
  item.id_ = options.id;
  item.native_ = made.value();
  return item;
}

Result<MenuItem> AppHandle::menu_item(const std::string& id, const std::string& text, bool enabled) const {
  return make_menu_item<MenuItem>(MenuItemOptions{MenuItemKind::Normal, id, text, enabled, false});
}

Result<CheckMenuItem> AppHandle::check_menu_item(const std::string& id, const std::string& text, bool enabled,
                                                 bool checked) const {
  return make_menu_item<CheckMenuItem>(MenuItemOptions{MenuItemKind::Check, id, text, enabled, checked});
}

Result<MenuItem> AppHandle::separator() const {
  return make_menu_item<MenuItem>(MenuItemOptions{MenuItemKind::Separator, "", "", true, false});
}

Result<Menu> AppHandle::menu(const std::vector<NativeId>& items) const {
  auto made = core_->backend->create_menu(items);
  if (!made) return made.error();
  Menu m;
  m.core_ = core_;
  m.native_ = made.value();
  return m;
}

Result<TrayIcon> AppHandle::build_tray(TrayIconBuilder builder) const {
  {
    std::lock_guard<std::mutex> hold(core_->registry_mutex);
    if (core_->trays.count(builder.id) != 0) return err("a tray icon with id " + builder.id + " already exists");
  }
  TrayOptions options;
  options.id = builder.id;
  options.icon = std::move(builder.icon);
  options.icon_is_template = builder.icon_as_template;
  options.menu_on_left_click = builder.show_menu_on_left_click;
  options.tooltip = builder.tooltip;
  if (builder.menu) options.menu = builder.menu->native();
  Status made = core_->backend->create_tray(options);
  if (!made) return made.error();
  std::lock_guard<std::mutex> hold(core_->registry_mutex);
  core_->trays[builder.id] = detail::TrayRecord{builder.id, std::move(builder.on_event)};
  TrayIcon icon;
  icon.core_ = core_;
  icon.id_ = builder.id;
  return icon;
}

std::optional<TrayIcon> AppHandle::tray_by_id(const std::string& id) const {
  std::lock_guard<std::mutex> hold(core_->registry_mutex);
  if (core_->trays.count(id) == 0) return std::nullopt;
  TrayIcon icon;
  icon.core_ = core_;
  icon.id_ = id;
  return icon;
}

Status AppHandle::message_dialog(const MessageDialog& dialog) const { return core_->backend->show_message(dialog); }

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  auto home = core_->backend->data_home();
  if (!home) return home.error();
  if (!core_->context || core_->context->config.identifier.empty()) return err("no application identifier");
  return home.value() / core_->context->config.identifier;
}

Result<std::filesystem::path> AppHandle::resource_dir() const {
  auto exe = core_->backend->executable_path();
  if (!exe) return exe.error();
  if (!exe.value().has_parent_path()) return err("the executable's folder is unknown");
  return exe.value().parent_path();
}

namespace {
const AutostartFacility* autostart_facility(const detail::AppCore& core) {
  for (const auto& f : core.facilities)
    if (const auto* a = std::get_if<AutostartFacility>(&f)) return a;
  return nullptr;
}
}  // namespace

Result<bool> AppHandle::autostart_is_enabled() const {
  if (autostart_facility(*core_) == nullptr) throw InternalError("the start-at-login facility is not registered");
  return core_->backend->autostart_is_enabled(context().package.name);
}

Status AppHandle::autostart_enable() const {
  const auto* facility = autostart_facility(*core_);
  if (facility == nullptr) throw InternalError("the start-at-login facility is not registered");
  return core_->backend->autostart_enable(context().package.name, facility->args);
}

Status AppHandle::autostart_disable() const {
  if (autostart_facility(*core_) == nullptr) throw InternalError("the start-at-login facility is not registered");
  return core_->backend->autostart_disable(context().package.name);
}

void AppHandle::at_last_step(std::function<void()> step) const {
  std::lock_guard<std::mutex> hold(core_->instance_mutex);
  core_->last_steps.push_back(std::move(step));
}

void AppHandle::exit(int code) const {
  if (core_->backend->request_exit(code)) return;
  core_->backend->shutdown();
  core_->release_instance();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

const Context& AppHandle::context() const {
  if (!core_->context) throw InternalError("the application has no context yet");
  return *core_->context;
}

Backend& AppHandle::backend() const { return *core_->backend; }

Status AppHandle::run_on_main(const std::function<Status()>& fn) const { return core_->run_on_main(fn); }

// ---- App

int App::run_returning(RunHandler on_run) {
  auto core = handle_.core_;
  core->on_run = std::move(on_run);
  if (core->on_run) core->on_run(handle_, RunEvent{RunEventKind::Ready, std::nullopt});
  int code = core->backend->run();
  if (core->on_run) core->on_run(handle_, RunEvent{RunEventKind::Exit, code});
  core->backend->shutdown();
  core->release_instance();
  return code;
}

void App::run(RunHandler on_run) {
  int code = run_returning(std::move(on_run));
  std::fflush(stdout);
  std::fflush(stderr);
  // Other threads (the supervisor, its readers) may still run; static destructors must not race them.
  std::_Exit(code);
}

// ---- Builder

Builder::Builder(std::shared_ptr<Backend> backend) : core_(std::make_shared<detail::AppCore>()) {
  core_->backend = std::move(backend);
}

Builder& Builder::plugin(Facility facility) {
  registrations_.push_back("facility:" + facility_name(facility));
  core_->facilities.push_back(std::move(facility));
  return *this;
}

void Builder::add_state(std::type_index type, const char* name, std::shared_ptr<void> value) {
  registrations_.push_back(std::string("state:") + name);
  core_->states[type] = std::move(value);
}

Builder& Builder::setup(SetupHook hook) {
  registrations_.emplace_back("setup");
  core_->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_menu_event(MenuHandler handler) {
  registrations_.emplace_back("menu-handler");
  core_->on_menu = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowHandler handler) {
  registrations_.emplace_back("window-handler");
  core_->on_window = std::move(handler);
  return *this;
}

std::variant<App, Builder::HandedOver, Error> Builder::build(Context context) {
  auto core = core_;
  core->context = std::move(context);
  AppHandle handle = core->handle();

  for (const auto& facility : core->facilities) {
    if (const auto* single = std::get_if<SingleInstanceFacility>(&facility)) {
      std::weak_ptr<detail::AppCore> weak = core;
      auto callback = single->callback;
      auto became = core->backend->single_instance(
          core->context->config.identifier, [weak, callback](std::vector<std::string> args, std::string cwd) {
            if (auto c = weak.lock(); c && callback) callback(c->handle(), args, cwd);
          });
      if (!became) return became.error();
      if (!became.value()) return HandedOver{};
      std::lock_guard<std::mutex> hold(core->instance_mutex);
      core->instance_guard = std::move(became.value());
    }
  }

  core->backend->set_identity(AppIdentity{core->context->config.product_name, core->context->config.identifier});
  core->backend->set_default_window_icon(Image{
      core->context->default_window_icon_width, core->context->default_window_icon_height,
      std::vector<unsigned char>(core->context->default_window_icon.begin(),
                                 core->context->default_window_icon.end())});
  std::shared_ptr<const AssetProvider> assets = core->context->assets;
  core->backend->set_assets(AssetLookup{[assets](const std::string& key)
                                            -> std::optional<std::pair<std::string, std::string>> {
    if (!assets || !assets->get) return std::nullopt;
    auto bytes = assets->get(key);
    if (!bytes) return std::nullopt;
    return std::make_pair(std::move(*bytes), mime_type_for(key));
  }});

  std::weak_ptr<detail::AppCore> weak = core;
  EventSink sink;
  sink.menu = [weak](const MenuEvent& event) {
    auto c = weak.lock();
    if (c && c->on_menu) c->on_menu(c->handle(), event);
  };
  sink.tray = [weak](const TrayIconEvent& event) {
    auto c = weak.lock();
    if (!c) return;
    std::function<void(const TrayIcon&, const TrayIconEvent&)> handler;
    {
      std::lock_guard<std::mutex> hold(c->registry_mutex);
      auto it = c->trays.find(event.id);
      if (it == c->trays.end()) return;
      handler = it->second.on_event;
    }
    if (!handler) return;
    auto icon = c->handle().tray_by_id(event.id);
    if (icon) handler(*icon, event);
  };
  sink.window = [weak](const std::string& label, WindowEventKind kind) {
    bool prevented = false;
    if (auto c = weak.lock()) c->dispatch_window_event(label, kind, prevented);
    return prevented;
  };
  sink.page_call = [weak](PageCall call, PageResponder respond) {
    auto c = weak.lock();
    if (!c) {
      respond(PageReply{false, page_error_json("the application has ended")});
      return;
    }
    c->dispatch_page_call(std::move(call), std::move(respond));
  };
  core->backend->set_sink(std::move(sink));

  if (core->setup) {
    Status done = core->setup(handle);
    if (!done) {
      // The caller ends the process on this error.
      core->release_instance();
      return done.error();
    }
  }
  App app;
  app.handle_ = handle;
  return app;
}

}  // namespace fw
