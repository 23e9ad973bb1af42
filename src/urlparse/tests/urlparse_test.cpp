#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "urlparse/urlparse.hpp"

namespace {

using urlparse::ErrorKind;
using urlparse::Url;

struct HrefCase {
  const char* input;
  const char* href;
};

std::string href_or_failure(std::string_view input) {
  auto result = urlparse::parse(input);
  if (const auto* error = std::get_if<urlparse::Error>(&result)) return "failure: " + error->description;
  return std::get<Url>(result).href();
}

void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(href_or_failure(c.input), c.href) << "input: " << c.input;
  }
}

Url must_parse(std::string_view input) {
  auto result = urlparse::parse(input);
  if (const auto* error = std::get_if<urlparse::Error>(&result)) {
    ADD_FAILURE() << "unexpected failure for " << input << ": " << error->description;
    return {};
  }
  return std::get<Url>(std::move(result));
}

TEST(Scheme, IsLowercasedAndDecidesSpecialness) {
  expect_hrefs({
      {"HTTP://example.com", "http://example.com/"},
      {"HtTpS://Example.COM/", "https://example.com/"},
      {"a+b-c.d:x", "a+b-c.d:x"},
      {"WS://h", "ws://h/"},
      {"FOO://H/", "foo://H/"},  // opaque host keeps its case
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"data:text/html,<b>hi</b>", "data:text/html,<b>hi</b>"},
  });
}

TEST(Scheme, SlashesAfterSpecialSchemesAreFlexible) {
  expect_hrefs({
      {"http:example.com", "http://example.com/"},
      {"http:/example.com", "http://example.com/"},
      {"http:\\\\example.com\\a", "http://example.com/a"},
      {"http:////example.com", "http://example.com/"},
      {"http:/\\/\\example.com", "http://example.com/"},
  });
}

TEST(Scheme, NonSpecialSchemesKeepTheirShape) {
  expect_hrefs({
      {"foo:/a/b", "foo:/a/b"},
      {"foo:///a", "foo:///a"},
      {"foo://", "foo://"},
      {"foo:\\\\x", "foo:\\\\x"},
      {"foo:/.//x", "foo:/.//x"},  // "/." keeps "//x" from reading as a host
      {"foo:/..//x", "foo:/.//x"},
  });
}

TEST(Preprocessing, StripsOuterControlsAndInnerTabsAndNewlines) {
  expect_hrefs({
      {"  \t http://example.com/ \x01\x1f", "http://example.com/"},
      {"ht\ttp://exa\nmple.com/a\rb", "http://example.com/ab"},
      {"http://h/a b ", "http://h/a%20b"},
  });
  // Ill-formed UTF-8 counts as U+FFFD, which is then percent-encoded.
  EXPECT_EQ(href_or_failure("http://h/\xff\xc3"), "http://h/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(href_or_failure("http://h/\xe4\xb8x"), "http://h/%EF%BF%BDx");  // one per truncated sequence
  EXPECT_EQ(href_or_failure("http://h/\xed\xa0\x80"), "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD");  // surrogate
  EXPECT_EQ(href_or_failure(std::string_view("http://h/\0x", 11)), "http://h/%00x");
}

TEST(Authority, Credentials) {
  expect_hrefs({
      {"https://user:pass@host/", "https://user:pass@host/"},
      {"https://user:@host/", "https://user@host/"},
      {"https://:pass@host/", "https://:pass@host/"},
      {"https://:@host/", "https://host/"},
      {"https://@host/", "https://host/"},
      {"http://a:b:c@host/", "http://a:b%3Ac@host/"},
      {"http://a@b@host/", "http://a%40b@host/"},          // the last "@" ends the credentials
      {"http://us er:p<a>ss@host/", "http://us%20er:p%3Ca%3Ess@host/"},
      {"http://ä;=[]@host/", "http://%C3%A4%3B%3D%5B%5D@host/"},
      {"foo://u:p@h/x", "foo://u:p@h/x"},
      {"http://a\\b@host/", "http://a/b@host/"},         // "\" ends a special authority
      {"foo://a\\b@host/", "foo://a%5Cb@host/"},
  });
  Url url = must_parse("https://us%65r:p%40ss@host:8443/");
  EXPECT_EQ(url.username(), "us%65r");
  EXPECT_EQ(url.password(), "p%40ss");
}

TEST(HostKinds, Domains) {
  expect_hrefs({
      {"http://EXAMPLE.com./", "http://example.com./"},
      {"http://a..b/", "http://a..b/"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://ab--c.com/", "http://ab--c.com/"},
      {"http://-a-.com/", "http://-a-.com/"},
      {"http://x_y.com/", "http://x_y.com/"},
      {"http://localhost/", "http://localhost/"},
  });
}

TEST(HostKinds, InternationalDomains) {
  expect_hrefs({
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://BÜCHER.example/", "http://xn--bcher-kva.example/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},  // nontransitional: ß stays
      {"http://例子.测试/", "http://xn--fsqu00a.xn--0zwm56d/"},
      {"http://ｅｘａｍｐｌｅ.com/", "http://example.com/"},
      {"http://a\xe3\x80\x82" "b/", "http://a.b/"},  // ideographic full stop separates labels
      {"http://a\xc2\xad" "b/", "http://ab/"},        // soft hyphen maps to nothing
      {"http://%C3%A4.com/", "http://xn--4ca.com/"},
      {"http://XN--4CA.com/", "http://xn--4ca.com/"},
      {"http://xn--4ca.com/", "http://xn--4ca.com/"},
      {"http://ä-.com/", "http://xn----zfa.com/"},    // hyphen rules are not checked
      {"http://☃.net/", "http://xn--n3h.net/"},
  });
}

TEST(HostKinds, Ipv4InEveryNumberForm) {
  expect_hrefs({
      {"http://127.0.0.1:18080/", "http://127.0.0.1:18080/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.1/", "http://127.0.0.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://0XFFFFFFFF/", "http://255.255.255.255/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      {"http://１２７.0.0.1/", "http://127.0.0.1/"},
      {"file://0x7f.1/x", "file://127.0.0.1/x"},
      {"foo://127.1/", "foo://127.1/"},  // opaque hosts are not numbers
  });
}

TEST(HostKinds, EndsInANumberRule) {
  expect_hrefs({
      {"http://foo.1a/", "http://foo.1a/"},
      {"http://1.2.3.a/", "http://1.2.3.a/"},
      {"http://foo.0x1g/", "http://foo.0x1g/"},
      {"http://foo.1/", "failure: invalid IPv4 address"},
      {"http://foo.0x/", "failure: invalid IPv4 address"},
      {"http://foo.1./", "failure: invalid IPv4 address"},
      {"http://1.2.3.09/", "failure: invalid IPv4 address"},
      {"http://1.2.3.4.5/", "failure: invalid IPv4 address"},
      {"http://1..2/", "failure: invalid IPv4 address"},
      {"http://256.0.0.1/", "failure: invalid IPv4 address"},
      {"http://1.2.3.256/", "failure: invalid IPv4 address"},
      {"http://1.16777216/", "failure: invalid IPv4 address"},
      {"http://4294967296/", "failure: invalid IPv4 address"},
      {"http://99999999999999999999999/", "failure: invalid IPv4 address"},
  });
}

TEST(HostKinds, Ipv6) {
  expect_hrefs({
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},       // longest zero run
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},     // first of equal runs
      {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},  // a single zero is kept
      {"http://[::]/", "http://[::]/"},
      {"http://[ABCD::EF]/", "http://[abcd::ef]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"foo://[::1]/", "foo://[::1]/"},
      {"http://[1::2::3]/", "failure: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "failure: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]/", "failure: invalid IPv6 address"},
      {"http://[:1]/", "failure: invalid IPv6 address"},
      {"http://[1:]/", "failure: invalid IPv6 address"},
      {"http://[12345::]/", "failure: invalid IPv6 address"},
      {"http://[::1.2.3]/", "failure: invalid IPv6 address"},
      {"http://[::1.2.3.04]/", "failure: invalid IPv6 address"},
      {"http://[::1.2.3.256]/", "failure: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "failure: invalid IPv6 address"},
      {"http://[::1/", "failure: unclosed IPv6 address"},
      {"http://[::1]x/", "failure: unclosed IPv6 address"},
  });
}

TEST(HostKinds, OpaqueHosts) {
  expect_hrefs({
      {"foo://Ex%41mple/", "foo://Ex%41mple/"},
      {"foo://ä/", "foo://%C3%A4/"},
      {"foo://a%zz/", "foo://a%zz/"},
      {"foo://a\x7f" "b/", "foo://a%7Fb/"},
      {"foo://a b/", "failure: invalid host character"},
      {"foo://a<b/", "failure: invalid host character"},
      {"foo://a^b/", "failure: invalid host character"},
      {"foo://a|b/", "failure: invalid host character"},
  });
}

TEST(HostKinds, FileHosts) {
  expect_hrefs({
      {"file://localhost/etc/hosts", "file:///etc/hosts"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://server/share", "file://server/share"},
      {"file:///x", "file:///x"},
      {"file:/x", "file:///x"},
      {"file:x", "file:///x"},
      {"file:", "file:///"},
      {"file:?q#f", "file:///?q#f"},
      {"file:\\\\server\\share\\x", "file://server/share/x"},
  });
}

TEST(Port, DefaultsRangeAndForm) {
  expect_hrefs({
      {"http://h:80/", "http://h/"},
      {"https://h:443/", "https://h/"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"http://h:443/", "http://h:443/"},
      {"foo://h:80/", "foo://h:80/"},  // no default port for other schemes
      {"http://h:0080/", "http://h/"},
      {"http://h:08080/", "http://h:8080/"},
      {"http://h:/", "http://h/"},
      {"http://h:0/", "http://h:0/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", "failure: port number out of range"},
      {"http://h:99999999999999999999/", "failure: port number out of range"},
      {"http://h:8x/", "failure: invalid port number"},
      {"http://h:-1/", "failure: invalid port number"},
      {"http://h: 80/", "failure: invalid port number"},
      {"foo://h:8\\0/", "failure: invalid port number"},
      {"http://h:8\\0/", "http://h:8/0/"},
  });
  Url url = must_parse("http://h:8080/");
  EXPECT_EQ(url.port(), "8080");
  EXPECT_EQ(url.port_number(), 8080);
  EXPECT_EQ(must_parse("http://h:80/").port_number(), -1);
}

TEST(Path, DotSegments) {
  expect_hrefs({
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/b/.", "http://h/a/b/"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
      {"http://h/a/.%2e/b", "http://h/b"},
      {"http://h/a/%2e./b", "http://h/b"},
      {"http://h/a/.../b", "http://h/a/.../b"},
      {"http://h/a/%2e%2", "http://h/a/%2e%2"},
      {"http://h/a\\..\\b", "http://h/b"},
      {"foo://h/a/../b", "foo://h/b"},
      {"foo://h/a\\..\\b", "foo://h/a\\..\\b"},  // "\" is no separator for other schemes
      {"http://h/a/..?q", "http://h/?q"},
      {"http://h/a/.#f", "http://h/a/#f"},
  });
}

TEST(Path, EncodingAndWindowsDriveLetters) {
  expect_hrefs({
      {"http://h/a b\"<>`{}^|'", "http://h/a%20b%22%3C%3E%60%7B%7D%5E|'"},
      {"http://h/é€", "http://h/%C3%A9%E2%82%AC"},
      {"http://h/%41%zz", "http://h/%41%zz"},
      {"http://h", "http://h/"},
      {"http://h?q", "http://h/?q"},
      {"foo://h", "foo://h"},
      {"foo://h?q", "foo://h?q"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://C:/x", "file:///C:/x"},
      {"file:c:\\a\\b", "file:///c:/a/b"},
      {"file:///C:/..", "file:///C:/"},  // a lone drive letter is not popped
      {"file:///C:/x/../../..", "file:///C:/"},
      {"file:///x/C|/y", "file:///x/C|/y"},  // only the first segment is a drive
      {"http://h/C|/x", "http://h/C|/x"},
  });
}

TEST(Path, OpaquePaths) {
  expect_hrefs({
      {"sc:a b", "sc:a b"},
      {"sc: a ?b", "sc: a%20?b"},
      {"sc:a #f", "sc:a%20#f"},
      {"sc:é\x7f" "<>", "sc:%C3%A9%7F<>"},
      {"sc:/%2e/..", "sc:/"},
  });
  Url url = must_parse("mailto:x@y");
  EXPECT_TRUE(url.has_opaque_path());
  EXPECT_FALSE(url.has_host());
  EXPECT_EQ(url.pathname(), "x@y");
}

TEST(Query, EncodeSetsDependOnTheScheme) {
  expect_hrefs({
      {"http://h/?a b\"<>'`{}", "http://h/?a%20b%22%3C%3E%27`{}"},
      {"foo://h/?a b\"<>'", "foo://h/?a%20b%22%3C%3E'"},
      {"http://h/?é", "http://h/?%C3%A9"},
      {"http://h/??#", "http://h/??#"},
      {"http://h/?", "http://h/?"},
      {"sc:x?'", "sc:x?'"},
  });
  EXPECT_EQ(must_parse("http://h/?").search(), "");
  EXPECT_EQ(must_parse("http://h/?a=1#x").search(), "?a=1");
}

TEST(Fragment, EncodeSet) {
  expect_hrefs({
      {"http://h/#a b\"<>`'{}", "http://h/#a%20b%22%3C%3E%60'{}"},
      {"http://h/#é#?", "http://h/#%C3%A9#?"},
      {"sc:x#\x01y", "sc:x#%01y"},
      {"http://h/#", "http://h/#"},
  });
  EXPECT_EQ(must_parse("http://h/#").hash(), "");
  EXPECT_EQ(must_parse("http://h/#x").hash(), "#x");
}

TEST(Failures, EachKindHasItsDescription) {
  struct Case {
    const char* input;
    ErrorKind kind;
    const char* description;
  };
  const std::vector<Case> cases = {
      {"", ErrorKind::missing_scheme, "relative URL without a base"},
      {"example.com/path", ErrorKind::missing_scheme, "relative URL without a base"},
      {"//example.com/", ErrorKind::missing_scheme, "relative URL without a base"},
      {"1http://h/", ErrorKind::missing_scheme, "relative URL without a base"},
      {"ht tp://h/", ErrorKind::missing_scheme, "relative URL without a base"},
      {"http://", ErrorKind::host_missing, "empty host"},
      {"http://?x", ErrorKind::host_missing, "empty host"},
      {"http://user@/", ErrorKind::host_missing, "empty host"},
      {"foo://user@/", ErrorKind::host_missing, "empty host"},
      {"http://:80/", ErrorKind::host_missing, "empty host"},
      {"foo://:80/", ErrorKind::host_missing, "empty host"},
      {"http://h:x/", ErrorKind::invalid_port, "invalid port number"},
      {"http://h:70000/", ErrorKind::port_out_of_range, "port number out of range"},
      {"http://1.2.3.4.5/", ErrorKind::invalid_ipv4, "invalid IPv4 address"},
      {"http://[::g]/", ErrorKind::invalid_ipv6, "invalid IPv6 address"},
      {"http://[::1/", ErrorKind::unclosed_ipv6, "unclosed IPv6 address"},
      {"foo://a b/", ErrorKind::invalid_host_char, "invalid host character"},
      {"http://a b/", ErrorKind::invalid_domain_char, "invalid domain character"},
      {"http://a%25b/", ErrorKind::invalid_domain_char, "invalid domain character"},
      {"http://a%00b/", ErrorKind::invalid_domain_char, "invalid domain character"},
      {"http://a^b/", ErrorKind::invalid_domain_char, "invalid domain character"},
      {"http://xn--a.com/", ErrorKind::invalid_domain, "invalid international domain name"},
      {"http://xn--/", ErrorKind::invalid_domain, "invalid international domain name"},
      {"http://%FF/", ErrorKind::invalid_domain, "invalid international domain name"},
      {"http://a\xe2\x80\x8d" "b/", ErrorKind::invalid_domain, "invalid international domain name"},  // ZWJ
      {"http://\xcc\x81" "a/", ErrorKind::invalid_domain, "invalid international domain name"},  // leading mark
      {"http://\xef\xbf\xbd/", ErrorKind::invalid_domain, "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto result = urlparse::parse(c.input);
    const auto* error = std::get_if<urlparse::Error>(&result);
    ASSERT_NE(error, nullptr) << "input: " << c.input;
    EXPECT_EQ(error->kind, c.kind) << "input: " << c.input;
    EXPECT_EQ(error->description, c.description) << "input: " << c.input;
  }
}

TEST(Accessors, SliceTheSerialization) {
  Url url = must_parse("HTTPS://us:pw@Bücher.example:8443/a/b?q=1#frag");
  EXPECT_EQ(url.href(), "https://us:pw@xn--bcher-kva.example:8443/a/b?q=1#frag");
  EXPECT_EQ(url.protocol(), "https:");
  EXPECT_EQ(url.username(), "us");
  EXPECT_EQ(url.password(), "pw");
  EXPECT_EQ(url.host(), "xn--bcher-kva.example:8443");
  EXPECT_EQ(url.hostname(), "xn--bcher-kva.example");
  EXPECT_EQ(url.port(), "8443");
  EXPECT_EQ(url.pathname(), "/a/b");
  EXPECT_EQ(url.search(), "?q=1");
  EXPECT_EQ(url.hash(), "#frag");
  EXPECT_EQ(url.origin(), "https://xn--bcher-kva.example:8443");

  Url bare = must_parse("foo:/.//x?y");
  EXPECT_EQ(bare.pathname(), "//x");
  EXPECT_EQ(bare.host(), "");
  EXPECT_EQ(bare.username(), "");
  EXPECT_EQ(bare.search(), "?y");
}

TEST(Accessors, Origin) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"http://127.0.0.1:18080/panel", "http://127.0.0.1:18080"},
      {"https://h:443/", "https://h"},
      {"ws://[::1]:81/", "ws://[::1]:81"},
      {"ftp://u:p@h/", "ftp://h"},
      {"file:///x", "null"},
      {"foo://h/", "null"},
      {"blob:https://a.example:8080/uuid", "https://a.example:8080"},
      {"blob:file:///x", "null"},
      {"blob:ws://h/", "null"},
      {"blob:not a url", "null"},
  };
  for (const auto& [input, origin] : cases) {
    EXPECT_EQ(must_parse(input).origin(), origin) << "input: " << input;
  }
}

}  // namespace
