// Page calls through the whole bridge: fake backend, the real application context and its grants, the commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "acl/record.hpp"
#include "app_context.hpp"
#include "context.hpp"
#include "fake/fake_backend.hpp"
#include "framework.hpp"
#include "page_commands.hpp"

namespace {

using nlohmann::json;

constexpr const char* kLocalUrl = "zbapp://localhost/index.html";
constexpr const char* kRemoteUrl = "http://127.0.0.1:7400/";

struct Bridge {
  std::shared_ptr<fw::fake::FakeBackend> backend = std::make_shared<fw::fake::FakeBackend>();
  std::optional<fw::App> app;

  explicit Bridge(fw::Context context) {
    fw::Builder builder(backend);
    builder.plugin(fw::AutostartFacility{{"--hidden"}});
    auto built = builder.build(std::move(context));
    app = std::get<fw::App>(std::move(built));
    window("main", "Zelbarion FRP");
  }
  Bridge() : Bridge(appctx::generate_app_context(appctx::embedded_assets())) {}

  void window(const std::string& label, const std::string& title = "") {
    fw::WindowOptions options;
    options.label = label;
    options.url = "index.html";
    options.title = title;
    options.width = 960;
    options.height = 640;
    ASSERT_TRUE(app->handle().create_window(options).ok());
  }

  fw::PageReply call(const std::string& command, const json& args = json::object(), bool local = true,
                     const std::string& webview = "main") {
    fw::PageCall c{command, args.dump(), local, local ? kLocalUrl : kRemoteUrl, webview};
    int answers = 0;
    fw::PageReply reply;
    backend->sink().page_call(c, [&](fw::PageReply r) {
      ++answers;
      reply = std::move(r);
    });
    EXPECT_EQ(answers, 1) << command;
    return reply;
  }

  // The value of an allowed, successful call.
  json value(const std::string& command, const json& args = json::object()) {
    auto r = call(command, args);
    EXPECT_TRUE(r.ok) << command << ": " << r.json;
    return r.ok ? json::parse(r.json) : json();
  }

  std::string error(const std::string& command, const json& args = json::object()) {
    auto r = call(command, args);
    EXPECT_FALSE(r.ok) << command << " answered " << r.json;
    return json::parse(r.json).get<std::string>();
  }

  // Scripts run in a webview, in order.
  std::vector<std::string> scripts(const std::string& label) {
    std::vector<std::string> out;
    const std::string prefix = "eval " + label + " ";
    for (const auto& entry : backend->log())
      if (entry.rfind(prefix, 0) == 0) out.push_back(entry.substr(prefix.size()));
    return out;
  }
};

bool refused(const fw::PageReply& r, const std::string& command) {
  return !r.ok && r.json == fw::page_error_json("command " + command + " not allowed");
}

// ---- the check

TEST(PageCallCheck, AllowsOnlyLocalContentOfTheWindowMain) {
  Bridge b;
  b.window("main2");
  b.window("mainwindow");
  b.window("Main");
  struct Case {
    std::string command;
    bool local;
    std::string webview;
    bool allowed;
  } cases[] = {
      {"plugin:app|version", true, "main", true},
      {"plugin:window|title", true, "main", true},
      {"plugin:app|version", true, "main2", false},
      {"plugin:app|version", true, "mainwindow", false},
      {"plugin:app|version", true, "Main", false},
      {"plugin:app|version", true, "no-such-webview", false},
      {"plugin:app|version", false, "main", false},
      {"plugin:dialog|message", false, "main", false},
      {"plugin:dialog|confirm", true, "main", false},
      {"plugin:dialog|ask", true, "main", false},
      {"plugin:window|set_title", true, "main", false},
      {"plugin:window|close", true, "main", false},
      {"plugin:webview|create_webview_window", true, "main", false},
      {"plugin:app|app_hide", true, "main", false},
      {"allow-version", true, "main", false},
      {"core:app|version", true, "main", false},
      {"", true, "main", false},
  };
  for (const auto& c : cases) {
    auto r = b.call(c.command, json::object(), c.local, c.webview);
    if (c.allowed)
      EXPECT_TRUE(r.ok) << c.command << " from " << c.webview << ": " << r.json;
    else
      EXPECT_TRUE(refused(r, c.command)) << c.command << " from " << c.webview << " (local " << c.local
                                         << "): " << r.json;
  }
  EXPECT_EQ(json::parse(b.call("plugin:app|version").json), "0.5.5");
}

TEST(PageCallCheck, EveryOneByteVariantOfAGrantedKeyIsRefused) {
  Bridge b;
  const auto& allowed = b.app->handle().context().permissions->grants.allowed;
  ASSERT_EQ(allowed.size(), 104u);
  std::size_t tried = 0;
  for (const auto& [key, grants] : allowed) {
    std::vector<std::string> variants;
    for (std::size_t i = 0; i < key.size(); ++i) {
      std::string changed = key;
      changed[i] = static_cast<char>(changed[i] ^ 0x20);  // case flip for letters, '|' -> '\\', ':' -> '\x1a'
      variants.push_back(changed);
      variants.push_back(key.substr(0, i) + key.substr(i + 1));
      variants.push_back(key.substr(0, i) + "x" + key.substr(i));
    }
    variants.push_back(key + "s");
    variants.push_back(key + std::string(1, '\0'));
    for (const auto& v : variants) {
      if (allowed.count(v) != 0) continue;
      ++tried;
      // A variant must not even reach a command: with local content from "main" it would otherwise run.
      EXPECT_TRUE(refused(b.call(v), v)) << "variant of " << key << ": " << v;
    }
  }
  EXPECT_GT(tried, 5000u);
}

TEST(PageCallCheck, ARefusedCallRunsNoCommand) {
  Bridge b;
  b.window("main2");
  b.backend->clear_log();

  EXPECT_TRUE(refused(b.call("plugin:process|exit", {{"code", 7}}, /*local=*/false), "plugin:process|exit"));
  EXPECT_TRUE(refused(b.call("plugin:process|exit", {{"code", 7}}, true, "main2"), "plugin:process|exit"));
  EXPECT_TRUE(refused(b.call("plugin:dialog|message", {{"message", "hi"}}, false), "plugin:dialog|message"));
  EXPECT_TRUE(refused(b.call("plugin:autostart|enable", json::object(), false), "plugin:autostart|enable"));
  EXPECT_TRUE(refused(b.call("plugin:event|emit", {{"event", "x"}}, false), "plugin:event|emit"));
  EXPECT_FALSE(b.backend->requested_exit.has_value());
  EXPECT_FALSE(b.backend->autostart_enabled);
  EXPECT_TRUE(b.backend->log().empty()) << b.backend->log().front();
}

// ---- the commands

TEST(PageCommands, AppAnswers) {
  Bridge b;
  const auto& config = b.app->handle().context().config;
  struct Case {
    const char* command;
    json expected;
  } cases[] = {
      {"plugin:app|name", "Zelbarion FRP"},
      {"plugin:app|version", "0.5.5"},
      {"plugin:app|identifier", config.identifier},
      {"plugin:app|framework_version", fw::kFrameworkVersion},
      {"plugin:app|bundle_type", "nsis"},
      {"plugin:app|supports_multiple_windows", true},
  };
  for (const auto& c : cases) EXPECT_EQ(b.value(c.command), c.expected) << c.command;
  EXPECT_EQ(config.identifier.size(), 19u);
}

TEST(PageCommands, AppListenersAreKeptPerPage) {
  Bridge b;
  auto first = b.value("plugin:app|register_listener", {{"event", "back-button"}});
  auto second = b.value("plugin:app|register_listener", {{"event", "back-button"}});
  ASSERT_TRUE(first.is_number_unsigned());
  EXPECT_NE(first, second);
  EXPECT_TRUE(b.value("plugin:app|remove_listener", {{"event", "back-button"}, {"id", first}}).is_null());
  EXPECT_EQ(b.error("plugin:app|remove_listener", {{"event", "back-button"}, {"id", first}}),
            "no listener " + first.dump() + " for event \"back-button\"");
  EXPECT_EQ(b.error("plugin:app|register_listener", {{"event", "bad name"}}),
            "invalid event name \"bad name\": use letters, digits, '-', '/', ':' and '_'");
}

TEST(PageCommands, PathsFollowPosixRules) {
  Bridge b;
  struct Case {
    const char* path;
    const char* normalize;
    const char* dirname;
    const char* basename;
    const char* extname;
  } cases[] = {
      {"", ".", ".", "", ""},
      {"/", "/", "/", "", ""},
      {"///a", "/a", "//", "a", ""},
      {"a/", "a/", ".", "a", ""},
      {"/a/b/", "/a/b/", "/a", "b", ""},
      {"a/../..", "..", "a/..", "..", ""},
      {"/../a", "/a", "/..", "a", ""},
      {"/a/./b/../c/", "/a/c/", "/a/./b/..", "c", ""},
      {"a//b", "a/b", "a/", "b", ""},
      {"./", "./", ".", ".", ""},
      {"..", "..", ".", "..", ""},
      {"...", "...", ".", "...", "."},
      {"/x/.profile", "/x/.profile", "/x", ".profile", ""},
      {"a.tar.gz", "a.tar.gz", ".", "a.tar.gz", ".gz"},
      {"a.", "a.", ".", "a.", "."},
      {"..a", "..a", ".", "..a", ".a"},
      {"/a/b.c/", "/a/b.c/", "/a", "b.c", ".c"},
      {"a.b/c", "a.b/c", "a.b", "c", ""},
      {"/路径/文件.txt", "/路径/文件.txt", "/路径", "文件.txt", ".txt"},
  };
  for (const auto& c : cases) {
    json arg = {{"path", c.path}};
    EXPECT_EQ(b.value("plugin:path|normalize", arg), c.normalize) << c.path;
    EXPECT_EQ(b.value("plugin:path|dirname", arg), c.dirname) << c.path;
    EXPECT_EQ(b.value("plugin:path|basename", arg), c.basename) << c.path;
    EXPECT_EQ(b.value("plugin:path|extname", arg), c.extname) << c.path;
    EXPECT_EQ(b.value("plugin:path|is_absolute", arg), c.path[0] == '/') << c.path;
  }

  struct Suffix {
    const char* path;
    const char* ext;
    const char* expected;
  } suffixes[] = {{"a.txt", ".txt", "a"}, {".txt", ".txt", ".txt"}, {"/a/b.html/", ".html", "b"},
                  {"aaa", "a", "aa"},     {"a.txt", "x", "a.txt"},   {"a.txt", "", "a.txt"}};
  for (const auto& s : suffixes)
    EXPECT_EQ(b.value("plugin:path|basename", {{"path", s.path}, {"ext", s.ext}}), s.expected) << s.path;

  using L = std::vector<std::string>;
  struct Many {
    const char* command;
    L paths;
    const char* expected;
  } many[] = {
      {"plugin:path|join", {"a", "", "/b/", "../c"}, "a/c"},
      {"plugin:path|join", {}, "."},
      {"plugin:path|join", {"", ""}, "."},
      {"plugin:path|join", {"a/", "./", "b/"}, "a/b/"},
      {"plugin:path|resolve", {"/a", "b", "../c"}, "/a/c"},
      {"plugin:path|resolve", {"/a", "/b", "c/"}, "/b/c"},
      {"plugin:path|resolve", {"/", ""}, "/"},
      {"plugin:path|resolve", {"/a/b", "./../..", ".."}, "/"},
  };
  for (const auto& m : many) EXPECT_EQ(b.value(m.command, {{"paths", m.paths}}), m.expected) << m.command;
  EXPECT_EQ(b.value("plugin:path|resolve", {{"paths", L{"x"}}}),
            (std::filesystem::current_path() / "x").generic_string());

  EXPECT_EQ(b.error("plugin:path|normalize", {{"path", 3}}), "argument \"path\" must be a string");
  EXPECT_EQ(b.error("plugin:path|join", {{"paths", {"a", 1}}}), "argument \"paths\" must hold strings only");
}

// The Linux twin's folders; the Windows twin has tests of its own.
#ifndef _WIN32
TEST(PageCommands, BaseDirectories) {
  Bridge b;
  b.backend->data_home_path = "/data-home";
  b.backend->exe_path = "/opt/zb/bin/zelbarion-agent-desktop";
  const std::string id = b.app->handle().context().config.identifier;
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("TMPDIR");
  struct Case {
    json directory;
    json path;
    std::string expected;
  } cases[] = {
      {"AppData", nullptr, "/data-home/" + id},
      {"AppData", "logs/../agent.toml", "/data-home/" + id + "/agent.toml"},
      {"AppLocalData", nullptr, "/data-home/" + id},
      {"AppConfig", nullptr, "/cfg/" + id},
      {"AppCache", nullptr, "/home/tester/.cache/" + id},
      {"AppLog", nullptr, "/data-home/" + id + "/logs"},
      {"Resource", nullptr, "/opt/zb/bin"},
      {"Home", nullptr, "/home/tester"},
      {"Temp", nullptr, "/tmp"},
      {"Config", nullptr, "/cfg"},
      {"Data", nullptr, "/data-home"},
      {"Executable", nullptr, "/home/tester/.local/bin"},
      {"Desktop", nullptr, "/home/tester/Desktop"},
      {14, nullptr, "/data-home/" + id},  // numbered from 1 in the order Audio, Cache, ...
      {21, "x", "/home/tester/x"},
  };
  for (const auto& c : cases) {
    json args = {{"directory", c.directory}};
    if (!c.path.is_null()) args["path"] = c.path;
    EXPECT_EQ(b.value("plugin:path|resolve_directory", args), c.expected) << c.directory;
  }
  EXPECT_EQ(b.error("plugin:path|resolve_directory", {{"directory", "Runtime"}}), "the runtime folder is not set");
  EXPECT_EQ(b.error("plugin:path|resolve_directory", {{"directory", "Download"}}),
            "the user folder DOWNLOAD is not set");
  EXPECT_EQ(b.error("plugin:path|resolve_directory", {{"directory", 99}}), "unknown directory 99");
  EXPECT_EQ(b.error("plugin:path|resolve_directory", {{"directory", "Nowhere"}}), "unknown directory \"Nowhere\"");
  b.backend->fail("data_home");
  EXPECT_EQ(b.error("plugin:path|resolve_directory", {{"directory", "AppData"}}), "no data folder");
}
#endif

TEST(PageCommands, WindowQueries) {
  Bridge b;
  b.window("second", "Zweites");
  ASSERT_TRUE(b.app->handle().get_window("second")->hide().ok());
  struct Case {
    const char* command;
    json args;
    json expected;
  } cases[] = {
      {"plugin:window|get_all_windows", json::object(), {"main", "second"}},
      {"plugin:window|title", json::object(), "Zelbarion FRP"},
      {"plugin:window|title", {{"label", "second"}}, "Zweites"},
      {"plugin:window|is_visible", json::object(), true},
      {"plugin:window|is_visible", {{"label", "second"}}, false},
      {"plugin:window|inner_size", json::object(), {{"width", 960}, {"height", 640}}},
      {"plugin:window|outer_position", json::object(), {{"x", 100}, {"y", 100}}},
      {"plugin:window|scale_factor", json::object(), 1},
      {"plugin:window|is_minimized", json::object(), false},
      {"plugin:window|is_closable", json::object(), true},
      {"plugin:window|theme", json::object(), nullptr},
      {"plugin:window|cursor_position", json::object(), {{"x", 0}, {"y", 0}}},
      {"plugin:window|monitor_from_point", {{"x", 5000}, {"y", 10}}, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(b.value(c.command, c.args), c.expected) << c.command << " " << c.args;

  auto primary = b.value("plugin:window|primary_monitor");
  EXPECT_EQ(primary["name"], "fake-0");
  EXPECT_EQ(b.value("plugin:window|current_monitor"), primary);
  EXPECT_EQ(b.value("plugin:window|available_monitors"), json::array({primary}));
  EXPECT_EQ(b.value("plugin:window|monitor_from_point", {{"x", 1919}, {"y", 1079.5}}), primary);

  EXPECT_EQ(b.error("plugin:window|title", {{"label", "nope"}}), "window not found: nope");
  EXPECT_EQ(b.error("plugin:window|activity_name"), "plugin:window|activity_name is not available on this platform");
  EXPECT_EQ(b.error("plugin:window|internal_toggle_maximize"),
            "plugin:window|internal_toggle_maximize is not available in this build");
  b.backend->window_info_extra = R"("theme":"dark")";
  EXPECT_EQ(b.value("plugin:window|theme"), "dark");
  EXPECT_EQ(b.error("plugin:window|is_focused"), "the window's focused is not known on this platform");
}

TEST(PageCommands, WebviewQueries) {
  Bridge b;
  b.window("second");
  EXPECT_EQ(b.value("plugin:webview|get_all_webviews"),
            json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"second","windowLabel":"second"}])"));
  EXPECT_EQ(b.value("plugin:webview|webview_position"), json::parse(R"({"x":0,"y":0})"));
  EXPECT_EQ(b.value("plugin:webview|webview_size", {{"label", "second"}}),
            json::parse(R"({"width":960,"height":640})"));
  EXPECT_EQ(b.error("plugin:webview|webview_size", {{"label", "third"}}), "webview not found: third");
  EXPECT_EQ(b.error("plugin:webview|internal_toggle_devtools"),
            "plugin:webview|internal_toggle_devtools is not available in this build");
}

TEST(PageCommands, AutostartDialogsAndResources) {
  Bridge b;
  EXPECT_EQ(b.value("plugin:autostart|is_enabled"), false);
  EXPECT_TRUE(b.value("plugin:autostart|enable").is_null());
  EXPECT_TRUE(b.backend->logged("autostart_enable Zelbarion FRP --hidden"));
  EXPECT_EQ(b.value("plugin:autostart|is_enabled"), true);
  EXPECT_TRUE(b.value("plugin:autostart|disable").is_null());
  EXPECT_EQ(b.value("plugin:autostart|is_enabled"), false);
  b.backend->fail("autostart_enable");
  EXPECT_EQ(b.error("plugin:autostart|enable"), "enable failed");

  EXPECT_TRUE(b.value("plugin:dialog|message", {{"title", "标题"}, {"message", "正文…"}, {"kind", "warning"}}).is_null());
  EXPECT_TRUE(b.backend->logged("dialog warning 标题\n正文…"));
  EXPECT_TRUE(b.value("plugin:dialog|message", {{"message", "plain"}}).is_null());
  EXPECT_TRUE(b.backend->logged("dialog info Zelbarion FRP\nplain"));
  EXPECT_EQ(b.error("plugin:dialog|message", {{"message", "x"}, {"kind", "question"}}),
            "unknown dialog kind \"question\": use info, warning or error");
  EXPECT_EQ(b.error("plugin:dialog|message"), "argument \"message\" must be a string");
  EXPECT_EQ(b.error("plugin:dialog|open"), "plugin:dialog|open is not available in this build");
  EXPECT_EQ(b.error("plugin:dialog|save"), "plugin:dialog|save is not available in this build");

  EXPECT_EQ(b.error("plugin:resources|close", {{"rid", 3}}), "no resource with id 3");
}

TEST(PageCommands, AutostartWithoutItsFacilityIsAnError) {
  auto backend = std::make_shared<fw::fake::FakeBackend>();
  fw::Builder builder(backend);
  auto app = std::get<fw::App>(builder.build(appctx::generate_app_context(appctx::embedded_assets())));
  fw::WindowOptions options;
  options.label = "main";
  ASSERT_TRUE(app.handle().create_window(options).ok());
  fw::PageReply reply;
  backend->sink().page_call(fw::PageCall{"plugin:autostart|is_enabled", "{}", true, kLocalUrl, "main"},
                            [&](fw::PageReply r) { reply = r; });
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, fw::page_error_json("the start-at-login facility is not registered"));
}

TEST(PageCommands, LaterGroupsAndBadArguments) {
  Bridge b;
  for (const char* command : {"plugin:image|from_bytes", "plugin:menu|new", "plugin:tray|set_tooltip",
                              "plugin:updater|check", "plugin:updater|download_and_install"})
    EXPECT_EQ(b.error(command), std::string(command) + " is not available in this build");

  fw::PageReply reply;
  b.backend->sink().page_call(fw::PageCall{"plugin:app|version", "[1,2]", true, kLocalUrl, "main"},
                              [&](fw::PageReply r) { reply = r; });
  EXPECT_EQ(reply.json, fw::page_error_json("the arguments of plugin:app|version must be a JSON object"));
  b.backend->sink().page_call(fw::PageCall{"plugin:app|version", "{", true, kLocalUrl, "main"},
                              [&](fw::PageReply r) { reply = r; });
  EXPECT_FALSE(reply.ok);
  b.backend->sink().page_call(fw::PageCall{"plugin:app|version", "", true, kLocalUrl, "main"},
                              [&](fw::PageReply r) { reply = r; });
  EXPECT_EQ(reply.json, "\"0.5.5\"");
}

TEST(PageCommands, ExitAnswersFirstThenEnds) {
  Bridge b;
  bool answered_before_exit = false;
  b.backend->sink().page_call(fw::PageCall{"plugin:process|exit", R"({"code":3})", true, kLocalUrl, "main"},
                              [&](fw::PageReply r) {
                                answered_before_exit = r.ok && !b.backend->requested_exit.has_value();
                              });
  EXPECT_TRUE(answered_before_exit);
  EXPECT_EQ(b.backend->requested_exit, 3);
  EXPECT_EQ(b.error("plugin:process|exit", {{"code", "3"}}), "argument \"code\" must be an integer");
  EXPECT_EQ(b.error("plugin:process|exit", {{"code", 1LL << 40}}), "argument \"code\" must be an integer");
}

TEST(PageCommands, RestartNeedsARunnableExecutable) {
  Bridge b;
  b.backend->exe_path = "/nonexistent-bin/zelbarion-agent-desktop";
#ifdef _WIN32
  const std::string not_found = "Path not found.";
#else
  const std::string not_found = "No such file or directory";
#endif
  EXPECT_EQ(b.error("plugin:process|restart"), "cannot restart: /nonexistent-bin/zelbarion-agent-desktop: " + not_found);
  EXPECT_FALSE(b.backend->requested_exit.has_value());

  // The helper waits for this test process to end and then runs /bin/true, which does nothing.
  b.backend->exe_path = "/bin/true";
  EXPECT_TRUE(b.value("plugin:process|restart").is_null());
  EXPECT_EQ(b.backend->requested_exit, 0);
}

// ---- events between pages; every page may call here, so the delivery can be seen across webviews

fw::Context open_context() {
  fw::Context ctx = appctx::generate_app_context(appctx::embedded_assets());
  ctx.call_allowed = [](const std::string&, const fw::PageCall&, const std::string&) { return true; };
  return ctx;
}

TEST(PageEvents, EmitReachesListeningPagesOnly) {
  Bridge b(open_context());
  b.window("panel");
  b.window("quiet");
  auto main_id = b.value("plugin:event|listen", {{"event", "status"}});
  auto panel_id = b.call("plugin:event|listen", {{"event", "status"}}, true, "panel");
  auto panel_other = b.call("plugin:event|listen", {{"event", "status"}}, true, "panel");
  b.call("plugin:event|listen", {{"event", "other"}}, true, "quiet");
  b.backend->clear_log();

  ASSERT_TRUE(b.call("plugin:event|emit", {{"event", "status"}, {"payload", {{"n", 1}, {"text", "就绪"}}}}, true, "quiet")
                  .ok);
  auto wrap = [](const std::string& message) {
    return "{\nwindow.__zbEvents && window.__zbEvents.dispatch(" + message + ");\n}";
  };
  EXPECT_EQ(b.scripts("main"),
            std::vector<std::string>{wrap(R"({"event":"status","ids":[)" + main_id.dump() +
                                          R"(],"payload":{"n":1,"text":"\u5c31\u7eea"},"source":"quiet"})")});
  EXPECT_EQ(b.scripts("panel"),
            std::vector<std::string>{wrap(R"({"event":"status","ids":[)" + panel_id.json + "," + panel_other.json +
                                          R"(],"payload":{"n":1,"text":"\u5c31\u7eea"},"source":"quiet"})")});
  EXPECT_TRUE(b.scripts("quiet").empty());

  // Unlistened, a page gets nothing more; a page cannot drop another page's listener.
  EXPECT_FALSE(b.call("plugin:event|unlisten", {{"event", "status"}, {"eventId", main_id}}, true, "panel").ok);
  EXPECT_TRUE(b.value("plugin:event|unlisten", {{"event", "status"}, {"eventId", main_id}}).is_null());
  b.backend->clear_log();
  ASSERT_TRUE(b.value("plugin:event|emit", {{"event", "status"}}).is_null());
  EXPECT_TRUE(b.scripts("main").empty());
  ASSERT_EQ(b.scripts("panel").size(), 1u);
  EXPECT_NE(b.scripts("panel")[0].find(R"("payload":null)"), std::string::npos);
}

TEST(PageEvents, EmitToPicksTheTarget) {
  Bridge b(open_context());
  b.window("panel");
  b.value("plugin:event|listen", {{"event", "ping"}});
  b.call("plugin:event|listen", {{"event", "ping"}}, true, "panel");
  struct Case {
    json target;
    std::vector<std::string> reached;
  } cases[] = {
      {"panel", {"panel"}},
      {{{"kind", "Window"}, {"label", "main"}}, {"main"}},
      {{{"kind", "Webview"}, {"label", "panel"}}, {"panel"}},
      {{{"kind", "Any"}}, {"main", "panel"}},
      {"nobody", {}},
  };
  for (const auto& c : cases) {
    b.backend->clear_log();
    ASSERT_TRUE(b.value("plugin:event|emit_to", {{"target", c.target}, {"event", "ping"}}).is_null());
    std::vector<std::string> reached;
    for (const char* label : {"main", "panel"})
      if (!b.scripts(label).empty()) reached.emplace_back(label);
    EXPECT_EQ(reached, c.reached) << c.target;
  }
  EXPECT_EQ(b.error("plugin:event|emit_to", {{"target", {{"kind", "Elsewhere"}, {"label", "x"}}}, {"event", "ping"}}),
            "unknown target kind \"Elsewhere\"");
  EXPECT_EQ(b.error("plugin:event|emit_to", {{"event", "ping"}}), "argument \"target\" is missing");
}

TEST(PageEvents, ListenersLastWithoutAPermissionRecord) {
  fw::Context ctx = open_context();
  ctx.permissions = nullptr;
  Bridge b(std::move(ctx));
  b.value("plugin:event|listen", {{"event", "ping"}});
  ASSERT_TRUE(b.value("plugin:event|emit", {{"event", "ping"}}).is_null());
  EXPECT_EQ(b.scripts("main").size(), 1u);
}

TEST(PageEvents, ListenersOfAClosedPageAreDropped) {
  Bridge b(open_context());
  b.window("panel");
  b.call("plugin:event|listen", {{"event", "ping"}}, true, "panel");
  b.backend->fire_window("panel", fw::WindowEventKind::CloseRequested);
  ASSERT_TRUE(b.value("plugin:event|emit", {{"event", "ping"}}).is_null());
  b.window("panel");  // a new page under the same label has not asked for anything
  b.backend->clear_log();
  ASSERT_TRUE(b.value("plugin:event|emit", {{"event", "ping"}}).is_null());
  EXPECT_TRUE(b.scripts("panel").empty());
}

}  // namespace
