#pragma once
// Parser for absolute URLs by the WHATWG URL rules (no base URL).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace urlparse {

enum class ErrorKind {
  missing_scheme,        // no "scheme:" at the start, so the input could only be relative
  host_missing,          // special URL or credentials without a host
  invalid_port,          // a port that is not all ASCII digits
  port_out_of_range,     // a port above 65535
  invalid_ipv4,          // a host that ends in a number but is no IPv4 address
  invalid_ipv6,          // bracketed host that is no IPv6 address
  unclosed_ipv6,         // "[" without a closing "]"
  invalid_host_char,     // forbidden code point in an opaque host
  invalid_domain_char,   // forbidden code point in a domain
  invalid_domain,        // domain-to-ASCII rejected the domain
};

struct Error {
  std::string description;  // short English description of the failure kind
  ErrorKind kind = ErrorKind::missing_scheme;
};

// A parsed URL. The serialization is kept as one string; the accessors slice it.
class Url {
 public:
  const std::string& href() const { return href_; }
  std::string protocol() const;  // scheme followed by ":"
  std::string host() const;      // hostname and, when there is one, ":" and the port
  std::string hostname() const;
  std::string port() const;      // empty when the port is absent or the scheme's default
  std::string pathname() const;
  std::string search() const;    // "" or "?" and the query
  std::string hash() const;      // "" or "#" and the fragment
  std::string username() const;
  std::string password() const;
  std::string origin() const;    // "null" for opaque origins

  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  bool has_host() const { return has_host_; }
  bool has_opaque_path() const { return opaque_path_; }
  bool has_query() const { return query_start_ != npos; }
  bool has_fragment() const { return fragment_start_ != npos; }
  // -1 when absent or the scheme's default.
  int port_number() const { return port_; }

 private:
  friend struct UrlWriter;
  static constexpr std::uint32_t npos = 0xffffffffu;

  std::string_view slice(std::uint32_t from, std::uint32_t to) const {
    return std::string_view(href_).substr(from, to - from);
  }
  std::uint32_t path_end() const;

  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of the ":" after the scheme
  std::uint32_t username_start_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_start_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t port_end_ = 0;  // equal to host_end_ when there is no port
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = npos;     // index of "?"
  std::uint32_t fragment_start_ = npos;  // index of "#"
  int port_ = -1;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

// Absolute URL, no base. Input is UTF-8 text; ill-formed sequences count as U+FFFD.
std::variant<Url, Error> parse(std::string_view input);

}  // namespace urlparse
