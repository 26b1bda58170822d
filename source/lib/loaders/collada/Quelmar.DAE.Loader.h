#pragma once
// The COLLADA loader: ".dae" files, plain XML or a zip archive that holds the document (see
// Quelmar.DAE.Model.h for what is read). The document is found, unpacked and parsed before the
// load frame makes a definition or touches the package, so a file that is neither changes nothing.
// A COLLADA definition has an empty id. After the document, the files of the options'
// AdditionalAnimations are read in order, each adding its animation; a file that fails is logged
// and passed by.
//
// What the file is, is told by its first bytes: a zip archive starts with a local file header
// ("PK\3\4"); anything else is read as XML, with or without a byte-order mark or declaration.
// Files shorter than 24 bytes hold no COLLADA document and fail with EReadError "Stream read
// error: <file> is empty" or "Stream read error: <file> holds <n> bytes, too few for a COLLADA
// document". In an archive the document is the entry named ".dae" (in any letter case) when there
// is one, else the file the archive's manifest names as its root, else its one ".dae" file nearest
// the top; an archive without one raises EZipException.
#include <memory>
#include <string>

#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "lib/loaders/collada/Quelmar.DAE.Schema.h"
#include "platform/ZLib.h"

class TQuelmarLoaderDAE : public TQuelmarLoader {
public:
  TQuelmarLoaderDAE();

  // The animations of a further COLLADA file (plain or zipped) as one animation for AModel's nodes
  // and joints (see TDAEModel::AddAnimationFromDocument); none without a model. AModel must have
  // been read from a COLLADA file: any other definition raises the message that says so.
  std::unique_ptr<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                             const std::string& AFileName) override;

protected:
  std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage) override;
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// The COLLADA document of a ".dae" file, plain or zipped (see above), from the stream's first byte.
// AFileName names the file in messages. A zipped document inflates within ABudget, or within the
// file's own budget (DAEInflateBudget) when none is given: what the archive inflates and the tree
// its text is parsed into stay within it, and passing it raises EInflateBoundError as the output
// gets there (an entry that declares more is refused before anything is inflated).
std::unique_ptr<TDAEDocument> OpenDAEDocument(TStream& AStream, const std::string& AFileName = {},
                                              TInflateBudget* ABudget = nullptr);
// The budget of a zipped COLLADA file of ACompressed bytes: 100 times its size, at least 64 MiB.
TInflateBudget DAEInflateBudget(const std::string& AFileName, uint64_t ACompressed);

// Registers one COLLADA loader under ".dae" when none is registered there.
void RegisterDAELoader();
