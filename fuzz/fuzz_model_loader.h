#pragma once
// The body of the model-reader fuzz targets. Any file either loads into a definition or ends in an
// Exception with the reader's message, never in a crash, a hang or a sanitizer report. A definition
// that loads then takes the import's whole road: it is written as OBM the way a package stores it
// (compact JSON, no options), which may refuse it as the import would, and what is written is read
// back; the second read must neither refuse the file nor give another definition (compared through
// their JSON forms) than the first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "fuzz_repeatable.h"
#include "lib/formats/Quelmar.JSON.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"
#include "platform/Streams.h"

namespace fuzzmodel {

inline void Quiet()
{
  // The readers log what they skip; a run logs nothing. Texture slots reach their assets through the
  // package link, which the package layer installs as at start-up.
  static const bool quiet = [] {
    Log::SetCaptureHook([](const std::string&) {});
    RegisterVaultrixClasses();
    return true;
  }();
  (void)quiet;
}

// A folder of the process's own for the model file and the files it names, so that what a model
// names is looked up where nothing else lies but one picture, "wood.png", which the seeds name.
// It goes when the process ends normally (a run that found something keeps it, beside its log).
struct TFuzzFolder {
  std::filesystem::path Path;
  TFuzzFolder() : Path(std::filesystem::temp_directory_path() / ProcessFolderName("qv_fuzz_"))
  {
    std::filesystem::create_directories(Path);
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
        0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38, 0xd0, 0xe0, 0x00, 0x00, 0x03, 0x84, 0x01, 0x81, 0x66,
        0x5e, 0xe1, 0x61, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::ofstream(Path / "wood.png", std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  }
  ~TFuzzFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

inline const std::filesystem::path& Folder()
{
  static const TFuzzFolder folder;
  return folder.Path;
}

// The model file's path in the folder.
inline std::string PathOf(const char* AName)
{
  return (Folder() / AName).string();
}

// The definition's JSON form as text, without what is meant to differ between a format's reading
// and the OBM reading of the same model: the root's "Type" names the class of the reader that made
// it (a format's own subclass of the model definition, or the definition itself), and a model's
// meta data read from a file keeps the object's own "Type" and "Id" members as tags too, so that a
// definition read back from OBM writes them twice (once as members, once as tags): only the first
// of each is compared.
inline std::string JSONFormOf(const TModelDef& ADef)
{
  TJSONDocument document;
  TJSONValue json = ADef.ToJSON(document.GetAllocator());
  json.RemoveMember("Type");
  // Members by index, not by comparing iterators: rapidjson's iterator comparisons are ambiguous
  // under C++20's reversed operators.
  TJSONValue* meta = nullptr;
  for (rapidjson::SizeType i = 0; i < json.MemberCount() && !meta; ++i)
    if ((json.MemberBegin() + i)->name == "MetaData")
      meta = &(json.MemberBegin() + i)->value;
  if (meta && meta->IsObject())
    for (const char* name : {"Type", "Id"}) {
      bool seen = false;
      for (rapidjson::SizeType i = 0; i < meta->MemberCount();) {
        const TJSONValue::MemberIterator m = meta->MemberBegin() + i;
        if (m->name == name && std::exchange(seen, true)) {
          meta->EraseMember(m); // keeps the order of the members behind it
          continue;
        }
        ++i;
      }
    }
  return JSONToText(json);
}

// Writes the definition as a package stores it, reads it back and compares.
inline void RoundTrip(const TModelDef& ADef, const std::string& APath)
{
  const std::string first = JSONFormOf(ADef);
  TBytesStream obm;
  try {
    TQuelmarOBMExporter exporter;
    exporter.SetFormat(TQuelmarOBMFormat::JSONFormat);
    exporter.SetOptions({});
    exporter.SaveToStream(ADef, obm);
  } catch (const Exception&) {
    return; // a model that cannot be stored is refused at import, with the writer's message
  }
  static TQuelmarLoaderOBM reader;
  obm.SetPosition(0);
  std::unique_ptr<TModelDef> again;
  try {
    again = reader.LoadModelDefFromStream(&obm, nullptr, APath).Release();
  } catch (const Exception& e) {
    std::fprintf(stderr, "the OBM reader refused what the writer wrote: %s\n%s\n", e.Message().c_str(), first.c_str());
    std::abort();
  }
  if (const std::string second = JSONFormOf(*again); second != first) {
    std::fprintf(stderr, "the definition read back differs:\n%s\n-- became --\n%s\n", first.c_str(), second.c_str());
    std::abort();
  }
}

// Reads the stream as the file of that name in the folder with the loader; a definition that
// loads takes the round trip.
template <class TLoader>
int FuzzModelStream(TStream& AStream, const char* AName)
{
  const std::string path = PathOf(AName);
  Quiet();
  static TLoader loader;
  std::unique_ptr<TModelDef> def;
  try {
    def = loader.LoadModelDefFromStream(&AStream, nullptr, path).Release();
  } catch (const Exception&) {
    return 0;
  }
  if (def)
    RoundTrip(*def, path);
  return 0;
}

template <class TLoader>
int FuzzModelLoader(const std::uint8_t* AData, std::size_t ASize, const char* AName)
{
  TBytesStream stream(TBytes(AData, AData + ASize));
  return FuzzModelStream<TLoader>(stream, AName);
}

} // namespace fuzzmodel
