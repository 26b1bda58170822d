#pragma once
// Helpers shared by the gameplay suites: a clock the test moves by hand, XML documents built and
// parsed in code, and waiting on the events of work another thread does.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/TestSupport.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/Streams.h"
#include "platform/Threading.h"

namespace gametest {

using qvtest::TFakeClock;

// Waits until ACondition holds, testing it again whenever another thread signals work (a job
// queued for the main thread, a levelling pass ended); the main-thread queue is served only when
// ACondition does so itself. False after a minute, which only a broken build reaches.
inline bool WaitUntil(const std::function<bool()>& ACondition)
{
  return TThread::WaitForSignal(ACondition, 60000);
}

inline std::string StreamText(TStream& AStream)
{
  AStream.SetPosition(0);
  std::string text(static_cast<size_t>(AStream.Size()), '\0');
  AStream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  AStream.SetPosition(0);
  return text;
}

// Parses the text (replacing what the document held) and returns its document element (the first element below the declaration).
inline TQx_XmlElement* ParseDocument(TQx_XmlDocument& ADocument, std::string_view AText)
{
  ADocument.setRoot(nullptr);
  ADocument.loadFromString(AText);
  return ADocument.documentElement();
}

} // namespace gametest
