// URLs parsed per second over a corpus file (one URL per line).
//   urlparse-bench corpus.txt [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "urlparse/urlparse.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s corpus.txt [seconds]\n", argv[0]);
    return 2;
  }
  double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  std::ifstream file(argv[1]);
  std::vector<std::string> corpus;
  // Empty lines are dropped, so a trailing newline or blank line adds no URL.
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) corpus.push_back(line);
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "empty corpus\n");
    return 2;
  }

  // Every parsed URL's href length is added to checksum so that each result is used. checksum and
  // failures also count the warm-up pass, which parsed does not.
  std::size_t checksum = 0;
  std::size_t failures = 0;
  auto pass = [&] {
    for (const auto& s : corpus) {
      auto result = urlparse::parse(s);
      if (const auto* url = std::get_if<urlparse::Url>(&result)) {
        checksum += url->href().size();
      } else {
        ++failures;
      }
    }
  };
  pass();  // warm-up: ICU's data and the allocator
  using clock = std::chrono::steady_clock;
  std::size_t parsed = 0;
  auto start = clock::now();
  double elapsed = 0;
  // Time is checked only after whole passes, so the run may overshoot seconds by up to one pass
  // and parsed is always a multiple of the corpus size. With seconds of 0 or less the loop does
  // not run.
  while (elapsed < seconds) {
    pass();
    parsed += corpus.size();
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  }
  std::printf("urlparse\t%zu urls\t%.3f s\t%.0f urls/s\t(checksum %zu, failures %zu)\n", parsed, elapsed,
              static_cast<double>(parsed) / elapsed, checksum, failures);
  return 0;
}
