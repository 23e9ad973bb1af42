#pragma once
// The commands a page may call, once its call has passed the permission check.
//
// A call answers a JSON value, or an error as a JSON string. Arguments are one JSON object.
//
// Events reach a page only when the page asks for them: it calls "plugin:event|listen" with {"event": name}
// (answered with a listener id) and defines the receiving function itself, since nothing is injected:
//
//   window.__zbEvents = { dispatch(message) { ... } };
//
// For each emit the host runs, once in every webview that listens for that event,
//   window.__zbEvents && window.__zbEvents.dispatch({"event":..., "payload":..., "ids":[listener ids], "source":...})
// where "source" is the label of the emitting webview. "plugin:event|emit" {"event","payload"} reaches every
// listening webview; "plugin:event|emit_to" {"target","event","payload"} only those whose webview or window label
// is the target (a label, or {"kind":"Window"|"Webview"|"Any","label":...}).
#include <string>

#include "framework.hpp"

namespace fw {

// The version of this framework layer, reported to pages by "plugin:app|framework_version".
inline constexpr const char* kFrameworkVersion = "1.0.0";

// Runs the command named by call.command and answers through respond, exactly once.
void run_page_command(const AppHandle& app, const PageCall& call, PageResponder respond);
// The error text as a JSON string.
std::string page_error_json(const std::string& text);
std::string mime_type_for(const std::string& key);

}  // namespace fw
