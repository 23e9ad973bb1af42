#include "channel/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Channel, KeepsOrderAndDrainsAfterLastSenderGoes) {
  auto [tx, rx] = channel::make<std::string>();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  {
    auto tx2 = tx;
    EXPECT_TRUE(tx2.send("c"));
  }
  EXPECT_TRUE(tx.send("d"));
  tx.reset();
  std::vector<std::string> got;
  while (auto v = rx.recv()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(rx.recv().has_value());
  EXPECT_TRUE(std::holds_alternative<channel::Closed>(rx.recv_until(std::chrono::steady_clock::now() + 1s)));
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = channel::make<std::string>();
  EXPECT_TRUE(tx.send("queued"));
  rx.reset();
  EXPECT_FALSE(tx.send("late"));
  auto tx2 = tx;
  EXPECT_FALSE(tx2.send("late too"));
}

TEST(Channel, RecvUntilTimesOutWhileSenderLives) {
  auto [tx, rx] = channel::make<std::string>();
  const auto start = std::chrono::steady_clock::now();
  auto r = rx.recv_until(start + 50ms);
  EXPECT_TRUE(std::holds_alternative<channel::Timeout>(r));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // A waiting value wins over a deadline already passed.
  tx.send("x");
  r = rx.recv_until(start);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "x");
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Channel, BlockedReceiverWakesForValueAndForClose) {
  auto [tx, rx] = channel::make<std::string>();
  std::thread producer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send("late");
    std::this_thread::sleep_for(20ms);
  });
  auto r = rx.recv_until(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "late");
  // Closing (the producer's sender is dropped when its thread ends) wakes a timed wait.
  const auto start = std::chrono::steady_clock::now();
  r = rx.recv_until(start + 10s);
  EXPECT_TRUE(std::holds_alternative<channel::Closed>(r));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  producer.join();
}

TEST(Channel, ManyProducersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  auto [tx, rx] = channel::make<std::string>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx]() mutable {
      for (int i = 0; i < kEach; ++i) tx.send(std::to_string(p) + ":" + std::to_string(i));
    });
  }
  tx.reset();
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (auto v = rx.recv()) {
    const auto colon = v->find(':');
    const int p = std::stoi(v->substr(0, colon));
    const int i = std::stoi(v->substr(colon + 1));
    EXPECT_EQ(i, next[p]) << "per-sender order";
    next[p] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kProducers * kEach);
  for (auto& t : producers) t.join();
}

}  // namespace
