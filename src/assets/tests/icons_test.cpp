#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets.hpp"
#include "image.hpp"

namespace {

image::Rgba decode(std::span<const unsigned char> png) {
  auto result = image::decode_png(png);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return std::get<image::Rgba>(std::move(result));
}

const unsigned char* pixel(const image::Rgba& img, std::uint32_t x, std::uint32_t y) {
  return &img.pixels[(y * img.width + x) * 4];
}

struct TrayCase {
  const char* name;
  std::span<const unsigned char> (*png)();
  unsigned char grey;
  int full_alpha;
};

void PrintTo(const TrayCase& c, std::ostream* os) { *os << c.name; }

class TrayPicture : public testing::TestWithParam<TrayCase> {};

TEST_P(TrayPicture, IsA32PixelRgbaPngThatDecodes) {
  const auto png = GetParam().png();
  ASSERT_GT(png.size(), 33u);
  // IHDR right after the signature: width, height, depth 8, colour type 6 (RGBA), not interlaced.
  const std::vector<unsigned char> ihdr(png.begin() + 16, png.begin() + 29);
  EXPECT_EQ(ihdr, (std::vector<unsigned char>{0, 0, 0, 32, 0, 0, 0, 32, 8, 6, 0, 0, 0}));
  const auto img = decode(png);
  EXPECT_EQ(img.width, 32u);
  EXPECT_EQ(img.height, 32u);
}

TEST_P(TrayPicture, RingBandEdgesAndOutside) {
  const auto& param = GetParam();
  const auto img = decode(param.png());
  ASSERT_EQ(img.pixels.size(), 32u * 32u * 4u);

  enum Expect { kClear, kFull, kEdge };
  // Centre at (16.5, 16.5), band from radius 8 to 12.5.
  const struct {
    std::uint32_t x, y;
    Expect expect;
  } points[] = {
      {16, 16, kClear}, {0, 0, kClear},   {31, 0, kClear},  {0, 31, kClear},  {31, 31, kClear},
      {16, 9, kClear},  {16, 3, kClear},  {29, 16, kClear},                    // just inside the hole, just outside
      {16, 6, kFull},   {6, 16, kFull},   {26, 16, kFull},  {16, 26, kFull},  // mid-band, radius 10
      {16, 4, kFull},   {28, 16, kFull},                                      // outer edge falls on a pixel edge here
      {16, 8, kEdge},   {8, 16, kEdge},   {24, 16, kEdge},  {16, 24, kEdge},  // inner edge through the pixel centre
      {7, 7, kEdge},    {25, 7, kEdge},   {7, 25, kEdge},   {25, 25, kEdge},  // outer edge on the diagonals
  };
  for (const auto& p : points) {
    const int alpha = pixel(img, p.x, p.y)[3];
    SCOPED_TRACE(testing::Message() << "pixel (" << p.x << ", " << p.y << ")");
    switch (p.expect) {
      case kClear:
        EXPECT_EQ(alpha, 0);
        break;
      case kFull:
        EXPECT_EQ(alpha, param.full_alpha);
        break;
      case kEdge:
        EXPECT_GT(alpha, param.full_alpha / 8);
        EXPECT_LT(alpha, param.full_alpha * 7 / 8);
        break;
    }
  }
  // An edge pixel whose centre lies on the inner circle is half covered.
  EXPECT_NEAR(pixel(img, 16, 8)[3], param.full_alpha / 2.0, 2.0);
}

TEST_P(TrayPicture, OneColourAndSymmetricAboutTheRingCentre) {
  const auto& param = GetParam();
  const auto img = decode(param.png());
  ASSERT_EQ(img.pixels.size(), 32u * 32u * 4u);
  int max_alpha = 0;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const unsigned char* px = pixel(img, x, y);
      max_alpha = std::max<int>(max_alpha, px[3]);
      if (px[3] != 0) {
        EXPECT_TRUE(px[0] == param.grey && px[1] == param.grey && px[2] == param.grey)
            << "(" << x << ", " << y << ") " << int{px[0]} << "," << int{px[1]} << "," << int{px[2]};
      }
      // Mirroring about 16.5 maps pixel i to 32 - i; column and row 0 have no partner.
      if (x == 0 || y == 0) {
        EXPECT_EQ(px[3], 0) << "(" << x << ", " << y << ")";
      } else {
        EXPECT_EQ(px[3], pixel(img, 32 - x, y)[3]) << "(" << x << ", " << y << ")";
        EXPECT_EQ(px[3], pixel(img, x, 32 - y)[3]) << "(" << x << ", " << y << ")";
        EXPECT_EQ(px[3], pixel(img, y, x)[3]) << "(" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(max_alpha, param.full_alpha);
}

INSTANTIATE_TEST_SUITE_P(Pictures, TrayPicture,
                         testing::Values(TrayCase{"active", assets::tray_active_png, 0x60, 255},
                                         TrayCase{"inactive", assets::tray_inactive_png, 0x2B, 115}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrayPictures, InactiveAlphaIsActiveScaledTo45Percent) {
  const auto active = decode(assets::tray_active_png());
  const auto inactive = decode(assets::tray_inactive_png());
  ASSERT_EQ(active.pixels.size(), inactive.pixels.size());
  for (std::size_t i = 3; i < active.pixels.size(); i += 4) {
    EXPECT_NEAR(inactive.pixels[i], active.pixels[i] * 115.0 / 255.0, 1.0) << "pixel " << i / 4;
  }
}

// The icon file: a directory of six PNG entries and their images.
struct IconEntry {
  std::uint32_t size;
  image::Rgba picture;
};

std::uint32_t le(const std::vector<unsigned char>& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  }
  return v;
}

std::vector<IconEntry> read_icon_file() {
  std::ifstream in(ZB_ICON_ICO_PATH, std::ios::binary);
  const std::vector<unsigned char> ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<IconEntry> entries;
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) {
    ADD_FAILURE() << "not an icon file: " << ZB_ICON_ICO_PATH;
    return entries;
  }
  const std::uint32_t count = le(ico, 4, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * std::size_t{i};
    const std::uint32_t dim = ico.at(at);
    EXPECT_EQ(ico.at(at + 1), dim) << "entry " << i;
    EXPECT_EQ(ico.at(at + 2), 0) << "entry " << i << " palette";
    EXPECT_EQ(le(ico, at + 4, 2), 1u) << "entry " << i << " planes";
    EXPECT_EQ(le(ico, at + 6, 2), 32u) << "entry " << i << " bits per pixel";
    const std::size_t bytes = le(ico, at + 8, 4);
    const std::size_t offset = le(ico, at + 12, 4);
    if (offset > ico.size() || bytes > ico.size() - offset) {
      ADD_FAILURE() << "entry " << i << " lies outside the file";
      break;
    }
    const std::span<const unsigned char> png(ico.data() + offset, bytes);
    EXPECT_EQ(png[25], 6) << "entry " << i << " is not an RGBA PNG";
    EXPECT_EQ(png[28], 0) << "entry " << i << " is interlaced";
    entries.push_back({dim == 0 ? 256 : dim, decode(png)});
  }
  return entries;
}

TEST(ApplicationIcon, SixPngSizesInDirectoryOrder) {
  const auto entries = read_icon_file();
  std::vector<std::uint32_t> sizes;
  for (const auto& e : entries) {
    sizes.push_back(e.size);
    EXPECT_EQ(e.picture.width, e.size);
    EXPECT_EQ(e.picture.height, e.size);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 16, 24, 48, 64, 256}));
}

TEST(ApplicationIcon, LargestImageShowsTheDescribedPicture) {
  const auto entries = read_icon_file();
  ASSERT_EQ(entries.size(), 6u);
  const auto& big = entries[5].picture;
  ASSERT_EQ(big.width, 256u);
  const auto near = [&](std::uint32_t x, std::uint32_t y, std::vector<int> rgba, int tolerance) {
    const unsigned char* px = pixel(big, x, y);
    for (int i = 0; i < 4; ++i) {
      EXPECT_LE(std::abs(px[i] - rgba[static_cast<std::size_t>(i)]), tolerance)
          << "(" << x << ", " << y << ") channel " << i << " is " << int{px[i]};
    }
  };
  near(10, 128, {0, 0, 0, 0}, 0);         // outside the rounded square
  near(24, 128, {0, 0, 0, 0}, 0);
  near(231, 128, {0, 0, 0, 0}, 0);
  near(26, 26, {0, 0, 0, 0}, 0);          // cut away by the rounded corner
  near(128, 25, {33, 66, 150, 255}, 3);   // top of the gradient
  near(128, 230, {56, 122, 234, 255}, 3); // bottom
  near(128, 128, {44, 94, 192, 255}, 4);  // inside the ring: the gradient shows through
  near(128, 128 - 59, {255, 255, 255, 255}, 0);  // the white ring, mid-band
  near(128 + 59, 128, {255, 255, 255, 255}, 0);
  near(128, 128 - 74, {36, 74, 162, 255}, 3);    // just outside the ring
}

TEST(DefaultWindowIcon, EqualsTheIconFilesFirstImage) {
  const auto entries = read_icon_file();
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(entries[0].size, 32u);
  const auto raw = assets::default_window_icon_rgba();
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), entries[0].picture.pixels.begin(),
                         entries[0].picture.pixels.end()));
}

}  // namespace
