// The runtime primitives under real worker threads: ordering, back-pressure, closing, cancellation.

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "src/runtime/async_mutex.hpp"
#include "src/runtime/notifier.hpp"
#include "src/runtime/queue.hpp"
#include "src/runtime/runtime.hpp"
#include "tests/support/support.hpp"

namespace quillmark::test {
namespace {

namespace net = boost::asio;
using runtime::ReceiveStatus;

net::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  net::steady_timer timer(co_await net::this_coro::executor, duration);
  co_await timer.async_wait(net::use_awaitable);
}

// Takes the mutex for the test thread (an AsyncLock has no empty state, so it travels in an optional).
std::optional<runtime::AsyncLock> lock_for_test(runtime::Runtime& rt, runtime::AsyncMutex& mutex) {
  return run(rt, [](runtime::AsyncMutex& mutex) -> net::awaitable<std::optional<runtime::AsyncLock>> {
    co_return co_await mutex.lock();
  }(mutex));
}

struct Tagged {
  int producer = 0;
  int sequence = 0;
};

net::awaitable<void> produce(runtime::Sender<Tagged> tx, int producer, int count) {
  for (int i = 0; i < count; ++i) {
    if (!co_await tx.send(Tagged{producer, i})) co_return;
  }
}

net::awaitable<std::vector<Tagged>> consume_all(runtime::Receiver<Tagged> rx) {
  std::vector<Tagged> got;
  while (auto record = co_await rx.receive()) got.push_back(*record);
  co_return got;
}

TEST(Queue, ManyProducersThroughATinyQueueLoseNothingAndKeepEachProducersOrder) {
  runtime::Runtime rt;
  auto [tx, rx] = runtime::make_queue<Tagged>(8);
  constexpr int producers = 4;
  constexpr int per_producer = 20000;
  std::vector<runtime::TaskHandle> tasks;
  for (int p = 0; p < producers; ++p) tasks.push_back(rt.spawn(produce(tx, p, per_producer)));
  { auto drop = std::move(tx); }  // the queue closes once every producer is done

  const auto got = run(rt, consume_all(std::move(rx)));

  ASSERT_EQ(got.size(), std::size_t{producers * per_producer});
  std::map<int, int> next;
  for (const auto& record : got) {
    ASSERT_EQ(record.sequence, next[record.producer]) << "producer " << record.producer;
    ++next[record.producer];
  }
}

TEST(Queue, AFullQueueHoldsTheSenderUntilOneRecordIsTaken) {
  runtime::Runtime rt;
  auto [tx, rx] = runtime::make_queue<int>(3);
  std::atomic<int> sent{0};
  auto sender = rt.spawn([](runtime::Sender<int> tx, std::atomic<int>& sent) -> net::awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      co_await tx.send(i);
      ++sent;
    }
  }(tx, sent));

  ASSERT_TRUE(eventually([&] { return sent == 3; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sent, 3) << "a send into a full queue must wait";
  EXPECT_EQ(rx.size(), 3u);

  int value = -1;
  ASSERT_EQ(rx.try_receive(value), ReceiveStatus::item);
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(eventually([&] { return sent == 4; }));
  EXPECT_EQ(rx.size(), 3u) << "the waiting record moves in as soon as there is room";

  std::vector<int> rest;
  while (rest.size() < 4) {
    if (rx.try_receive(value) == ReceiveStatus::item) rest.push_back(value);
  }
  EXPECT_EQ(rest, (std::vector<int>{1, 2, 3, 4}));
  run(rt, sender.join());
}

TEST(Queue, ClosingEitherEnd) {
  runtime::Runtime rt;
  {
    SCOPED_TRACE("senders gone: queued records are still delivered, then closed");
    auto [tx, rx] = runtime::make_queue<int>(4);
    ASSERT_TRUE(run(rt, tx.send(7)));
    { auto drop = std::move(tx); }
    int value = 0;
    EXPECT_EQ(rx.try_receive(value), ReceiveStatus::item);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(rx.try_receive(value), ReceiveStatus::closed);
    EXPECT_EQ(run(rt, rx.receive()), std::nullopt);
  }
  {
    SCOPED_TRACE("receiver gone: a waiting send and every later send fail");
    auto [tx, rx] = runtime::make_queue<int>(1);
    ASSERT_TRUE(run(rt, tx.send(1)));
    auto waiting = net::co_spawn(rt.executor(), tx.send(2), net::use_future);
    std::this_thread::sleep_for(20ms);
    { auto drop = std::move(rx); }
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(run(rt, tx.send(3)));
    EXPECT_TRUE(tx.receiver_gone());
  }
}

TEST(Queue, AWakeLevelLetsTheReceiverSleepThroughATrickle) {
  runtime::Runtime rt;
  auto [tx, rx] = runtime::make_queue<int>(8);
  auto waker = std::make_shared<runtime::Waker>(rt.executor());
  rx.set_notifier(waker->notifier());
  rx.set_wake_level(3);
  const auto wait = [&] {
    return net::co_spawn(
        rt.executor(), [](std::shared_ptr<runtime::Waker> w) -> net::awaitable<void> { co_await w->wait(); }(waker),
        net::use_future);
  };
  wait().get();  // the wake-up that set_notifier leaves

  auto woken = wait();
  ASSERT_TRUE(run(rt, tx.send(1)));
  ASSERT_TRUE(run(rt, tx.send(2)));
  EXPECT_EQ(woken.wait_for(30ms), std::future_status::timeout) << "woken before the wake level";
  ASSERT_TRUE(run(rt, tx.send(3)));
  EXPECT_EQ(woken.wait_for(5s), std::future_status::ready) << "not woken at the wake level";

  std::deque<int> taken;
  EXPECT_EQ(rx.try_receive_all(taken), ReceiveStatus::item);
  EXPECT_EQ(taken, (std::deque<int>{1, 2, 3}));
  woken = wait();
  ASSERT_TRUE(run(rt, tx.send(4)));
  EXPECT_EQ(woken.wait_for(30ms), std::future_status::timeout);
  { auto drop = std::move(tx); }
  EXPECT_EQ(woken.wait_for(5s), std::future_status::ready) << "the queue's closing must wake the receiver";
  int value = 0;
  EXPECT_EQ(rx.try_receive(value), ReceiveStatus::item);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(rx.try_receive(value), ReceiveStatus::closed);
}

TEST(Queue, CancellingWaitersLeavesTheQueueWorking) {
  runtime::Runtime rt;
  auto [tx, rx] = runtime::make_queue<int>(1);
  ASSERT_TRUE(run(rt, tx.send(1)));

  // A sender parked on the full queue is cancelled: its record is dropped, nothing else changes.
  auto parked = rt.spawn([](runtime::Sender<int> tx) -> net::awaitable<void> { co_await tx.send(2); }(tx));
  std::this_thread::sleep_for(20ms);
  parked.cancel();
  run(rt, parked.join());

  int value = 0;
  ASSERT_EQ(rx.try_receive(value), ReceiveStatus::item);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(rx.try_receive(value), ReceiveStatus::empty);

  // A receive parked on the empty queue is cancelled; later sends still buffer and arrive.
  auto receiver = std::make_shared<runtime::Receiver<int>>(std::move(rx));
  auto waiting = rt.spawn([](std::shared_ptr<runtime::Receiver<int>> rx) -> net::awaitable<void> {
    (void)co_await rx->receive();
  }(receiver));
  std::this_thread::sleep_for(20ms);
  waiting.cancel();
  run(rt, waiting.join());
  ASSERT_TRUE(run(rt, tx.send(3)));
  ASSERT_EQ(receiver->try_receive(value), ReceiveStatus::item);
  EXPECT_EQ(value, 3);
}

TEST(AsyncMutex, ExcludesAcrossSuspensionsAndLetsCancelledWaitersGo) {
  runtime::Runtime rt;
  runtime::AsyncMutex mutex;
  int counter = 0;  // deliberately not atomic: the mutex must order every access
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  std::vector<runtime::TaskHandle> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(rt.spawn([](runtime::AsyncMutex& mutex, int& counter, std::atomic<int>& inside,
                                std::atomic<int>& overlap) -> net::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto lock = co_await mutex.lock();
        if (inside.fetch_add(1) != 0) ++overlap;
        const int seen = counter;
        co_await net::post(co_await net::this_coro::executor, net::use_awaitable);  // suspend while holding it
        counter = seen + 1;
        inside.fetch_sub(1);
      }
    }(mutex, counter, inside, overlap)));
  }
  for (auto& task : tasks) run(rt, task.join());
  EXPECT_EQ(counter, 8 * 200);
  EXPECT_EQ(overlap, 0);

  // A waiter cancelled in line does not keep the mutex from its next owner.
  auto held = lock_for_test(rt, mutex);
  auto cancelled =
      rt.spawn([](runtime::AsyncMutex& mutex) -> net::awaitable<void> { auto lock = co_await mutex.lock(); }(mutex));
  std::this_thread::sleep_for(20ms);
  cancelled.cancel();
  run(rt, cancelled.join());
  held->release();
  EXPECT_FALSE(mutex.locked());
  auto again = lock_for_test(rt, mutex);
  EXPECT_TRUE(mutex.locked());
}

TEST(Task, CancelEndsAWaitAndJoinReportsTheEnd) {
  runtime::Runtime rt;
  std::atomic<bool> finished_normally{false};
  auto task = rt.spawn([](std::atomic<bool>& done) -> net::awaitable<void> {
    co_await sleep_for(1h);
    done = true;
  }(finished_normally));
  EXPECT_FALSE(task.finished());
  task.cancel();
  run(rt, task.join());
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(finished_normally);
  run(rt, task.join());  // joining an ended task returns at once
  task.cancel();         // and cancelling it does nothing
}

TEST(Task, AFailingTaskIsLoggedAndStillJoinable) {
  runtime::Runtime rt;
  LogCapture::clear();
  auto task = rt.spawn([]() -> net::awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  run(rt, task.join());
  const auto logged = LogCapture::matching("Background task failed: boom");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, spdlog::level::err);
}

TEST(Task, ACancelledTaskLogsNoFailure) {
  // A plain wait, and both waits of an `a || b` (cancelled together, they end in one multiple_exceptions).
  runtime::Runtime rt;
  LogCapture::clear();
  auto single = rt.spawn([]() -> net::awaitable<void> { co_await sleep_for(1h); }());
  auto either = rt.spawn([]() -> net::awaitable<void> {
    using namespace net::experimental::awaitable_operators;
    co_await (sleep_for(1h) || sleep_for(1h));
  }());
  std::this_thread::sleep_for(20ms);  // both are waiting
  single.cancel();
  either.cancel();
  run(rt, single.join());
  run(rt, either.join());
  EXPECT_TRUE(LogCapture::matching("Background task failed").empty());
}

TEST(Waker, KeepsAnEarlyNotificationAndHonoursTheDeadline) {
  runtime::Runtime rt;
  auto waker = std::make_shared<runtime::Waker>(rt.executor());
  waker->notifier()->notify();
  // Notified before waiting: returns without reaching the far deadline.
  run(rt, [](std::shared_ptr<runtime::Waker> w) -> net::awaitable<void> {
    co_await w->wait(std::chrono::steady_clock::now() + 1h);
  }(waker));
  // Not notified: the deadline ends the wait.
  const auto before = std::chrono::steady_clock::now();
  run(rt, [](std::shared_ptr<runtime::Waker> w) -> net::awaitable<void> {
    co_await w->wait(std::chrono::steady_clock::now() + 20ms);
  }(waker));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}

}  // namespace
}  // namespace quillmark::test
