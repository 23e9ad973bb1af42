// "plugin:app|...", "plugin:autostart|...", "plugin:dialog|...", "plugin:process|..." and "plugin:resources|...".
#include <cctype>
#include <climits>
#include <set>

#include "context.hpp"
#include "page_commands.hpp"
#include "page_commands_internal.hpp"
#include "page_platform.hpp"

namespace fw::page_commands {

namespace {

// ---- app

Result<json> app_name(Call& c) { return json(c.app.context().package.name); }

// Major, minor and patch, then "-pre" and "+build" only when non-empty, e.g. 1.2.3-beta+7.
Result<json> app_version(Call& c) {
  const SemVer& v = c.app.context().package.version;
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return json(text);
}

Result<json> app_identifier(Call& c) { return json(c.app.context().config.identifier); }
Result<json> framework_version(Call&) { return json(kFrameworkVersion); }

// The installer types the framework knows; anything else is no known bundle.
Result<json> bundle_type(Call& c) {
  // The transparent comparator allows lookups without a temporary; any type outside this list, the
  // empty one included, answers null.
  static const std::set<std::string, std::less<>> known = {"deb", "rpm", "appimage", "msi", "nsis", "app", "dmg"};
  const std::string& t = c.app.context().config.bundle_type;
  if (known.count(t) == 0) return json(nullptr);
  return json(t);
}

Result<json> supports_multiple_windows(Call&) { return json(true); }

// ---- start at login

template <class F>
Result<json> guarded(F&& f) {
  // Turns an InternalError thrown by f into an error result; other exceptions go on to the catch
  // in run_page_command.
  try {
    return f();
  } catch (const InternalError& e) {
    return err(e.what());
  }
}

Result<json> autostart_enable(Call& c) {
  return guarded([&]() -> Result<json> {
    // An error status and a thrown InternalError both end as an error reply; success answers null.
    Status s = c.app.autostart_enable();
    if (!s) return s.error();
    return json(nullptr);
  });
}
Result<json> autostart_disable(Call& c) {
  return guarded([&]() -> Result<json> {
    Status s = c.app.autostart_disable();
    if (!s) return s.error();
    return json(nullptr);
  });
}
Result<json> autostart_is_enabled(Call& c) {
  return guarded([&]() -> Result<json> {
    auto on = c.app.autostart_is_enabled();
    if (!on) return on.error();
    // Answers the boolean itself.
    return json(on.value());
  });
}

// ---- dialogs

Result<json> dialog_message(Call& c) {
  auto text = string_arg(c, "message");
  if (!text) return text.error();
  MessageDialog dialog;
  dialog.text = text.value();
  // The title defaults to the package name and the kind to info; the kind is lowercased first, so
  // "Warning" is accepted.
  dialog.title = optional_string(c, "title").value_or(c.app.context().package.name);
  std::string kind = optional_string(c, "kind").value_or("info");
  for (auto& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (kind == "info")
    dialog.kind = DialogKind::Info;
  else if (kind == "warning")
    dialog.kind = DialogKind::Warning;
  else if (kind == "error")
    dialog.kind = DialogKind::Error;
  else
    return err("unknown dialog kind \"" + kind + "\": use info, warning or error");
  Status shown = c.app.message_dialog(dialog);
  if (!shown) return shown.error();
  return json(nullptr);  // the box is not waited for
}

// ---- process

Result<json> process_exit(Call& c) {
  int code = 0;
  // code is optional and defaults to 0; the range is checked on the 64-bit value before narrowing,
  // so 3000000000 is refused instead of wrapping.
  if (auto it = c.args.find("code"); it != c.args.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < INT_MIN || it->get<std::int64_t>() > INT_MAX)
      return err("argument \"code\" must be an integer");
    code = it->get<int>();
  }
  // Exit is deferred to then so the reply reaches the page first; the lambda holds its own copy of
  // the handle.
  c.then = [app = c.app, code] { app.exit(code); };
  return json(nullptr);
}

// The platform's part starts the new instance so that it never meets this one's single-instance guard or windows.
Result<json> process_restart(Call& c) {
  auto exe = c.app.backend().executable_path();
  if (!exe) return err("cannot restart: " + exe.error().message);
  // When the platform hands back a non-empty last step, it is registered to run at the
  // application's last step.
  auto last_step = page_platform::prepare_restart(exe.value(), c.app.args());
  if (!last_step) return last_step.error();
  if (last_step.value()) c.app.at_last_step(std::move(last_step.value()));
  // Exits with 0, again only after the reply has been sent.
  c.then = [app = c.app] { app.exit(0); };
  return json(nullptr);
}

// ---- resources

Result<json> resources_close(Call& c) {
  // The id is still checked first, so a malformed rid gets the argument error rather than the
  // not-found one.
  auto rid = id_arg(c, "rid");
  if (!rid) return rid.error();
  // No command of this build hands out resources.
  return err("no resource with id " + std::to_string(rid.value()));
}

}  // namespace

// Open and save are bound to not_in_this_build, whose error names the command that was called.
void add_app_commands(Table& table) {
  table.insert({
      {"plugin:app|name", app_name},
      {"plugin:app|version", app_version},
      {"plugin:app|identifier", app_identifier},
      {"plugin:app|framework_version", framework_version},
      {"plugin:app|bundle_type", bundle_type},
      {"plugin:app|supports_multiple_windows", supports_multiple_windows},

      {"plugin:autostart|enable", autostart_enable},
      {"plugin:autostart|disable", autostart_disable},
      {"plugin:autostart|is_enabled", autostart_is_enabled},

      {"plugin:dialog|message", dialog_message},
      {"plugin:dialog|open", not_in_this_build},
      {"plugin:dialog|save", not_in_this_build},

      {"plugin:process|exit", process_exit},
      {"plugin:process|restart", process_restart},

      {"plugin:resources|close", resources_close},
  });
}

}  // namespace fw::page_commands
