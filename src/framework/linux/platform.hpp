#pragma once
// Linux twin of ../platform.hpp. Start at login is an XDG autostart entry "<name>.desktop", enabled when its Exec
// line starts the executable or the launcher on the PATH that links to it (an installed program's entry names that
// launcher). The application-data root is $XDG_DATA_HOME, or ~/.local/share. The single instance is a per-user local
// socket in $XDG_RUNTIME_DIR, else in the 0700 folder <state home>/<identifier>; dropping the listener also removes
// it, and a socket or a listener of anybody else is never talked to. Below: the Linux-only extras.
#include <filesystem>
#include <string>
#include <vector>

#include "../platform.hpp"

namespace fw::platform {

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
Result<std::filesystem::path> autostart_dir();
// Exec value by the Desktop Entry quoting rules.
std::string desktop_exec_line(const std::filesystem::path& executable, const std::vector<std::string>& args);
// $XDG_STATE_HOME, or ~/.local/state.
Result<std::filesystem::path> state_home();
// $XDG_CACHE_HOME, or ~/.cache.
Result<std::filesystem::path> cache_home();

}  // namespace fw::platform
