#include "linereader/linereader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string input;
  Lines lines;
};

const std::vector<SplitCase>& split_cases() {
  using namespace std::string_literals;
  static const std::vector<SplitCase> cases = {
      {"empty input", "", {}},
      {"one line", "abc\n", {"abc"}},
      {"final line without LF", "abc\ndef", {"abc", "def"}},
      {"CRLF", "abc\r\ndef\r\n", {"abc", "def"}},
      {"CR not before LF stays", "a\rb\n", {"a\rb"}},
      {"only one CR dropped", "a\r\r\n", {"a\r"}},
      {"CR at end of input stays", "abc\r", {"abc\r"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"lone LF", "\n", {""}},
      {"lone CR", "\r", {"\r"}},
      {"NUL bytes kept", "a\0b\n"s, {"a\0b"s}},
      {"UTF-8 untouched", "中\r\n文", {"中", "文"}},
      {"invalid bytes untouched", "\xff\xfe\n", {"\xff\xfe"}},
  };
  return cases;
}

Lines split_pieces(const std::vector<std::string_view>& pieces) {
  linereader::Splitter splitter;
  Lines out;
  for (auto piece : pieces) splitter.feed(piece, [&](std::string&& line) { out.push_back(std::move(line)); });
  if (auto last = splitter.finish()) out.push_back(std::move(*last));
  return out;
}

// Every way of cutting the input into pieces: each of the n-1 inner edges is a cut or not.
TEST(Splitter, SameLinesWhereverTheInputIsCut) {
  for (const auto& c : split_cases()) {
    const std::string_view in = c.input;
    ASSERT_LE(in.size(), 16u) << "keep exhaustive cases small";
    const std::size_t edges = in.empty() ? 0 : in.size() - 1;
    for (std::uint32_t mask = 0; mask < (1u << edges); ++mask) {
      std::vector<std::string_view> pieces;
      std::size_t from = 0;
      for (std::size_t e = 0; e < edges; ++e) {
        if (mask & (1u << e)) {
          pieces.push_back(in.substr(from, e + 1 - from));
          from = e + 1;
        }
      }
      pieces.push_back(in.substr(from));
      EXPECT_EQ(split_pieces(pieces), c.lines) << c.name << ", cut mask " << mask;
    }
  }
}

TEST(Splitter, StopsWhenCallbackSaysSo) {
  linereader::Splitter splitter;
  Lines out;
  const bool went_on = splitter.feed("a\nb\nc\n", [&](std::string&& line) {
    out.push_back(line);
    return line != "b";
  });
  EXPECT_FALSE(went_on);
  EXPECT_EQ(out, (Lines{"a", "b"}));
}

// A source that hands out its data in chunks of the given sizes (the last one
// repeated), never more than the buffer it is given, then end of input or an error.
struct FakeSource {
  std::string data;
  std::vector<std::size_t> chunks;
  bool fail_at_end = false;
  std::size_t pos = 0;
  std::size_t call = 0;
  std::size_t largest_buffer = 0;

  std::variant<std::size_t, int> operator()(std::span<char> buffer) {
    largest_buffer = std::max(largest_buffer, buffer.size());
    if (pos == data.size()) {
      if (fail_at_end) return 5;
      return std::size_t{0};
    }
    std::size_t want = chunks.empty() ? buffer.size() : chunks[std::min(call, chunks.size() - 1)];
    ++call;
    const std::size_t n = std::min({want, buffer.size(), data.size() - pos});
    std::copy_n(data.data() + pos, n, buffer.data());
    pos += n;
    return n;
  }
};

TEST(ReadLines, SplitsAtRealBufferEdges) {
  const std::size_t B = linereader::buffer_size;
  struct Case {
    const char* name;
    std::string data;
    Lines lines;
  };
  const std::vector<Case> cases = {
      // CR is the buffer's last byte, its LF the next buffer's first.
      {"CR LF across the edge", std::string(B - 1, 'x') + "\r\nnext\n", {std::string(B - 1, 'x'), "next"}},
      {"LF is the buffer's last byte", std::string(B - 1, 'y') + "\nz", {std::string(B - 1, 'y'), "z"}},
      {"LF is the next buffer's first byte", std::string(B, 'w') + "\n", {std::string(B, 'w')}},
      {"line over three buffers", std::string(3 * B + 7, 'v') + "\r\n", {std::string(3 * B + 7, 'v')}},
      {"multibyte character across the edge", std::string(B - 1, 'u') + "中\n", {std::string(B - 1, 'u') + "中"}},
      {"last line without LF spans buffers", "a\n" + std::string(2 * B, 'q'), {"a", std::string(2 * B, 'q')}},
  };
  for (const auto& c : cases) {
    FakeSource source{c.data, {}};
    Lines out;
    EXPECT_EQ(linereader::read_lines(source, [&](std::string&& l) { out.push_back(std::move(l)); }),
              linereader::End::input_ended);
    EXPECT_EQ(out, c.lines) << c.name;
    EXPECT_EQ(source.largest_buffer, B);
  }
}

TEST(ReadLines, ShortReadsGiveSameLines) {
  for (const auto& c : split_cases()) {
    for (std::size_t chunk : {1u, 2u, 3u, 5u}) {
      FakeSource source{c.input, {chunk}};
      Lines out;
      EXPECT_EQ(linereader::read_lines(source, [&](std::string&& l) { out.push_back(std::move(l)); }),
                linereader::End::input_ended);
      EXPECT_EQ(out, c.lines) << c.name << ", chunk " << chunk;
    }
  }
}

// Anything with a read member, as a pipe has.
struct MemberSource {
  FakeSource inner;
  std::variant<std::size_t, int> read(std::span<char> buffer) { return inner(buffer); }
};

TEST(ReadLines, TakesSourceWithReadMember) {
  MemberSource source{FakeSource{"x\r\ny", {}}};
  Lines out;
  EXPECT_EQ(linereader::read_lines(source, [&](std::string&& l) { out.push_back(std::move(l)); }),
            linereader::End::input_ended);
  EXPECT_EQ(out, (Lines{"x", "y"}));
}

TEST(ReadLines, ReadErrorDropsUnfinishedLine) {
  FakeSource source{"done\nhalf", {3}, true};
  Lines out;
  EXPECT_EQ(linereader::read_lines(source, [&](std::string&& l) { out.push_back(std::move(l)); }),
            linereader::End::read_failed);
  EXPECT_EQ(out, (Lines{"done"}));
}

TEST(ReadLines, StopIsReportedAlsoForLastLine) {
  FakeSource source{"a\nb", {}};
  Lines out;
  EXPECT_EQ(linereader::read_lines(source,
                                   [&](std::string&& l) {
                                     out.push_back(l);
                                     return l != "b";
                                   }),
            linereader::End::stopped);
  EXPECT_EQ(out, (Lines{"a", "b"}));
}

TEST(Utf8, StrictValidity) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ASCII", "hello world, long enough for the word loop", true},
      {"NUL", "a\0b"s, true},
      {"two-byte", "\xC2\xA9", true},
      {"three-byte", "控制面板", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"largest code point U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead byte", "\xF5\x80\x80\x80", false},
      {"FF byte", "\xFF", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong two-byte C1", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"surrogate D800", "\xED\xA0\x80", false},
      {"surrogate DFFF", "\xED\xBF\xBF", false},
      {"lone continuation", "\x80", false},
      {"truncated at end", "ab\xE4\xB8", false},
      {"truncated before ASCII", "\xE4\xB8x", false},
      {"bad byte right after a full ASCII word", "abcdefgh\xFF", false},
      {"bad byte inside the first word", "abcdefg\xFF", false},
      {"overlong after ASCII run", "abcdefghijklmnopq\xC0\x80", false},
      {"valid after ASCII run", "abcdefghijklmnopq\xE4\xB8\xAD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(linereader::is_valid_utf8(c.text), c.valid) << c.name;
}

}  // namespace
