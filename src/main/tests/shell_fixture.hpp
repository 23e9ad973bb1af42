#pragma once
// An application built on the fake backend, with the shell's registrations and a real context.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app_context.hpp"
#include "fake/fake_backend.hpp"
#include "shell.hpp"

namespace shell::testing {

inline fw::Context test_context() { return appctx::generate_app_context(appctx::embedded_assets()); }

// The setup hook starts the supervisor; with no agent anywhere it ends after showing its not-found error. Waiting
// for that keeps its entries out of what a test then records.
inline void wait_for_supervisor(const fw::fake::FakeBackend& backend) {
  const std::string shown = "dialog error Zelbarion FRP\nAgent 启动失败：未找到 Agent 二进制";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : backend.log())
      if (entry.rfind(shown, 0) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string seen;
  for (const auto& entry : backend.log()) seen += "\n  " + entry;
  ADD_FAILURE() << "the supervisor did not end; the backend saw:" << seen;
}

struct BuiltShell {
  std::shared_ptr<fw::fake::FakeBackend> backend;
  std::optional<fw::App> app;
  std::optional<fw::Error> error;
  fw::AppHandle handle() const { return app->handle(); }
};

// `prepare` may set failures and paths on the backend before the build runs the setup hook.
template <class Prepare>
BuiltShell build_shell(std::vector<std::string> args, Prepare prepare) {
  BuiltShell out;
  out.backend = std::make_shared<fw::fake::FakeBackend>(std::move(args));
  out.backend->data_home_path = "/nonexistent-data-home";
  out.backend->exe_path = "/nonexistent-bin/zelbarion-agent-desktop";
  prepare(*out.backend);
  auto builder = make_builder(out.backend);
  auto built = builder.build(test_context());
  if (auto* app = std::get_if<fw::App>(&built)) out.app = *app;
  if (auto* error = std::get_if<fw::Error>(&built)) out.error = *error;
  if (out.app && !std::filesystem::exists(out.backend->exe_path.parent_path())) wait_for_supervisor(*out.backend);
  return out;
}

inline BuiltShell build_shell(std::vector<std::string> args = {"zelbarion-agent-desktop"}) {
  return build_shell(std::move(args), [](fw::fake::FakeBackend&) {});
}

}  // namespace shell::testing
