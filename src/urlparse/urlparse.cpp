// The basic URL parser for input without a base, written straight into the serialization.
#include "urlparse/urlparse.hpp"

#include <array>

#include "internal.hpp"

namespace urlparse {
namespace detail {
namespace {

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    bool c0 = c < 0x20 || c > 0x7e;
    if (c0) bits |= c0_control_set;
    bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    if (fragment) bits |= fragment_set;
    bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (query) bits |= query_set;
    if (query || c == '\'') bits |= special_query_set;
    bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (path) bits |= path_set;
    bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                    (c >= '[' && c <= '^') || c == '|';
    if (userinfo) bits |= userinfo_set;
    t[static_cast<std::size_t>(c)] = bits;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> table = make_encode_table();

}  // namespace

const std::uint8_t encode_table[256] = {
#define ROW(i)                                                                              \
  table[i + 0], table[i + 1], table[i + 2], table[i + 3], table[i + 4], table[i + 5],       \
      table[i + 6], table[i + 7], table[i + 8], table[i + 9], table[i + 10], table[i + 11], \
      table[i + 12], table[i + 13], table[i + 14], table[i + 15]
    ROW(0),   ROW(16),  ROW(32),  ROW(48),  ROW(64),  ROW(80),  ROW(96),  ROW(112),
    ROW(128), ROW(144), ROW(160), ROW(176), ROW(192), ROW(208), ROW(224), ROW(240),
#undef ROW
};

void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((encode_table[c] & set) == 0) continue;
    out.append(s.data() + run, i - run);
    char buf[3] = {'%', hex[c >> 4], hex[c & 0xf]};
    out.append(buf, 3);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

Error make_error(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::missing_scheme: return {"relative URL without a base", kind};
    case ErrorKind::host_missing: return {"empty host", kind};
    case ErrorKind::invalid_port: return {"invalid port number", kind};
    case ErrorKind::port_out_of_range: return {"port number out of range", kind};
    case ErrorKind::invalid_ipv4: return {"invalid IPv4 address", kind};
    case ErrorKind::invalid_ipv6: return {"invalid IPv6 address", kind};
    case ErrorKind::unclosed_ipv6: return {"unclosed IPv6 address", kind};
    case ErrorKind::invalid_host_char: return {"invalid host character", kind};
    case ErrorKind::invalid_domain_char: return {"invalid domain character", kind};
    case ErrorKind::invalid_domain: return {"invalid international domain name", kind};
  }
  return {"invalid URL", kind};
}

}  // namespace detail

using namespace detail;

namespace {

enum class SchemeKind { other, http, https, ws, wss, ftp, file };

SchemeKind classify(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws" ? SchemeKind::ws : SchemeKind::other;
    case 3:
      if (s == "wss") return SchemeKind::wss;
      if (s == "ftp") return SchemeKind::ftp;
      return SchemeKind::other;
    case 4:
      if (s == "http") return SchemeKind::http;
      if (s == "file") return SchemeKind::file;
      return SchemeKind::other;
    case 5: return s == "https" ? SchemeKind::https : SchemeKind::other;
    default: return SchemeKind::other;
  }
}

int default_port(SchemeKind k) {
  switch (k) {
    case SchemeKind::http:
    case SchemeKind::ws: return 80;
    case SchemeKind::https:
    case SchemeKind::wss: return 443;
    case SchemeKind::ftp: return 21;
    default: return -1;
  }
}

// Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed subsequence.
std::string replace_ill_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t ill_formed = 0;
    if (std::size_t len = utf8_sequence(s, i, ill_formed)) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      i += ill_formed;
    }
  }
  return out;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4:
      return (s[0] == '.' && is_single_dot(s.substr(1))) || (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6: return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default: return false;
  }
}

}  // namespace

struct UrlWriter {
  std::string_view in;
  Url url;
  SchemeKind kind = SchemeKind::other;
  bool special = false;
  Error error;

  std::string& out() { return url.href_; }
  bool is_slash(char c) const { return c == '/' || (special && c == '\\'); }

  bool run(std::string_view input);
  bool authority(std::size_t p);
  bool port(std::string_view digits);
  void path_start(std::size_t q);
  void path(std::size_t q);
  void opaque_path(std::size_t q);
  void query(std::size_t q);
  void fragment(std::size_t q);
  void mark_no_host();
  void shorten_path();
};

void UrlWriter::mark_no_host() {
  auto at = static_cast<std::uint32_t>(out().size());
  url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ = at;
  url.host_start_ = url.host_end_ = url.port_end_ = at;
}

bool UrlWriter::run(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  bool controls = false;
  bool non_ascii = false;
  for (unsigned char c : input) {
    controls = controls || c == '\t' || c == '\n' || c == '\r';
    non_ascii = non_ascii || c >= 0x80;
  }
  std::string cleaned;
  if (non_ascii && !is_valid_utf8(input)) {
    cleaned = replace_ill_formed(input);
    input = cleaned;
  }
  if (controls) {
    std::string stripped;
    stripped.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') stripped += c;
    }
    cleaned = std::move(stripped);
    input = cleaned;
  }
  in = input;
  const std::size_t n = in.size();

  // Scheme.
  if (n == 0 || !is_ascii_alpha(static_cast<unsigned char>(in[0]))) {
    error = make_error(ErrorKind::missing_scheme);
    return false;
  }
  std::size_t i = 1;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) break;
    ++i;
  }
  if (i == n || in[i] != ':') {
    error = make_error(ErrorKind::missing_scheme);
    return false;
  }
  std::string& o = out();
  o.reserve(n + 16);
  for (std::size_t k = 0; k < i; ++k) {
    unsigned char c = static_cast<unsigned char>(in[k]);
    o += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  kind = classify(o);
  special = kind != SchemeKind::other;
  url.scheme_end_ = static_cast<std::uint32_t>(i);
  o += ':';
  std::size_t p = i + 1;

  if (kind == SchemeKind::file) {
    // A file URL always has a host, possibly empty.
    url.has_host_ = true;
    o += "//";
    mark_no_host();
    if (p < n && is_slash(in[p])) {
      if (p + 1 < n && is_slash(in[p + 1])) {
        std::size_t hs = p + 2;
        std::size_t he = hs;
        while (he < n && !is_slash(in[he]) && in[he] != '?' && in[he] != '#') ++he;
        std::string_view buffer = in.substr(hs, he - hs);
        if (is_windows_drive_letter(buffer)) {
          // "file://C:/x": the drive letter is the first path segment, not a host.
          path(hs);
        } else {
          if (!buffer.empty()) {
            if (!parse_host(buffer, false, o, error)) return false;
            if (std::string_view(o).substr(url.host_start_) == "localhost") o.resize(url.host_start_);
          }
          url.host_end_ = url.port_end_ = static_cast<std::uint32_t>(o.size());
          path_start(he);
        }
      } else {
        path(p + 1);
      }
    } else {
      path(p);
    }
  } else if (special) {
    while (p < n && is_slash(in[p])) ++p;
    if (!authority(p)) return false;
  } else if (p < n && in[p] == '/') {
    if (p + 1 < n && in[p + 1] == '/') {
      if (!authority(p + 2)) return false;
    } else {
      mark_no_host();
      path(p + 1);
    }
  } else {
    mark_no_host();
    opaque_path(p);
  }

  // A path that starts with an empty segment would read as a host without "/." before it.
  if (!url.has_host_ && !url.opaque_path_ && url.path_end() - url.path_start_ >= 2 &&
      o[url.path_start_] == '/' && o[url.path_start_ + 1] == '/') {
    o.insert(url.path_start_, "/.");
    url.path_start_ += 2;
    if (url.query_start_ != Url::npos) url.query_start_ += 2;
    if (url.fragment_start_ != Url::npos) url.fragment_start_ += 2;
  }
  return true;
}

bool UrlWriter::authority(std::size_t p) {
  const std::size_t n = in.size();
  std::string& o = out();
  std::size_t end = p;
  while (end < n && !is_slash(in[end]) && in[end] != '?' && in[end] != '#') ++end;
  url.has_host_ = true;
  o += "//";
  auto here = [&] { return static_cast<std::uint32_t>(o.size()); };
  url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ = here();

  std::size_t hs = p;
  std::size_t at = in.substr(p, end - p).rfind('@');
  if (at != std::string_view::npos) {
    at += p;
    std::string_view userinfo = in.substr(p, at - p);
    std::size_t colon = userinfo.find(':');
    append_encoded(o, userinfo.substr(0, colon), userinfo_set);
    url.username_end_ = url.password_start_ = url.password_end_ = here();
    if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
      o += ':';
      url.password_start_ = here();
      append_encoded(o, userinfo.substr(colon + 1), userinfo_set);
      url.password_end_ = here();
    }
    if (url.password_end_ != url.username_start_) o += '@';
    hs = at + 1;
    if (hs == end) {
      error = make_error(ErrorKind::host_missing);
      return false;
    }
  }

  bool brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t k = hs; k < end; ++k) {
    char c = in[k];
    if (c == '[') {
      brackets = true;
    } else if (c == ']') {
      brackets = false;
    } else if (c == ':' && !brackets) {
      colon = k;
      break;
    }
  }
  std::size_t host_end = colon == std::string_view::npos ? end : colon;
  std::string_view buffer = in.substr(hs, host_end - hs);
  if (buffer.empty() && (special || colon != std::string_view::npos)) {
    error = make_error(ErrorKind::host_missing);
    return false;
  }
  url.host_start_ = here();
  if (!parse_host(buffer, !special, o, error)) return false;
  url.host_end_ = url.port_end_ = here();
  if (colon != std::string_view::npos && !port(in.substr(colon + 1, end - colon - 1))) return false;
  path_start(end);
  return true;
}

bool UrlWriter::port(std::string_view digits) {
  long value = 0;
  for (unsigned char c : digits) {
    if (!is_ascii_digit(c)) {
      error = make_error(ErrorKind::invalid_port);
      return false;
    }
    value = value * 10 + (c - '0');
    if (value > 65535) value = 65536;
  }
  if (digits.empty()) return true;
  if (value > 65535) {
    error = make_error(ErrorKind::port_out_of_range);
    return false;
  }
  if (value != default_port(kind)) {
    url.port_ = static_cast<int>(value);
    out() += ':';
    out() += std::to_string(value);
    url.port_end_ = static_cast<std::uint32_t>(out().size());
  }
  return true;
}

void UrlWriter::path_start(std::size_t q) {
  const std::size_t n = in.size();
  if (special) {
    path(q < n && is_slash(in[q]) ? q + 1 : q);
    return;
  }
  url.path_start_ = static_cast<std::uint32_t>(out().size());
  if (q >= n) return;
  if (in[q] == '?') {
    query(q + 1);
  } else if (in[q] == '#') {
    fragment(q + 1);
  } else {
    path(q + 1);
  }
}

void UrlWriter::shorten_path() {
  std::string& o = out();
  std::size_t start = url.path_start_;
  if (kind == SchemeKind::file && o.size() - start == 3 && is_ascii_alpha(static_cast<unsigned char>(o[start + 1])) &&
      o[start + 2] == ':') {
    return;  // a lone drive letter stays
  }
  if (o.size() == start) return;
  std::size_t last = o.rfind('/');
  o.resize(last < start ? start : last);
}

void UrlWriter::path(std::size_t q) {
  const std::size_t n = in.size();
  std::string& o = out();
  url.path_start_ = static_cast<std::uint32_t>(o.size());
  while (true) {
    std::size_t s = q;
    while (q < n && !is_slash(in[q]) && in[q] != '?' && in[q] != '#') ++q;
    std::string_view segment = in.substr(s, q - s);
    bool more = q < n && is_slash(in[q]);
    if (is_double_dot(segment)) {
      shorten_path();
      if (!more) o += '/';
    } else if (is_single_dot(segment)) {
      if (!more) o += '/';
    } else if (kind == SchemeKind::file && o.size() == url.path_start_ && is_windows_drive_letter(segment)) {
      o += '/';
      o += segment[0];
      o += ':';
    } else {
      o += '/';
      append_encoded(o, segment, path_set);
    }
    if (!more) break;
    ++q;
  }
  if (q < n) {
    if (in[q] == '?') {
      query(q + 1);
    } else {
      fragment(q + 1);
    }
  }
}

void UrlWriter::opaque_path(std::size_t q) {
  const std::size_t n = in.size();
  std::string& o = out();
  url.opaque_path_ = true;
  url.path_start_ = static_cast<std::uint32_t>(o.size());
  std::size_t end = q;
  while (end < n && in[end] != '?' && in[end] != '#') ++end;
  std::string_view body = in.substr(q, end - q);
  // A space right before the query or fragment is encoded so that it survives trimming.
  if (end < n && !body.empty() && body.back() == ' ') {
    append_encoded(o, body.substr(0, body.size() - 1), c0_control_set);
    o += "%20";
  } else {
    append_encoded(o, body, c0_control_set);
  }
  if (end < n) {
    if (in[end] == '?') {
      query(end + 1);
    } else {
      fragment(end + 1);
    }
  }
}

void UrlWriter::query(std::size_t q) {
  std::string& o = out();
  url.query_start_ = static_cast<std::uint32_t>(o.size());
  o += '?';
  std::size_t hash = in.find('#', q);
  std::size_t end = hash == std::string_view::npos ? in.size() : hash;
  append_encoded(o, in.substr(q, end - q), special ? special_query_set : query_set);
  if (hash != std::string_view::npos) fragment(hash + 1);
}

void UrlWriter::fragment(std::size_t q) {
  std::string& o = out();
  url.fragment_start_ = static_cast<std::uint32_t>(o.size());
  o += '#';
  append_encoded(o, in.substr(q), fragment_set);
}

std::variant<Url, Error> parse(std::string_view input) {
  UrlWriter w;
  if (!w.run(input)) return std::move(w.error);
  return std::move(w.url);
}

// ---- accessors ----

std::uint32_t Url::path_end() const {
  if (query_start_ != npos) return query_start_;
  if (fragment_start_ != npos) return fragment_start_;
  return static_cast<std::uint32_t>(href_.size());
}

std::string Url::protocol() const { return std::string(slice(0, scheme_end_ + 1)); }
std::string Url::username() const { return std::string(slice(username_start_, username_end_)); }
std::string Url::password() const { return std::string(slice(password_start_, password_end_)); }
std::string Url::hostname() const { return std::string(slice(host_start_, host_end_)); }
std::string Url::host() const { return std::string(slice(host_start_, port_end_)); }

std::string Url::port() const {
  if (port_end_ == host_end_) return {};
  return std::string(slice(host_end_ + 1, port_end_));
}

std::string Url::pathname() const { return std::string(slice(path_start_, path_end())); }

std::string Url::search() const {
  if (query_start_ == npos) return {};
  std::uint32_t end = fragment_start_ != npos ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  if (end - query_start_ <= 1) return {};
  return std::string(slice(query_start_, end));
}

std::string Url::hash() const {
  if (fragment_start_ == npos || href_.size() - fragment_start_ <= 1) return {};
  return std::string(slice(fragment_start_, static_cast<std::uint32_t>(href_.size())));
}

std::string Url::origin() const {
  std::string_view s = scheme();
  SchemeKind k = classify(s);
  if (k == SchemeKind::other && s == "blob") {
    auto inner = parse(pathname());
    if (const Url* u = std::get_if<Url>(&inner)) {
      SchemeKind ik = classify(u->scheme());
      if (ik == SchemeKind::http || ik == SchemeKind::https) return u->origin();
    }
    return "null";
  }
  if (k == SchemeKind::other || k == SchemeKind::file) return "null";
  std::string o(slice(0, scheme_end_ + 1));
  o += "//";
  o += slice(host_start_, port_end_);
  return o;
}

}  // namespace urlparse
