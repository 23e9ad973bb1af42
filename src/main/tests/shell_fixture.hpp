#pragma once
// An application built on the fake backend, with the shell's registrations and a real context.
#include <gtest/gtest.h>

#include <memory>

#include "app_context.hpp"
#include "fake/fake_backend.hpp"
#include "shell.hpp"

namespace shell::testing {

inline fw::Context test_context() { return appctx::generate_app_context(appctx::embedded_assets()); }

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
  return out;
}

inline BuiltShell build_shell(std::vector<std::string> args = {"zelbarion-agent-desktop"}) {
  return build_shell(std::move(args), [](fw::fake::FakeBackend&) {});
}

}  // namespace shell::testing
