// Splits a byte stream into lines at LF.
//
// A line is handed on without its LF and without one CR standing right before
// the LF; text after the last LF is a last line when the input ends. Lines are
// raw bytes: whether they are UTF-8 is for the caller to decide (is_valid_utf8),
// since one reader stops at a bad line and another skips it.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace linereader {

inline constexpr std::size_t buffer_size = 8192;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence. U+0000 is valid.
bool is_valid_utf8(std::string_view text) noexcept;

namespace detail {
template <class OnLine>
bool deliver(OnLine& on_line, std::string&& line) {
  if constexpr (std::is_same_v<std::invoke_result_t<OnLine&, std::string&&>, void>) {
    on_line(std::move(line));
    return true;
  } else {
    return static_cast<bool>(on_line(std::move(line)));
  }
}

template <class Source>
auto read_some(Source& source, std::span<char> buffer) {
  if constexpr (requires { source.read(buffer); }) {
    return source.read(buffer);
  } else {
    return source(buffer);
  }
}

inline void drop_cr(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}
}  // namespace detail

// Incremental splitter: feed it bytes in pieces of any size, get whole lines.
// on_line takes std::string&& and returns void, or bool where false stops.
class Splitter {
 public:
  // False when on_line asked to stop; the splitter is then not to be fed again.
  template <class OnLine>
  bool feed(std::string_view bytes, OnLine&& on_line) {
    while (!bytes.empty()) {
      const void* found = std::memchr(bytes.data(), '\n', bytes.size());
      if (found == nullptr) {
        partial_.append(bytes);
        return true;
      }
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
      std::string line;
      if (partial_.empty()) {
        line.assign(bytes.data(), at);
      } else {
        partial_.append(bytes.data(), at);
        line = std::move(partial_);
        partial_.clear();
      }
      detail::drop_cr(line);
      if (!detail::deliver(on_line, std::move(line))) return false;
      bytes.remove_prefix(at + 1);
    }
    return true;
  }

  // At end of input: the text after the last LF, if any (a CR there stays).
  std::optional<std::string> finish() {
    if (partial_.empty()) return std::nullopt;
    std::string last = std::move(partial_);
    partial_.clear();
    return last;
  }

 private:
  std::string partial_;
};

enum class End {
  input_ended,  // the source reported end of input; every line was delivered
  read_failed,  // the source reported an error; a partial last line is dropped
  stopped,      // on_line returned false
};

// Reads `source` through a buffer of buffer_size bytes until it ends, fails or
// on_line stops it. `source` is an object with read(std::span<char>) (such as
// osproc::Pipe) or a callable taking std::span<char>; either returns
// std::variant<std::size_t, E> for any error type E, 0 meaning end of input.
template <class Source, class OnLine>
End read_lines(Source&& source, OnLine&& on_line) {
  Splitter splitter;
  std::array<char, buffer_size> buffer;
  for (;;) {
    auto result = detail::read_some(source, std::span<char>(buffer));
    const std::size_t* count = std::get_if<std::size_t>(&result);
    if (count == nullptr) return End::read_failed;
    if (*count == 0) {
      if (auto last = splitter.finish()) {
        if (!detail::deliver(on_line, std::move(*last))) return End::stopped;
      }
      return End::input_ended;
    }
    if (!splitter.feed(std::string_view(buffer.data(), *count), on_line)) return End::stopped;
  }
}

}  // namespace linereader
