// Handing work to the user-interface thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/core/UiQueue.h"

// Several threads may post at once, and the posted work runs only when the test thread drains the
// queue, which returns how many tasks it ran. The queue and the dispatcher are shared by the whole
// process, so each test has to leave them as it found them.
TEST(UiQueue, TasksWaitUntilTheUserInterfaceThreadDrainsThem) {
  // Drains leftovers so that the count of 200 is exact.
  ProcessPostedTasks();
  std::vector<int> order;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([] {
      for (int k = 0; k < 50; ++k) PostToMainThread([] {});
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(PendingPostedTasks(), 200);
  EXPECT_EQ(ProcessPostedTasks(), 200);
  // Posting order is kept, and a task may post more work.
  PostToMainThread([&] {
    order.push_back(1);
    PostToMainThread([&] { order.push_back(3); });
  });
  PostToMainThread([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "never run inside the post";
  EXPECT_EQ(ProcessPostedTasks(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(UiQueue, AnInstalledDispatcherReceivesTheTasks) {
  std::vector<TUiTask> received;
  SetUiDispatcher([&](TUiTask t) { received.push_back(std::move(t)); });
  int ran = 0;
  PostToMainThread([&] { ++ran; });
  // Uninstalled before the checks, since the dispatcher captures a local.
  SetUiDispatcher({});
  EXPECT_EQ(PendingPostedTasks(), 0);
  ASSERT_EQ(received.size(), 1u);
  received[0]();
  EXPECT_EQ(ran, 1);
}
