#pragma once
// The commands a page may call, once its call has passed the permission check.
#include <string>

#include "framework.hpp"

namespace fw {

// Runs the command named by call.command and answers through respond, exactly once.
void run_page_command(const AppHandle& app, const PageCall& call, PageResponder respond);
// The error text as a JSON string.
std::string page_error_json(const std::string& text);
std::string mime_type_for(const std::string& key);

}  // namespace fw
