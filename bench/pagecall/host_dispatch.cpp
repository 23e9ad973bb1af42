// The host's share of a page call: the check and the command, without any engine. Runs allowed and refused calls
// through the bridge of an application on the fake backend, with the real grants, and prints the median of
// batches in nanoseconds per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "fake/fake_backend.hpp"
#include "framework.hpp"

int main(int argc, char** argv) {
  const int batches = 101, per_batch = argc > 1 ? std::atoi(argv[1]) : 1000;
  auto backend = std::make_shared<fw::fake::FakeBackend>();
  fw::Builder builder(backend);
  auto app = std::get<fw::App>(builder.build(appctx::generate_app_context(appctx::embedded_assets())));
  fw::WindowOptions options;
  options.label = "main";
  options.url = "index.html";
  if (!app.handle().create_window(options)) return 1;

  std::printf("host dispatch on the fake backend, median of %d batches of %d calls, ns per call\n", batches,
              per_batch);
  struct Kind {
    const char* name;
    const char* command;
    bool local;
    bool ok;
  } kinds[] = {{"allowed", "plugin:app|version", true, true},
               {"refused (key)", "plugin:window|set_title", true, false},
               {"refused (remote)", "plugin:app|version", false, false}};
  for (const auto& k : kinds) {
    fw::PageCall call{k.command, "{}", k.local, k.local ? "zbapp://localhost" : "http://127.0.0.1:7400", "main"};
    std::vector<double> per_call;
    bool all_ok = true;
    for (int b = 0; b < batches; ++b) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < per_batch; ++i)
        backend->sink().page_call(call, [&](fw::PageReply r) { all_ok = all_ok && r.ok == k.ok; });
      auto t1 = std::chrono::steady_clock::now();
      per_call.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / per_batch);
    }
    std::sort(per_call.begin(), per_call.end());
    if (!all_ok) {
      std::printf("%s: unexpected answer\n", k.name);
      return 1;
    }
    std::printf("%-18s %-26s %8.0f\n", k.name, k.command, per_call[per_call.size() / 2]);
  }
  return 0;
}
