// Nothing lost: after a crash, a full disk or a failed write a package is as it was before the
// operation or as it is after it; saving to another file only reads the source; read-only packages
// open; archives other readers refuse are refused; what loads saves into a copy that loads alike.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"
#include "platform/Zip.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pkgtest;
namespace fs = std::filesystem;

namespace {

// Text of the given size that compresses the way text does.
std::string Text(size_t size, unsigned seed)
{
  static const char* const words[] = {"north", "tower", "gate", "river", "lamp", "sword", "bread", "cart", "roof", "well"};
  std::string text;
  text.reserve(size + 8);
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    text += words[(seed >> 16) % 10];
    text += (seed >> 8) % 7 ? ' ' : '\n';
  }
  text.resize(size);
  return text;
}

std::unique_ptr<TQuelmarVaultrix> NewManager()
{
  RegisterVaultrixClasses();
  return TComponent::CreateUnowned<TQuelmarVaultrix>();
}

// A package file of small assets of several kinds, one larger one and a texture, written through
// the package model in one archive session.
void MakePackage(const std::string& path, int assets, size_t bigSize, const std::string& folder)
{
  auto manager = NewManager();
  TQuelmarAssetsPackage* package = manager->AddEmptyPackage("fixture");
  package->LoadFromFile(path);
  TQuelmarArchiveSession session(*package->GetArchive());
  static const char* const extensions[] = {".txt", ".wav", ".dlg", ".pas"};
  for (int i = 0; i < assets; ++i) {
    const char* extension = extensions[i % 4];
    TStringStream data(Text(300 + 37 * static_cast<size_t>(i), static_cast<unsigned>(i)));
    package->GetGroupByExtension(extension)->GetAssetFromStream("asset_" + std::to_string(i) + extension, &data);
  }
  TStringStream big(Text(bigSize, 99));
  package->GetGroupByExtension(".xml")->GetAssetFromStream("big.xml", &big);
  const std::string picture = folder + "/wood.png";
  WriteFile(picture, PictureBytes(".png"));
  package->AddAssetFromFile(picture);
  session.Close();
}

// What the package model loads from a file: every asset by archive path and file name, with the
// bytes of the byte-stream kinds. Loading applies a rollback record left beside the file.
std::map<std::string, std::string> Loaded(const std::string& path)
{
  auto manager = NewManager();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
  std::map<std::string, std::string> content;
  for (int g = 0; g < package->Groups()->Count(); ++g) {
    TQuelmarAssetsGroup* group = package->GetGroup(g);
    for (TQuelmarAsset* asset : group->Assets().Values()) {
      std::string bytes;
      if (auto* stream = dynamic_cast<TQuelmarStreamAsset*>(asset))
        bytes.assign(reinterpret_cast<const char*>(stream->Stream().Memory()), static_cast<size_t>(stream->Stream().Size()));
      content[asset->GetArchivePath() + "/" + asset->Filename()] = bytes;
    }
  }
  return content;
}

std::map<std::string, std::string> Entries(const std::string& path) { return ReadZipFile(path).Data; }

bool HasRecord(const std::string& path) { return fs::exists(TZipRollbackRecord::PathFor(path)); }

// Files of a folder whose name says they are temporary files of a save.
std::vector<std::string> TemporaryFiles(const std::string& folder)
{
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp") != std::string::npos)
      found.push_back(entry.path().filename().string());
  return found;
}

// The names in a folder.
std::set<std::string> Names(const fs::path& folder)
{
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs the work in a child process that kills itself before the archive layer's write number
// AKillAt, or at the end of the work. Returns the child's pid once it is gone, or 0 when it ended
// otherwise (the work raised).
pid_t KilledAt(int AKillAt, const std::function<void()>& AWork)
{
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      int writes = 0;
      qvtest::WriteFaults kill([&] {
        if (++writes == AKillAt)
          ::raise(SIGKILL);
      });
      AWork();
      ::raise(SIGKILL);
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? pid : 0;
}

// A picture of the files a crash would leave, taken before every write.
struct TCrashState {
  std::string Archive;
  bool HasRecord;
  std::string Record;
};
std::string GWatched;
std::vector<TCrashState> GStates;
void TakeCrashState()
{
  const std::string record = TZipRollbackRecord::PathFor(GWatched);
  const bool has = fs::exists(record);
  GStates.push_back({ReadFile(GWatched), has, has ? ReadFile(record) : std::string()});
}

void Expect(std::string& report, bool condition, const std::string& what)
{
  if (!condition)
    report += what + "\n";
}

class PackageSafetyTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    Source = Dir.file("source.zip");
    MakePackage(Source, 12, 120000, Dir.path().string());
    Original = ReadFile(Source);
    Import = Dir.file("import.txt");
    WriteFile(Import, Text(60000, 7));
  }

  // Puts the source package back as it was made.
  void Reset()
  {
    WriteFile(Source, Original);
    fs::remove(TZipRollbackRecord::PathFor(Source));
  }

  qvtest::TempDir Dir;
  std::string Source, Original, Import;
};

// The package operations checked against crashes and full disks, each on a package loaded fresh
// from the source file.
struct TPackageOperation {
  const char* Name;
  std::function<void(TQuelmarAssetsPackage&, const std::string& other)> Run;
};

std::vector<TPackageOperation> Operations(const std::string& importPath, const std::string& picturePath)
{
  return {
      {"import", [=](TQuelmarAssetsPackage& p, const std::string&) { p.AddAssetFromFile(importPath); }},
      {"import texture", [=](TQuelmarAssetsPackage& p, const std::string&) { p.AddAssetFromFile(picturePath); }},
      {"save into its own file", [](TQuelmarAssetsPackage& p, const std::string&) { p.SaveToFile(p.Filename()); }},
      {"save to another file", [](TQuelmarAssetsPackage& p, const std::string& other) { p.SaveToFile(other); }},
      {"clear a group", [](TQuelmarAssetsPackage& p, const std::string&) { p.ClearGroup(2, true); }},
      {"delete everything", [](TQuelmarAssetsPackage& p, const std::string&) { p.Clear(true); }},
  };
}

} // namespace

// Before every write of a package operation the files are what a crash would leave; opening the
// package then finds the old package or the new one, never a descriptor without its data.
TEST_F(PackageSafetyTest, ACrashBeforeAnyWriteLeavesTheOldOrTheNewPackage)
{
  const std::string other = Dir.file("other.zip");
  const std::string picture = Dir.file("stone.png");
  WriteFile(picture, PictureBytes(".png", 24));
  const std::map<std::string, std::string> before = Loaded(Source);
  for (const TPackageOperation& operation : Operations(Import, picture)) {
    SCOPED_TRACE(operation.Name);
    Reset();
    fs::remove(other);
    GWatched = Source;
    GStates.clear();
    {
      auto manager = NewManager();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
      qvtest::WriteFaults crashStates(&TakeCrashState);
      operation.Run(*package, other);
    }
    const std::string after = ReadFile(Source);
    const std::map<std::string, std::string> afterContent = Loaded(Source);
    EXPECT_FALSE(HasRecord(Source));
    const bool inPlace = std::string(operation.Name) != "save to another file";
    EXPECT_EQ(inPlace, !GStates.empty() && after != Original);
    for (size_t i = 0; i < GStates.size(); ++i) {
      SCOPED_TRACE("crash before write " + std::to_string(i + 1));
      WriteFile(Source, GStates[i].Archive);
      fs::remove(TZipRollbackRecord::PathFor(Source));
      if (GStates[i].HasRecord)
        WriteFile(TZipRollbackRecord::PathFor(Source), GStates[i].Record);
      EXPECT_EQ(Loaded(Source), before);
      EXPECT_EQ(ReadFile(Source), Original);
      EXPECT_FALSE(HasRecord(Source));
    }
    const bool changesContent = inPlace && std::string(operation.Name).rfind("save", 0) != 0;
    EXPECT_EQ(afterContent != before, changesContent);
  }
}

// A full disk at any write: the operation raises, the package file keeps every byte, no rollback
// record or temporary file is left, the package in memory is unchanged, and the same operation
// succeeds once there is room again.
TEST_F(PackageSafetyTest, AFullDiskAtAnyWriteLeavesThePackageAsItWas)
{
  const std::string other = Dir.file("other.zip");
  const std::string picture = Dir.file("stone.png");
  WriteFile(picture, PictureBytes(".png", 24));
  MakePackage(other, 3, 1000, Dir.file("old"));
  const std::string otherBefore = ReadFile(other);
  for (const TPackageOperation& operation : Operations(Import, picture)) {
    SCOPED_TRACE(operation.Name);
    int writes = 0;
    {
      Reset();
      auto manager = NewManager();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
      qvtest::WriteFaults faults;
      operation.Run(*package, other);
      writes = faults.writes();
      WriteFile(other, otherBefore);
    }
    ASSERT_GT(writes, 0);
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE("failing write " + std::to_string(k) + " of " + std::to_string(writes));
      Reset();
      auto manager = NewManager();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
      const int assets = package->GetGroup(2)->Assets().Count() + package->GetGroup(4)->Assets().Count() +
                         package->GetGroup(1)->Assets().Count();
      qvtest::WriteFaults faults;
      faults.failAt(k);
      EXPECT_EQ(qvtest::MessageOf<EWriteError>([&] { operation.Run(*package, other); }), "Stream write error: No space left on device");
      faults.failAt(0);
      EXPECT_EQ(ReadFile(Source), Original);
      EXPECT_EQ(ReadFile(other), otherBefore);
      EXPECT_FALSE(HasRecord(Source));
      EXPECT_EQ(TemporaryFiles(Dir.path().string()), std::vector<std::string>{});
      ASSERT_EQ(package->Groups()->Count(), 10);
      EXPECT_EQ(package->GetGroup(2)->Assets().Count() + package->GetGroup(4)->Assets().Count() +
                    package->GetGroup(1)->Assets().Count(),
                assets);
      if (k == writes) {
        // With room again, the same package object carries the operation out.
        operation.Run(*package, other);
        EXPECT_FALSE(HasRecord(Source));
        WriteFile(other, otherBefore);
      }
    }
  }
}

// Marks every asset of the groups, and of their assets' sub-groups, as changed since it was read.
static void MarkEveryAssetChanged(const TQuelmarAssetsGroupCollection& AGroups)
{
  for (int i = 0; i < AGroups.Count(); ++i)
    for (const auto& [id, asset] : AGroups.Items(i)->Assets()) {
      asset->SetModified();
      if (asset->SubGroups())
        MarkEveryAssetChanged(*asset->SubGroups());
    }
}

// Children that save or import in a loop, killed at seeded random moments of their work (before
// one of the archive's writes, up to three saves' worth into the loop): afterwards both files open
// and hold the old or the new content, entry by entry, and the source of a save to another file
// keeps every byte. The moment is counted in writes, not in time, so that a loaded machine kills at
// the same moments as an idle one.
TEST_F(PackageSafetyTest, ProcessesKilledWhileSavingOrImportingLeaveTheOldOrTheNewPackage)
{
  const std::string target = Dir.file("target.zip");
  MakePackage(target, 3, 5000, Dir.file("old"));
  const std::string targetBefore = ReadFile(target);
  const std::map<std::string, std::string> sourceEntries = Entries(Source), targetEntries = Entries(target);

  // The content each loop writes, made once here: a copy saved, the source saved into itself; and
  // the writes a save takes.
  std::map<std::string, std::string> savedCopy, savedInPlace;
  int saveWrites = 0;
  {
    auto manager = NewManager();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
    qvtest::WriteFaults count;
    package->SaveToFile(target);
    saveWrites = count.writes();
    savedCopy = Entries(target);
    package->SaveToFile(Source);
    savedInPlace = Entries(Source);
  }
  ASSERT_GT(saveWrites, 0);
  Reset();
  WriteFile(target, targetBefore);
  std::vector<std::string> imports;
  for (int i = 0; i < 200; ++i) {
    imports.push_back(Dir.file("import_" + std::to_string(i) + ".txt"));
    WriteFile(imports.back(), Text(20000 + static_cast<size_t>(i), 1000u + static_cast<unsigned>(i)));
  }

  // Starts a child that loads the source, then runs the loop and is killed before the archive's
  // write number AKillAt of the loop; one that runs out of work first is killed there. Returns 1
  // when the child ended by the kill.
  auto killedChild = [&](int AKillAt, const std::function<void(TQuelmarAssetsPackage&)>& loop) {
    // Loading writes nothing, so the moment counts the loop's writes alone.
    const pid_t killed = KilledAt(AKillAt, [&] {
      auto manager = NewManager();
      loop(*manager->LoadPackageFromFile(Source));
    });
    return killed != 0 ? 1 : 0;
  };
  std::mt19937 random(46);
  std::uniform_int_distribution<int> moment(1, 3 * saveWrites);
  int kills = 0;
  for (int round = 0; round < 12; ++round) {
    // A save to another file.
    {
      SCOPED_TRACE("save to another file, round " + std::to_string(round));
      Reset();
      WriteFile(target, targetBefore);
      kills += killedChild(moment(random), [&](TQuelmarAssetsPackage& package) {
        for (;;)
          package.SaveToFile(target);
      });
      EXPECT_EQ(ReadFile(Source), Original);
      EXPECT_FALSE(HasRecord(Source));
      const std::map<std::string, std::string> now = Entries(target);
      EXPECT_TRUE(now == targetEntries || now == savedCopy);
      EXPECT_NO_THROW(Loaded(target));
    }
    // A save into the package's own file.
    {
      SCOPED_TRACE("save into its own file, round " + std::to_string(round));
      Reset();
      kills += killedChild(moment(random), [&](TQuelmarAssetsPackage& package) {
        // A save into its own file writes only what changed: every asset is marked changed before
        // each save, so each one writes the whole package again (the same bytes).
        for (;;) {
          MarkEveryAssetChanged(*package.Groups());
          package.SaveToFile(Source);
        }
      });
      EXPECT_NO_THROW(Loaded(Source)); // applies a record the kill left
      EXPECT_FALSE(HasRecord(Source));
      const std::map<std::string, std::string> now = Entries(Source);
      EXPECT_TRUE(now == sourceEntries || now == savedInPlace);
    }
    // Imports into the package's own file, one after another.
    {
      SCOPED_TRACE("imports, round " + std::to_string(round));
      Reset();
      kills += killedChild(moment(random), [&](TQuelmarAssetsPackage& package) {
        for (const std::string& file : imports)
          package.AddAssetFromFile(file);
      });
      std::map<std::string, std::string> loaded;
      ASSERT_NO_THROW(loaded = Loaded(Source));
      EXPECT_FALSE(HasRecord(Source));
      // The source's entries, each as it was, and some first imports, each whole.
      const std::map<std::string, std::string> now = Entries(Source);
      size_t imported = 0;
      for (const auto& [name, bytes] : loaded)
        imported += name.find("/import_") != std::string::npos;
      for (size_t i = 0; i < imports.size(); ++i) {
        const std::string name = "/import_" + std::to_string(i) + ".txt";
        auto it = std::find_if(loaded.begin(), loaded.end(), [&](const auto& item) {
          return item.first.size() > name.size() && item.first.compare(item.first.size() - name.size(), name.size(), name) == 0;
        });
        EXPECT_EQ(it != loaded.end(), i < imported) << name;
        if (it != loaded.end()) {
          EXPECT_EQ(it->second, ReadFile(imports[i])) << name;
        }
      }
      for (const auto& [name, bytes] : sourceEntries)
        EXPECT_TRUE(now.count(name) && now.at(name) == bytes) << name;
      EXPECT_EQ(now.size(), sourceEntries.size() + 2 * imported);
    }
  }
  EXPECT_EQ(kills, 36);
}

// A save to another file killed midway leaves its temporary file beside the target (the target
// stays as it was); the next save to that target, or an open of it, removes it, and the folder
// holds the package alone; unless a writer holds it locked.
TEST_F(PackageSafetyTest, TheTemporaryFileOfAKilledSaveGoesWithTheNextSaveOrOpenOfItsTarget)
{
  const fs::path folder = Dir.path() / "copies";
  const std::string target = (folder / "copy.zip").string();
  fs::create_directories(folder);
  MakePackage(target, 3, 5000, Dir.file("old"));
  const std::string targetBefore = ReadFile(target);
  const auto saveSource = [&] { NewManager()->LoadPackageFromFile(Source)->SaveToFile(target); };
  int saveWrites = 0;
  {
    qvtest::WriteFaults count;
    saveSource();
    saveWrites = count.writes();
  }
  const std::map<std::string, std::string> saved = Entries(target);
  ASSERT_GE(saveWrites, 4);

  struct {
    const char* Name;
    std::function<void()> Next;
    std::string TargetAfter; // empty: the saved copy
  } nexts[] = {
      {"a save to it", saveSource, ""},
      {"an open of it", [&] { Loaded(target); }, targetBefore},
  };
  for (const auto& next : nexts) {
    SCOPED_TRACE(next.Name);
    WriteFile(target, targetBefore);
    const pid_t child = KilledAt(saveWrites / 2, saveSource);
    ASSERT_NE(child, 0);
    const std::string temporary = ".copy.zip.tmp" + std::to_string(child) + "-0";
    EXPECT_EQ(Names(folder), (std::set<std::string>{"copy.zip", temporary}));
    EXPECT_GT(fs::file_size(folder / temporary), 0u);
    EXPECT_EQ(ReadFile(target), targetBefore);
    next.Next();
    EXPECT_EQ(Names(folder), std::set<std::string>{"copy.zip"});
    if (next.TargetAfter.empty())
      EXPECT_EQ(Entries(target), saved);
    else
      EXPECT_EQ(ReadFile(target), next.TargetAfter);
  }

  // One that a writer holds locked belongs to a save in progress, whatever its pid: it stays.
  const pid_t child = KilledAt(saveWrites / 2, saveSource);
  ASSERT_NE(child, 0);
  const std::string temporary = ".copy.zip.tmp" + std::to_string(child) + "-0";
  const int holder = ::open((folder / temporary).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  saveSource();
  Loaded(target);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"copy.zip", temporary}));
  ::close(holder);
  Loaded(target);
  EXPECT_EQ(Names(folder), std::set<std::string>{"copy.zip"});

  EXPECT_EQ(ReadFile(Source), Original);
  EXPECT_EQ(Names(Dir.path()), (std::set<std::string>{"copies", "import.txt", "old", "source.zip", "wood.png"}));
}

// A save over a file whose change was interrupted (its rollback record still beside it) undoes
// that change first: the record holds the old file's bytes, and applied to the new file at its
// next opening it would break it.
TEST_F(PackageSafetyTest, ASaveOverAFileWhoseChangeWasInterruptedLeavesNoRecordForTheNewFile)
{
  const std::string target = Dir.file("target.zip");
  MakePackage(target, 3, 5000, Dir.file("old"));
  const std::string targetBefore = ReadFile(target);
  const auto import = [&] { NewManager()->LoadPackageFromFile(target)->AddAssetFromFile(Import); };
  int importWrites = 0;
  {
    qvtest::WriteFaults count;
    import();
    importWrites = count.writes();
  }
  WriteFile(target, targetBefore);
  // Killed before its last write, which removes the record: the archive has changed.
  ASSERT_NE(KilledAt(importWrites, import), 0);
  ASSERT_TRUE(HasRecord(target));
  EXPECT_NE(ReadFile(target), targetBefore);

  const std::string copy = Dir.file("copy.zip");
  NewManager()->LoadPackageFromFile(Source)->SaveToFile(copy);
  NewManager()->LoadPackageFromFile(Source)->SaveToFile(target);
  EXPECT_FALSE(HasRecord(target));
  EXPECT_EQ(Entries(target), Entries(copy));
  EXPECT_EQ(Loaded(target), Loaded(Source));
  EXPECT_EQ(Entries(target), Entries(copy));
}

// A rollback record is applied only to the file its change was writing. After a kill the package
// file is no zip to other tools until the program opens it again; a user who copies a backup or
// another package over it gets that file as it lies: the record is set aside beside it, never
// applied, and the load says so in one sentence naming both. A file that does not open either
// says it in its error.
TEST_F(PackageSafetyTest, APackageCopiedOverOneWhoseImportWasKilledOpensAsItLies)
{
  TLogCapture log; // the log's warnings say what the notices say
  const std::string target = Dir.file("target.zip");
  MakePackage(target, 3, 5000, Dir.file("old"));
  const std::string targetBefore = ReadFile(target);
  const std::string small = Dir.file("small.zip");
  MakePackage(small, 1, 100, Dir.file("old"));
  const auto import = [&] { NewManager()->LoadPackageFromFile(target)->AddAssetFromFile(Import); };
  int importWrites = 0;
  {
    qvtest::WriteFaults count;
    import();
    importWrites = count.writes();
  }
  // Killed before its last write, which removes the record: the archive has changed. Returns the
  // record left.
  const auto killedImport = [&] {
    WriteFile(target, targetBefore);
    EXPECT_NE(KilledAt(importWrites, import), 0);
    EXPECT_TRUE(HasRecord(target));
    EXPECT_NE(ReadFile(target), targetBefore);
    return ReadFile(TZipRollbackRecord::PathFor(target));
  };
  const auto notice = [&](const std::string& aside) {
    return "Package \"" + target +
           "\" is opened as it is: the rollback record an interrupted change left beside it does not match this "
           "file, so it was not applied and is kept as \"" +
           aside + "\".";
  };
  const std::string copies[] = {Source, small}; // longer and shorter than the package killed
  for (size_t i = 0; i < std::size(copies); ++i) {
    SCOPED_TRACE(copies[i]);
    const std::string record = killedImport();
    const std::string copied = ReadFile(copies[i]);
    WriteFile(target, copied);
    auto manager = NewManager();
    TQuelmarAssetsPackage* package = nullptr;
    ASSERT_NO_THROW(package = manager->LoadPackageFromFile(target));
    const std::string aside = target + ".rollback-set-aside" + (i == 0 ? "" : "-2");
    EXPECT_EQ(package->RecoveryNotice(), notice(aside));
    EXPECT_EQ(ReadFile(target), copied);
    EXPECT_FALSE(HasRecord(target));
    EXPECT_EQ(ReadFile(aside), record);
    EXPECT_EQ(Loaded(target), Loaded(copies[i]));
    // The next load has nothing to say.
    package->LoadFromFile(target);
    EXPECT_EQ(package->RecoveryNotice(), "");
  }
  // A file that does not open says so at every opening, naming the records set aside beside it
  // and what to do.
  const auto doesNotOpen = [&](const std::string& records, bool several) {
    return "Package \"" + target + "\" does not open. The rollback record" + (several ? "s" : "") +
           (several ? " interrupted changes to it left are" : " an interrupted change to it left is") +
           " kept beside it as " + records + ", not applied since " + (several ? "they do" : "it does") +
           " not match this file: put a copy of the package in its place, and delete the record" +
           (several ? "s" : "") + " once the package is the file wanted.";
  };
  killedImport();
  WriteFile(target, "not a zip");
  const std::string threeSetAside = "\"" + target + ".rollback-set-aside\", \"" + target + ".rollback-set-aside-2\" and \"" +
                                    target + ".rollback-set-aside-3\"";
  for (int opening = 0; opening < 2; ++opening)
    EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { NewManager()->LoadPackageFromFile(target); }),
              "\"" + target + "\": Invalid zip archive: no end of central directory record found\r\n" +
                  doesNotOpen(threeSetAside, true));
  EXPECT_EQ(ReadFile(target), "not a zip");
  for (const char* aside : {".rollback-set-aside", ".rollback-set-aside-2", ".rollback-set-aside-3"})
    std::filesystem::remove(target + aside);

  // A damaged record beside the half-written package it was made for (the import killed as it
  // wrote its first page over the old end record): set aside, and named with what to do at this
  // opening and every later one.
  const std::string record = killedImport();
  std::string halfWritten = targetBefore;
  std::fill(halfWritten.end() - 22, halfWritten.end(), 'x');
  WriteFile(target, halfWritten);
  std::string damaged = record;
  damaged[9] ^= 0x40; // in its header
  WriteFile(TZipRollbackRecord::PathFor(target), damaged);
  for (int opening = 0; opening < 2; ++opening)
    EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { NewManager()->LoadPackageFromFile(target); }),
              "\"" + target + "\": Invalid zip archive: no end of central directory record found\r\n" +
                  doesNotOpen("\"" + target + ".rollback-set-aside\"", false));
  EXPECT_EQ(ReadFile(target), halfWritten);
  EXPECT_EQ(ReadFile(target + ".rollback-set-aside"), damaged);
  std::filesystem::remove(target + ".rollback-set-aside");

  // Left beside the package it was made for, a record puts it back as it was.
  killedImport();
  auto manager = NewManager();
  EXPECT_EQ(manager->LoadPackageFromFile(target)->RecoveryNotice(), "");
  EXPECT_EQ(ReadFile(target), targetBefore);
  EXPECT_FALSE(HasRecord(target));
}

// A file system with little room left, where the test can make one (a small memory file system
// mounted in a private mount namespace): every operation either succeeds or leaves the package as
// it was, at every amount of free room.
TEST_F(PackageSafetyTest, ASmallFileSystemRunningFullLeavesThePackageAsItWas)
{
  const std::string mountPoint = Dir.file("small");
  fs::create_directories(mountPoint);
  const std::string report = qvtest::InChild([&](std::string& out) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0) {
      out = "unavailable";
      return;
    }
    const std::string path = mountPoint + "/package.zip";
    const std::string copy = mountPoint + "/copy.zip";
    const std::string filler = mountPoint + "/filler";
    const std::string import = mountPoint + "/import.txt";
    WriteFile(import, Text(150000, 5));
    int failures = 0, successes = 0;
    for (int op = 0; op < 3; ++op) {
      for (uint64_t room = 0; room <= 512 * 1024; room += 24 * 1024) {
        fs::remove(filler);
        fs::remove(copy);
        WriteFile(path, Original);
        struct statvfs st {};
        ::statvfs(mountPoint.c_str(), &st);
        const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        if (free > room)
          WriteFile(filler, std::string(free - room, 'x'));
        const std::string before = ReadFile(path);
        bool failed = false;
        try {
          auto manager = NewManager();
          TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
          if (op == 0)
            package->AddAssetFromFile(import);
          else if (op == 1)
            package->SaveToFile(path);
          else
            package->SaveToFile(copy);
        } catch (const Exception&) {
          failed = true;
        }
        fs::remove(filler);
        const std::string where = "operation " + std::to_string(op) + ", room " + std::to_string(room);
        if (failed) {
          ++failures;
          Expect(out, ReadFile(path) == before, where + ": the package changed");
          Expect(out, !HasRecord(path), where + ": a rollback record was left");
          Expect(out, !fs::exists(copy), where + ": a half copy was left");
        } else {
          ++successes;
          Expect(out, !HasRecord(path), where + ": a rollback record was left");
          try {
            Loaded(op == 2 ? copy : path);
          } catch (const std::exception& e) {
            out += where + ": the result does not load: " + e.what() + "\n";
          }
        }
        Expect(out, TemporaryFiles(mountPoint).empty(), where + ": temporary files were left");
      }
    }
    Expect(out, failures > 0 && successes > 0,
           "expected both failures and successes, got " + std::to_string(failures) + " and " + std::to_string(successes));
    ::umount2(mountPoint.c_str(), MNT_DETACH);
  });
  if (report == "unavailable") {
    // No private mount here: the injected failure at every write above stands in for it.
    RecordProperty("small file system", "unavailable");
    return;
  }
  EXPECT_EQ(report, "");
}

// Reading needs read access only: a package in a read-only file, in a read-only folder or on a
// read-only file system opens and reads, saves to another place, and refuses a change clearly
// without touching anything.
TEST_F(PackageSafetyTest, ReadOnlyPackagesOpenAndRefuseChangesClearly)
{
  // Permission bits bind only an unprivileged user: as root, the child gives up root first.
  const fs::path places = Dir.path() / "places";
  fs::create_directories(places / "readonly-folder");
  fs::create_directories(places / "writable");
  const std::string readOnlyFile = (places / "readonly-file.zip").string();
  const std::string inReadOnlyFolder = (places / "readonly-folder" / "package.zip").string();
  WriteFile(readOnlyFile, Original);
  WriteFile(inReadOnlyFolder, Original);
  ::chmod(readOnlyFile.c_str(), 0444);
  ::chmod(inReadOnlyFolder.c_str(), 0666);
  ::chmod((places / "readonly-folder").c_str(), 0555);
  ::chmod((places / "writable").c_str(), 0777);
  ::chmod(places.c_str(), 0755);
  ::chmod(Dir.path().c_str(), 0755);
  ::chmod(Import.c_str(), 0644);
  const std::map<std::string, std::string> expected = Loaded(Source);

  auto check = [&](std::string& out, const std::string& path, const std::string& reason) {
    std::map<std::string, std::string> loaded;
    try {
      loaded = Loaded(path);
    } catch (const std::exception& e) {
      out += path + " does not open: " + e.what() + "\n";
      return;
    }
    Expect(out, loaded == expected, path + " loads other content");
    auto manager = NewManager();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    const std::string copy = (places / "writable" / ("copy-of-" + fs::path(path).filename().string())).string();
    package->SaveToFile(copy);
    Expect(out, Loaded(copy) == expected, "the copy of " + path + " loads other content");
    const std::string message = qvtest::MessageOf<Exception>([&] { package->AddAssetFromFile(Import); });
    Expect(out, message == "Cannot write archive \"" + path + "\". " + reason, "import into " + path + ": " + message);
    Expect(out, qvtest::MessageOf<Exception>([&] { package->ClearGroup(2, true); }) != "", "clearing a group of " + path + " succeeded");
    Expect(out, ReadFile(path) == Original, path + " changed");
    Expect(out, !HasRecord(path), path + " has a rollback record");
    Expect(out, package->GetGroup(4)->FindAssetByFilename("import.txt") == nullptr, "the refused import is in the package");
  };

  const std::string report = qvtest::InChild([&](std::string& out) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      out = "cannot give up root";
      return;
    }
    check(out, readOnlyFile, "Permission denied");
    check(out, inReadOnlyFolder, "Permission denied");
  });
  EXPECT_EQ(report, "");

  // A read-only file system, where the test can mount one.
  const std::string mountPoint = Dir.file("ro");
  fs::create_directories(mountPoint);
  const std::string onReadOnlyFs = mountPoint + "/package.zip";
  const std::string mounted = qvtest::InChild([&](std::string& out) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0) {
      out = "unavailable";
      return;
    }
    WriteFile(onReadOnlyFs, Original);
    if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      out = "unavailable";
      return;
    }
    check(out, onReadOnlyFs, "Read-only file system");
  });
  if (mounted == "unavailable")
    RecordProperty("read-only file system", "unavailable");
  else
    EXPECT_EQ(mounted, "");
  ::chmod((places / "readonly-folder").c_str(), 0755);
}

// Archives other readers refuse are refused on open, naming the entry; nothing is read or written.
// End records whose entry count is lower than the records the directory holds (a writer's slip, or
// a lie): the package opens with every asset its directory names, other readers agree, and an
// import and a save keep every entry, in the classic end record and in the ZIP64 one alike.
TEST_F(PackageSafetyTest, AnEndRecordCountingFewerEntriesHidesNoneAndASaveKeepsThemAll)
{
  const auto put16 = [](std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  const auto le = [](uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
      out += static_cast<char>(v >> (8 * i));
    return out;
  };
  const size_t endAt = Original.size() - 22;
  ASSERT_EQ(Original.substr(endAt, 4), std::string("PK\x05\x06", 4));
  const auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = v << 8 | static_cast<uint8_t>(Original[at + static_cast<size_t>(i)]);
    return v;
  };
  const uint32_t cdSize = get32(endAt + 12), cdOffset = get32(endAt + 16);

  std::string classic = Original;
  put16(classic, endAt + 8, 3);
  put16(classic, endAt + 10, 3);
  // The ZIP64 end record and its locator between the directory and the classic end record, which
  // then defers its count to them.
  std::string zip64 = Original.substr(0, endAt);
  const uint64_t recordAt = zip64.size();
  zip64 += std::string("PK\x06\x06", 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(3, 8) + le(3, 8) +
           le(cdSize, 8) + le(cdOffset, 8);
  zip64 += std::string("PK\x06\x07", 4) + le(0, 4) + le(recordAt, 8) + le(1, 4);
  std::string end = Original.substr(endAt);
  put16(end, 8, 0xFFFF);
  put16(end, 10, 0xFFFF);
  zip64 += end;

  const std::map<std::string, std::string> before = Loaded(Source);
  ASSERT_GT(Entries(Source).size(), 20u);
  const auto importAndSave = [&] {
    auto manager = NewManager();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
    EXPECT_TRUE(package->LoadFailures().empty());
    package->AddAssetFromFile(Import);
    package->SaveToFile(Source);
  };
  // What the same import and save make of the package as it was written.
  importAndSave();
  const std::vector<std::string> expected = ReadZipFile(Source).Names;
  for (const auto& [what, image] : {std::pair{"classic", classic}, std::pair{"ZIP64", zip64}}) {
    SCOPED_TRACE(what);
    WriteFile(Source, image);
    ASSERT_TRUE(PythonZipAccepts(Source));
    EXPECT_EQ(Loaded(Source), before);
    importAndSave();
    const std::vector<std::string> names = ReadZipFile(Source).Names;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), expected.size());
    std::map<std::string, std::string> after = Loaded(Source);
    EXPECT_EQ(after.size(), before.size() + 1);
    for (const auto& [name, bytes] : before)
      EXPECT_EQ(after[name], bytes) << name;
    EXPECT_TRUE(PythonZipAccepts(Source));
    EXPECT_TRUE(UnzipAccepts(Source));
  }
}

TEST_F(PackageSafetyTest, OverlappingAndDoublyNamedEntriesAreRefused)
{
  // One 32 MiB entry named by 32 records, and two entries of one name, built with Python's zipfile.
  const std::string bomb = Dir.file("bomb.zip"), twice = Dir.file("twice.zip");
  ASSERT_EQ(std::system(("python3 - '" + bomb + "' '" + twice + "' <<'EOF'\n"
                         "import sys, zipfile, struct, warnings\n"
                         "warnings.simplefilter('ignore')\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "  z.writestr('MISC/group.json', b'{}')\n"
                         "  z.writestr('MISC/big.txt', bytes(32 << 20))\n"
                         "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                         "end = data.rfind(b'PK\\x05\\x06')\n"
                         "count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])\n"
                         "records = data[offset:offset + size]\n"
                         "second = records.find(b'PK\\x01\\x02', 4)\n"
                         "first, last = records[:second], records[second:]\n"
                         "extra = b''.join(last.replace(b'MISC/big.txt', b'MISC/b%02d.txt' % i) for i in range(31))\n"
                         "directory = first + last + extra\n"
                         "tail = struct.pack('<4sHHHHIIH', b'PK\\x05\\x06', 0, 0, 33, 33, len(directory), offset, 0)\n"
                         "open(sys.argv[1], 'wb').write(bytes(data[:offset]) + directory + tail)\n"
                         "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                         "  z.writestr('MISC/note.txt', b'first')\n"
                         "  z.writestr('MISC/note.txt', b'second')\n"
                         "EOF")
                            .c_str()),
            0);
  EXPECT_LT(fs::file_size(bomb), 100u * 1024);
  const std::string bombBytes = ReadFile(bomb), twiceBytes = ReadFile(twice);
  auto manager = NewManager();
  EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { manager->LoadPackageFromFile(bomb); }),
            "\"" + bomb + "\": Zip entry \"MISC/b00.txt\" overlaps zip entry \"MISC/big.txt\"");
  EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { manager->LoadPackageFromFile(twice); }),
            "\"" + twice + "\": Zip entry \"MISC/note.txt\" appears more than once in the archive");
  EXPECT_EQ(ReadFile(bomb), bombBytes);
  EXPECT_EQ(ReadFile(twice), twiceBytes);
}

// What loads saves into a copy that loads with the same groups and assets, also from archives
// whose descriptors disagree with their folders.
TEST_F(PackageSafetyTest, WhatLoadsSavesIntoACopyThatLoadsAlike)
{
  const std::string misc = "\"AssetClass\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\"";
  const std::string audio = "\"AssetClass\":\"Quelmar.Vaultrix.TQuelmarAudioAsset\"";
  const std::string g1 = "{11111111-1111-1111-1111-111111111111}", g2 = "{22222222-2222-2222-2222-222222222222}";
  const std::string g3 = "{33333333-3333-3333-3333-333333333333}";
  auto asset = [](const std::string& type, const std::string& id, const std::string& file) {
    return "{\"Type\":\"Quelmar.Vaultrix." + type + "\",\"Id\":\"" + id + "\",\"Filename\":\"" + file + "\",\"Extension\":\".txt\"}";
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"a folder whose descriptor names a standard group of another class",
       {{"EXTRA/group.json", "{\"Id\":3,\"Descr\":\"MISC\"," + audio + "}"},
        {"EXTRA/" + g1 + "/asset.json", asset("TQuelmarAudioAsset", g1, "song.wav")},
        {"EXTRA/" + g1 + "/song.wav", "RIFF"},
        {"MISC/group.json", "{\"Id\":4,\"Descr\":\"MISC\"," + misc + "}"},
        {"MISC/" + g2 + "/asset.json", asset("TQuelmarMiscAsset", g2, "a.txt")},
        {"MISC/" + g2 + "/a.txt", "text"}}},
      {"two folders whose descriptors name one group",
       {{"ONE/group.json", "{\"Id\":1,\"Descr\":\"SAME\"," + misc + "}"},
        {"ONE/" + g1 + "/asset.json", asset("TQuelmarMiscAsset", g1, "one.txt")},
        {"ONE/" + g1 + "/one.txt", "1"},
        {"TWO/group.json", "{\"Id\":2,\"Descr\":\"SAME\"," + misc + "}"},
        {"TWO/" + g2 + "/asset.json", asset("TQuelmarMiscAsset", g2, "two.txt")},
        {"TWO/" + g2 + "/two.txt", "2"}}},
      {"a sub-group folder whose descriptor names another",
       {{"MISC/" + g1 + "/asset.json", asset("TQuelmarMiscAsset", g1, "notes.txt")},
        {"MISC/" + g1 + "/notes.txt", "notes"},
        {"MISC/" + g1 + "/EXTRA/group.json", "{\"Id\":0,\"Descr\":\"AUDIO\"," + misc + "}"},
        {"MISC/" + g1 + "/EXTRA/" + g3 + "/asset.json", asset("TQuelmarMiscAsset", g3, "inner.txt")},
        {"MISC/" + g1 + "/EXTRA/" + g3 + "/inner.txt", "inner"}}},
      {"an asset descriptor whose id is not its folder's",
       {{"MISC/" + g1 + "/asset.json", asset("TQuelmarMiscAsset", g2, "moved.txt")}, {"MISC/" + g1 + "/moved.txt", "moved"}}},
  };
  // Groups by name, folder and class; assets by group and GUID with file name and bytes.
  auto shape = [](TQuelmarAssetsPackage& package) {
    std::vector<std::string> lines;
    std::function<void(TQuelmarAssetsGroupCollection*, const std::string&)> walk = [&](TQuelmarAssetsGroupCollection* groups,
                                                                                       const std::string& indent) {
      for (int g = 0; g < groups->Count(); ++g) {
        TQuelmarAssetsGroup* group = groups->Items(g);
        lines.push_back(indent + group->GetDisplayName() + " in " + group->GetArchivePath() + " of " + group->GetAssetClassName());
        for (TQuelmarAsset* a : group->Assets().Values()) {
          std::string bytes;
          if (auto* stream = dynamic_cast<TQuelmarStreamAsset*>(a))
            bytes.assign(reinterpret_cast<const char*>(stream->Stream().Memory()), static_cast<size_t>(stream->Stream().Size()));
          lines.push_back(indent + "  " + GUIDToString(a->Id()) + " " + a->Filename() + " = " + bytes);
          walk(a->SubGroups(), indent + "    ");
        }
      }
    };
    walk(package.Groups(), "");
    return lines;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Dir.file("odd.zip"), copy = Dir.file("odd-copy.zip"), again = Dir.file("odd-again.zip");
    fs::remove(path);
    {
      TFileStream file(path, fmCreate);
      MakeZip(file, c.entries);
    }
    auto manager = NewManager();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    const std::vector<std::string> first = shape(*package);
    package->SaveToFile(copy);
    TQuelmarAssetsPackage* reloaded = manager->LoadPackageFromFile(copy);
    EXPECT_EQ(shape(*reloaded), first);
    // And once more, saved into its own file.
    reloaded->SaveToFile(copy);
    EXPECT_EQ(shape(*manager->LoadPackageFromFile(copy)), first);
    EXPECT_TRUE(PythonZipAccepts(copy));
    // The archive paths of the assets lead back to them.
    for (int g = 0; g < package->Groups()->Count(); ++g)
      for (TQuelmarAsset* a : package->GetGroup(g)->Assets().Values())
        EXPECT_EQ(package->FindAssetByArchivePath(a->GetArchivePath() + "/" + a->Filename()), a);
  }
}

// A load opens the archive once and writes nothing; an import writes as much into a package of 400
// assets as into one of 10 (its entries, then the whole small directory or only the records the
// import adds behind the large one's, and one rollback record with a note of each write), and a save to another file leaves
// the source's file as it was, inode and all.
TEST_F(PackageSafetyTest, ReadingWritesNothingAndAnImportCostsTheSameInAnySize)
{
  const std::string small = Dir.file("small.zip"), large = Dir.file("large.zip");
  MakePackage(small, 10, 1000, Dir.file("s"));
  MakePackage(large, 400, 1000, Dir.file("l"));
  const std::string import = Dir.file("note.txt");
  WriteFile(import, Text(5000, 7));
  std::map<std::string, int> writes;
  for (const std::string& path : {small, large}) {
    const std::string bytes = ReadFile(path);
    struct stat before {};
    ::stat(path.c_str(), &before);
    auto manager = NewManager();
    qvtest::WriteFaults faults;
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    EXPECT_EQ(faults.writes(), 0) << path;
    package->SaveToFile(Dir.file("copy.zip"));
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    faults.failAt(0);
    package->AddAssetFromFile(import);
    writes[path] = faults.writes();
  }
  // The same but for one: the large package's new records do not follow the import's entries,
  // which go into the room in front of its directory, and are written on their own.
  EXPECT_LE(std::abs(writes[small] - writes[large]), 1);
  // The archive's writes are noted in the rollback record, and the notes flushed, before they are
  // made.
  EXPECT_LT(writes[small], 40);
}

// A link planted in the package's folder at the name of its rollback record (to a file of the
// user's) is never written through: opening the package removes it, the import goes on with a
// record of its own, and the file the link named is untouched.
TEST_F(PackageSafetyTest, ALinkPlantedAtTheRollbackRecordsNameIsNeverFollowed)
{
  const std::string record = TZipRollbackRecord::PathFor(Source), victim = Dir.file("precious.txt");
  WriteFile(victim, "keep me");
  fs::create_symlink(victim, record);
  auto manager = NewManager();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
  EXPECT_FALSE(fs::is_symlink(record));
  ASSERT_NE(package->AddAssetFromFile(Import), nullptr);
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
  EXPECT_EQ(Entries(Source).count("MISC/" + GUIDToString(package->FindAsset("import.txt")->Id()) + "/import.txt"), 1u);
}

namespace {

// A child process running one package operation. It reports "ok" or the message of what the
// operation raised. Before each of its archive writes it asks APause (with the write's number, from
// 1); the first time that says yes, it tells the parent and waits until the parent resumes it, so
// that two processes meet at a fixed point of one's work, never by timing.
class TMeetingChild {
public:
  TMeetingChild(const std::function<bool(int write)>& APause, const std::function<void()>& AWork)
  {
    if (::pipe(FToParent) != 0 || ::pipe(FToChild) != 0)
      throw std::runtime_error("no pipe");
    FPid = ::fork();
    if (FPid == 0) {
      ::close(FToParent[0]);
      ::close(FToChild[1]);
      std::string report = "ok";
      try {
        int writes = 0;
        bool paused = false;
        qvtest::WriteFaults meet([&] {
          if (paused || !APause || !APause(++writes))
            return;
          paused = true;
          char signal = Pause;
          if (::write(FToParent[1], &signal, 1) == 1)
            (void)!::read(FToChild[0], &signal, 1);
        });
        AWork();
      } catch (const std::exception& e) {
        report = e.what();
      }
      qvtest::WriteAll(FToParent[1], report);
      ::_exit(0);
    }
    ::close(FToParent[1]);
    ::close(FToChild[0]);
  }
  ~TMeetingChild()
  {
    // A child still paused goes on once its pipe closes.
    ::close(FToChild[1]);
    Report();
  }

  // Waits until the child pauses (true) or ends without pausing (false).
  bool Paused()
  {
    char first = 0;
    if (::read(FToParent[0], &first, 1) != 1)
      return false;
    if (first == Pause)
      return true;
    FReport += first;
    return false;
  }
  void Resume()
  {
    const char signal = 'G';
    (void)!::write(FToChild[1], &signal, 1);
  }
  // Waits for the child's end: what it reported.
  const std::string& Report()
  {
    if (FPid <= 0)
      return FReport;
    FReport += qvtest::ReadAll(FToParent[0]);
    ::close(FToParent[0]);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      FReport += " (the child process did not end normally)";
    FPid = 0;
    return FReport;
  }

private:
  static constexpr char Pause = '\1';
  int FToParent[2] = {-1, -1}, FToChild[2] = {-1, -1};
  pid_t FPid = 0;
  std::string FReport;
};

// Whether the file reads as a zip archive now.
bool ReadsAsZip(const std::string& path)
{
  try {
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    TZipFile zip;
    zip.Open(file, zmRead);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The assets a package holds, in every group.
size_t AssetCount(const TQuelmarAssetsPackage& package)
{
  size_t count = 0;
  for (int g = 0; g < package.Groups()->Count(); ++g)
    count += static_cast<size_t>(package.GetGroup(g)->Assets().Count());
  return count;
}

// The file names of a package file's assets, each with its bytes (for the byte-stream kinds).
std::map<std::string, std::string> AssetsByName(const std::string& path)
{
  std::map<std::string, std::string> byName;
  for (const auto& [archivePath, bytes] : Loaded(path))
    byName[archivePath.substr(archivePath.rfind('/') + 1)] = bytes;
  return byName;
}

} // namespace

// Two processes change one package file, made to meet at a fixed point of the first one's import:
// the second imports another file (or only opens the package) while the first pauses before one of
// its archive writes. Neither loses what the other wrote, neither reports an asset the file does
// not hold, and a refusal says why: the first's change was made against the file as it read it,
// which another program changed meanwhile; or a change of the other's is running.
TEST_F(PackageSafetyTest, TwoProcessesChangingOnePackageLoseNothingAndClaimNothingMissing)
{
  const std::string other = Dir.file("other.txt");
  WriteFile(other, Text(3000, 11));
  const std::string changed = "Cannot write archive \"" + Source + "\". Another program changed it since it was read";
  const std::string running = "Cannot write archive \"" + Source + "\". Another change to it is in progress";
  const std::string opening = "Cannot open archive \"" + Source + "\". Another change to it is in progress";
  const std::string recordPath = TZipRollbackRecord::PathFor(Source);
  // The archive's writes reach it a few MB at a time, behind their notes: an import of more than
  // that leaves the directory half written between two of them.
  const std::string large = Dir.file("large.txt");
  {
    std::string letters(6 << 20, '\n');
    unsigned seed = 5;
    for (char& c : letters) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(33 + (seed >> 16) % 90);
    }
    WriteFile(large, letters);
  }
  struct TCase {
    const char* Name;
    std::function<bool(int write)> PauseFirst; // before which of its writes the first one waits
    bool SecondImports;                        // else it opens the package
    std::string First, Second;                 // what each reports
    std::string FirstImports;                  // the file the first imports
  };
  const TCase cases[] = {
      {"the second imports after the first read the package, before its change began",
       [](int write) { return write == 1; }, true, changed, "ok", Import},
      {"the second imports while the first's change runs",
       [&](int) { return fs::exists(recordPath); }, true, "ok", running, Import},
      {"the second opens the package while the first writes into its directory",
       [&](int) { return !ReadsAsZip(Source); }, false, "ok", opening, large},
  };
  const std::map<std::string, std::string> before = AssetsByName(Source);
  const std::map<std::string, std::string> sourceEntries = Entries(Source);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    std::string second = "the first never paused";
    TMeetingChild first(c.PauseFirst, [&] {
      auto manager = NewManager();
      manager->LoadPackageFromFile(Source)->AddAssetFromFile(c.FirstImports);
    });
    if (first.Paused()) {
      TMeetingChild child(nullptr, [&] {
        auto manager = NewManager();
        TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
        if (c.SecondImports)
          package->AddAssetFromFile(other);
      });
      second = child.Report();
      first.Resume();
    }
    EXPECT_EQ(first.Report(), c.First);
    EXPECT_EQ(second, c.Second);
    EXPECT_FALSE(HasRecord(Source));
    std::map<std::string, std::string> after;
    ASSERT_NO_THROW(after = AssetsByName(Source));
    // What each reported imported is there, whole; what it did not is not.
    const std::string firstName = fs::path(c.FirstImports).filename().string();
    EXPECT_EQ(after.count(firstName), c.First == "ok" ? 1u : 0u);
    EXPECT_TRUE(!after.count(firstName) || after.at(firstName) == ReadFile(c.FirstImports));
    EXPECT_EQ(after.count("other.txt"), c.SecondImports && c.Second == "ok" ? 1u : 0u);
    EXPECT_TRUE(!after.count("other.txt") || after.at("other.txt") == ReadFile(other));
    // And nothing else was lost.
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
    const std::map<std::string, std::string> entries = Entries(Source);
    for (const auto& [name, bytes] : sourceEntries)
      EXPECT_TRUE(entries.count(name) && entries.at(name) == bytes) << name;
    EXPECT_TRUE(UnzipAccepts(Source));
  }
}

// A package held open while another process imports into its file: what the package holds is
// then out of date, and a change written from it could drop what the other process wrote (a save
// puts back what the other deleted, a clear deletes what it added). Every change into the file is
// refused with the reason, the file keeps the other's asset, and the package in memory gains
// nothing; a save to another file only reads the source and takes everything. Loaded anew, the
// package changes its file again.
TEST_F(PackageSafetyTest, APackageHeldOpenRefusesChangesToItsFileOnceAnotherProcessChangedIt)
{
  const std::string other = Dir.file("other.txt"), copy = Dir.file("copy.zip"), picture = Dir.file("stone.png");
  WriteFile(other, Text(3000, 11));
  WriteFile(picture, PictureBytes(".png", 24));
  const std::string refused = "Cannot write archive \"" + Source + "\". Another program changed it since it was read";
  for (const TPackageOperation& operation : Operations(Import, picture)) {
    SCOPED_TRACE(operation.Name);
    Reset();
    fs::remove(copy);
    auto manager = NewManager();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
    // A save writes every asset, so that it has something to write.
    MarkEveryAssetChanged(*package->Groups());
    const size_t assetsBefore = AssetCount(*package);
    ASSERT_EQ(qvtest::InChild([&](std::string&) {
                auto elsewhere = NewManager();
                elsewhere->LoadPackageFromFile(Source)->AddAssetFromFile(other);
              }),
              "");
    const std::string withOther = ReadFile(Source);
    ASSERT_EQ(AssetsByName(Source).count("other.txt"), 1u);
    const bool toCopy = std::string(operation.Name) == "save to another file";
    const std::string raised = qvtest::MessageOf<EZipArchiveChanged>([&] { operation.Run(*package, copy); });
    EXPECT_EQ(raised, toCopy ? "" : refused);
    EXPECT_TRUE(ReadFile(Source) == withOther);
    EXPECT_FALSE(HasRecord(Source));
    EXPECT_EQ(package->FindAsset(Import), nullptr);
    EXPECT_EQ(package->FindAsset(picture), nullptr);
    EXPECT_EQ(AssetCount(*package), assetsBefore);
    if (toCopy) {
      EXPECT_EQ(AssetsByName(copy).count("other.txt"), 1u);
      continue;
    }
    // Loaded anew, the package sees the other's asset and changes its file again.
    package->LoadFromFile(Source);
    EXPECT_NE(package->FindAsset(other), nullptr);
    MarkEveryAssetChanged(*package->Groups());
    EXPECT_NO_THROW(operation.Run(*package, copy));
    const bool deletes = std::string(operation.Name) == "delete everything";
    EXPECT_EQ(AssetsByName(Source).count("other.txt"), deletes ? 0u : 1u);
  }
}
