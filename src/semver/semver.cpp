#include "semver/semver.hpp"

#include <algorithm>
#include <limits>

namespace semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

Error fail(std::string_view text, std::string_view what) {
  return Error{"version \"" + std::string(text) + "\": " + std::string(what)};
}

// Splits a dot-separated identifier list; every identifier must be non-empty and of identifier characters.
bool split_identifiers(std::string_view part, bool numeric_without_leading_zero, std::vector<std::string>& out) {
  for (;;) {
    const auto dot = part.find('.');
    const std::string_view id = part.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    if (numeric_without_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    part.remove_prefix(dot + 1);
  }
}

bool parse_number(std::string_view digits, std::uint64_t& out) {
  if (digits.empty() || !all_digits(digits)) return false;
  if (digits.size() > 1 && digits[0] == '0') return false;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    value = value * 10 + d;
  }
  out = value;
  return true;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // No leading zeros, so the longer number is the larger; equal lengths compare digit by digit.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::variant<Version, Error> parse(std::string_view text) {
  Version version;
  std::string_view rest = text;

  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!split_identifiers(rest.substr(plus + 1), false, version.build)) return fail(text, "bad build metadata");
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (!split_identifiers(rest.substr(dash + 1), true, version.pre_release)) return fail(text, "bad pre-release");
    rest = rest.substr(0, dash);
  }

  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail(text, "expected MAJOR.MINOR.PATCH");
    if (!parse_number(rest.substr(0, dot), *fields[i])) return fail(text, "bad version number");
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string to_string(const Version& version) {
  std::string out =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) out += "-" + identifiers_text(version.pre_release);
  if (!version.build.empty()) out += "+" + identifiers_text(version.build);
  return out;
}

std::string identifiers_text(const std::vector<std::string>& identifiers) {
  std::string out;
  for (const auto& id : identifiers) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace semver
