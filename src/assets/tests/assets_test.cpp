#include "assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedFiles, StartPageIsTheOnlyFileAndServesTheFileBytes) {
  const auto files = assets::embedded_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].key, "/index.html");
  EXPECT_LT(files[0].brotli.size(), files[0].plain_size);

  const auto served = assets::decompress(files[0]);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(*served, read_file(ZB_INDEX_HTML_PATH));
  EXPECT_EQ(served->size(), files[0].plain_size);
}

TEST(EmbeddedFiles, DamagedOrMislabelledStreamGivesNothing) {
  const auto& page = assets::embedded_files()[0];
  const std::vector<unsigned char> stream(page.brotli.begin(), page.brotli.end());
  std::vector<unsigned char> flipped = stream;
  flipped[flipped.size() / 2] ^= 0x5a;
  const std::vector<unsigned char> garbage(64, 0xff);

  const struct {
    const char* name;
    std::span<const unsigned char> brotli;
    std::size_t plain_size;
  } cases[] = {
      {"truncated", std::span(stream).first(stream.size() / 2), page.plain_size},
      {"flipped byte", flipped, page.plain_size},
      {"garbage", garbage, page.plain_size},
      {"empty", {}, page.plain_size},
      {"size one short", stream, page.plain_size - 1},
      {"size one over", stream, page.plain_size + 1},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(assets::decompress({page.key, c.brotli, c.plain_size}).has_value()) << c.name;
  }
}

// The page as the window shows it before the agent takes over.
TEST(StartPage, FileIsSelfContainedCrlfUtf8) {
  const std::string page = read_file(ZB_INDEX_HTML_PATH);
  EXPECT_EQ(page.size(), 811u);
  EXPECT_NE(page.rfind("<!doctype html>\r\n", 0), std::string::npos) << "no byte-order mark, doctype first";
  ASSERT_GE(page.size(), 2u);
  EXPECT_EQ(page.substr(page.size() - 2), "\r\n");

  std::size_t lines = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\n') {
      ++lines;
      EXPECT_TRUE(i > 0 && page[i - 1] == '\r') << "bare line feed at " << i;
    } else if (page[i] == '\r') {
      EXPECT_TRUE(i + 1 < page.size() && page[i + 1] == '\n') << "bare carriage return at " << i;
    }
  }
  EXPECT_EQ(lines, 28u);

  for (const char* expected : {"<html lang=\"zh-CN\">", "\r\n<meta charset=\"utf-8\">\r\n",
                               "\r\n<title>Zelbarion FRP</title>\r\n", "<div class=\"box\">",
                               "<div class=\"spinner\"></div>",
                               "<p id=\"stage-text\">正在启动 Zelbarion FRP…</p>",
                               "@keyframes spin { to { transform: rotate(360deg); } }"}) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  for (const char* forbidden : {"<script", "src=", "href=", "url(", "@import", "//"}) {
    EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
  }
}

}  // namespace
