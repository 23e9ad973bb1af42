// The framework's last step: what a restart lets go of the new instance in, after the instance guard is dropped.
#include <gtest/gtest.h>

#include <cstdio>

#include "context.hpp"
#include "fake/fake_backend.hpp"
#include "framework.hpp"

namespace {

struct Fixture {
  std::shared_ptr<fw::fake::FakeBackend> backend = std::make_shared<fw::fake::FakeBackend>();
  std::optional<fw::App> app;

  Fixture() {
    fw::Builder builder(backend);
    builder.plugin(fw::SingleInstanceFacility{});
    fw::Context context;
    context.config.identifier = "net.zelbarion.test";
    app = std::get<fw::App>(builder.build(std::move(context)));
  }
};

TEST(LastStep, RunsOnceInOrderAfterTheWindowsAndTheInstanceAreGone) {
  Fixture f;
  std::vector<std::string> seen;
  std::vector<std::string> log_at_first;
  f.app->handle().at_last_step([&] {
    seen.push_back("first");
    log_at_first = f.backend->log();
  });
  f.app->handle().at_last_step([&] { seen.push_back("second"); });
  EXPECT_TRUE(seen.empty());

  EXPECT_EQ(f.app->run_returning({}), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  ASSERT_GE(log_at_first.size(), 2u);
  EXPECT_EQ(log_at_first[log_at_first.size() - 2], "shutdown");
  EXPECT_EQ(log_at_first.back(), "single_instance released");

  (void)f.app->run_returning({});
  EXPECT_EQ(seen.size(), 2u);
}

// When the loop cannot be asked to end, exit cleans up and ends the process itself: the step still comes after
// the guard.
TEST(LastStepDeathTest, RunsBeforeAnImmediateExit) {
  EXPECT_EXIT(
      {
        Fixture f;
        f.backend->fail("request_exit");
        f.app->handle().at_last_step([backend = f.backend] {
          std::fputs(backend->logged("single_instance released") ? "step after the guard\n" : "step too early\n",
                     stderr);
        });
        f.app->handle().exit(7);
      },
      testing::ExitedWithCode(7), "step after the guard");
}

}  // namespace
