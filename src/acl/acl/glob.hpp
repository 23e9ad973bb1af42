#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/error.hpp"

namespace acl {

// One step of a compiled pattern. Patterns and subjects are compared by code point; bytes that are not
// valid UTF-8 stand for themselves as units that no valid code point equals.
struct GlobToken {
  enum class Kind { literal, any_one, any_run, char_class };
  struct Range {
    char32_t first;
    char32_t last;
    bool operator==(const Range&) const = default;
  };

  Kind kind = Kind::literal;
  char32_t literal = 0;       // Kind::literal
  bool negated = false;       // Kind::char_class
  std::vector<Range> ranges;  // Kind::char_class

  bool operator==(const GlobToken&) const = default;
};

// A compiled glob pattern: "*" matches any run (also empty), "?" one character, "[...]" one character of a
// class ("[a-z0-9]", "[!x]" or "[^x]" negated, a "]" right after the opening is literal), and "\" makes the
// next character literal. A pattern without wildcards matches only its own text.
struct Glob {
  std::string source;
  std::vector<GlobToken> tokens;

  static std::variant<Glob, Error> compile(std::string_view pattern);

  // The whole subject must match, not a part of it.
  bool matches(std::string_view subject) const;

  bool operator==(const Glob&) const = default;
};

}  // namespace acl
