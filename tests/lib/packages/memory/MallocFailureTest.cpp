// The C library's own malloc failed, not only operator new and the platform's hooks: what calls
// malloc directly (the C libraries, Qt, the C library itself for a thread_local's destructor) must
// refuse as well. As SQLite fails its nth allocation for every n, a small model of every reader with
// its textures (models/: binary and text STL, PLY, OBJ with PNG and JPEG, OBJ with TIFF, GIF and
// BMP, glTF, Babylon, FBX, COLLADA, X3D, gzipped X3D) is imported into a copy of a small package,
// from the package's opening to its close, with one call of the malloc family failed, for every
// call; then with every call from one on failed, for a spread of calls (memory that does not come
// back). So are the changes that make a package shorter (a discard, a group clear) and a package's
// opening, each call of theirs failed once (PackageChanges.h). This program defines the malloc
// family itself (FailingMalloc.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FailingMalloc.h"
#include "ModelReaders.h"
#include "PackageChanges.h"
#include "common/TestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/ProcessMemory.h"
#include "platform/ZipRollback.h"

namespace fs = std::filesystem;

namespace {

const char* const ModelExtensions[] = {".obj", ".stl", ".ply", ".gltf", ".babylon", ".fbx", ".dae", ".x3d", ".x3dz"};

// The model file of a folder of models/.
std::string ModelIn(const fs::path& AFolder)
{
  for (const auto& entry : fs::directory_iterator(AFolder))
    for (const char* extension : ModelExtensions)
      if (entry.path().extension() == extension)
        return entry.path().string();
  return {};
}

// What one run gave: the count, and how the import ended.
struct TRun {
  memtest::TMallocCount Count;
  bool Imported = false;
  std::string Refusal; // an EOutOfMemory's message
  std::string Other;   // any other exception's
};

class MallocFailureTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    // One texture after another: the calls come in the same order every run.
    FThreads = TQuelmarAssetsPackage::SetTextureThreads(0);
    Package = Dir.file("package/package.zip");
    fs::create_directories(fs::path(Package).parent_path());
    {
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Package);
      TStringStream notes("north gate");
      package->GetGroupByExtension(".txt")->GetAssetFromStream("notes.txt", &notes);
    }
    Original = pkgtest::ReadFile(Package);
    ASSERT_FALSE(Original.empty());
    fs::copy(QV_MALLOC_FAILURE_MODELS, Dir.file("models"), fs::copy_options::recursive);
  }

  void TearDown() override { TQuelmarAssetsPackage::SetTextureThreads(FThreads); }

  // The package as it was, a year old; nothing beside it.
  void Restore()
  {
    for (const auto& entry : fs::directory_iterator(fs::path(Package).parent_path()))
      fs::remove_all(entry.path());
    pkgtest::WriteFile(Package, Original);
    fs::last_write_time(Package, LastYear);
  }

  // The model imported from the package's opening to its close, with the call AFailAt failed (and
  // every one after it, AForGood). The exception is looked at once the count has stopped: the
  // test's own allocations are not the import's.
  TRun Import(const std::string& AModel, uint64_t AFailAt, bool AForGood)
  {
    Restore();
    return Run(AFailAt, AForGood, [&](TQuelmarVaultrix& AManager) {
      return AManager.LoadPackageFromFile(Package)->AddAssetFromFile(AModel) != nullptr;
    });
  }

  // AWork (the package's opening and what follows, true when it gave what it was for), from the
  // package's opening to its close, with the call AFailAt failed (and every one after it, AForGood).
  TRun Run(uint64_t AFailAt, bool AForGood, const std::function<bool(TQuelmarVaultrix&)>& AWork)
  {
    TRun run;
    std::exception_ptr failure;
    // The manager is the program's, made before any package is opened; the package is closed
    // with it.
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    memtest::StartMallocCount(AFailAt, AForGood);
    try {
      run.Imported = AWork(*manager);
    } catch (...) {
      failure = std::current_exception();
    }
    manager.reset();
    run.Count = memtest::StopMallocCount();
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const EOutOfMemory& e) {
        run.Refusal = e.Message();
      } catch (const std::exception& e) {
        run.Other = e.what();
      }
    }
    return run;
  }

  // What the package's folder holds beside the package.
  std::vector<std::string> LeftBeside() const
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(Package).parent_path()))
      if (entry.path() != fs::path(Package))
        names.push_back(entry.path().filename().string());
    return names;
  }

  bool Unchanged() const
  {
    return pkgtest::ReadFile(Package) == Original && fs::last_write_time(Package) == LastYear;
  }

  std::vector<std::string> Models() const
  {
    std::vector<std::string> models;
    for (const auto& entry : fs::directory_iterator(Dir.file("models")))
      models.push_back(ModelIn(entry.path()));
    std::sort(models.begin(), models.end());
    return models;
  }

  qvtest::TempDir Dir;
  std::string Package, Original;
  const fs::file_time_type LastYear = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  pkgtest::TRegisteredReaders Readers{memtest::ModelReaderExtensions, memtest::RegisterModelReaders};

private:
  int FThreads = 0;
};

// Each call failed once: the model imported, or refused naming the model (the texture as its part
// where it was a texture's) or, where the opening failed, the package file; the package byte for
// byte with its time when refused, nothing left beside it. A signal or an abort ends this program.
TEST_F(MallocFailureTest, EachCallOfTheMallocFamilyFailedOnceImportsOrRefusesNamingTheFile)
{
  const std::vector<std::string> models = Models();
  ASSERT_EQ(models.size(), 11u);
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    const TRun whole = Import(model, 0, false);
    ASSERT_TRUE(whole.Imported) << whole.Refusal << whole.Other;
    ASSERT_GT(whole.Count.Calls, 100u);
    const std::string refusal = "\"" + model + "\": there is no memory to import it";
    const std::string unopened = "\"" + Package + "\": there is no memory to open it";
    int refused = 0;
    for (uint64_t n = 1; n <= whole.Count.Calls; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(whole.Count.Calls));
      const TRun run = Import(model, n, false);
      const std::vector<std::string> left = LeftBeside();
      bool right = run.Other.empty() && left.empty();
      EXPECT_EQ(run.Other, "");
      EXPECT_TRUE(left.empty()) << left.front();
      if (!run.Imported) {
        ++refused;
        const bool named = run.Refusal.starts_with(refusal) || run.Refusal == unopened;
        right = right && named && Unchanged();
        EXPECT_TRUE(named) << run.Refusal;
        EXPECT_TRUE(Unchanged());
      } else {
        right = right && pkgtest::ReadFile(Package) != Original;
        EXPECT_NE(pkgtest::ReadFile(Package), Original);
      }
      if (!right)
        break; // one call shows the fault; the next ones would repeat it
    }
    EXPECT_GT(refused, 0);
  }
}

// Every call from one on failed: whatever the import gets to, the package is byte for byte as it
// was with its time, or whole, and no destructor ends the program.
TEST_F(MallocFailureTest, EveryCallFailedFromASpreadOfCallsLeavesThePackageAsItWas)
{
  for (const std::string& model : Models()) {
    SCOPED_TRACE(model);
    const TRun whole = Import(model, 0, false);
    ASSERT_TRUE(whole.Imported) << whole.Refusal << whole.Other;
    constexpr uint64_t Steps = 24;
    for (uint64_t i = 0; i < Steps; ++i) {
      const uint64_t n = 1 + (whole.Count.Calls - 1) * i / (Steps - 1);
      SCOPED_TRACE("from call " + std::to_string(n) + " of " + std::to_string(whole.Count.Calls));
      const TRun run = Import(model, n, true);
      EXPECT_TRUE(run.Imported || Unchanged());
      if (!run.Imported) {
        const std::vector<std::string> left = LeftBeside();
        EXPECT_TRUE(left.empty()) << left.front();
      }
    }
  }
}

} // namespace

// A package beside a rollback record cut short before anything was written (empty), opened with
// each call failed once: the package opens, the record gone since every entry reads, or the opening
// is refused naming the package, the record kept as it was; it is never set aside for want of
// memory, and the package is never changed.
TEST_F(MallocFailureTest, AnEmptyRecordOpenedWithoutMemoryStaysARecord)
{
  const std::string record = TZipRollbackRecord::PathFor(Package);
  auto open = [&](uint64_t AFailAt) {
    Restore();
    pkgtest::WriteFile(record, "");
    return Run(AFailAt, false,
               [&](TQuelmarVaultrix& AManager) { return AManager.LoadPackageFromFile(Package) != nullptr; });
  };
  const TRun whole = open(0);
  ASSERT_TRUE(whole.Imported) << whole.Refusal << whole.Other;
  ASSERT_FALSE(fs::exists(record));
  ASSERT_GT(whole.Count.Calls, 20u);
  const std::string unopened = "\"" + Package + "\": there is no memory to open it";
  int refused = 0, kept = 0;
  for (uint64_t n = 1; n <= whole.Count.Calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(whole.Count.Calls));
    const TRun run = open(n);
    EXPECT_EQ(run.Other, "");
    EXPECT_TRUE(Unchanged());
    const std::vector<std::string> left = LeftBeside();
    if (run.Imported) {
      EXPECT_TRUE(left.empty()) << left.front();
    } else {
      ++refused;
      EXPECT_EQ(run.Refusal, unopened);
      // The record as it was, or gone where the failure came after every entry had read.
      kept += !left.empty();
      EXPECT_TRUE(left.empty() || left == std::vector<std::string>{fs::path(record).filename().string()}) << left.front();
      EXPECT_TRUE(!fs::exists(record) || fs::file_size(record) == 0);
    }
    if (::testing::Test::HasFailure())
      break; // one call shows the fault; the next ones would repeat it
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(kept, 0);
}

namespace {

// The changes that make a package shorter and the opening (PackageChanges.h) with calls of the
// malloc family failed: each call once, and for the changes every call from a spread of calls on.
class MallocFailureChangeTest : public memtest::PackageChangeTest {
protected:
  static std::pair<uint64_t, bool> Failing(uint64_t AOrdinal, bool AForGood, const std::function<void()>& AWork)
  {
    memtest::StartMallocCount(AOrdinal, AForGood);
    AWork();
    const memtest::TMallocCount count = memtest::StopMallocCount();
    return {count.Calls, count.Failed > 0};
  }
};

TEST_F(MallocFailureChangeTest, EachCallOfADiscardOrAGroupClearFailedOnceDoesItWholeOrRefusesNamingThePackage)
{
  SweepChanges(&Failing, false, memtest::EveryOrdinal);
}

TEST_F(MallocFailureChangeTest, EveryCallOfADiscardOrAGroupClearFailedFromASpreadOfCallsLeavesThePackageOldOrNew)
{
  SweepChanges(&Failing, true, memtest::SpreadOrdinals);
}

TEST_F(MallocFailureChangeTest, EachCallOfAnOpeningFailedOnceOpensItWholeOrRefusesNamingThePackage)
{
  SweepOpening(&Failing);
}

TEST_F(MallocFailureChangeTest, EachCallOfAChangeWritingAPackageFileFailedOnceLeavesItOldOrNewAsReported)
{
  SweepWrites(&Failing, false, memtest::EveryOrdinal);
}

TEST_F(MallocFailureChangeTest, EveryCallOfAChangeWritingAPackageFileFailedFromASpreadOfCallsLeavesItOldOrNew)
{
  SweepWrites(&Failing, true, memtest::SpreadOrdinals);
}

} // namespace
