// The publish-subscribe bus: delivery on the sending thread, idempotent subscription, and changes
// of the subscriber list from inside a delivery and from other threads.
#include "kernel/bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zelvo::kernel {
namespace {

TEST(bus_test, delivers_to_topic_subscribers_on_the_sending_thread) {
  Bus bus;
  std::vector<long> times;
  std::thread::id delivered_on;
  const auto listener = Bus::make_listener([&](const BusMessage& message) {
    delivered_on = std::this_thread::get_id();
    times.push_back(std::get<RunningMessage>(message).run_time);
  });
  bus.send(RunningMessage{.run_time = 1});  // nobody subscribed: dropped
  bus.subscribe(TOPIC_RUNNING, listener);
  bus.subscribe(TOPIC_RUNNING, listener);  // no further effect
  bus.send(RunningMessage{.run_time = 2});
  bus.send(StatusMessage{.zelvodevice_status = "IDLE"});  // another topic
  bus.unsubscribe(TOPIC_RUNNING, listener);
  bus.send(RunningMessage{.run_time = 3});
  EXPECT_EQ(times, std::vector<long>{2});
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
}

TEST(bus_test, listener_may_unsubscribe_itself_and_others_during_delivery) {
  Bus bus;
  int first_calls = 0;
  int second_calls = 0;
  Bus::ListenerHandle second = Bus::make_listener([&](const BusMessage&) { ++second_calls; });
  Bus::ListenerHandle first;
  first = Bus::make_listener([&](const BusMessage&) {
    ++first_calls;
    bus.unsubscribe(TOPIC_STATUS, first);
    bus.unsubscribe(TOPIC_STATUS, second);
  });
  bus.subscribe(TOPIC_STATUS, first);
  bus.subscribe(TOPIC_STATUS, second);
  bus.send(StatusMessage{});
  bus.send(StatusMessage{});
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 1);  // the list of the first send was copied before delivery
  EXPECT_FALSE(bus.is_subscribed(TOPIC_STATUS, first));
}

TEST(bus_test, concurrent_subscribers_and_senders) {
  Bus bus;
  std::atomic<int> received{0};
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      const auto listener = Bus::make_listener([&](const BusMessage&) { ++received; });
      bus.subscribe(TOPIC_EXCEPTION, listener);
      bus.unsubscribe(TOPIC_EXCEPTION, listener);
    }
  });
  const auto steady = Bus::make_listener([&](const BusMessage&) { ++received; });
  bus.subscribe(TOPIC_EXCEPTION, steady);
  for (int i = 0; i < 2000; ++i) bus.send(ExceptionMessage{});
  stop = true;
  churn.join();
  EXPECT_GE(received.load(), 2000);
}

}  // namespace
}  // namespace zelvo::kernel
