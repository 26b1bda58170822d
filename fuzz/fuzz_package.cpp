// Fuzz target of opening a package: any input either loads as a package, every group and asset of
// which is then read, or ends in one of the system's exceptions; never a crash, a hang or a
// sanitizer report. The model loaders are registered as the program registers them, so the OBM
// files of model assets are parsed as the package loads, and every definition read takes the
// round trip of fuzz_model_loader.h (written as the package stores it, read back, compared).
//
// Two input forms share the target:
// - zip bytes as they are (what a user may open), which exercises the zip layer under the package;
// - "QVPK" followed by entries "\n@@ <name>\n<data>", which this target stores into a valid zip
//   first. Every entry carries a CRC-32, so mutated zip bytes rarely get past the zip layer; this
//   form lets the fuzzer work on the descriptors, the folder layout and the pictures themselves.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QtGlobal>

#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"
#include "platform/PictureDecoder.h"
#include "platform/Streams.h"
#include "platform/Zip.h"

namespace {

constexpr std::string_view kEntriesMagic = "QVPK";
constexpr std::string_view kEntryMark = "\n@@ ";

TBytes EntriesToZip(std::string_view text)
{
  TBytesStream image;
  TZipFile zip;
  zip.Open(image, zmReadWrite);
  size_t at = text.find(kEntryMark);
  bool stored = false;
  while (at != std::string_view::npos) {
    const size_t nameStart = at + kEntryMark.size();
    const size_t nameEnd = text.find('\n', nameStart);
    if (nameEnd == std::string_view::npos)
      break;
    const size_t next = text.find(kEntryMark, nameEnd);
    const std::string_view data = text.substr(nameEnd + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                            : next - nameEnd - 1);
    zip.Add(TBytes(data.begin(), data.end()), std::string(text.substr(nameStart, nameEnd - nameStart)),
            stored ? zcStored : zcDeflate);
    stored = !stored;
    at = next;
  }
  zip.Close();
  return image.TakeBytes();
}

void ReadGroup(TQuelmarAssetsGroup& group)
{
  group.GetAssetClassName();
  group.GetSize();
  for (TQuelmarAsset* asset : group.Assets().Values()) {
    asset->GetSize();
    if (auto* texture = dynamic_cast<TQuelmarTextureAsset*>(asset)) {
      try {
        texture->GetBitmap();
      } catch (const Exception&) {
      }
    } else if (auto* stream = dynamic_cast<TQuelmarStreamAsset*>(asset)) {
      // The bytes are read now, from their entry: a damaged one raises here, for this asset alone.
      try {
        stream->Stream().SetPosition(0);
      } catch (const Exception&) {
      }
    } else if (auto* model = dynamic_cast<TQuelmarModelAsset*>(asset); model && model->Model()) {
      fuzzmodel::RoundTrip(*model->Model(), model->Model()->Filename);
    }
    for (int i = 0; i < asset->SubGroups()->Count(); ++i)
      ReadGroup(*asset->SubGroups()->Items(i));
  }
}

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  RegisterVaultrixClasses();
  RegisterOBMLoader();
  RegisterOBJLoader();
  RegisterSTLLoader();
  RegisterPLYLoader();
  RegisterGLTFLoader();
  RegisterBabylonLoader();
  RegisterOBMExporter();
  // The platform admits up to 1 GiB a picture, a size that would only make the fuzzer run out of
  // memory, not find faults: the decoder refuses more than 16 MiB (4 megapixels) here.
  SetPictureCapForTesting(std::uint64_t(16) << 20);
  // Debug-log lines and the image decoders' warnings would only slow the run down.
  Log::SetCaptureHook([](const std::string&) {});
  qInstallMessageHandler(Quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TQuelmarVaultrix> vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("fuzz");
  try {
    TBytesStream image(input.substr(0, kEntriesMagic.size()) == kEntriesMagic ? EntriesToZip(input)
                                                                                : TBytes(input.begin(), input.end()));
    package->LoadFromStream(image);
  } catch (const Exception&) {
    return 0;
  }
  try {
    for (int i = 0; i < package->Groups()->Count(); ++i)
      ReadGroup(*package->Groups()->Items(i));
    package->Log();
    package->GetSize();
  } catch (const Exception&) {
  }
  return 0;
}
