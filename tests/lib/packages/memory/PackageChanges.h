#pragma once
// The changes that make a package shorter, as the library's callers make them (a discard, a group
// clear), and the package's opening, made on a package of two models with their textures and a
// note (packages/) with allocations failed; each test program fails them its own way (TFailing).
// So are the changes that write a package file anew or make one (PackageWrites: an import into a
// path where no package was, a picture imported and the package saved, a note's and a picture's
// rename, saves in place, to another path and over another package): the file written ends old
// byte for byte with its time (or absent, where there was none) or complete new, as the change
// reported, never with a failure reported once it was written.
// A change ends done whole (the package file as the change leaves it, the package in memory holding
// what that file holds), or refused naming the package with the file byte for byte as it was, its
// time too, and the package in memory holding what it held, still open for the next change; an
// opening ends with the package whole, nothing left out, or refused naming the package, no package
// of it left in the manager. Nothing is ever left beside the package.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ModelReaders.h"
#include "common/TestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/ZipRollback.h"

namespace memtest {

// A change of the package and the words its refusal for want of memory says after the package
// file's name in quotes.
struct TPackageChange {
  const char* What;
  // The change as a call to make on the package opened, its target found beforehand (finding it
  // is no part of the change).
  std::function<std::function<void()>(TQuelmarAssetsPackage&)> Prepare;
  std::string Refusal;
};

inline std::vector<TPackageChange> PackageChanges()
{
  const auto models = [](TQuelmarAssetsPackage& APackage) { return APackage.GetGroup("MODEL"); };
  const auto textures = [=](TQuelmarAssetsPackage& APackage) {
    return models(APackage)->FindAssetByFilename("m1.obj")->GetSubGroup("TEXTURE");
  };
  const auto discard = [](TQuelmarAssetsGroup* AGroup, const char* AName) -> std::function<void()> {
    const TGUID id = AGroup->FindAssetByFilename(AName)->Id();
    return [=] { AGroup->DiscardAsset(id); };
  };
  const auto clear = [](TQuelmarAssetsGroup* AGroup) -> std::function<void()> { return [=] { AGroup->Clear(true); }; };
  return {
      {"a note discarded", [=](TQuelmarAssetsPackage& APackage) { return discard(APackage.GetGroup("MISC"), "note.txt"); },
       "there is no memory to discard \"note.txt\" from it"},
      {"a model's texture discarded", [=](TQuelmarAssetsPackage& APackage) { return discard(textures(APackage), "a.png"); },
       "there is no memory to discard \"a.png\" from it"},
      {"a model discarded with its textures",
       [=](TQuelmarAssetsPackage& APackage) { return discard(models(APackage), "m1.obj"); },
       "there is no memory to discard \"m1.obj\" from it"},
      {"a model's texture group cleared", [=](TQuelmarAssetsPackage& APackage) { return clear(textures(APackage)); },
       "there is no memory to clear the group \"MODEL/{87616AA7-89D8-4D03-80BE-A1526437A72E}/TEXTURE\" of it"},
      {"the model group cleared", [=](TQuelmarAssetsPackage& APackage) { return clear(models(APackage)); },
       "there is no memory to clear the group \"MODEL\" of it"},
      {"the package cleared",
       [](TQuelmarAssetsPackage& APackage) -> std::function<void()> { return [&APackage] { APackage.Clear(true); }; },
       "there is no memory to clear it"},
  };
}

// What a package holds in memory: the archive path of every asset, sub-assets included, in order.
inline void AppendAssets(const TQuelmarAssetsGroupCollection& AGroups, std::vector<std::string>& AAssets)
{
  for (int g = 0; g < AGroups.Count(); ++g)
    for (const TQuelmarAsset* asset : AGroups.Items(g)->Assets().Values()) {
      AAssets.push_back(asset->GetArchivePath());
      AppendAssets(*asset->SubGroups(), AAssets);
    }
}

inline std::vector<std::string> AssetsOf(const TQuelmarAssetsPackage& APackage)
{
  std::vector<std::string> assets;
  AppendAssets(*APackage.Groups(), assets);
  std::sort(assets.begin(), assets.end());
  return assets;
}

// What a package file holds: the archive path of every asset descriptor, in order.
inline std::vector<std::string> AssetsIn(const std::string& AFile)
{
  std::vector<std::string> assets;
  for (const std::string& name : pkgtest::ReadZipFile(AFile).Names)
    if (name.ends_with("/asset.json"))
      assets.push_back(name.substr(0, name.size() - 11));
  std::sort(assets.begin(), assets.end());
  return assets;
}

// A package file's bytes and what the package opened from it holds in memory.
struct TPackageState {
  std::string Bytes;
  std::vector<std::string> Assets;
  bool operator==(const TPackageState&) const = default;
};

inline void PrintTo(const TPackageState& AState, std::ostream* AOut)
{
  *AOut << AState.Bytes.size() << " bytes holding " << AState.Assets.size() << " assets:";
  for (const std::string& asset : AState.Assets)
    *AOut << " " << asset;
}

// Runs AWork with the allocation numbered AOrdinal failed (0: none), and every one after it too when
// AForGood; gives how many allocations were counted and whether the one to fail came. AWork raises
// nothing.
using TFailing =
    std::function<std::pair<uint64_t, bool>(uint64_t AOrdinal, bool AForGood, const std::function<void()>& AWork)>;

class PackageChangeTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    Package = Dir.file("package/package.zip");
    Original = pkgtest::ReadFile(QV_MEMORY_PACKAGES "/two_models_with_textures_and_a_note.zip");
    ASSERT_FALSE(Original.empty());
    pkgtest::WriteFile(Dir.file("original.zip"), Original);
  }

  // The package file as it was, a year old (or, AKeep, the file as it lies), opened anew as the
  // program opens it.
  static constexpr bool Keep = true;
  void Reopen(bool AKeep = false)
  {
    Opened = nullptr;
    Manager.reset();
    if (!AKeep) {
      pkgtest::WriteFile(Package, Original);
      std::filesystem::last_write_time(Package, LastYear);
    }
    Manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    Opened = Manager->LoadPackageFromFile(Package);
  }

  TPackageState State() const { return StateOf(Package, *Opened); }

  static TPackageState StateOf(const std::string& AFile, const TQuelmarAssetsPackage& APackage)
  {
    return {pkgtest::ReadFile(AFile), AssetsOf(APackage)};
  }

  // What the package's folder holds beside the package.
  std::vector<std::string> LeftBeside() const
  {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(Package).parent_path()))
      if (entry.path() != std::filesystem::path(Package))
        names.push_back(entry.path().filename().string());
    return names;
  }

  // The message of what AWork raised (an EOutOfMemory's as it is, any other's marked), looked at
  // once the failing has stopped; and how many allocations were counted and whether the one to
  // fail came.
  struct TRun {
    uint64_t Counted = 0;
    bool Came = false;
    bool Raised = false;
    std::string Message;
  };
  static TRun Run(const TFailing& AFailing, uint64_t AOrdinal, bool AForGood, const std::function<void()>& AWork)
  {
    std::exception_ptr raised;
    TRun run;
    std::tie(run.Counted, run.Came) = AFailing(AOrdinal, AForGood, [&] {
      try {
        AWork();
      } catch (...) {
        raised = std::current_exception();
      }
    });
    if (raised) {
      run.Raised = true;
      try {
        std::rethrow_exception(raised);
      } catch (const EOutOfMemory& e) {
        run.Message = e.Message();
      } catch (const std::exception& e) {
        run.Message = std::string("not a refusal for want of memory: ") + e.what();
      }
    }
    return run;
  }

  // Each change with the allocations AOrdinals gives for its count failed (once, or from each on
  // when AForGood: the refusal's words may then find no memory, and any message will do).
  void SweepChanges(const TFailing& AFailing, bool AForGood,
                    const std::function<std::vector<uint64_t>(uint64_t ATotal)>& AOrdinals)
  {
    for (const TPackageChange& change : PackageChanges()) {
      SCOPED_TRACE(change.What);
      Reopen();
      const TPackageState old = State();
      const TRun whole = Run(AFailing, 0, false, change.Prepare(*Opened));
      ASSERT_FALSE(whole.Raised) << whole.Message;
      const TPackageState changed = State();
      ASSERT_NE(changed.Bytes, old.Bytes);
      ASSERT_NE(changed.Assets, old.Assets);
      // Memory and the file agree, before the change and after it.
      ASSERT_EQ(old.Assets, AssetsIn(Dir.file("original.zip")));
      ASSERT_EQ(changed.Assets, AssetsIn(Package));
      ASSERT_GT(whole.Counted, 10u);

      const std::string refusal = "\"" + Package + "\": " + change.Refusal;
      Reopen();
      int refused = 0;
      for (const uint64_t ordinal : AOrdinals(whole.Counted)) {
        SCOPED_TRACE("allocation " + std::to_string(ordinal) + " of " + std::to_string(whole.Counted));
        const TRun run = Run(AFailing, ordinal, AForGood, change.Prepare(*Opened));
        if (!run.Came)
          continue; // the change asked for fewer this time
        if (!run.Raised) {
          EXPECT_EQ(State(), changed);
          EXPECT_EQ(LeftBeside(), std::vector<std::string>());
          Reopen();
        } else if (!AForGood) {
          ++refused;
          EXPECT_EQ(run.Message, refusal);
          EXPECT_EQ(State(), old);
          EXPECT_EQ(std::filesystem::last_write_time(Package), LastYear);
          EXPECT_EQ(LeftBeside(), std::vector<std::string>());
        } else {
          // Memory that does not come back may leave the change's undo to its rollback record, as
          // a crash would: the next opening, with memory, finds the package as it was.
          ++refused;
          EXPECT_EQ(AssetsOf(*Opened), old.Assets);
          Reopen(Keep);
          EXPECT_EQ(State(), old);
          EXPECT_EQ(std::filesystem::last_write_time(Package), LastYear);
          EXPECT_EQ(LeftBeside(), std::vector<std::string>());
        }
        if (HasFailure())
          return; // one allocation shows the fault; the next ones would repeat it
        if (AForGood)
          Reopen(); // what failed for good may have left the package in memory spent
      }
      EXPECT_GT(refused, 0);
    }
  }

  // The package opened with each of its allocations failed once.
  void SweepOpening(const TFailing& AFailing)
  {
    Reopen();
    const std::vector<std::string> whole = AssetsOf(*Opened);
    ASSERT_TRUE(Opened->LoadFailures().empty());
    const auto open = [&](uint64_t AOrdinal) {
      Opened = nullptr;
      Manager.reset();
      // The manager is the program's, made before any package is opened.
      Manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      return Run(AFailing, AOrdinal, false, [&] { Opened = Manager->LoadPackageFromFile(Package); });
    };
    const TRun counted = open(0);
    ASSERT_FALSE(counted.Raised) << counted.Message;
    ASSERT_GT(counted.Counted, 100u);

    const std::string refusal = "\"" + Package + "\": there is no memory to open it";
    int refused = 0;
    for (uint64_t ordinal = 1; ordinal <= counted.Counted; ++ordinal) {
      SCOPED_TRACE("allocation " + std::to_string(ordinal) + " of " + std::to_string(counted.Counted));
      const TRun run = open(ordinal);
      if (!run.Came)
        continue;
      if (!run.Raised) {
        EXPECT_EQ(Opened->LoadFailures().size(), 0u) << Opened->LoadFailures().front().Message;
        EXPECT_EQ(AssetsOf(*Opened), whole);
      } else {
        ++refused;
        EXPECT_EQ(run.Message, refusal);
        EXPECT_EQ(Manager->Packages()->Count(), 0);
      }
      EXPECT_EQ(pkgtest::ReadFile(Package), Original);
      EXPECT_EQ(LeftBeside(), std::vector<std::string>());
      if (HasFailure())
        return;
    }
    EXPECT_GT(refused, 0);
  }

  // ---- the changes that write a package file

  // A change that writes one package file, its target, and the refusals for want of memory it may
  // end with (each the whole message, or its beginning where the part follows in brackets).
  struct TPackageWrite {
    const char* What;
    enum class TTarget { Package, NewPath, OtherPackage } Target;
    // The change as a call to make on the package opened (the new path's opens its own).
    std::function<std::function<void()>()> Prepare;
    std::vector<std::string> Refusals;
    // An import made before a save (the picture's): it stands once done, whatever the save that
    // follows says, so a refusal naming another file than the import's leaves the file new or old.
    std::string ImportedFirst;
  };

  std::string TargetOf(const TPackageWrite& AWrite) const
  {
    switch (AWrite.Target) {
    case TPackageWrite::TTarget::NewPath: return Dir.file("new/package.zip");
    case TPackageWrite::TTarget::OtherPackage: return Dir.file("other/other.zip");
    default: return Package;
    }
  }

  std::vector<TPackageWrite> PackageWrites()
  {
    using TTarget = TPackageWrite::TTarget;
    const std::string newPath = Dir.file("new/package.zip"), other = Dir.file("other/other.zip");
    const std::string text = Dir.file("files/north gate.txt");
    const std::string truncated = QV_MEMORY_FILES "/a_binary_stl_declaring_2147483647_triangles.stl";
    const auto quoted = [](const std::string& AFile) { return "\"" + AFile + "\": there is no memory to "; };
    const auto importInto = [this](std::string APath, std::string AFile) {
      return [this, APath, AFile]() -> std::function<void()> {
        return [this, APath, AFile] { Manager->LoadPackageFromFile(APath)->AddAssetFromFile(AFile); };
      };
    };
    // A picture imported, then the package saved in place: a refused import (reported after the
    // save) must leave nothing of the picture for the save to write.
    const auto pictureThenSave = [this](std::string APicture) {
      return [this, APicture]() -> std::function<void()> {
        // The package saved once before, as it was (the groups' descriptors it lacks written): the
        // save after the import then writes what the import left in memory, and nothing else.
        Opened->SaveToFile(Package);
        std::filesystem::last_write_time(Package, LastYear);
        Reopen(Keep);
        return [this, APicture] {
          std::string refused;
          try {
            Opened->AddAssetFromFile(APicture);
          } catch (const EOutOfMemory& e) {
            refused = e.Message();
          }
          Opened->SaveToFile(Package);
          if (!refused.empty())
            throw EOutOfMemory(refused);
        };
      };
    };
    const auto saveTo = [this](std::string APath) {
      return [this, APath]() -> std::function<void()> { return [this, APath] { Opened->SaveToFile(APath); }; };
    };
    std::vector<TPackageWrite> writes = {
        {"an import into a new path", TTarget::NewPath, importInto(newPath, text),
         {quoted(text) + "import it", quoted(newPath) + "open it"}, ""},
        {"an import into a new path refused", TTarget::NewPath, importInto(newPath, truncated),
         {quoted(truncated) + "import it", quoted(newPath) + "open it"}, ""},
        {"a rename", TTarget::Package,
         [this]() -> std::function<void()> {
           TQuelmarAsset* note = Opened->GetGroup("MISC")->FindAssetByFilename("note.txt");
           return [this, note] {
             note->SetFilename("renamed.txt");
             Opened->SaveToFile(Package);
           };
         },
         {quoted(Package) + "rename \"note.txt\" in it", quoted(Package) + "save it"}, ""},
        {"a picture renamed", TTarget::Package,
         [this]() -> std::function<void()> {
           TQuelmarAsset* picture =
               Opened->GetGroup("MODEL")->FindAssetByFilename("m1.obj")->GetSubGroup("TEXTURE")->FindAssetByFilename("a.png");
           return [this, picture] {
             picture->SetFilename("grain.png");
             Opened->SaveToFile(Package);
           };
         },
         {quoted(Package) + "rename \"a.png\" in it", quoted(Package) + "save it"}, ""},
        {"a save in place", TTarget::Package,
         [this]() -> std::function<void()> {
           TQuelmarAsset* model = Opened->GetGroup("MODEL")->FindAssetByFilename("m1.obj");
           return [this, model] {
             model->SetModified();
             Opened->SaveToFile(Package);
           };
         },
         {quoted(Package) + "save it"}, ""},
        {"a save to another path", TTarget::NewPath, saveTo(newPath),
         {quoted(newPath) + "save \"" + Package + "\" into it"}, ""},
        {"a save over another package", TTarget::OtherPackage, saveTo(other),
         {quoted(other) + "save \"" + Package + "\" into it"}, ""},
    };
    for (const char* picture : {"wood.png", "wood.dds", "wood.tga"}) {
      const std::string path = Dir.file(std::string("files/") + picture);
      writes.push_back(
          {picture, TTarget::Package, pictureThenSave(path), {quoted(path) + "import it", quoted(Package) + "save it"}, path});
    }
    return writes;
  }

  // What a package file holds, told apart from another run's by what the change made rather than
  // by the GUIDs and times it drew: each entry's name (GUIDs masked) with a hash of its bytes, a
  // descriptor's with their count alone. Every entry reads back whole. Empty for no file.
  static std::vector<std::string> Shape(const std::string& AFile)
  {
    std::vector<std::string> shape;
    if (!std::filesystem::exists(AFile))
      return shape;
    static const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
    const pkgtest::TZipContent content = pkgtest::ReadZipFile(AFile);
    for (const auto& [name, bytes] : content.Data) {
      const bool descriptor = name.ends_with(".json");
      shape.push_back(std::regex_replace(name, guid, "{G}") + " " +
                      std::to_string(descriptor ? bytes.size() : std::hash<std::string>()(bytes)));
    }
    std::sort(shape.begin(), shape.end());
    shape.push_back(std::to_string(content.Names.size()) + " entries");
    return shape;
  }

  // What one shape holds that the other lacks, for a failure's message.
  static std::string Differences(const std::vector<std::string>& AShape, const std::vector<std::string>& AOther)
  {
    std::string text;
    for (const auto& [from, to, sign] : {std::tuple(&AShape, &AOther, " +"), std::tuple(&AOther, &AShape, " -")})
      for (const std::string& item : *from)
        if (std::find(to->begin(), to->end(), item) == to->end())
          text += sign + item;
    return text;
  }

  // A file's bytes and time, or nothing for no file.
  struct TFileBefore {
    bool Exists = false;
    std::string Bytes;
    std::filesystem::file_time_type Time;
    bool operator==(const TFileBefore&) const = default;
  };
  static TFileBefore Before(const std::string& AFile)
  {
    TFileBefore before;
    before.Exists = std::filesystem::exists(AFile);
    if (before.Exists) {
      before.Bytes = pkgtest::ReadFile(AFile);
      before.Time = std::filesystem::last_write_time(AFile);
    }
    return before;
  }

  // The package as it was, opened anew, and the change's target as it was.
  void ResetWrites()
  {
    Reopen();
    std::filesystem::remove_all(Dir.file("new"));
    std::filesystem::create_directories(Dir.file("new"));
    pkgtest::WriteFile(Dir.file("other/other.zip"), OtherOriginal);
    std::filesystem::last_write_time(Dir.file("other/other.zip"), LastYear);
  }

  // Whatever is in the folders the changes write, beside their files.
  std::vector<std::string> LeftBesideWrites() const
  {
    std::vector<std::string> names = LeftBeside();
    for (const char* folder : {"new", "other"})
      for (const auto& entry : std::filesystem::directory_iterator(Dir.file(folder)))
        if (entry.path().filename() != "package.zip" && entry.path().filename() != "other.zip")
          names.push_back(entry.path().filename().string());
    return names;
  }

  // Each change that writes a package file with the allocations AOrdinals gives for its count
  // failed (once, or from each on when AForGood).
  void SweepWrites(const TFailing& AFailing, bool AForGood,
                   const std::function<std::vector<uint64_t>(uint64_t ATotal)>& AOrdinals)
  {
    pkgtest::WriteFile(Dir.file("files/north gate.txt"), "north gate, east wall");
    pkgtest::WriteFile(Dir.file("files/wood.png"), pkgtest::PictureBytes(".png", 8));
    pkgtest::WriteFile(Dir.file("files/wood.dds"), pkgtest::DxtFile());
    pkgtest::WriteFile(Dir.file("files/wood.tga"), pkgtest::TgaFile());
    std::filesystem::create_directories(Dir.file("other"));
    {
      // Another package, the target of a save over it.
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TStringStream notes("west gate");
      manager->LoadPackageFromFile(Dir.file("other/other.zip"))->GetGroup("MISC")->GetAssetFromStream("west.txt", &notes);
    }
    OtherOriginal = pkgtest::ReadFile(Dir.file("other/other.zip"));
    ASSERT_FALSE(OtherOriginal.empty());
    // A model's stored file carries the time it was written: the clock stands still, so that every
    // run writes the same.
    struct TStill {
      TStill() { SetNowForTesting(EncodeDate(2024, 5, 1) + EncodeTime(12, 0, 0, 0)); }
      ~TStill() { SetNowForTesting(0); }
    } still;
    for (const TPackageWrite& write : PackageWrites()) {
      SCOPED_TRACE(write.What);
      const std::string target = TargetOf(write);
      ResetWrites();
      const std::function<void()> first = write.Prepare();
      const TFileBefore old = Before(target);
      const std::vector<std::string> oldShape = Shape(target);
      const TRun whole = Run(AFailing, 0, false, first);
      const std::vector<std::string> wholeShape = Shape(target);
      ASSERT_GT(whole.Counted, 10u);
      // The change writes its file, or (the refused import) is refused for what it reads.
      ASSERT_EQ(whole.Raised, write.Target == TPackageWrite::TTarget::NewPath && whole.Message.find("STL") != std::string::npos) << whole.Message;
      if (!whole.Raised) {
        ASSERT_NE(Before(target), old);
      }
      const auto refusal = [&](const std::string& AMessage) {
        return std::any_of(write.Refusals.begin(), write.Refusals.end(), [&](const std::string& ARefusal) {
          return AMessage == ARefusal || AMessage.starts_with(ARefusal + " (");
        });
      };
      int refused = 0;
      for (const uint64_t ordinal : AOrdinals(whole.Counted)) {
        SCOPED_TRACE("allocation " + std::to_string(ordinal) + " of " + std::to_string(whole.Counted));
        ResetWrites();
        const std::function<void()> change = write.Prepare();
        ASSERT_TRUE(Before(target) == old);
        const TRun run = Run(AFailing, ordinal, AForGood, change);
        if (!run.Came)
          continue; // the change asked for fewer this time
        // Memory that does not come back may leave no room for the refusal's words.
        const bool memory = run.Raised && (!run.Message.starts_with("not a refusal for want of memory") ||
                                           (AForGood && run.Message.ends_with(": std::bad_alloc")));
        if (!memory) {
          // As the change ends with memory (the refused import's own words included).
          EXPECT_EQ(run.Message, whole.Message);
          EXPECT_TRUE(Shape(target) == wholeShape) << Differences(Shape(target), wholeShape);
        } else {
          ++refused;
          if (!AForGood) {
            EXPECT_TRUE(refusal(run.Message)) << run.Message;
          }
          // Memory that does not come back may leave an undo to the rollback record, as a crash
          // would: the next opening, with memory, applies it.
          if (AForGood && std::filesystem::exists(TZipRollbackRecord::PathFor(target)))
            TZipRollbackRecord::Recover(target);
          const bool importRefused = run.Message.starts_with("\"" + write.ImportedFirst + "\"");
          if (write.ImportedFirst.empty() || importRefused || Shape(target) != wholeShape) {
            EXPECT_TRUE(Before(target) == old) << run.Message << ":" << Differences(Shape(target), oldShape);
          }
        }
        if (write.Target != TPackageWrite::TTarget::Package) {
          EXPECT_EQ(pkgtest::ReadFile(Package), Original); // a save elsewhere only reads it
        }
        const std::vector<std::string> left = LeftBesideWrites();
        EXPECT_TRUE(left.empty()) << left.front();
        if (memory && !AForGood && !HasFailure()) {
          // Still open for the next change: the same change, with memory, is done whole.
          const TRun again = Run(AFailing, 0, false, change);
          EXPECT_EQ(again.Message, whole.Message);
          EXPECT_TRUE(Shape(target) == wholeShape) << Differences(Shape(target), wholeShape);
        }
        if (HasFailure())
          return; // one allocation shows the fault; the next ones would repeat it
      }
      EXPECT_GT(refused, 0);
    }
  }

  qvtest::TempDir Dir;
  std::string Package, Original, OtherOriginal;
  std::unique_ptr<TQuelmarVaultrix> Manager;
  TQuelmarAssetsPackage* Opened = nullptr;
  const std::filesystem::file_time_type LastYear =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  pkgtest::TRegisteredReaders Readers{ModelReaderExtensions, RegisterModelReaders};
};

// Every allocation number from 1 to ATotal.
inline std::vector<uint64_t> EveryOrdinal(uint64_t ATotal)
{
  std::vector<uint64_t> ordinals(ATotal);
  for (uint64_t i = 0; i < ATotal; ++i)
    ordinals[i] = i + 1;
  return ordinals;
}

// 24 allocation numbers from 1 to ATotal, evenly spread, the first and the last among them.
inline std::vector<uint64_t> SpreadOrdinals(uint64_t ATotal)
{
  constexpr uint64_t Steps = 24;
  std::vector<uint64_t> ordinals;
  for (uint64_t i = 0; i < Steps; ++i)
    ordinals.push_back(1 + (ATotal - 1) * i / (Steps - 1));
  ordinals.erase(std::unique(ordinals.begin(), ordinals.end()), ordinals.end());
  return ordinals;
}

} // namespace memtest
