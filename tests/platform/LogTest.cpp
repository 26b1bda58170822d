/*
 * Checks where a log line goes: to the installed hook, or to standard error when there is none.
 * SetCaptureHook returns the hook it replaces, and the tests hand that back before the locals
 * their lambdas refer to are gone. TLogCapture does the same for its own scope.
 */
#include <gtest/gtest.h>

#include "platform/Log.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

TEST(Log, CaptureCollectsLinesAndRestoresThePreviousHook)
{
  std::vector<std::string> outer;
  Log::THook before = Log::SetCaptureHook([&](const std::string& line) { outer.push_back(line); });
  {
    TLogCapture capture;
    Log::d("<ERROR> first");
    Log::d("second");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"<ERROR> first", "second"}));
    capture.Clear();
    EXPECT_TRUE(capture.Lines().empty());
  }
  // The capture's scope has ended, so this line reaches outer; the two logged inside it did not.
  Log::d("after");
  EXPECT_EQ(outer, std::vector<std::string>{"after"});
  Log::SetCaptureHook(std::move(before));
}

TEST(Log, WritesToStandardErrorWithoutAHook)
{
  testing::internal::CaptureStderr();
  Log::d("plain line");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain line\n");
}

TEST(Log, AHookMayLogAndLinesFromThreadsStayWhole)
{
  TLogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i)
        Log::d("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads)
    th.join();
  std::vector<std::string> lines = capture.Lines();
  // 4 threads of 100 lines give 400 entries; their order across threads is not fixed.
  EXPECT_EQ(lines.size(), 400u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "thread 3 line 99"), lines.end());

  // A hook that writes to the log itself does not deadlock (the inner line goes to the same hook).
  std::vector<std::string> seen;
  Log::THook previous = Log::SetCaptureHook([&](const std::string& line) {
    seen.push_back(line);
    // Only "outer" logs again, so the nested call ends the recursion.
    if (line == "outer")
      Log::d("inner");
  });
  Log::d("outer");
  Log::SetCaptureHook(std::move(previous));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
}
