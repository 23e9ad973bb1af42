#include "page_commands.hpp"

#include <nlohmann/json.hpp>

namespace fw {

std::string page_error_json(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string mime_type_for(const std::string& key) {
  auto ends_with = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends_with(".html") || ends_with(".htm")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

void run_page_command(const AppHandle& app, const PageCall& call, PageResponder respond) {
  (void)app;
  respond(PageReply{false, page_error_json(call.command + " is not available in this build")});
}

}  // namespace fw
