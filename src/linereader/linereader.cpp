#include "linereader/linereader.hpp"

#include <utf8.h>

#include <cstdint>
#include <cstring>

namespace linereader {

bool is_valid_utf8(std::string_view text) noexcept {
  // Output is mostly ASCII: skip it a word at a time before the full check.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return utf8::is_valid(text.begin() + static_cast<std::ptrdiff_t>(i), text.end());
}

}  // namespace linereader
