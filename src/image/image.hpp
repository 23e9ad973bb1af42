#pragma once
// PNG decoding for pictures the shell hands to the desktop (tray pictures).
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace image {

// Rows top to bottom, 4 bytes per pixel R, G, B, A; alpha is not premultiplied.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels;
};

// Any PNG libpng reads (palette, grey, 16-bit, interlaced) comes out as 8-bit RGBA.
// On failure the text says why.
std::variant<Rgba, std::string> decode_png(std::span<const unsigned char> data);

}  // namespace image
