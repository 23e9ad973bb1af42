// UTS #46 ToASCII through the system's IDNA mapping (IdnToAscii). Its data is the system's own Unicode version, and
// it holds names to DNS lengths (labels of 63 bytes, names of 255), which the URL parser on Linux does not.
#include <windows.h>

#include <string>

#include "internal.hpp"

namespace urlparse::detail {
namespace {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

bool unicode_to_ascii(std::string_view domain, std::string& result) {
  const std::wstring input = wide(domain);
  if (input.empty() || input.size() > 0x7fffffff) return false;
  // No STD3 rules and no unassigned code points: what the parser asks of UTS #46.
  const int n = IdnToAscii(0, input.data(), static_cast<int>(input.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring ascii(static_cast<std::size_t>(n), L'\0');
  if (IdnToAscii(0, input.data(), static_cast<int>(input.size()), ascii.data(), n) != n) return false;
  result.clear();
  for (wchar_t c : ascii) {
    if (c >= 0x80) return false;
    result += static_cast<char>(c);
  }
  return true;
}

}  // namespace urlparse::detail
