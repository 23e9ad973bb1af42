#include "qt_backend.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "asset_scheme.hpp"
#include "linux/platform.hpp"
#include "window_view.hpp"

namespace fw::qt {
namespace {

Result<QImage> to_qimage(const Image& img) {
  const std::uint64_t need = std::uint64_t{img.width} * img.height * 4;
  if (img.width == 0 || img.height == 0 || img.width > 16384 || img.height > 16384 || img.rgba.size() != need)
    return err("image: " + std::to_string(img.width) + "x" + std::to_string(img.height) + " does not match " +
               std::to_string(img.rgba.size()) + " bytes of RGBA");
  const QImage view(img.rgba.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                    static_cast<qsizetype>(img.width) * 4, QImage::Format_RGBA8888);
  return view.copy();  // the view borrows the caller's bytes
}

Result<QIcon> to_qicon(const Image& img) {
  auto image = to_qimage(img);
  if (!image) return image.error();
  return QIcon(QPixmap::fromImage(image.value()));
}

// An application address ("index.html") is a page of the embedded assets; anything with a scheme is taken as is.
Result<QUrl> resolve_url(const std::string& text) {
  if (text.empty()) return err("empty URL");
  // Addresses come already parsed by the URL Standard's rules, which keep characters Qt's strict mode refuses.
  QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(text), QUrl::TolerantMode);
  if (!url.isValid()) return err("invalid URL \"" + text + "\": " + ss(url.errorString()));
  if (url.isRelative()) {
    std::string path = text;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    url = QUrl(qs(std::string(kAssetScheme) + "://" + kAssetHost + "/" + path), QUrl::StrictMode);
    if (!url.isValid()) return err("invalid URL \"" + text + "\": " + ss(url.errorString()));
  }
  return url;
}

// Qt reads '&' in menu texts as a mnemonic marker; our texts are literal.
QString literal_menu_text(const std::string& text) { return qs(text).replace(QLatin1Char('&'), QLatin1String("&&")); }

// Profile storage names become folder names.
QString storage_name(const std::string& label) {
  QString out;
  for (unsigned char c : label) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += QLatin1Char(static_cast<char>(c));
    else
      out += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0'));
  }
  return out.isEmpty() ? QStringLiteral("_") : out;
}

// Qt 6.4 gives a named profile a first folder in the standard data location, under the application's name, before
// its paths can be set, and writes its settings there once they are. While the profile is made, that location is
// the profile's own folder below `dir`, which the paths set afterwards keep.
QWebEngineProfile* make_profile(const QString& name, const std::filesystem::path& dir) {
  QWebEngineProfile::defaultProfile();  // the engine itself starts (once) under the application's own name
  const QString program = QCoreApplication::applicationName();
  const bool had_data_home = qEnvironmentVariableIsSet("XDG_DATA_HOME");
  const QByteArray data_home = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QFile::encodeName(QString::fromStdString(dir.parent_path().string())));
  QCoreApplication::setApplicationName(QString::fromStdString(dir.filename().string()));
  auto* profile = new QWebEngineProfile(name);
  QCoreApplication::setApplicationName(program);
  if (had_data_home)
    qputenv("XDG_DATA_HOME", data_home);
  else
    qunsetenv("XDG_DATA_HOME");
  const QString own = QString::fromStdString((dir / "QtWebEngine").string()) + QLatin1Char('/') + name;
  profile->setPersistentStoragePath(own);
  profile->setCachePath(own);
  return profile;
}

struct WindowRec {
  WindowView* view = nullptr;
  QWebEngineProfile* profile = nullptr;
};

struct TrayRec {
  QSystemTrayIcon* icon = nullptr;
  QMenu* menu = nullptr;
  bool menu_on_left_click = true;
};

// Qt's XEmbed tray reports a left press as a click, and the click belongs to the release. Its icon is a widget of
// Qt's own, so the press and release on it are seen on their way there; the D-Bus tray sends no such events.
class TrayPressWatch final : public QObject {
 public:
  std::function<void(const std::string& id)> on_release;

  // True when a left press on a tray icon is held: the click it reported is kept for the release.
  bool keep(const std::string& id) {
    if (!pressed_) return false;
    pressed_ = false;
    kept_ = id;
    return true;
  }

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    const auto type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && target->inherits("QSystemTrayIconSys")) {
      pressed_ = type == QEvent::MouseButtonPress;
      if (type == QEvent::MouseButtonRelease && kept_) {
        const std::string id = *std::exchange(kept_, std::nullopt);
        if (on_release) on_release(id);
      }
    }
    return false;
  }

 private:
  bool pressed_ = false;
  std::optional<std::string> kept_;
};

class QtBackend final : public Backend {
 public:
  QtBackend(QApplication* app, std::vector<std::string> raw_args)
      : app_(app), raw_args_(std::move(raw_args)), main_id_(std::this_thread::get_id()) {
    tray_press_->on_release = [this](const std::string& id) { tray_clicked(id); };
    app_->installEventFilter(tray_press_.get());
  }

  ~QtBackend() override {
    shutdown();
    loop_->close();
    if (app_ != nullptr) app_->removeEventFilter(tray_press_.get());
    tray_press_.reset();
    delete app_;
  }

  std::vector<std::string> args() const override { return raw_args_; }
  void set_sink(EventSink sink) override { shared_->sink = std::move(sink); }
  void set_assets(AssetLookup assets) override { shared_->assets = std::move(assets); }

  void set_default_window_icon(const Image& icon) override {
    auto qicon = to_qicon(icon);
    if (qicon) QApplication::setWindowIcon(qicon.value());
  }

  // Tray hosts show the application's name as the tray item's title. Qt takes X11 window classes from that name
  // too, once, when it makes its first native window: one made before the change keeps the program's name there,
  // which the desktop entry's StartupWMClass names.
  void set_identity(const AppIdentity& identity) override {
    identifier_ = identity.identifier;
    if (identity.product_name.empty()) return;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) QWindow().create();
    QCoreApplication::setApplicationName(qs(identity.product_name));
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }
  bool post(std::function<void()> fn) override { return loop_->post(std::move(fn)); }

  int run() override {
    const int code = QApplication::exec();
    loop_->close();
    return code;
  }

  // Once the loop has ended, a caller on another thread ends the process itself: not before the main thread's
  // clean-up has let the engine write what the pages keep.
  bool request_exit(int code) override {
    if (loop_->post([code] { QCoreApplication::exit(code); })) return true;
    if (!on_main_thread()) {
      std::unique_lock<std::mutex> hold(down_mutex_);
      down_cv_.wait_for(hold, std::chrono::seconds(10), [this] { return down_; });
    }
    return false;
  }

  // Main thread only: elsewhere Qt objects cannot be touched, and the caller ends the process anyway.
  void shutdown() override {
    if (!on_main_thread() || shut_down_) return;
    shut_down_ = true;
    loop_->close();
    while (!windows_.empty()) destroy_window(windows_.begin()->first, /*deferred=*/false);
    for (auto& [id, rec] : trays_) {
      rec.icon->hide();
      delete rec.icon;
    }
    trays_.clear();
    for (auto& [id, menu] : menus_) delete menu;
    menus_.clear();
    for (auto& [id, action] : actions_) delete action;
    actions_.clear();
    for (QObject* o : retired_) delete o;
    retired_.clear();
    // Profiles of windows closed earlier wait for deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The engine writes what the pages keep (their cookies among it) only as it ends, with the application object.
    app_->removeEventFilter(tray_press_.get());
    delete std::exchange(app_, nullptr);
    {
      std::lock_guard<std::mutex> hold(down_mutex_);
      down_ = true;
    }
    down_cv_.notify_all();
  }

  // ---- windows

  Status create_window(const WindowOptions& options) override {
    if (options.label.empty()) return err("a window needs a label");
    if (windows_.count(options.label) != 0) return err("a window labelled \"" + options.label + "\" already exists");
    auto url = resolve_url(options.url);
    if (!url) return url.error();

    // Cookies, storage and HTTP cache of every window in one folder of the application's cache: deleting it resets
    // what the pages keep. With no such folder the profile keeps them in memory.
    auto cache = platform::cache_home();
    auto* profile = cache && !identifier_.empty()
                        ? make_profile(storage_name(options.label), cache.value() / identifier_ / "webengine")
                        : new QWebEngineProfile();
    // The application's pages need neither the user's files nor remote addresses. Qt's switch for file access would
    // also give them an opaque origin, so that their calls no longer came from the application: file requests are
    // refused on their way instead.
    profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    profile->setUrlRequestInterceptor(make_file_refusal(profile));
    profile->installUrlSchemeHandler(kAssetScheme, make_scheme_handler(options.label, shared_, loop_, profile));

    auto* view = new WindowView(profile);
    view->setWindowTitle(qs(options.title));
    view->resize(logical(options.width), logical(options.height));
    if (options.min_size) view->setMinimumSize(logical(options.min_size->first), logical(options.min_size->second));
    view->on_close = [this, label = options.label] { return close_requested(label); };
    view->load(url.value());
    windows_[options.label] = WindowRec{view, profile};
    if (options.visible) view->show();
    return ok();
  }

  Status window_show(const std::string& label) override {
    return with_view(label, [](WindowView* v) { v->show(); });
  }
  Status window_hide(const std::string& label) override {
    return with_view(label, [](WindowView* v) { v->hide(); });
  }
  Status window_unminimize(const std::string& label) override {
    return with_view(label, [](WindowView* v) {
      if (!(v->windowState() & Qt::WindowMinimized)) return;
      // Only the minimized state goes: a maximized or full-screen window comes back as it was.
      v->setWindowState(v->windowState() & ~Qt::WindowMinimized);
    });
  }
  Status window_focus(const std::string& label) override {
    return with_view(label, [](WindowView* v) {
      v->raise();
      v->activateWindow();
    });
  }

  Status webview_navigate(const std::string& label, const std::string& url) override {
    auto target = resolve_url(url);
    if (!target) return target.error();
    return with_view(label, [&](WindowView* v) { v->load(target.value()); });
  }

  Status webview_eval(const std::string& label, const std::string& script) override {
    return with_view(label, [&](WindowView* v) { v->run_script(qs(script)); });
  }

  // Logical pixels times the window's pixel ratio give the physical pixels pages are told about.
  std::string window_info(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return "null";
    WindowView* v = it->second.view;
    const double ratio = v->devicePixelRatioF();
    auto px = [ratio](int n) { return static_cast<double>(std::lround(n * ratio)); };
    auto point = [&](QPoint p) { return QJsonObject{{"x", px(p.x())}, {"y", px(p.y())}}; };
    auto size = [&](QSize s) { return QJsonObject{{"width", px(s.width())}, {"height", px(s.height())}}; };

    const Qt::WindowFlags flags = v->windowFlags();
    const bool custom = flags.testFlag(Qt::CustomizeWindowHint);
    QJsonObject info{
        {"title", v->windowTitle()},
        {"scale_factor", ratio},
        {"inner_position", point(v->geometry().topLeft())},
        {"outer_position", point(v->frameGeometry().topLeft())},
        {"inner_size", size(v->geometry().size())},
        {"outer_size", size(v->frameGeometry().size())},
        {"visible", v->isVisible()},
        {"focused", v->isActiveWindow()},
        {"minimized", v->isMinimized()},
        {"maximized", v->isMaximized()},
        {"fullscreen", v->isFullScreen()},
        {"decorated", !flags.testFlag(Qt::FramelessWindowHint)},
        {"resizable", v->minimumSize() != v->maximumSize()},
        {"maximizable", !custom || flags.testFlag(Qt::WindowMaximizeButtonHint)},
        {"minimizable", !custom || flags.testFlag(Qt::WindowMinimizeButtonHint)},
        {"closable", !custom || flags.testFlag(Qt::WindowCloseButtonHint)},
        {"enabled", v->isEnabled()},
        {"always_on_top", flags.testFlag(Qt::WindowStaysOnTopHint)},
        // Qt 6.4 has no colour-scheme query; the palette tells a dark theme from a light one.
        {"theme", v->palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light"},
        {"cursor", point(QCursor::pos())},
    };
    QJsonArray monitors;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
      const double r = screen->devicePixelRatio();
      auto spx = [r](int n) { return static_cast<double>(std::lround(n * r)); };
      auto rect = [&](QRect g) {
        return QJsonObject{{"position", QJsonObject{{"x", spx(g.x())}, {"y", spx(g.y())}}},
                           {"size", QJsonObject{{"width", spx(g.width())}, {"height", spx(g.height())}}}};
      };
      QJsonObject m = rect(screen->geometry());
      m.insert("name", screen->name());
      m.insert("work_area", rect(screen->availableGeometry()));
      m.insert("scale_factor", r);
      monitors.append(m);
    }
    info.insert("monitors", monitors);
    const auto current = screens.indexOf(v->screen());
    const auto primary = screens.indexOf(QGuiApplication::primaryScreen());
    info.insert("current_monitor", current < 0 ? QJsonValue() : QJsonValue(static_cast<double>(current)));
    info.insert("primary_monitor", primary < 0 ? QJsonValue() : QJsonValue(static_cast<double>(primary)));
    return QJsonDocument(info).toJson(QJsonDocument::Compact).toStdString();
  }

  // ---- menus and tray

  Result<NativeId> create_menu_item(const MenuItemOptions& options) override {
    auto* action = new QAction();
    switch (options.kind) {
      case MenuItemKind::Separator:
        action->setSeparator(true);
        break;
      case MenuItemKind::Check:
        action->setCheckable(true);
        action->setChecked(options.checked);
        [[fallthrough]];
      case MenuItemKind::Normal:
        action->setText(literal_menu_text(options.text));
        action->setEnabled(options.enabled);
        QObject::connect(action, &QAction::triggered, action, [this, id = options.id] {
          if (shared_->sink.menu) shared_->sink.menu(MenuEvent{id});
        });
        break;
    }
    const NativeId id = next_id_++;
    actions_[id] = action;
    return id;
  }

  Result<NativeId> create_menu(const std::vector<NativeId>& items) override {
    for (NativeId item : items)
      if (actions_.count(item) == 0) return err("unknown menu item " + std::to_string(item));
    auto* menu = new QMenu();
    for (NativeId item : items) menu->addAction(actions_.at(item));
    const NativeId id = next_id_++;
    menus_[id] = menu;
    return id;
  }

  Status menu_item_set_checked(NativeId item, bool checked) override {
    auto it = actions_.find(item);
    if (it == actions_.end()) return err("unknown menu item " + std::to_string(item));
    if (!it->second->isCheckable()) return err("menu item " + std::to_string(item) + " is not a check item");
    it->second->setChecked(checked);
    return ok();
  }

  // The id goes at once; an object still shown in a menu or a tray stays alive until shutdown.
  void release_menu_object(NativeId id) override {
    if (auto it = actions_.find(id); it != actions_.end()) {
      QAction* action = it->second;
      actions_.erase(it);
      if (action->associatedObjects().isEmpty())
        delete action;
      else
        retired_.push_back(action);
      return;
    }
    if (auto it = menus_.find(id); it != menus_.end()) {
      QMenu* menu = it->second;
      menus_.erase(it);
      bool in_use = false;
      for (auto& [tid, rec] : trays_) in_use = in_use || rec.menu == menu;
      if (in_use)
        retired_.push_back(menu);
      else
        delete menu;
    }
  }

  Status create_tray(const TrayOptions& options) override {
    if (options.id.empty()) return err("a tray icon needs an id");
    if (trays_.count(options.id) != 0) return err("a tray icon with id \"" + options.id + "\" already exists");
    auto icon = to_qicon(options.icon);
    if (!icon) return icon.error();
    QMenu* menu = nullptr;
    if (options.menu) {
      auto it = menus_.find(*options.menu);
      if (it == menus_.end()) return err("unknown menu " + std::to_string(*options.menu));
      menu = it->second;
    }
    // Template pictures only mean something where the tray recolours them; elsewhere the mask flag is inert.
    icon.value().setIsMask(options.icon_is_template);
    auto* tray = new QSystemTrayIcon(icon.value());
    tray->setToolTip(qs(options.tooltip));
    if (menu != nullptr) tray->setContextMenu(menu);
    QObject::connect(tray, &QSystemTrayIcon::activated, tray,
                     [this, id = options.id](QSystemTrayIcon::ActivationReason reason) { tray_activated(id, reason); });
    trays_[options.id] = TrayRec{tray, menu, options.menu_on_left_click};
    tray->show();
    return ok();
  }

  Status tray_set_tooltip(const std::string& id, const std::string& text) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return err("no tray icon with id \"" + id + "\"");
    it->second.icon->setToolTip(qs(text));
    return ok();
  }

  Status tray_set_icon(const std::string& id, const Image& image) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return err("no tray icon with id \"" + id + "\"");
    auto icon = to_qicon(image);
    if (!icon) return icon.error();
    icon.value().setIsMask(it->second.icon->icon().isMask());
    it->second.icon->setIcon(icon.value());
    return ok();
  }

  // ---- dialogs

  Status show_message(const MessageDialog& dialog) override {
    const bool posted = loop_->post([dialog] {
      QMessageBox::Icon icon = QMessageBox::Information;
      if (dialog.kind == DialogKind::Warning) icon = QMessageBox::Warning;
      if (dialog.kind == DialogKind::Error) icon = QMessageBox::Critical;
      auto* box = new QMessageBox(icon, qs(dialog.title), qs(dialog.text), QMessageBox::Ok);
      box->setTextFormat(Qt::PlainText);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setWindowModality(Qt::NonModal);
      box->show();
    });
    if (!posted) return err("the message dialog cannot be handed to the event loop");
    return ok();
  }

  // ---- platform facilities

  Result<std::filesystem::path> data_home() const override { return platform::data_home(); }
  Result<std::filesystem::path> executable_path() const override { return platform::executable_path(); }

  Result<bool> autostart_is_enabled(const std::string& name) override {
    auto exe = platform::executable_path();
    if (!exe) return exe.error();
    return platform::autostart_is_enabled(name, exe.value());
  }
  Status autostart_enable(const std::string& name, const std::vector<std::string>& args) override {
    auto exe = platform::executable_path();
    if (!exe) return exe.error();
    return platform::autostart_enable(name, exe.value(), args);
  }
  Status autostart_disable(const std::string& name) override { return platform::autostart_disable(name); }

  Result<std::shared_ptr<void>> single_instance(
      const std::string& identifier, std::function<void(std::vector<std::string>, std::string)> on_second_launch) override {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    auto got = platform::acquire_single_instance(
        identifier, raw_args_, cwd,
        [loop = loop_, cb = std::move(on_second_launch)](std::vector<std::string> args, std::string dir) {
          loop->post([cb, args = std::move(args), dir = std::move(dir)] { cb(args, dir); });
        });
    if (auto* listener = std::get_if<std::shared_ptr<platform::InstanceListener>>(&got))
      return std::shared_ptr<void>(std::move(*listener));
    if (std::holds_alternative<platform::HandedOver>(got)) return std::shared_ptr<void>();
    return std::get<Error>(got);
  }

 private:
  static int logical(double v) { return std::isfinite(v) && v >= 1 ? static_cast<int>(std::lround(v)) : 1; }

  template <class F>
  Status with_view(const std::string& label, F&& f) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return err("no window labelled \"" + label + "\"");
    f(it->second.view);
    return ok();
  }

  bool close_requested(std::string label) {
    const bool keep = shared_->sink.window && shared_->sink.window(label, WindowEventKind::CloseRequested);
    // Inside its own close event the view cannot be deleted at once.
    if (!keep) destroy_window(label, /*deferred=*/true);
    return keep;
  }

  // Pages must go before their profile, or the engine complains and may crash.
  void destroy_window(std::string label, bool deferred) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    const WindowRec rec = it->second;
    windows_.erase(it);
    rec.view->on_close = nullptr;
    if (deferred) {
      // destroyed() fires before the view's children (the page) are gone; one more turn and they are.
      QObject::connect(rec.view, &QObject::destroyed, rec.profile, [profile = rec.profile] { profile->deleteLater(); });
      rec.view->hide();
      rec.view->deleteLater();
    } else {
      delete rec.view;
      delete rec.profile;
    }
    if (shared_->sink.window) shared_->sink.window(label, WindowEventKind::Destroyed);
  }

  void tray_clicked(const std::string& id) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    const bool popup = it->second.menu_on_left_click && it->second.menu != nullptr;
    QMenu* menu = it->second.menu;
    if (shared_->sink.tray) {
      shared_->sink.tray(TrayIconEvent{id, TrayEventKind::Click, MouseButton::Left, ButtonState::Down});
      shared_->sink.tray(TrayIconEvent{id, TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
    }
    if (popup && trays_.count(id) != 0) menu->popup(QCursor::pos());
  }

  void tray_activated(const std::string& id, QSystemTrayIcon::ActivationReason reason) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    auto emit_event = [&](TrayEventKind kind, MouseButton button, ButtonState state) {
      if (shared_->sink.tray) shared_->sink.tray(TrayIconEvent{id, kind, button, state});
    };
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        if (!tray_press_->keep(id)) tray_clicked(id);
        break;
      case QSystemTrayIcon::DoubleClick:
        emit_event(TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up);
        break;
      case QSystemTrayIcon::MiddleClick:
        emit_event(TrayEventKind::Click, MouseButton::Middle, ButtonState::Down);
        emit_event(TrayEventKind::Click, MouseButton::Middle, ButtonState::Up);
        break;
      case QSystemTrayIcon::Context:
        emit_event(TrayEventKind::Click, MouseButton::Right, ButtonState::Down);
        emit_event(TrayEventKind::Click, MouseButton::Right, ButtonState::Up);
        break;
      case QSystemTrayIcon::Unknown:
        break;
    }
  }

  QApplication* app_;
  std::vector<std::string> raw_args_;
  std::string identifier_;
  std::thread::id main_id_;
  std::shared_ptr<Loop> loop_ = std::make_shared<Loop>();
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::map<std::string, WindowRec> windows_;
  std::map<std::string, TrayRec> trays_;
  std::map<NativeId, QAction*> actions_;
  std::map<NativeId, QMenu*> menus_;
  std::vector<QObject*> retired_;
  NativeId next_id_ = 1;
  bool shut_down_ = false;
  std::mutex down_mutex_;
  std::condition_variable down_cv_;
  bool down_ = false;  // shutdown has finished
  std::unique_ptr<TrayPressWatch> tray_press_ = std::make_unique<TrayPressWatch>();
};

}  // namespace

std::shared_ptr<Backend> make_backend(int& argc, char** argv) {
  if (QCoreApplication::instance() != nullptr) return nullptr;  // one application object per process
  std::vector<std::string> raw;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) raw.emplace_back(argv[i]);  // before Qt strips its options
  register_asset_scheme();
  // Qt's own informational messages (the engine reports its set-up on every start) are noise to the user; rules the
  // user sets are left alone.
  if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) QLoggingCategory::setFilterRules(QStringLiteral("qt.*.info=false"));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* app = new QApplication(argc, argv);
  // The shell lives on in the tray with every window closed or hidden.
  QApplication::setQuitOnLastWindowClosed(false);
  return std::make_shared<QtBackend>(app, std::move(raw));
}

}  // namespace fw::qt
