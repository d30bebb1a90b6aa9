// The hand-over from the reading thread to the network thread: every datagram arrives whole
// and in order however the runs fall, a turn is asked for again once the handler found the
// queue empty (no datagram waits for a wake-up that never comes), a full queue holds the
// reader back until the handler takes it, and closing frees a waiting reader.
#include "main/link/rtc/datagram_queue.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/link/rtc/task_thread.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link::Rtc {
namespace {

// Whether the thread sleeps (in a wait): its state in the kernel's task list.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

std::string Datagram(size_t i) { return std::string(1 + (i * 37) % 1300, static_cast<char>('a' + i % 26)) + std::to_string(i); }

// The network thread's side, as the connection runs it: a turn takes what is queued and posts
// the next turn; the reader posts a turn when Push asks for one. `Taken` is raised after each
// run it took.
struct Handler {
  Tests::EventCount Taken;
  DatagramQueue Queue{64 * 1024};
  TaskThread Net;
  std::mutex M;
  std::vector<std::string> Got;
  std::atomic<int> Turns{0};
  Handler() { Net.Start("queue-test", nullptr); }
  void Turn() {
    DatagramRun run;
    if (!Queue.Take(run)) return;
    ++Turns;
    size_t begin = 0;
    {
      std::lock_guard lock(M);
      for (size_t end : run.Ends) {
        Got.emplace_back(reinterpret_cast<const char*>(run.Data.data() + begin), end - begin);
        begin = end;
      }
    }
    Taken.Add();
    Net.Post([this] { Turn(); });
  }
  void Push(const std::string& d) {
    if (Queue.Push(reinterpret_cast<const uint8_t*>(d.data()), d.size())) Net.Post([this] { Turn(); });
  }
  size_t Count() {
    std::lock_guard lock(M);
    return Got.size();
  }
};

TEST(DatagramQueue, EveryDatagramArrivesWholeAndInOrderWhateverTheRuns) {
  Handler h;
  constexpr size_t Count = 20000;  // about 13 MiB through a 64 KiB queue: the reader waits for room often
  std::thread reader([&] {
    for (size_t i = 0; i < Count; ++i) {
      h.Push(Datagram(i));
      if (i % 1000 == 999) std::this_thread::yield();  // gaps, so turns end and are asked for again
    }
  });
  reader.join();
  ASSERT_TRUE(h.Taken.WaitUntil([&] { return h.Count() == Count; }, 20000)) << h.Count() << " of " << Count;
  h.Net.Stop();
  for (size_t i = 0; i < Count; ++i) ASSERT_EQ(h.Got[i], Datagram(i)) << i;
  EXPECT_GE(h.Turns.load(), 2);

  // After the queue ran empty, a single datagram still gets its turn.
  Handler late;
  late.Push("one");
  ASSERT_TRUE(late.Taken.WaitUntil([&] { return late.Count() == 1; }));
  late.Push("two");
  ASSERT_TRUE(late.Taken.WaitUntil([&] { return late.Count() == 2; }));
}

TEST(DatagramQueue, AFullQueueHoldsTheReaderUntilTakenAndClosingFreesIt) {
  DatagramQueue q(2000);
  const std::vector<uint8_t> big(1500, 7);
  EXPECT_TRUE(q.Push(big.data(), big.size()));   // asks for a turn
  EXPECT_FALSE(q.Push(nullptr, 0));               // the turn is asked for already
  std::atomic<bool> pushed{false};
  std::atomic<pid_t> tid{0};
  Tests::Gate through;  // opened once the waiting push returned
  std::thread reader([&] {
    tid = ::gettid();
    q.Push(big.data(), big.size());  // no room: waits
    pushed = true;
    through.Open();
  });
  ASSERT_TRUE(Tests::WaitUntil([&] { return tid.load() != 0 && Sleeping(tid.load()); }));
  EXPECT_FALSE(pushed.load());
  DatagramRun run;
  ASSERT_TRUE(q.Take(run));
  EXPECT_EQ(run.Ends, (std::vector<size_t>{1500, 1500}));
  ASSERT_TRUE(through.WaitFor(20000));
  reader.join();
  ASSERT_TRUE(q.Take(run));
  EXPECT_EQ(run.Ends, (std::vector<size_t>{1500}));
  EXPECT_FALSE(q.Take(run));  // the turn ends
  EXPECT_TRUE(run.Ends.empty());

  // Closed while the reader waits for room: it lets go, and nothing more is queued.
  EXPECT_TRUE(q.Push(big.data(), big.size()));
  pushed = false;
  tid = 0;
  std::thread blocked([&] {
    tid = ::gettid();
    EXPECT_FALSE(q.Push(big.data(), big.size()));
    pushed = true;
  });
  ASSERT_TRUE(Tests::WaitUntil([&] { return tid.load() != 0 && Sleeping(tid.load()); }));
  EXPECT_FALSE(pushed.load());
  q.Close();
  blocked.join();
  EXPECT_FALSE(q.Push(big.data(), big.size()));
  EXPECT_FALSE(q.Take(run));
}

// Opened SCTP packets and raw datagrams queued between each other keep their kinds, in order.
TEST(DatagramQueue, OpenedPacketsAndRawDatagramsKeepTheirKindsInOrder) {
  DatagramQueue q;
  const std::string packets = "aaabbbbb";
  const size_t ends[] = {3, 8};
  EXPECT_TRUE(q.Push(reinterpret_cast<const uint8_t*>("r1"), 2));
  EXPECT_FALSE(q.Push(reinterpret_cast<const uint8_t*>(packets.data()), ends, 2, DatagramRun::Packet));
  EXPECT_FALSE(q.Push(reinterpret_cast<const uint8_t*>("r22"), 3));
  DatagramRun run;
  ASSERT_TRUE(q.Take(run));
  EXPECT_EQ(run.Ends, (std::vector<size_t>{2, 5, 10, 13}));
  EXPECT_EQ(std::string(run.Data.begin(), run.Data.end()), "r1aaabbbbbr22");
  std::vector<DatagramRun::Kind> kinds;
  for (size_t i = 0; i < run.Ends.size(); ++i) kinds.push_back(run.KindOf(i));
  EXPECT_EQ(kinds, (std::vector<DatagramRun::Kind>{DatagramRun::Raw, DatagramRun::Packet, DatagramRun::Packet,
                                                   DatagramRun::Raw}));
  // A run of raw datagrams alone carries no kinds at all.
  EXPECT_FALSE(q.Take(run));
  EXPECT_TRUE(q.Push(reinterpret_cast<const uint8_t*>("r3"), 2));
  ASSERT_TRUE(q.Take(run));
  EXPECT_TRUE(run.Kinds.empty());
  EXPECT_EQ(run.KindOf(0), DatagramRun::Raw);
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
