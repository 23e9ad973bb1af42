// The single-instance guard is given up on every way the application ends, before the process is gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app_context.hpp"
#include "fake/fake_backend.hpp"
#include "framework.hpp"
#include "host.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The guard writes a file when it is dropped, so that a process that has ended can still be asked.
class MarkingBackend : public fw::fake::FakeBackend {
 public:
  explicit MarkingBackend(fs::path marker) : marker_(std::move(marker)) {}
  fw::Result<std::shared_ptr<void>> single_instance(
      const std::string& id, std::function<void(std::vector<std::string>, std::string)> cb) override {
    auto got = FakeBackend::single_instance(id, std::move(cb));
    if (!got || !got.value()) return got;
    return std::shared_ptr<void>(new int(0), [marker = marker_](int* p) {
      delete p;
      std::ofstream(marker) << "released";
    });
  }

 private:
  fs::path marker_;
};

// The builder stays alive as in the shell, which ends the process with it still in scope.
struct Fixture {
  // A death test's child is a fresh run of this program on Windows, not a fork: it finds the folder of the test
  // that started it in the environment it inherits.
  static constexpr const char* kShared = "ZB_GUARD_TEST_DIR";
  std::optional<testsupport::TempDir> temp;
  fs::path dir;
  fs::path marker;
  std::shared_ptr<MarkingBackend> backend;
  std::optional<fw::Builder> builder;
  Fixture() {
    if (const char* shared = std::getenv(kShared); shared != nullptr && *shared != '\0') {
      dir = shared;
    } else {
      temp.emplace("zb-guard");
      dir = temp->path;
      testsupport::set_env(kShared, dir.string());
    }
    marker = dir / "released";
    backend = std::make_shared<MarkingBackend>(marker);
    builder.emplace(backend);
  }
  ~Fixture() {
    if (temp) testsupport::set_env(kShared, std::nullopt);
  }
  std::variant<fw::App, fw::Builder::HandedOver, fw::Error> build(fw::SetupHook setup = nullptr) {
    builder->plugin(fw::SingleInstanceFacility{nullptr});
    if (setup) builder->setup(std::move(setup));
    return builder->build(appctx::generate_app_context(appctx::embedded_assets()));
  }
};

TEST(InstanceGuard, HeldWhileRunningAndDroppedWhenTheRunEnds) {
  Fixture f;
  auto built = f.build();
  ASSERT_TRUE(std::holds_alternative<fw::App>(built));
  EXPECT_FALSE(fs::exists(f.marker)) << "given up before the run";
  auto& app = std::get<fw::App>(built);
  std::optional<bool> released_at_exit_event;
  app.run_returning([&](const fw::AppHandle&, const fw::RunEvent& event) {
    if (event.kind == fw::RunEventKind::Exit) released_at_exit_event = fs::exists(f.marker);
  });
  EXPECT_EQ(released_at_exit_event, false) << "the exit handler still runs as the instance";
  EXPECT_TRUE(fs::exists(f.marker));
}

TEST(InstanceGuard, DroppedWhenSetupFails) {
  Fixture f;
  auto built = f.build([](fw::AppHandle&) -> fw::Status { return fw::err("setup failed"); });
  ASSERT_TRUE(std::holds_alternative<fw::Error>(built));
  EXPECT_TRUE(fs::exists(f.marker));
}

// The ends that leave through _exit: the run (App::run) and an exit asked for when the loop can no longer take it.
TEST(InstanceGuardDeathTest, DroppedBeforeTheProcessEnds) {
  {
    Fixture f;
    EXPECT_EXIT(
        {
          auto built = f.build();
          std::get<fw::App>(built).run(nullptr);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(f.marker)) << "App::run";
  }
  {
    Fixture f;
    f.backend->fail("request_exit");
    EXPECT_EXIT(
        {
          auto built = f.build();
          std::get<fw::App>(built).handle().exit(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_TRUE(fs::exists(f.marker)) << "exit without a loop";
  }
}

}  // namespace
