#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <new>

#include "app_context.hpp"
#include "osproc/osproc.hpp"
#include "platform/platform.hpp"
#include "shell.hpp"

namespace shell {

namespace {

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  ContextBuilder build;
  appctx::EmbeddedAssets assets;
  std::optional<fw::Context> context;
  std::string failure;
};

void build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = job->build(std::move(job->assets));
  } catch (const std::bad_alloc&) {
    std::abort();  // out of memory: end at once, with nothing to say
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
}

// The context is built on a thread of its own with a large stack, not on the main thread's.
fw::Context context_on_big_stack(ContextBuilder build, appctx::EmbeddedAssets assets) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  ContextJob job{build, std::move(assets), std::nullopt, {}};
  if (auto failed = os::run_on_thread(kStack, "gen-app-context", build_context, &job))
    fail_start("unable to create thread with 8MiB stack: " + *failed);
  if (!job.context) fail_start("the generated application context failed during its creation: " + job.failure);
  return std::move(*job.context);
}

}  // namespace

fw::Builder make_builder(std::shared_ptr<fw::Backend> backend) {
  fw::Builder builder(std::move(backend));
  builder.plugin(fw::SingleInstanceFacility{handle_second_instance})
      .plugin(fw::AutostartFacility{{"--minimized"}})
      .plugin(fw::UpdaterFacility{})
      .plugin(fw::ProcessFacility{})
      .plugin(fw::DialogFacility{});
  builder.manage<AgentProcess>().manage<AgentStatusState>().manage<AutostartItem>();
  builder.setup(setup_app).on_menu_event(handle_menu_event).on_window_event(handle_window_event);
  return builder;
}

void run_shell(std::shared_ptr<fw::Backend> backend, ContextBuilder build_context) {
  // A reader of our output that goes away must not end the shell and its agent with it.
  osproc::ignore_broken_pipes();
  fw::Builder builder = make_builder(std::move(backend));
  appctx::EmbeddedAssets assets = appctx::embedded_assets();
  fw::Context context = context_on_big_stack(build_context, std::move(assets));
  auto built = builder.build(std::move(context));
  if (std::holds_alternative<fw::Builder::HandedOver>(built)) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (auto* error = std::get_if<fw::Error>(&built)) fail_start("error while building the application: " + error->message);
  std::get<fw::App>(built).run(handle_run_event);
}

}  // namespace shell
