#pragma once
// The changes that make a package shorter, as the library's callers make them (a discard, a group
// clear), and the package's opening, made on a package of two models with their textures and a
// note (packages/) with allocations failed; each test program fails them its own way (TFailing).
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
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ModelReaders.h"
#include "common/TestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"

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

  qvtest::TempDir Dir;
  std::string Package, Original;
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

} // namespace memtest
