#pragma once
// Files compiled into the shell: the start page and the icon pictures.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace assets {

// One page file as stored in the program: a brotli stream and the size it expands to.
struct EmbeddedFile {
  std::string_view key;  // path below the frontend folder, with a leading "/"
  std::span<const unsigned char> brotli;
  std::size_t plain_size;
};

// The embedded page files; the start page "/index.html" is the only one.
std::span<const EmbeddedFile> embedded_files();

// The file's original bytes, or nothing when the stream is damaged or does not
// expand to exactly plain_size bytes.
std::optional<std::string> decompress(const EmbeddedFile& file);

// The tray pictures' PNG files, byte for byte.
std::span<const unsigned char> tray_active_png();
std::span<const unsigned char> tray_inactive_png();

// 32 x 32 pixels, RGBA, straight alpha, rows top to bottom: the application
// icon's 32-pixel image, decoded when the program was built.
std::span<const unsigned char, 4096> default_window_icon_rgba();

}  // namespace assets
