#include "image.hpp"

#include <png.h>

#include <cstring>

namespace image {

namespace {

// Guards against a header that claims a picture too big to hold in memory.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

std::string failure(const png_image& img, const char* fallback) {
  if (img.message[0] != '\0') {
    return std::string("PNG: ") + img.message;
  }
  return std::string("PNG: ") + fallback;
}

}  // namespace

std::variant<Rgba, std::string> decode_png(std::span<const unsigned char> data) {
  if (data.empty()) {
    return std::string("PNG: no data");
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&img, data.data(), data.size()) == 0) {
    std::string error = failure(img, "unreadable header");
    png_image_free(&img);
    return error;
  }
  if (std::uint64_t{img.width} * img.height > kMaxPixels) {
    png_image_free(&img);
    return std::string("PNG: picture too large");
  }
  img.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = img.width;
  out.height = img.height;
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  const bool done = png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr) != 0;
  std::string error = done ? std::string() : failure(img, "corrupt image data");
  png_image_free(&img);
  if (!done) {
    return error;
  }
  return out;
}

}  // namespace image
