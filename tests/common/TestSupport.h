#pragma once
// Small helpers shared by the suites.
#include <filesystem>
#include <string>

namespace qvtest {

// A fresh folder below the system temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return FPath; }
  std::string file(const std::string& name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};

// True when the process runs with a decimal comma (the second locale pass of the test command).
bool commaDecimalLocale();

// Runs f and returns the message of the E it raises ("" when it raises nothing), so that a test
// pins the exact text a caller would show.
template <class E, class F>
std::string MessageOf(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "";
}

} // namespace qvtest
