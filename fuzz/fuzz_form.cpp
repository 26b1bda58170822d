// Fuzz target of the component-stream reader, on the component whose streams hold outside bytes: a
// model with its stored properties, its texture cache (pictures as PNG files) and its binary copy
// (read by the OBM reader). Every stream either reads into a new component or ends in an Exception
// with the reader's message, and a read that fails leaves no component behind. A model that is
// read is written again, and what is written must read back into a model of the same definition
// and texture cache.
#include <cstdio>
#include <cstdlib>

#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Filer.h"
#include "platform/Threading.h"

namespace {

[[noreturn]] void Fail(const char* AWhat, const std::string& ADetail)
{
  std::fprintf(stderr, "%s: %s\n", AWhat, ADetail.c_str());
  std::abort();
}

void RoundTrip(TQuelmarModel& AModel)
{
  TBytesStream stored;
  TWriter(stored).WriteRootComponent(AModel);
  stored.SetPosition(0);
  TComponent owner(nullptr);
  TQuelmarModel* again = nullptr;
  try {
    again = dynamic_cast<TQuelmarModel*>(TReader(stored).ReadComponent(&owner));
  } catch (const Exception& e) {
    Fail("the reader refused what the writer wrote", e.Message());
  }
  if (again == nullptr)
    Fail("the stream read back is no model", "");
  if ((AModel.ModelDef() == nullptr) != (again->ModelDef() == nullptr))
    Fail("the model read back has another definition", "");
  if (AModel.ModelDef() != nullptr) {
    const std::string first = fuzzmodel::JSONFormOf(*AModel.ModelDef());
    if (const std::string second = fuzzmodel::JSONFormOf(*again->ModelDef()); second != first)
      Fail("the definition read back differs", first + "\n-- became --\n" + second);
  }
  const int cache = AModel.TextureCache() != nullptr ? AModel.TextureCache()->Count() : -1;
  const int cacheAgain = again->TextureCache() != nullptr ? again->TextureCache()->Count() : -1;
  if (cache != cacheAgain)
    Fail("the texture cache read back differs", std::to_string(cache) + " / " + std::to_string(cacheAgain));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  fuzzmodel::Quiet();
  static const bool registered = [] {
    RegisterOBMLoader();
    RegisterQuelmarModelClasses();
    return true;
  }();
  (void)registered;
  {
    TComponent owner(nullptr);
    TBytesStream stream(TBytes(data, data + size));
    TComponent* read = nullptr;
    try {
      read = TReader(stream).ReadComponent(&owner);
    } catch (const Exception&) {
      if (owner.ComponentCount() != 0)
        Fail("a failed read left a component", "");
    }
    if (auto* model = dynamic_cast<TQuelmarModel*>(read))
      RoundTrip(*model);
  }
  // The GPU buffer jobs of the meshes built (no GPU here: they do nothing).
  TThread::ProcessQueue();
  return 0;
}
