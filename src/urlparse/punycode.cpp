// RFC 3492 Punycode encoding of one label, shared by both IDNA twins.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "internal.hpp"

namespace urlparse::detail {

bool punycode_encode(std::u32string_view input, std::string& out) {
  // RFC 3492, section 6.3. Numbers are kept below 2^31, as decoders (ICU's among them) require.
  // The section's loop passes over the whole label once per distinct code point; here each code
  // point is visited once, in the order the loop emits them, and a Fenwick tree over positions
  // counts the smaller code points the loop would step over.
  constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  constexpr std::uint64_t maxint = 0x7fffffff;
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };

  const std::size_t length = input.size();
  if (length > maxint) return false;
  std::vector<std::uint32_t> smaller(length + 1, 0);  // Fenwick tree: positions of code points below n
  auto mark = [&](std::size_t at) {
    for (std::size_t i = at + 1; i <= length; i += i & (~i + 1)) ++smaller[i];
  };
  auto before = [&](std::size_t at) {  // marked positions below `at`
    std::uint64_t count = 0;
    for (std::size_t i = at; i > 0; i -= i & (~i + 1)) count += smaller[i];
    return count;
  };

  std::vector<std::uint32_t> order;  // non-basic positions by code point, then position
  std::uint64_t basic = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (input[i] < 0x80) {
      out += static_cast<char>(input[i]);
      mark(i);
      ++basic;
    } else {
      order.push_back(static_cast<std::uint32_t>(i));
    }
  }
  if (basic > 0) out += '-';
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return input[a] < input[b]; });

  std::uint64_t n = 0x80, delta = 0, bias = 72, handled = basic;
  for (std::size_t group = 0; group < order.size();) {
    const std::uint64_t m = input[order[group]];
    delta += (m - n) * (handled + 1);
    n = m;
    std::size_t end = group;
    std::uint64_t from = 0;  // where the loop's count of smaller code points restarts
    for (; end < order.size() && input[order[end]] == m; ++end) {
      const std::uint32_t at = order[end];
      delta += before(at) - before(from);
      if (delta > maxint) return false;
      std::uint64_t q = delta;
      for (std::uint64_t k = base;; k += base) {
        std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (base - t));
        q = (q - t) / (base - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
      from = at + 1;
    }
    delta += before(length) - before(from);
    if (delta > maxint) return false;
    for (std::size_t i = group; i < end; ++i) mark(order[i]);
    group = end;
    ++delta;
    ++n;
  }
  return true;
}

}  // namespace urlparse::detail
