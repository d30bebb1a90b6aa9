// A thread that owns a GLib context: its sources (a readable socket, say) are dispatched on it
// between the posted tasks, posts from anywhere wake its poll, and the tick keeps coming while
// nothing else happens.
#include "main/link/rtc/task_thread.h"

#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link::Rtc {
namespace {

constexpr auto Patience = std::chrono::seconds(10);

struct PollingThread {
  GMainContext* Context = g_main_context_new();
  TaskThread Thread;
  std::atomic<int> Ticks{0};
  std::atomic<int> Iterations{0};
  Tests::EventCount Ticked;  // raised after each tick
  explicit PollingThread(bool withTick = true) {
    Thread.StartPolling("rtc-poll-test", withTick ? std::function<void()>([this] {
      ++Ticks;
      Ticked.Add();
    }) : nullptr, Context,
                        [this](bool block) {
                          ++Iterations;
                          g_main_context_iteration(Context, block ? TRUE : FALSE);
                        });
  }
  ~PollingThread() {
    Thread.Stop();
    g_main_context_unref(Context);
  }
};

TEST(RtcTaskThread, APollingThreadDispatchesItsSourcesAndRunsPostsInOrderOnItself) {
  PollingThread t(false);  // without a tick nothing but a post or the pipe ends its poll
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::mutex m;
  std::vector<std::string> seen;
  std::promise<void> done;
  struct Reader {
    int Fd;
    TaskThread* Thread;
    std::mutex* M;
    std::vector<std::string>* Seen;
    std::promise<void>* Done;
  } reader{fds[0], &t.Thread, &m, &seen, &done};
  GSource* source = g_unix_fd_source_new(fds[0], G_IO_IN);
  g_source_set_callback(
      source, G_SOURCE_FUNC(+[](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* r = static_cast<Reader*>(data);
        char c;
        if (::read(fd, &c, 1) != 1) return G_SOURCE_CONTINUE;
        std::lock_guard lock(*r->M);
        r->Seen->push_back(std::string(r->Thread->OnThread() ? "source on thread " : "source elsewhere ") + c);
        // A post from the thread itself needs no wake-up and still runs.
        r->Thread->Post([r] {
          std::lock_guard inner(*r->M);
          r->Seen->push_back("posted from the source");
          r->Done->set_value();
        });
        return G_SOURCE_CONTINUE;
      }),
      &reader, nullptr);
  g_source_attach(source, t.Context);

  // Posts from another thread, one while the thread sleeps in its poll.
  std::promise<void> first;
  ASSERT_TRUE(t.Thread.Post([&] {
    std::lock_guard lock(m);
    seen.push_back("task 1");
    first.set_value();
  }));
  ASSERT_EQ(first.get_future().wait_for(Tests::ScaledLimit(Patience)), std::future_status::ready);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_EQ(done.get_future().wait_for(Tests::ScaledLimit(Patience)), std::future_status::ready);
  std::promise<void> last;
  for (int i = 2; i <= 4; ++i)
    t.Thread.Post([&, i] {
      std::lock_guard lock(m);
      seen.push_back("task " + std::to_string(i));
      if (i == 4) last.set_value();
    });
  ASSERT_EQ(last.get_future().wait_for(Tests::ScaledLimit(Patience)), std::future_status::ready);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"task 1", "source on thread x", "posted from the source", "task 2", "task 3",
                                              "task 4"}));
  }
  g_source_destroy(source);
  g_source_unref(source);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(RtcTaskThread, AnIdlePollingThreadKeepsTickingAndAStopWakesItsPoll) {
  {
    PollingThread t;
    // The tick's own timer ends each blocking poll: ticks keep coming with nothing posted.
    EXPECT_TRUE(t.Ticked.WaitUntil([&] { return t.Ticks.load() >= 3; }, 10000));
    // ... and the thread does not spin meanwhile: a few iterations per tick, not thousands.
    EXPECT_LT(t.Iterations.load(), 20 * (t.Ticks.load() + 1));
  }
  // Without a tick only the stop itself can end the poll.
  PollingThread t(false);
  std::promise<void> stopped;
  std::thread stopper([&] {
    t.Thread.Stop();
    stopped.set_value();
  });
  if (stopped.get_future().wait_for(Tests::ScaledLimit(Patience)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop did not wake the poll";
    g_main_context_wakeup(t.Context);
  }
  stopper.join();
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
