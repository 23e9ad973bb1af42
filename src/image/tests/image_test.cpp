#include "image.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> encode(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                  const std::vector<unsigned char>& pixels) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = width;
  img.height = height;
  img.format = format;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::vector<unsigned char> out(size);
  EXPECT_NE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  out.resize(size);
  return out;
}

TEST(DecodePng, KeepsStraightAlphaAndRowOrder) {
  // Partly transparent pixels with bright colours: premultiplying would darken them.
  const std::vector<unsigned char> pixels = {
      255, 0,   0,   255, 0,   255, 0,   128, 0,  0,  255, 1,  //
      200, 100, 50,  0,   17,  34,  51,  68,  96, 96, 96,  115,
  };
  const auto result = image::decode_png(encode(3, 2, PNG_FORMAT_RGBA, pixels));
  ASSERT_TRUE(std::holds_alternative<image::Rgba>(result)) << std::get<std::string>(result);
  const auto& rgba = std::get<image::Rgba>(result);
  EXPECT_EQ(rgba.width, 3u);
  EXPECT_EQ(rgba.height, 2u);
  EXPECT_EQ(rgba.pixels, pixels);
}

TEST(DecodePng, ConvertsGreyToOpaqueRgba) {
  const auto result = image::decode_png(encode(2, 1, PNG_FORMAT_GRAY, {0, 200}));
  ASSERT_TRUE(std::holds_alternative<image::Rgba>(result)) << std::get<std::string>(result);
  const auto& rgba = std::get<image::Rgba>(result);
  EXPECT_EQ(rgba.pixels, (std::vector<unsigned char>{0, 0, 0, 255, 200, 200, 200, 255}));
}

TEST(DecodePng, FailsWithTextOnBadInput) {
  const auto good = encode(4, 4, PNG_FORMAT_RGBA, std::vector<unsigned char>(64, 0x5a));
  std::vector<unsigned char> truncated(good.begin(), good.end() - 30);
  std::vector<unsigned char> bad_crc = good;
  bad_crc[29] ^= 0xff;  // last byte of the header chunk's checksum
  const std::vector<unsigned char> signature_only(good.begin(), good.begin() + 8);
  const std::string text = "definitely not a picture";

  const struct {
    const char* name;
    std::vector<unsigned char> data;
  } cases[] = {
      {"empty", {}},
      {"text", {text.begin(), text.end()}},
      {"signature only", signature_only},
      {"truncated", truncated},
      {"bad header checksum", bad_crc},
  };
  for (const auto& c : cases) {
    const auto result = image::decode_png(c.data);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
    EXPECT_EQ(std::get<std::string>(result).rfind("PNG: ", 0), 0u) << c.name;
    EXPECT_GT(std::get<std::string>(result).size(), 5u) << c.name;
  }
}

}  // namespace
