// "plugin:path|...": path texts with POSIX rules, and the base folders (their platform part in page_platform.hpp).
#include <algorithm>
#include <array>
#include <filesystem>

#include "context.hpp"
#include "page_commands_internal.hpp"
#include "page_platform.hpp"

namespace fw::page_commands {

namespace {

// Splits on '/', drops empty and "." segments, and lets ".." cancel the kept segment before it,
// but never an earlier "..". A ".." with nothing to cancel is kept only when allow_above_root, so
// relative paths keep their leading ".." and absolute ones stop at the root. Example: "a/./b/../c"
// gives "a/c", and "../a" stays "../a" when allowed.
std::string normalize_segments(std::string_view path, bool allow_above_root) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // Runs up to i == size so the text after the last '/' is taken as a segment; an empty trailing
  // segment is then skipped.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (allow_above_root)
        out.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '/';
    joined += out[k];
  }
  return joined;
}

}  // namespace

// Keeps the POSIX rules for the leading and trailing slash around the segment work: "/a/../" gives
// "/", "./" gives "./", "a//b/" gives "a/b/", and an empty text gives ".".
std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::string s = normalize_segments(path, !absolute);
  if (s.empty()) {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) s += '/';
  return absolute ? "/" + s : s;
}

// Skips empty parts, joins the rest with '/' and normalizes, so {"a", "", "b/../c"} gives "a/c". A
// later part starting with '/' does not restart the path: {"a", "/b"} gives "a/b".
std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : path_normalize(joined);
}

namespace {

// Gives "/" when the working folder cannot be read, so resolve still ends on a root.
std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : page_platform::path_text(cwd);
}

// Walks the parts from the right, putting each non-empty one in front, and stops after the first
// that starts with '/'. Index 0 stands for the working folder, which is reached only when no part
// is absolute. Example: {"a", "/b", "c"} gives "/b/c".
std::string path_resolve(const std::vector<std::string>& parts) {
  std::string resolved;
  bool absolute = false;
  for (std::size_t i = parts.size() + 1; i-- > 0 && !absolute;) {
    std::string p = i == 0 ? current_dir() : parts[i - 1];
    if (p.empty()) continue;
    resolved = resolved.empty() ? p : p + "/" + resolved;
    absolute = p.front() == '/';
  }
  std::string s = normalize_segments(resolved, !absolute);
  if (absolute) return "/" + s;
  return s.empty() ? "." : s;
}

// Scans backwards past trailing slashes, then past the last name, and cuts at the slash before it:
// "/a/b" gives "/a", "a/b/" gives "a", "/a" gives "/", and "a" gives ".". Index 0 is never
// scanned, so a leading slash only decides between "/" and "."; "//a" gives "//".
std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool root = path.front() == '/';
  std::size_t end = std::string_view::npos;
  bool in_slashes = true;
  for (std::size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!in_slashes) {
        end = i;
        break;
      }
    } else {
      in_slashes = false;
    }
  }
  if (end == std::string_view::npos) return root ? "/" : ".";
  if (root && end == 1) return "//";
  return std::string(path.substr(0, end));
}

// Trailing slashes are ignored, so "a/b/" gives "b", while "/" and "//" give an empty name.
std::string_view last_segment(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// As basename(1): a suffix equal to the whole name stays.
std::string path_basename(std::string_view path, std::string_view ext) {
  // Only the last segment is trimmed: "x/a.txt/" with ".txt" gives "a".
  std::string_view base = last_segment(path);
  if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext)
    base.remove_suffix(ext.size());
  return std::string(base);
}

// Takes the text from the last dot of the last segment on: "a.tar.gz" gives ".gz" and "a." gives
// ".".
std::string path_extname(std::string_view path) {
  std::string_view base = last_segment(path);
  auto dot = base.rfind('.');
  // A leading dot marks a hidden file (".profile"), not an extension; ".." is the parent.
  if (dot == std::string_view::npos || dot == 0 || base == "..") return "";
  return std::string(base.substr(dot));
}

// ---- base directories

constexpr std::array<std::string_view, 23> kDirectories = {
    "Audio",   "Cache",   "Config",  "Data",       "LocalData", "Document", "Download", "Picture",
    "Public",  "Video",   "Resource", "Temp",      "AppConfig", "AppData",  "AppLocalData", "AppCache",
    "AppLog",  "Desktop", "Executable", "Font",    "Home",      "Runtime",  "Template"};

// The two functions hold a reference to c.app, so the result is meant for use while the call runs,
// as base_directory uses it at once.
page_platform::AppFolders app_folders(const Call& c) {
  const AppHandle& app = c.app;
  return {app.context().config.identifier,
          [&app]() -> Result<std::string> {
            auto home = app.backend().data_home();
            if (!home) return home.error();
            return page_platform::path_text(home.value());
          },
          [&app]() -> Result<std::string> {
            auto dir = app.app_data_dir();
            if (!dir) return dir.error();
            return page_platform::path_text(dir.value());
          }};
}

// "Resource" is answered here from the app's resource folder, because the platform part does not
// handle it. Any other name must be in kDirectories before it reaches the platform.
Result<std::string> base_directory(const Call& c, std::string_view name) {
  if (name == "Resource") {
    auto dir = c.app.resource_dir();
    if (!dir) return dir.error();
    return page_platform::path_text(dir.value());
  }
  if (std::find(kDirectories.begin(), kDirectories.end(), name) == kDirectories.end())
    return err("unknown directory \"" + std::string(name) + "\"");
  return page_platform::base_directory(name, app_folders(c));
}

// "directory" is either a name or a 1-based index into kDirectories, so the list's order is part
// of what pages send: 1 is "Audio", 11 is "Resource" and 23 is "Template". 0, 24, negative and
// fractional numbers are rejected.
Result<json> resolve_directory(Call& c) {
  auto it = c.args.find("directory");
  std::string name;
  if (it != c.args.end() && it->is_string()) {
    name = it->get<std::string>();
  } else if (it != c.args.end() && it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    if (n < 1 || n > kDirectories.size()) return err("unknown directory " + std::to_string(n));
    name = kDirectories[n - 1];
  } else {
    return err("argument \"directory\" must be a directory name or number");
  }
  auto base = base_directory(c, name);
  if (!base) return base.error();
  auto tail = optional_string(c, "path");
  // Without a non-empty "path", the base folder goes back as the platform gave it. With one, the
  // two are joined and normalized, so "x/../y" below "/home/u/.cache" gives "/home/u/.cache/y".
  if (!tail || tail->empty()) return json(base.value());
  return json(path_join({base.value(), *tail}));
}

// ---- the commands

Result<json> path_cmd_resolve(Call& c) {
  auto paths = strings_arg(c, "paths");
  if (!paths) return paths.error();
  return json(path_resolve(paths.value()));
}
Result<json> path_cmd_join(Call& c) {
  auto paths = strings_arg(c, "paths");
  if (!paths) return paths.error();
  return json(path_join(paths.value()));
}
Result<json> path_cmd_normalize(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(path_normalize(p.value()));
}
Result<json> path_cmd_dirname(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(path_dirname(p.value()));
}
Result<json> path_cmd_extname(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(path_extname(p.value()));
}
Result<json> path_cmd_basename(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  return json(path_basename(p.value(), optional_string(c, "ext").value_or("")));
}
Result<json> path_cmd_is_absolute(Call& c) {
  auto p = string_arg(c, "path");
  if (!p) return p.error();
  // Only a leading '/' counts, matching the POSIX rules of the other path commands; an empty path
  // is not absolute.
  return json(!p.value().empty() && p.value().front() == '/');
}

}  // namespace

// std::map::insert leaves an existing entry in place, so a name that is already in the table keeps
// its earlier handler.
void add_path_commands(Table& table) {
  table.insert({
      {"plugin:path|resolve_directory", resolve_directory},
      {"plugin:path|resolve", path_cmd_resolve},
      {"plugin:path|normalize", path_cmd_normalize},
      {"plugin:path|join", path_cmd_join},
      {"plugin:path|dirname", path_cmd_dirname},
      {"plugin:path|extname", path_cmd_extname},
      {"plugin:path|basename", path_cmd_basename},
      {"plugin:path|is_absolute", path_cmd_is_absolute},
  });
}

}  // namespace fw::page_commands
