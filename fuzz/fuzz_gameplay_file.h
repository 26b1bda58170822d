#pragma once
// The body of the gameplay-file fuzz targets (dialogue, inventory and skill files): any input
// either loads into its component or ends in one of the system's exceptions, never in a crash, a
// hang, a leak or a sanitizer report. What loads is saved, the saved text loads again into a new
// component, and saving that gives the same text: the writer writes every component the reader
// makes, in a form the reader takes back unchanged.
//
// Time stands still during a run (the platform clock is fixed), so that what a file stores of the
// clock (the progress of a skill's levelling) is written the same way both times.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Components.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"
#include "platform/Threading.h"

namespace fuzzgame {

inline int64_t FixedClock()
{
  return int64_t(1000000) * 10000; // a thousand seconds after the clock's start
}

inline void Prepare()
{
  static const bool prepared = [] {
    SetClockForTesting(&FixedClock);
    Log::SetCaptureHook([](const std::string&) {}); // what the readers skip is logged
    return true;
  }();
  (void)prepared;
}

template <class TComponentClass>
std::string Saved(TComponentClass& AComponent)
{
  TStringStream out;
  AComponent.SaveToStream(out);
  return out.DataString();
}

template <class TComponentClass>
int FuzzGameplayFile(const std::uint8_t* AData, std::size_t ASize)
{
  Prepare();
  std::string first;
  {
    std::unique_ptr<TComponentClass> component = TComponent::CreateUnowned<TComponentClass>();
    TBytesStream in(TBytes(AData, AData + ASize));
    try {
      component->LoadFromStream(in);
    } catch (const Exception&) {
      return 0;
    }
    first = Saved(*component);
  }
  std::unique_ptr<TComponentClass> again = TComponent::CreateUnowned<TComponentClass>();
  TBytesStream in(TBytes(first.begin(), first.end()));
  try {
    again->LoadFromStream(in);
  } catch (const Exception& e) {
    std::fprintf(stderr, "the reader refused what the writer wrote: %s\n%s\n", e.Message().c_str(), first.c_str());
    std::abort();
  }
  if (const std::string second = Saved(*again); second != first) {
    std::fprintf(stderr, "a second round changed the file:\n%s\n-- became --\n%s\n", first.c_str(), second.c_str());
    std::abort();
  }
  return 0;
}

} // namespace fuzzgame
