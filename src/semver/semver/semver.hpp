#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace semver {

struct Error {
  std::string message;
};

// A semantic version "MAJOR.MINOR.PATCH[-PRE.RELEASE][+BUILD.METADATA]"; the identifier lists are empty when
// the part is absent.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  bool operator==(const Version&) const = default;
};

// The full grammar: no leading zeros in numbers or numeric pre-release identifiers, identifiers of
// [0-9A-Za-z-] and never empty, nothing before or after (no "v", no spaces).
std::variant<Version, Error> parse(std::string_view text);

// Precedence: build metadata is ignored, a pre-release sorts before its release, numeric identifiers
// compare as numbers and below alphanumeric ones, a shorter identifier list sorts first when it is a prefix.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

std::string to_string(const Version& version);

// A pre-release or build identifier list as written, joined by "." ("" when empty).
std::string identifiers_text(const std::vector<std::string>& identifiers);

}  // namespace semver
