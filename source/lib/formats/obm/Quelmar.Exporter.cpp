#include "lib/formats/obm/Quelmar.Exporter.h"

#include <utility>

#include "platform/Generics.h"

namespace {

// In registration order; a handful of entries, looked up by exact text.
using TExporterRegistry = TOrderedDictionary<std::string, std::unique_ptr<TQuelmarExporter>>;

TExporterRegistry& Registry()
{
  static TExporterRegistry registry;
  return registry;
}

} // namespace

TQuelmarExporter* TQuelmarExporter::GetExporter(std::string_view AExt)
{
  const std::unique_ptr<TQuelmarExporter>* found = Registry().Find(std::string(AExt));
  return found ? found->get() : nullptr;
}

TQuelmarExporter* TQuelmarExporter::RegisterExporter(std::string_view AExt, std::unique_ptr<TQuelmarExporter> AExporter)
{
  if (!AExporter)
    return nullptr;
  const std::string key(AExt);
  TExporterRegistry& registry = Registry();
  if (std::unique_ptr<TQuelmarExporter>* registered = registry.Find(key)) {
    // Handed the exporter it holds already, the registry keeps it: replacing it would free the
    // object it goes on holding.
    if (registered->get() == AExporter.get())
      return AExporter.release();
    std::unique_ptr<TQuelmarExporter> replaced = std::exchange(*registered, std::move(AExporter));
    return registered->get();
  }
  return registry.Add(key, std::move(AExporter)).get();
}

TQuelmarExporter* TQuelmarExporter::RegisterExporter(std::string_view AExt, TQuelmarExporterClass AExporterClass)
{
  return RegisterExporter(AExt, AExporterClass ? AExporterClass() : nullptr);
}

void TQuelmarExporter::UnregisterExporter(std::string_view AExt)
{
  Registry().Remove(std::string(AExt));
}

void FreeExporterRegistry()
{
  Registry().Clear();
}
