// International host names through the system's IDNA mapping (the Windows build): the names a panel address may
// hold come out as on Linux.
#include <gtest/gtest.h>

#include <string>

#include "urlparse/urlparse.hpp"

namespace {

std::string href_or_failure(std::string_view input) {
  auto result = urlparse::parse(input);
  if (const auto* error = std::get_if<urlparse::Error>(&result)) return "failure: " + error->description;
  return std::get<urlparse::Url>(result).href();
}

TEST(SystemIdna, MapsAndEncodesInternationalNames) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"http://Bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://例え.テスト:8080/パス", "http://xn--r8jz45g.xn--zckzah:8080/%E3%83%91%E3%82%B9"},
      {"http://ＥＸＡＭＰＬＥ。com/", "http://example.com/"},
      {"http://127.0.0.1:5000/", "http://127.0.0.1:5000/"},
      {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
      {"http://a\xE2\x80\x8B\xCC\x81.example/", "http://xn--1ca.example/"},
      {"http://\xE2\x85\xAB.example/", "http://xii.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(href_or_failure(c.input), c.href) << c.input;
}

TEST(SystemIdna, RefusesWhatNoMappingAllows) {
  for (const char* input : {"http://\xF4\x8F\xBF\xBF.example/",
                            "http://exa mple.com/", "http://\xED\xA0\x80.example/"}) {
    EXPECT_TRUE(href_or_failure(input).starts_with("failure: ")) << input << " gave " << href_or_failure(input);
  }
}

}  // namespace
