// A host for page-call tests: the framework on the Qt backend, the real grants, and a test page of its own in
// place of the product's assets. It opens the window "main" on that page and prints one line per event:
//   READY <pid> | ASSET <key> | CALL <command> local=0|1 url=<origin> webview=<label> ok=0|1 <reply> | DIALOG <title>
//   | EXIT <code>
// Commands on standard input, one per line: "navigate LABEL URL", "window LABEL URL", "error DETAIL" (the shell's
// error display, from this thread as from the supervisor's), "exit CODE".
// With ZB_PAGECALL_QUIET=1 the backend is used as is and nothing but READY and EXIT is printed (for timing).
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "app_context.hpp"
#include "context.hpp"
#include "framework.hpp"
#include "host_io.hpp"
#include "qt_backend.hpp"
#include "shell.hpp"

namespace {

using zbtest::say;

// The test page. It brings its own way of calling the host: nothing is injected into pages.
const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Page call test</title>
<script>
window.zbCall = (cmd, args) => new Promise((resolve) => {
  const x = new XMLHttpRequest();
  x.open("POST", "zbapp://localhost/__call/" + encodeURIComponent(cmd) + "?" +
         encodeURIComponent(JSON.stringify(args || {})));
  x.onload = () => resolve(JSON.parse(x.responseText));
  x.onerror = () => resolve({failed: true});
  x.send();
});
window.zbTime = async (cmd, n) => {
  const each = [];
  let last = null;
  const began = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    last = await zbCall(cmd, {});
    each.push(performance.now() - t);
  }
  const total = performance.now() - began;
  each.sort((a, b) => a - b);
  const at = (q) => each[Math.min(n - 1, Math.floor(q * n))];
  return {n, median: (each[(n - 1) >> 1] + each[n >> 1]) / 2, p10: at(0.1), p90: at(0.9), min: each[0],
          max: each[n - 1], mean: total / n, last};
};
window.__zbEvents = { got: [], dispatch(message) { this.got.push(message); } };
</script></head>
<body><p id="t">local test page</p></body></html>
)";

// Forwards to the Qt backend and reports what passes: page calls with their answers, assets, dialogs.
class LoggingBackend final : public fw::Backend {
 public:
  // Holds the backend being wrapped. Only set_sink, set_assets and show_message print a line
  // before passing on; every other method forwards unchanged.
  explicit LoggingBackend(std::shared_ptr<fw::Backend> inner) : in_(std::move(inner)) {}

  void set_sink(fw::EventSink sink) override {
    // The original page-call handler is copied out so that the wrapper installed below can still
    // reach it after the sink's field is replaced.
    auto calls = sink.page_call;
    sink.page_call = [calls](fw::PageCall call, fw::PageResponder respond) {
      // The head is built before call is moved into calls, because the strings it reads are left
      // valid but unspecified once moved from.
      std::string head = "CALL " + call.command + " local=" + (call.local ? "1" : "0") + " url=" + call.url +
                         " webview=" + call.webview_label;
      calls(std::move(call), [head, respond](fw::PageReply r) {
        // say runs before respond, so the test sees the CALL line no later than the page sees its
        // reply.
        say(head + " ok=" + (r.ok ? "1 " : "0 ") + r.json);
        respond(std::move(r));
      });
    };
    // The sink goes on to the inner backend with only page_call swapped. Its other handlers pass
    // through as they were.
    in_->set_sink(std::move(sink));
  }
  void set_assets(fw::AssetLookup assets) override {
    auto get = assets.get;
    // Each key is printed before the lookup runs, so keys that turn out to have no asset still
    // produce an ASSET line.
    assets.get = [get](const std::string& key) {
      say("ASSET " + key);
      return get(key);
    };
    in_->set_assets(std::move(assets));
  }
  fw::Status show_message(const fw::MessageDialog& d) override {
    // Only the title is printed, and it is printed before the inner backend handles the dialog.
    say("DIALOG " + d.title);
    return in_->show_message(d);
  }

  // From here to the end of the class, each method passes straight through to the inner backend
  // and prints nothing.
  std::vector<std::string> args() const override { return in_->args(); }
  void set_default_window_icon(const fw::Image& icon) override { in_->set_default_window_icon(icon); }
  void set_identity(const fw::AppIdentity& identity) override { in_->set_identity(identity); }
  bool on_main_thread() const override { return in_->on_main_thread(); }
  bool post(std::function<void()> fn) override { return in_->post(std::move(fn)); }
  int run() override { return in_->run(); }
  bool request_exit(int code) override { return in_->request_exit(code); }
  void shutdown() override { in_->shutdown(); }
  fw::Status create_window(const fw::WindowOptions& options) override { return in_->create_window(options); }
  fw::Status window_show(const std::string& l) override { return in_->window_show(l); }
  fw::Status window_hide(const std::string& l) override { return in_->window_hide(l); }
  fw::Status window_unminimize(const std::string& l) override { return in_->window_unminimize(l); }
  fw::Status window_focus(const std::string& l) override { return in_->window_focus(l); }
  fw::Status webview_navigate(const std::string& l, const std::string& url) override {
    return in_->webview_navigate(l, url);
  }
  fw::Status webview_eval(const std::string& l, const std::string& s) override { return in_->webview_eval(l, s); }
  std::string window_info(const std::string& l) override { return in_->window_info(l); }
  fw::Result<fw::NativeId> create_menu_item(const fw::MenuItemOptions& s) override { return in_->create_menu_item(s); }
  fw::Result<fw::NativeId> create_menu(const std::vector<fw::NativeId>& items) override {
    return in_->create_menu(items);
  }
  fw::Status menu_item_set_checked(fw::NativeId item, bool c) override { return in_->menu_item_set_checked(item, c); }
  void release_menu_object(fw::NativeId id) override { in_->release_menu_object(id); }
  fw::Status create_tray(const fw::TrayOptions& s) override { return in_->create_tray(s); }
  fw::Status tray_set_tooltip(const std::string& id, const std::string& t) override {
    return in_->tray_set_tooltip(id, t);
  }
  fw::Status tray_set_icon(const std::string& id, const fw::Image& i) override { return in_->tray_set_icon(id, i); }
  fw::Result<std::filesystem::path> data_home() const override { return in_->data_home(); }
  fw::Result<std::filesystem::path> executable_path() const override { return in_->executable_path(); }
  fw::Result<bool> autostart_is_enabled(const std::string& n) override { return in_->autostart_is_enabled(n); }
  fw::Status autostart_enable(const std::string& n, const std::vector<std::string>& a) override {
    return in_->autostart_enable(n, a);
  }
  fw::Status autostart_disable(const std::string& n) override { return in_->autostart_disable(n); }
  fw::Result<std::shared_ptr<void>> single_instance(
      const std::string& id, std::function<void(std::vector<std::string>, std::string)> cb) override {
    return in_->single_instance(id, std::move(cb));
  }

 private:
  // Shares ownership of the backend with main's qt pointer, so it lives as long as either holder
  // does.
  std::shared_ptr<fw::Backend> in_;
};

// Serves exactly one key, "/index.html", whose content is kIndex. Any other key yields nullopt,
// and keys lists that single entry.
std::shared_ptr<const fw::AssetProvider> test_assets() {
  auto p = std::make_shared<fw::AssetProvider>();
  p->get = [](const std::string& key) -> std::optional<std::string> {
    if (key == "/index.html") return std::string(kIndex);
    return std::nullopt;
  };
  p->keys = [] { return std::vector<std::string>{"/index.html"}; };
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const char* quiet_env = std::getenv("ZB_PAGECALL_QUIET");
  // Quiet mode needs the value to be exactly "1". A value such as "true" leaves logging on.
  const bool quiet = quiet_env != nullptr && std::string(quiet_env) == "1";
  std::shared_ptr<fw::Backend> qt = fw::qt::make_backend(argc, argv);
  // In quiet mode the Qt backend is used directly, so no logging wrapper sits between page calls
  // and the backend during timing runs.
  std::shared_ptr<fw::Backend> backend = quiet ? qt : std::make_shared<LoggingBackend>(qt);

  // The product's context with its grants; only the pages are the test's own.
  fw::Context context = appctx::generate_app_context(appctx::embedded_assets());
  // Only the assets are replaced after the product's context is generated. Everything else
  // produced by generate_app_context stays as it was.
  context.assets = test_assets();

  fw::Builder builder(backend);
  builder.plugin(fw::DialogFacility{});
  builder.plugin(fw::ProcessFacility{});
  // The main window's url "index.html" resolves against the test assets installed above, not the
  // product's.
  builder.setup([](fw::AppHandle& app) -> fw::Status {
    fw::WindowOptions options;
    options.label = "main";
    options.url = "index.html";
    options.title = "Page call test";
    options.width = 800;
    options.height = 600;
    auto made = app.create_window(options);
    if (!made) return made.error();
    return fw::ok();
  });
  auto built = builder.build(std::move(context));
  // build yields either an App or an Error. On an Error the host prints FATAL and returns 1
  // without ever printing READY or EXIT.
  if (auto* e = std::get_if<fw::Error>(&built)) {
    say("FATAL " + e->message);
    return 1;
  }
  fw::App app = std::get<fw::App>(std::move(built));
  fw::AppHandle handle = app.handle();

  // With ZB_PAGECALL_SECONDS unset, the timer waits 60 seconds, then prints TIMEOUT and exits the
  // app with code 3.
  zbtest::end_after("ZB_PAGECALL_SECONDS", 60, [handle] { handle.exit(3); });

  // The reader is detached and loops until standard input reaches end of file, one command per
  // line.
  std::thread([handle] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string verb, label, rest;
      in >> verb >> label;
      std::getline(in >> std::ws, rest);
      if (verb == "exit") {
        // The second word is the exit code, so "exit 2" gives 2 and a non-numeric word gives 0. No
        // RESULT line follows; main prints EXIT once run returns.
        handle.exit(std::atoi(label.c_str()));
        continue;
      }
      if (verb == "error") {
        // The detail is cut from the raw line after its first space, so its inner spacing
        // survives. For a bare "error", find returns npos, npos + 1 wraps to 0, and the whole line
        // is passed.
        shell::show_startup_error(handle, line.substr(line.find(' ') + 1));
        say("RESULT error ok");
        continue;
      }
      // This default makes unknown verbs still answer, e.g. "RESULT foo error unknown command".
      fw::Status s = fw::err("unknown command");
      if (verb == "navigate") {
        auto view = handle.get_webview(label);
        // A label with no webview gives the status "no webview <label>" instead of a navigation
        // attempt.
        s = view ? view->navigate(rest) : fw::Status(fw::err("no webview " + label));
      } else if (verb == "window") {
        // The window is created through run_on_main. s becomes the Status the lambda returns, so
        // any creation error reaches the RESULT line.
        s = handle.run_on_main([&] {
          fw::WindowOptions options;
          options.label = label;
          options.url = rest;
          options.title = "Page call " + label;
          auto made = handle.create_window(options);
          return made ? fw::ok() : fw::Status(made.error());
        });
      }
      // Example: a failed window command prints "RESULT window error " followed by the error's
      // message.
      say("RESULT " + verb + (s ? " ok" : " error " + s.error().message));
    }
  }).detach();

  // run_returning blocks until the app ends. The Ready event is the only one reported, as "READY
  // <pid>".
  const int code = app.run_returning([](const fw::AppHandle&, const fw::RunEvent& e) {
    if (e.kind == fw::RunEventKind::Ready) say("READY " + std::to_string(::getpid()));
  });
  say("EXIT " + std::to_string(code));
  // say has already flushed EXIT, so the line is not lost even though _Exit skips stdio cleanup
  // and destructors.
  std::_Exit(code);  // the reader thread may still sit in getline
}
