#include "common/TestSupport.h"

#include <atomic>
#include <clocale>
#include <cstring>
#include <random>
#include <unistd.h>

namespace qvtest {

TempDir::TempDir()
{
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("qvtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                             std::to_string(rd() % 100000));
    if (std::filesystem::create_directory(candidate)) {
      FPath = candidate;
      return;
    }
  }
}

TempDir::~TempDir()
{
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

bool commaDecimalLocale()
{
  const std::lconv* lc = std::localeconv();
  return lc && lc->decimal_point && std::strcmp(lc->decimal_point, ",") == 0;
}

} // namespace qvtest
