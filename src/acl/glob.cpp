#include "acl/glob.hpp"

#include <cstddef>

namespace acl {
namespace {

struct Decoded {
  char32_t unit;
  std::size_t length;
};

// Lenient UTF-8: a byte that does not start a well-formed sequence is a unit of its own, above every
// code point, so it only matches itself, "?" or "*".
Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const auto invalid = Decoded{char32_t{0x110000} + lead, 1};
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return invalid;
  }
  if (at + length > text.size()) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return invalid;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
  return {value, length};
}

bool matches_one(const GlobToken& token, char32_t unit) {
  switch (token.kind) {
    case GlobToken::Kind::literal:
      return token.literal == unit;
    case GlobToken::Kind::any_one:
      return true;
    case GlobToken::Kind::char_class: {
      bool inside = false;
      for (const auto& range : token.ranges) {
        if (unit >= range.first && unit <= range.last) {
          inside = true;
          break;
        }
      }
      return inside != token.negated;
    }
    case GlobToken::Kind::any_run:
      break;
  }
  return false;
}

}  // namespace

std::variant<Glob, Error> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.source = std::string(pattern);
  std::size_t at = 0;
  const auto next = [&]() {
    const Decoded d = decode(pattern, at);
    at += d.length;
    return d.unit;
  };
  const auto fail = [&](const char* what) {
    return Error{std::string("glob pattern \"") + std::string(pattern) + "\": " + what};
  };

  while (at < pattern.size()) {
    const char32_t c = next();
    GlobToken token;
    if (c == U'*') {
      // Adjacent stars mean the same as one and would only slow matching down.
      if (!glob.tokens.empty() && glob.tokens.back().kind == GlobToken::Kind::any_run) continue;
      token.kind = GlobToken::Kind::any_run;
    } else if (c == U'?') {
      token.kind = GlobToken::Kind::any_one;
    } else if (c == U'\\') {
      if (at >= pattern.size()) return fail("ends with a lone backslash");
      token.literal = next();
    } else if (c == U'[') {
      token.kind = GlobToken::Kind::char_class;
      if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
        token.negated = true;
        ++at;
      }
      bool first = true;
      for (;;) {
        if (at >= pattern.size()) return fail("unclosed character class");
        char32_t low = next();
        if (low == U']' && !first) break;
        first = false;
        if (low == U'\\') {
          if (at >= pattern.size()) return fail("unclosed character class");
          low = next();
        }
        char32_t high = low;
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
          ++at;
          high = next();
          if (high == U'\\') {
            if (at >= pattern.size()) return fail("unclosed character class");
            high = next();
          }
          if (high < low) return fail("character range is reversed");
        }
        token.ranges.push_back({low, high});
      }
    } else {
      token.literal = c;
    }
    glob.tokens.push_back(std::move(token));
  }
  return glob;
}

bool Glob::matches(std::string_view subject) const {
  // Greedy scan that backtracks only to the most recent star: enough for globs, and linear in practice.
  std::size_t token = 0;
  std::size_t at = 0;
  std::size_t star = tokens.size();
  std::size_t resume = 0;
  while (at < subject.size()) {
    if (token < tokens.size() && tokens[token].kind == GlobToken::Kind::any_run) {
      star = token++;
      resume = at;
      continue;
    }
    const Decoded d = decode(subject, at);
    if (token < tokens.size() && matches_one(tokens[token], d.unit)) {
      ++token;
      at += d.length;
      continue;
    }
    if (star == tokens.size()) return false;
    token = star + 1;
    resume += decode(subject, resume).length;
    at = resume;
  }
  while (token < tokens.size() && tokens[token].kind == GlobToken::Kind::any_run) ++token;
  return token == tokens.size();
}

}  // namespace acl
