#pragma once
// The exporter base and the process-wide registry of exporters by file extension.
//
// The registry owns its exporters: one leaves it only by being freed, when it is replaced, when its
// extension is unregistered or when the registry is freed. Extensions are keys exactly as given
// (with their dot, case-sensitive): ".OBM" does not find what ".obm" registered. The registry is
// filled at start-up (app/Startup) and read afterwards, on the main thread; it has no lock.
#include <memory>
#include <string>
#include <string_view>

#include "platform/ClassRegistry.h"
#include "platform/Streams.h"

class TModelDef;
class TQuelmarExporter;

// A class reference to an exporter: makes a new object of its class.
using TQuelmarExporterClass = std::unique_ptr<TQuelmarExporter> (*)();

template <class T>
TQuelmarExporterClass ExporterClassOf()
{
  return []() -> std::unique_ptr<TQuelmarExporter> { return std::make_unique<T>(); };
}

class TQuelmarExporter : public TObject {
public:
  TQuelmarExporter() = default;
  TQuelmarExporter(const TQuelmarExporter&) = delete;
  TQuelmarExporter& operator=(const TQuelmarExporter&) = delete;
  ~TQuelmarExporter() override = default;

  // The exporter registered under the extension, or none.
  static TQuelmarExporter* GetExporter(std::string_view AExt);
  // Registers the exporter under the extension; one registered there before is freed. Registering
  // the very exporter that is registered there already changes nothing; none registers nothing.
  static TQuelmarExporter* RegisterExporter(std::string_view AExt, std::unique_ptr<TQuelmarExporter> AExporter);
  // Makes one exporter of the class and registers it.
  static TQuelmarExporter* RegisterExporter(std::string_view AExt, TQuelmarExporterClass AExporterClass);
  // Frees the exporter registered under the extension; nothing without one.
  static void UnregisterExporter(std::string_view AExt);

  // Writes the model as a file, replacing one there (see the subclass).
  virtual void SaveToFile(const TModelDef& AModel, const std::string& AFileName) = 0;
  // Writes the model at the stream's position.
  virtual void SaveToStream(const TModelDef& AModel, TStream& AStream) = 0;
};

// Frees every registered exporter (at the end of the program); the registry starts empty again.
void FreeExporterRegistry();
