// Entries another tool stored in a way this system does not read (compressed other than stored or
// deflated, or encrypted): their assets are left out as the package opens, each named once among
// the load's failures with the reason, and every save keeps their entries byte for byte. An empty
// rollback record beside such a package goes as beside any other that opens whole.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/ZipRollback.h"

#include <filesystem>

using namespace pkgtest;

namespace unreadabletest {

TEST(UnreadableEntry, ItsAssetIsLeftOutNamedOnceAndEverySaveKeepsTheEntry)
{
  RegisterVaultrixClasses();
  qvtest::TempDir dir;
  const std::string path = dir.file("p.zip");
  std::map<std::string, std::string> entries; // file name -> data entry
  {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    for (const std::string name : {"green.png", "red.png", "song.wav", "blue.png"}) {
      pkgtest::WriteFile(dir.file("in/" + name), name.ends_with(".png") ? PictureBytes(".png") : std::string("RIFF wave"));
      entries[name] = package->AddAssetFromFile(dir.file("in/" + name))->GetArchivePath() + "/" + name;
    }
  }
  std::string zip = pkgtest::ReadFile(path);
  RestampZipEntry(zip, entries["green.png"], 0, 12); // bzip2
  RestampZipEntry(zip, entries["red.png"], 1, 8);    // encrypted
  RestampZipEntry(zip, entries["song.wav"], 0, 12);
  pkgtest::WriteFile(path, zip);
  const auto folder = [&](const std::string& AName) { return entries[AName].substr(0, entries[AName].rfind('/')); };
  const std::vector<std::vector<std::string>> failures = {
      {folder("green.png"), "green.png",
       "Zip entry \"" + entries["green.png"] + "\" uses compression method 12, which is not supported"},
      {folder("red.png"), "red.png", "Zip entry \"" + entries["red.png"] + "\" is encrypted, which is not supported"},
      {folder("song.wav"), "song.wav",
       "Zip entry \"" + entries["song.wav"] + "\" uses compression method 12, which is not supported"},
  };
  const auto failuresOf = [](const TQuelmarAssetsPackage& APackage) {
    std::vector<std::vector<std::string>> noted;
    for (const TQuelmarLoadFailure& failure : APackage.LoadFailures())
      noted.push_back({failure.Path, failure.Name, failure.Message});
    return noted;
  };
  const auto expectKept = [&](const std::string& AFile) {
    const std::string saved = pkgtest::ReadFile(AFile);
    for (const char* name : {"green.png", "red.png", "song.wav"}) {
      EXPECT_FALSE(StoredZipEntry(saved, entries[name]).empty()) << name;
      EXPECT_EQ(StoredZipEntry(saved, entries[name]), StoredZipEntry(zip, entries[name])) << name;
    }
  };

  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
  EXPECT_EQ(failuresOf(*package), failures);
  const TQuelmarAssetsGroup* textures = package->GetGroup("TEXTURE");
  ASSERT_EQ(textures->Assets().Count(), 1);
  EXPECT_EQ(textures->Assets().Values()[0]->Filename(), "blue.png");
  EXPECT_EQ(package->GetGroup("AUDIO")->Assets().Count(), 0);
  EXPECT_EQ(pkgtest::ReadFile(path), zip); // opening wrote nothing

  // A save to another file copies them; a change written into the package and a save into it
  // leave them where they lie.
  package->SaveToFile(dir.file("copy.zip"));
  expectKept(dir.file("copy.zip"));
  pkgtest::WriteFile(dir.file("in/notes.txt"), "notes");
  ASSERT_NE(package->AddAssetFromFile(dir.file("in/notes.txt")), nullptr);
  package->SaveToFile(path);
  expectKept(path);
  for (const std::string& file : {path, dir.file("copy.zip")}) {
    SCOPED_TRACE(file);
    auto again = TComponent::CreateUnowned<TQuelmarVaultrix>();
    EXPECT_EQ(failuresOf(*again->LoadPackageFromFile(file)), failures);
  }
}

// A rollback record cut short before anything was written (empty: a kill just after its creation)
// beside a package holding an entry the package leaves out as it opens goes, with no word of it:
// such an entry counts as it reads for the package. Another tool's packages as found (a texture
// compressed by bzip2, a text encrypted), and one whose entry declares more than its bound. The
// package opens as it would without the record, the entry named among its load's failures.
TEST(UnreadableEntry, AnEmptyRollbackRecordBesideSuchAnEntryGoesUnsaid)
{
  RegisterVaultrixClasses();
  qvtest::TempDir dir;
  const std::string bzip2 = pkgtest::ReadFile(QV_FOREIGN_PACKAGES "/bzip2_entry.zip");
  std::string pastItsBound = bzip2;
  SetZipField(pastItsBound,
              CentralRecordOf(pastItsBound, "MODEL/{FF213D61-8B13-4CA5-9B5B-3C9F1F679EA7}/TEXTURE/"
                                            "{D67622D0-DF56-424D-987C-7F016AD02D9C}/red.png") + 24,
              4, 0xFFFFFFF0u);
  const struct {
    const char* What;
    std::string Package;
  } cases[] = {
      {"a texture compressed by bzip2", bzip2},
      {"a text encrypted", pkgtest::ReadFile(QV_FOREIGN_PACKAGES "/encrypted_entry.zip")},
      {"an entry declaring more than its bound", pastItsBound},
  };
  const auto failuresOf = [](const TQuelmarAssetsPackage& APackage) {
    std::vector<std::string> noted;
    for (const TQuelmarLoadFailure& failure : APackage.LoadFailures())
      noted.push_back(failure.Path + " " + failure.Name + ": " + failure.Message);
    return noted;
  };
  const std::string path = dir.file("package/package.zip");
  const std::string record = TZipRollbackRecord::PathFor(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_FALSE(c.Package.empty());
    pkgtest::WriteFile(path, c.Package);
    std::vector<std::string> alone;
    {
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      alone = failuresOf(*manager->LoadPackageFromFile(path));
    }
    ASSERT_FALSE(alone.empty());
    pkgtest::WriteFile(record, "");
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    const TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    EXPECT_EQ(package->RecoveryNotice(), "");
    EXPECT_EQ(failuresOf(*package), alone);
    EXPECT_EQ(pkgtest::ReadFile(path), c.Package);
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("package")))
      beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"package.zip"});
  }
}

} // namespace unreadabletest
