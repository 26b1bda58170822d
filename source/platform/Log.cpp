#include "platform/Log.h"

#include <cstdio>
#include <utility>

namespace {

// Recursive, so that a hook may itself write to the log without deadlocking.
std::recursive_mutex& LogLock()
{
  static std::recursive_mutex lock;
  return lock;
}

Log::THook& Hook()
{
  static Log::THook hook;
  return hook;
}

} // namespace

void Log::d(const std::string& line)
{
  std::lock_guard<std::recursive_mutex> g(LogLock());
  if (Hook()) {
    Hook()(line);
    return;
  }
  // One write per line, so that lines from several threads never interleave mid-line.
  std::string text = line;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Log::THook Log::SetCaptureHook(THook hook)
{
  std::lock_guard<std::recursive_mutex> g(LogLock());
  return std::exchange(Hook(), std::move(hook));
}

TLogCapture::TLogCapture()
{
  FPrevious = Log::SetCaptureHook([this](const std::string& line) {
    std::lock_guard<std::mutex> g(FLock);
    FLines.push_back(line);
  });
}

TLogCapture::~TLogCapture()
{
  Log::SetCaptureHook(std::move(FPrevious));
}

std::vector<std::string> TLogCapture::Lines() const
{
  std::lock_guard<std::mutex> g(FLock);
  return FLines;
}

void TLogCapture::Clear()
{
  std::lock_guard<std::mutex> g(FLock);
  FLines.clear();
}
