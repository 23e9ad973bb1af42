// UTS #46 ToASCII through ICU, with our own Punycode encoder for labels ICU will not encode.
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "internal.hpp"

namespace urlparse::detail {
namespace {

const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional, bidi and joiner checks on; hyphen and DNS-length checks are
    // filtered out of the reported errors below; STD3 rules off.
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using NameFunction = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                 UErrorCode*);

// Runs one of ICU's whole-name conversions; status is ICU's, errors its UTS #46 errors.
bool run_icu(NameFunction convert, std::string_view domain, std::string& result, UErrorCode& status,
             std::uint32_t& errors) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return false;
  result.resize(domain.size() + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t length = convert(idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                             static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      result.resize(static_cast<std::size_t>(length));
      continue;
    }
    errors = info.errors;
    if (U_FAILURE(status)) return false;
    result.resize(static_cast<std::size_t>(length));
    return (errors & ~ignored_idna_errors) == 0;
  }
  return false;
}

// ICU's encoder takes labels of at most 1000 UTF-16 code units. Longer labels are checked and mapped by
// ToUnicode, which has no such limit, and every non-ASCII label it gives is then encoded here.
bool long_labels_to_ascii(std::string_view domain, std::string& result) {
  std::string unicode;
  UErrorCode status = U_ZERO_ERROR;
  std::uint32_t errors = 0;
  if (!run_icu(uidna_nameToUnicodeUTF8, domain, unicode, status, errors)) return false;
  result.clear();
  std::u32string label;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = unicode.find('.', start);
    std::string_view part = std::string_view(unicode).substr(start, dot - start);
    bool ascii = true;
    for (unsigned char c : part) ascii = ascii && c < 0x80;
    if (ascii) {
      result += part;
    } else {
      label.clear();
      for (std::int32_t i = 0; i < static_cast<std::int32_t>(part.size());) {
        UChar32 c;
        U8_NEXT(part.data(), i, static_cast<std::int32_t>(part.size()), c);
        if (c < 0) return false;
        label += static_cast<char32_t>(c);
      }
      result += "xn--";
      if (!punycode_encode(label, result)) return false;
    }
    if (dot == std::string::npos) break;
    result += '.';
    start = dot + 1;
  }
  return true;
}

}  // namespace

bool unicode_to_ascii(std::string_view domain, std::string& result) {
  UErrorCode status = U_ZERO_ERROR;
  std::uint32_t errors = 0;
  if (run_icu(uidna_nameToASCII_UTF8, domain, result, status, errors)) return true;
  return status == U_INPUT_TOO_LONG_ERROR && long_labels_to_ascii(domain, result);
}

}  // namespace urlparse::detail
