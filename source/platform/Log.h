#pragma once
// The platform's debug log: plain lines for developers ("<ERROR> ...", "<WARNING> ..."), never
// shown to the user. Lines go to stderr unless a capture hook is installed; tests install one
// (TLogCapture) to pin the lines a component writes. Safe to call from any thread.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class Log {
public:
  using THook = std::function<void(const std::string&)>;

  // Writes one line.
  static void d(const std::string& line);
  // Routes every later line to the hook instead of stderr; an empty hook restores stderr.
  // Returns the hook that was installed before.
  static THook SetCaptureHook(THook hook);
};

// Collects the log's lines while it lives, then puts back whatever hook was there before.
class TLogCapture {
public:
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  std::vector<std::string> Lines() const;
  void Clear();

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
  Log::THook FPrevious;
};
