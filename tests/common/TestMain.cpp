// Test entry point shared by every suite.
//
// The process takes its locale from the environment, so running a suite under LC_ALL=de_DE.UTF-8
// exercises every number-to-text and text-to-number path with a comma decimal separator: the
// system's number text must not change with it.
#include <clocale>
#include <locale>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  std::setlocale(LC_ALL, "");
  try {
    std::locale::global(std::locale(""));
  } catch (...) {
    // An environment naming a locale the machine lacks keeps the classic one.
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
