#include <gtest/gtest.h>
#include "urlparse/urlparse.hpp"
TEST(Smoke, Parses) {
  auto r = urlparse::parse("http://127.0.0.1:18080/");
  ASSERT_TRUE(std::holds_alternative<urlparse::Url>(r));
  EXPECT_EQ(std::get<urlparse::Url>(r).href(), "http://127.0.0.1:18080/");
}
