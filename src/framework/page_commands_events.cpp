// "plugin:event|...", and the listener registry of "plugin:app|register_listener": one registry per application.
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "context.hpp"
#include "page_commands_internal.hpp"

namespace fw::page_commands {

namespace {

// ---- listener registries, one per application

struct Listener {
  // Drawn from the registry's next_id, so unique within that registry while it lives.
  std::uint64_t id;
  std::string event;
  // Label of the registering webview: removal is limited to it, and deliveries are routed by it.
  std::string webview;
};

struct Registry {
  // Both lists draw from this one counter, starting at 1, so their ids never clash.
  std::uint64_t next_id = 1;
  std::vector<Listener> listeners;      // "plugin:event|listen"
  std::vector<Listener> app_listeners;  // "plugin:app|register_listener"
};

// Keyed by the application's permission record: it lives exactly as long as the application's context, and an
// expired key never matches a later application.
struct Registries {
  std::mutex mutex;
  // owner_less orders by owner, so a weak key still compares after its record is gone, and each
  // live record has its own entry.
  std::map<std::weak_ptr<const void>, Registry, std::owner_less<>> by_app;
};

Registries& registries() {
  static Registries r;
  return r;
}

template <class F>
auto with_registry(const AppHandle& app, F&& f) {
  // A context without a permission record (made by hand) falls back to its assets, then to one shared registry.
  static const auto shared_key = std::make_shared<int>(0);
  const Context& ctx = app.context();
  std::weak_ptr<const void> key = ctx.permissions ? std::shared_ptr<const void>(ctx.permissions)
                                  : ctx.assets    ? std::shared_ptr<const void>(ctx.assets)
                                                  : std::shared_ptr<const void>(shared_key);
  auto& all = registries();
  std::lock_guard<std::mutex> hold(all.mutex);
  // Expired entries are pruned on every access, dropping the registries of ended applications.
  std::erase_if(all.by_app, [](const auto& entry) { return entry.first.expired(); });
  // operator[] creates an empty registry on first use; f runs with the mutex held, so it must not
  // call with_registry again.
  return f(all.by_app[key]);
}

// Only ASCII letters, digits and - / : _ pass: "app:ready" passes, "a b" fails, and an empty name
// fails.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char ch : name)
    if (!(std::isalnum(ch) || ch == '-' || ch == '/' || ch == ':' || ch == '_')) return false;
  return true;
}

Result<std::string> event_arg(const Call& c) {
  auto name = string_arg(c, "event");
  if (!name) return name;
  if (!valid_event_name(name.value()))
    return err("invalid event name \"" + name.value() + "\": use letters, digits, '-', '/', ':' and '_'");
  return name;
}

Result<json> add_listener(Call& c, bool app_level) {
  auto event = event_arg(c);
  if (!event) return event.error();
  return with_registry(c.app, [&](Registry& r) -> Result<json> {
    // The counter advances before the push, and the new id is what the page gets back.
    std::uint64_t id = r.next_id++;
    (app_level ? r.app_listeners : r.listeners).push_back(Listener{id, event.value(), c.page.webview_label});
    return json(id);
  });
}

Result<json> drop_listener(Call& c, bool app_level, const char* id_name) {
  auto event = event_arg(c);
  if (!event) return event.error();
  auto id = id_arg(c, id_name);
  if (!id) return id.error();
  return with_registry(c.app, [&](Registry& r) -> Result<json> {
    auto& list = app_level ? r.app_listeners : r.listeners;
    // A page removes only its own listeners.
    auto n = std::erase_if(list, [&](const Listener& l) {
      return l.id == id.value() && l.event == event.value() && l.webview == c.page.webview_label;
    });
    // A wrong id, a wrong event and another webview's listener all give this same error.
    if (n == 0) return err("no listener " + std::to_string(id.value()) + " for event \"" + event.value() + "\"");
    return json(nullptr);
  });
}

struct EmitTarget {
  // Everyone is the default, used by plain emit.
  enum class Kind { Everyone, Any, Window, Webview } kind = Kind::Everyone;
  std::string label;
};

Result<EmitTarget> target_arg(const Call& c) {
  auto it = c.args.find("target");
  if (it == c.args.end()) return err("argument \"target\" is missing");
  // A plain string matches by webview or window label, as does AnyLabel; kind Any reaches every
  // webview and needs no label, and WebviewWindow is treated as Webview.
  if (it->is_string()) return EmitTarget{EmitTarget::Kind::Any, it->get<std::string>()};
  if (!it->is_object()) return err("argument \"target\" must be a label or {\"kind\", \"label\"}");
  auto kind = it->find("kind");
  auto label = it->find("label");
  if (kind == it->end() || !kind->is_string()) return err("target \"kind\" must be a string");
  std::string k = kind->get<std::string>();
  if (k == "Any") return EmitTarget{EmitTarget::Kind::Everyone, ""};
  if (label == it->end() || !label->is_string()) return err("target \"label\" must be a string");
  if (k == "AnyLabel") return EmitTarget{EmitTarget::Kind::Any, label->get<std::string>()};
  if (k == "Window") return EmitTarget{EmitTarget::Kind::Window, label->get<std::string>()};
  if (k == "Webview" || k == "WebviewWindow") return EmitTarget{EmitTarget::Kind::Webview, label->get<std::string>()};
  return err("unknown target kind \"" + k + "\"");
}

Result<json> deliver(Call& c, const EmitTarget& target) {
  auto event = event_arg(c);
  if (!event) return event.error();
  // An absent payload is sent as null.
  json payload = c.args.contains("payload") ? c.args.at("payload") : json(nullptr);

  auto views = c.app.webviews();
  std::map<std::string, const Webview*> by_label;
  // by_label points into views, which must stay alive for every use below.
  for (const auto& v : views) by_label[v.label()] = &v;
  auto fits = [&](const Webview& v) {
    switch (target.kind) {
      case EmitTarget::Kind::Everyone: return true;
      case EmitTarget::Kind::Any: return v.label() == target.label || v.window_label() == target.label;
      case EmitTarget::Kind::Window: return v.window_label() == target.label;
      case EmitTarget::Kind::Webview: return v.label() == target.label;
    }
    return false;
  };

  // Listener ids per webview, in registration order; listeners of webviews that are gone are dropped on the way.
  std::map<std::string, std::vector<std::uint64_t>> ids = with_registry(c.app, [&](Registry& r) {
    // Listeners of webviews that are gone are removed first, so by_label.at below always finds its
    // webview.
    std::erase_if(r.listeners, [&](const Listener& l) { return by_label.count(l.webview) == 0; });
    std::map<std::string, std::vector<std::uint64_t>> out;
    for (const auto& l : r.listeners)
      if (l.event == event.value() && fits(*by_label.at(l.webview))) out[l.webview].push_back(l.id);
    return out;
  });
  // One script per webview with all its matching ids, e.g. two "tick" listeners in view main give
  // one dispatch with ids [3, 5].
  for (const auto& [label, list] : ids) {
    json message = {{"event", event.value()}, {"payload", payload}, {"ids", list}, {"source", c.page.webview_label}};
    (void)by_label.at(label)->eval("window.__zbEvents && window.__zbEvents.dispatch(" + dump(message) + ");");
  }
  // Answers null even when no webview listens.
  return json(nullptr);
}

// ---- the commands

Result<json> register_listener(Call& c) { return add_listener(c, true); }
// App-level removal reads its id from "id", while unlisten reads "eventId".
Result<json> remove_listener(Call& c) { return drop_listener(c, true, "id"); }

Result<json> listen(Call& c) { return add_listener(c, false); }
Result<json> unlisten(Call& c) { return drop_listener(c, false, "eventId"); }
Result<json> emit(Call& c) { return deliver(c, EmitTarget{}); }
Result<json> emit_to(Call& c) {
  auto target = target_arg(c);
  if (!target) return target.error();
  return deliver(c, target.value());
}

}  // namespace

void add_event_commands(Table& table) {
  table.insert({
      {"plugin:app|register_listener", register_listener},
      {"plugin:app|remove_listener", remove_listener},

      {"plugin:event|listen", listen},
      {"plugin:event|unlisten", unlisten},
      {"plugin:event|emit", emit},
      {"plugin:event|emit_to", emit_to},
  });
}

}  // namespace fw::page_commands
