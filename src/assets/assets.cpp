#include "assets.hpp"

#include <brotli/decode.h>

#include <cstdint>

#include "assets_data.hpp"

namespace assets {

namespace {

constexpr EmbeddedFile kFiles[] = {
    {"/index.html", generated::index_html, generated::index_html_plain_size},
};

}  // namespace

std::span<const EmbeddedFile> embedded_files() { return kFiles; }

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.plain_size, '\0');
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size) {
    return std::nullopt;
  }
  return out;
}

std::span<const unsigned char> tray_active_png() { return generated::tray_active; }

std::span<const unsigned char> tray_inactive_png() { return generated::tray_inactive; }

std::span<const unsigned char, 4096> default_window_icon_rgba() { return generated::default_window_icon; }

}  // namespace assets
