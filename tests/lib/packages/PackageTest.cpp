// The package manager and packages: placeholders, the write probe, imports into groups, the
// descriptors and archive layout, save and reload, notifications and lookups.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

#include <QStandardPaths>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace pkgtest;

namespace {

// The members are destroyed in reverse order, so the manager and the archives its packages hold go
// before the folder they lie in. Tests keep raw pointers to packages and do not delete them; they
// stay usable until the package is removed, the packages are cleared or the manager goes.
class PackageTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Runs once per test, so both registrations have to bear being repeated in one process.
    // Descriptors name asset classes as text, such as "Quelmar.Vaultrix.TQuelmarMiscAsset", and
    // loading passes over an asset whose class is not registered.
    RegisterVaultrixClasses();
    RegisterOBMLoader();
    Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  }

  // Returns the full path, ready to hand to an import. The name may carry a folder: callers pass
  // "in/first.txt" without making "in" first, so WriteFile has to create it.
  std::string File(const std::string& name, const std::string& bytes)
  {
    const std::string path = Dir.file(name);
    WriteFile(path, bytes);
    return path;
  }

  // A package with its archive in memory (no file name).
  TQuelmarAssetsPackage* MemoryPackage(const std::string& description = "pkg")
  {
    // The description also names the in-memory archive, and packages of one manager with the same
    // description share it. A test that needs two separate archives must therefore give two
    // descriptions.
    return Vaultrix->AddEmptyPackage(description);
  }

  // Goes through the public save, so the result holds the descriptors of the groups as well as
  // whatever imports had put into the archive before.
  TZipContent Saved(TQuelmarAssetsPackage& package)
  {
    TBytesStream image;
    package.SaveToStream(image);
    return ReadZip(image);
  }

  qvtest::TempDir Dir;
  std::unique_ptr<TQuelmarVaultrix> Vaultrix;
};

// E is given by the caller and F deduced. The handler for E stands first, so E and classes derived
// from it are compared by their exact message, while another standard exception is reported with
// its text instead of ending the test. A call that returns normally is a failure too.
template <class E, class F>
void ExpectError(F&& f, const std::string& message)
{
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what() << ", expected: " << message;
  }
}

// The text form includes the braces, and this exact spelling is the folder name of the asset
// inside the archive, as in "MISC/{...}/asset.json".
std::string GuidOf(const TQuelmarAsset* asset) { return GUIDToString(asset->Id()); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Path placeholders

TEST(PackagePathTest, FolderTokensEndInOneDelimiterAndFollowTheXdgFolders)
{
  const std::string docs = TQuelmarAssetsPackage::ExpandPathVariable("{DOCS}");
  const std::string home = TQuelmarAssetsPackage::ExpandPathVariable("{HOME}");
  const std::string lib = TQuelmarAssetsPackage::ExpandPathVariable("{LIB}");
  EXPECT_EQ(docs, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString() + "/");
  // {HOME} stands for the generic data folder, not for the user's home folder itself. {ASSETS} is
  // a folder below it, and {DOWNLOADS} gives the same folder as {HOME}.
  EXPECT_EQ(home, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/");
  EXPECT_EQ(TQuelmarAssetsPackage::ExpandPathVariable("{ASSETS}"), home + "assets/");
  EXPECT_EQ(TQuelmarAssetsPackage::ExpandPathVariable("{DOWNLOADS}"), home);
  // {LIB} is the folder of the running executable, read from the process's own link, so it does
  // not depend on the current folder.
  EXPECT_EQ(lib, std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/");
  EXPECT_EQ(TQuelmarAssetsPackage::ExpandPathVariable("{SHARED_DOWNLOADS}"),
            TQuelmarAssetsPackage::ExpandPathVariable("{PUBLIC}"));
  // The last character must be a delimiter and no two may follow each other, which together means
  // exactly one at the end. Code that appends a file name to a token's folder relies on that. The
  // last check catches a known token that came back unexpanded.
  for (const char* token : {"{HOME}", "{ASSETS}", "{DOCS}", "{LIB}", "{PUBLIC}", "{DOWNLOADS}", "{SHARED_DOCS}", "{SHARED_DOWNLOADS}"}) {
    const std::string folder = TQuelmarAssetsPackage::ExpandPathVariable(token);
    ASSERT_FALSE(folder.empty()) << token;
    EXPECT_EQ(folder.back(), '/') << token;
    EXPECT_EQ(folder.find("//"), std::string::npos) << token << " " << folder;
    EXPECT_NE(folder, token);
  }
  // A token that is none of these names itself, as written.
  EXPECT_EQ(TQuelmarAssetsPackage::ExpandPathVariable("{old}"), "{old}");
  EXPECT_EQ(TQuelmarAssetsPackage::ExpandPathVariable("{grün}"), "{grün}");
  EXPECT_EQ(TQuelmarAssetsPackage::ExpandPathVariable("{Backup}"), "{Backup}");
}

// The expected texts are built from the expanded tokens, so the table tests the scan for braces
// and not where the folders lie. If {DOCS} is "/u/Documents/", then "{docs}pkg.zip" gives
// "/u/Documents/pkg.zip", while "{DOCS}/pkg.zip" gives "/u/Documents//pkg.zip", because the token
// brings its own delimiter and the written one is kept.
TEST(PackagePathTest, ExpandPathTable)
{
  const std::string docs = TQuelmarAssetsPackage::ExpandPathVariable("{DOCS}");
  const std::string home = TQuelmarAssetsPackage::ExpandPathVariable("{HOME}");
  const std::string lib = TQuelmarAssetsPackage::ExpandPathVariable("{LIB}");
  struct Case {
    std::string path, expected;
  } cases[] = {
      // The placeholders, in any letter case.
      {"{docs}pkg.zip", docs + "pkg.zip"},
      {"{DOCS}/pkg.zip", docs + "/pkg.zip"},                  // the delimiter doubles, as written
      {"{Home}a{HOME}b{home}", home + "a" + home + "b" + home}, // each spelling replaced in turn
      {"{lIb}x", lib + "x"},
      // Only ASCII letters fold: letters whose Unicode upper case is an ASCII one name other
      // folders (long s, dotless i).
      {"{DOC\u017f}x.zip", "{DOC\u017f}x.zip"},
      {"{L\u0131B}x.zip", "{L\u0131B}x.zip"},
      {"{l\u0131b}x.zip", "{l\u0131b}x.zip"},
      {"{doc\u017f}x.zip", "{doc\u017f}x.zip"},
      {"{ASSET\u017f}x", "{ASSET\u017f}x"},
      {"{SHARED_DOC\u017f}x", "{SHARED_DOC\u017f}x"},
      {"{PUBL\u0131C}x", "{PUBL\u0131C}x"},
      // Braces that are no placeholder of ours are part of a name: kept exactly as written.
      {"/data/{old}/pkg.zip", "/data/{old}/pkg.zip"},
      {"{Backup}/p.zip", "{Backup}/p.zip"},
      {"work/my{pkg.zip", "work/my{pkg.zip"},                 // unclosed: nothing is a token
      {"work/my}pkg{.zip", "work/my}pkg{.zip"},
      {"C:\\data\\{old}\\pkg.zip", "C:/data/{old}/pkg.zip"},  // delimiters normalised
      {"{old}/{docs}x", "{old}/" + docs + "x"},                 // the scan goes on behind a name
      {"{a{docs}b}", "{a" + docs + "b}"},                       // a placeholder inside a braced name
      {"{{Home}}", "{" + home + "}"},
      {"{docs}{Docs}", docs + docs},
      {"/x/{abc", "/x/{abc"},
      {"/x/{", "/x/{"},
      {"{}", "{}"},
      {"{ }", "{ }"},
      {"plain/path.zip", "plain/path.zip"},
      {"", ""},
  };
  // The input path is printed on a mismatch, as the rows share this one line and could not be told
  // apart otherwise.
  for (const Case& c : cases)
    EXPECT_EQ(TQuelmarAssetsPackage::ExpandPath(c.path), c.expected) << c.path;
  // Backslashes are replaced one for one and runs are not collapsed: the two backslashes before
  // "d" become two slashes.
  EXPECT_EQ(TQuelmarAssetsPackage::NormalizePathDelimiters("a\\b/c\\\\d"), "a/b/c//d");
}

// ---------------------------------------------------------------------------------------------
// Write probe and file names

TEST_F(PackageTest, FileNameInWritableFolderCreatesAnEmptyArchiveAndLeavesNoProbe)
{
  // The package starts with its archive unmade. Giving it a name in an existing folder runs the
  // write probe and then creates the file.
  TQuelmarAssetsPackage* package = MemoryPackage();
  const std::string path = Dir.file("new.zip");
  package->SetFilename(path);
  EXPECT_EQ(package->Filename(), path);
  EXPECT_TRUE(package->HasArchive());
  ASSERT_TRUE(std::filesystem::exists(path));
  // The end of central directory record is 22 bytes when it carries no comment: a 4-byte
  // signature, four 2-byte counts, two 4-byte fields for size and offset, and a 2-byte comment
  // length.
  EXPECT_EQ(std::filesystem::file_size(path), 22u); // the end record alone
  // One of the two readers is enough for an archive without entries. The tests that save whole
  // packages further down ask for both.
  EXPECT_TRUE(UnzipAccepts(path) || PythonZipAccepts(path));
  EXPECT_FALSE(std::filesystem::exists(Dir.file("chk.tmp")));
  // The ten groups exist in memory although the file has no entry yet. Their descriptors are
  // written by an import into the group or by a save.
  EXPECT_EQ(package->Groups()->Count(), 10);
}

TEST_F(PackageTest, FileNameInMissingFolderIsOnlyStored)
{
  // A folder that does not exist is no error, in contrast to an existing one that refuses the
  // probe: the name is kept, no archive is made, and the missing folders are not created.
  TQuelmarAssetsPackage* package = MemoryPackage();
  const std::string path = Dir.file("not/there/pkg.zip");
  package->SetFilename(path);
  EXPECT_EQ(package->Filename(), path);
  EXPECT_FALSE(package->HasArchive());
  EXPECT_FALSE(std::filesystem::exists(Dir.file("not")));
}

// A brace is part of a folder's name: a package in "{Backup}" is made, opened, reopened after
// another program's change, and written there, never in "{BACKUP}".
TEST_F(PackageTest, APackageInABracedFolderIsMadeOpenedAndReopenedAsItself)
{
  const std::string folder = Dir.file("{Backup}");
  // The folder has to exist before the name is set, otherwise the name would only be stored and no
  // file made.
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/p.zip";
  TQuelmarAssetsPackage* writer = MemoryPackage();
  writer->SetFilename(path);
  EXPECT_EQ(writer->Filename(), path);
  ASSERT_TRUE(writer->HasArchive());
  // The import goes into the file at once, which is why the second manager can read it below
  // without a save in between.
  const TGUID first = writer->AddAssetFromFile(File("in/first.txt", "first"))->Id();

  // Within one manager, packages of the same name share one archive. A second manager opens the
  // file on its own and so stands in for another program.
  auto other = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* reader = other->LoadPackageFromFile(path);
  EXPECT_EQ(reader->Filename(), path);
  // Groups are addressed by index here. The standard order is MODEL 0, TEXTURE 1, AUDIO 2, VIDEO
  // 3, MISC 4, DIALOGUE 5, INVENTORY 6, SCRIPT 7, PREFAB 8 and SKILLS 9, so a text file is found
  // under 4.
  EXPECT_NE(reader->GetAssetFromId(4, first), nullptr);

  // Another program adds to the file; the reopen loads what it wrote from that same file.
  const TGUID second = writer->AddAssetFromFile(File("in/second.txt", "second"))->Id();
  // The stored name is expanded a second time here. That has to leave "{Backup}" as it is, or the
  // reload would look in a different folder.
  reader->LoadFromFile(TQuelmarAssetsPackage::ExpandPath(reader->Filename()));
  EXPECT_EQ(reader->Filename(), path);
  EXPECT_NE(reader->GetAssetFromId(4, first), nullptr);
  EXPECT_NE(reader->GetAssetFromId(4, second), nullptr);
  // And its own changes go into that file.
  const TGUID third = reader->AddAssetFromFile(File("in/third.txt", "third"))->Id();
  EXPECT_TRUE(ReadZipFile(path).Has("MISC/" + GUIDToString(third) + "/asset.json"));

  // A package given the name opens the file there too.
  TQuelmarAssetsPackage* named = other->AddEmptyPackage("named");
  // Setting the name of an existing archive loads it, so the asset the reader has just added is
  // there without a separate load.
  named->SetFilename(path);
  EXPECT_EQ(named->Filename(), path);
  EXPECT_NE(named->GetAssetFromId(4, third), nullptr);

  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.path()))
    made.push_back(entry.path().filename().string());
  // The order of directory iteration is unspecified, hence the sort; "{" comes after the letters.
  // "in" holds the files to import, so a folder made under any other spelling would show up as a
  // third name.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"in", "{Backup}"}));
}

TEST_F(PackageTest, ProbeFailsWhenChkTmpExistsAndLeavesThatFileAlone)
{
  // The probe uses this very file name. When it is already taken the probe reports failure and
  // does not overwrite or remove the file, so the user's content survives.
  File("chk.tmp", "someone else's");
  TQuelmarAssetsPackage* package = MemoryPackage();
  // The error message names the folder with its closing delimiter, so the expected text is built
  // with one.
  const std::string folder = Dir.path().string() + "/";
  ExpectError<Exception>([&] { package->SetFilename(folder + "pkg.zip"); },
                         "Failed to read/write package - missing write-access in folder: " + folder);
  // The probe comes before the name is stored. A refused folder leaves the package as it was: no
  // name, no archive and no file.
  EXPECT_EQ(package->Filename(), "");
  EXPECT_FALSE(package->HasArchive());
  EXPECT_EQ(ReadFile(Dir.file("chk.tmp")), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(folder + "pkg.zip"));
}

namespace {
// Kept outside the probes because they are plain functions without state of their own. ProbeGuard
// empties it on construction, so a test sees the calls made since its own guard.
std::vector<std::string> GProbedFolders;
// Notes the folder and reports it as not writable, without touching the disk.
bool RefusingProbe(const std::string& folder)
{
  GProbedFolders.push_back(folder);
  return false;
}
// Notes the folder and reports it as writable. It creates no chk.tmp, so it can be used for the
// current folder as well.
bool RecordingProbe(const std::string& folder)
{
  GProbedFolders.push_back(folder);
  return true;
}
// The write probe is shared by all packages of the process, so a test that replaces it must put
// the old one back. The destructor does so even when a failed ASSERT leaves the test early.
struct ProbeGuard {
  // SetWriteProbe hands back the probe it replaces, which is what gets restored at the end.
  explicit ProbeGuard(TQuelmarAssetsPackage::TWriteProbe probe) : Previous(TQuelmarAssetsPackage::SetWriteProbe(probe))
  {
    GProbedFolders.clear();
  }
  ~ProbeGuard() { TQuelmarAssetsPackage::SetWriteProbe(Previous); }
  TQuelmarAssetsPackage::TWriteProbe Previous;
};
} // namespace

TEST_F(PackageTest, ReadOnlyFolderFailsTheProbe)
{
  // As root every folder is writable: the probe's failure is injected there instead.
  const std::string folder = Dir.file("ro") + "/";
  std::filesystem::create_directories(folder);
  // Left empty when the real probe is used. A guard object declared directly would replace the
  // probe in both cases.
  std::unique_ptr<ProbeGuard> guard;
  // Root passes the permission check whatever the mode bits say, so the chmod in the other branch
  // would have no effect for it.
  if (::geteuid() == 0)
    guard = std::make_unique<ProbeGuard>(&RefusingProbe);
  else
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  TQuelmarAssetsPackage* package = MemoryPackage();
  ExpectError<Exception>([&] { package->SetFilename(folder + "pkg.zip"); },
                         "Failed to read/write package - missing write-access in folder: " + folder);
  EXPECT_EQ(package->Filename(), "");
  // The list is filled by the substitute probe, so it can be compared when that one was installed.
  // One entry means the folder was asked about once, and with its closing delimiter.
  if (guard) {
    EXPECT_EQ(GProbedFolders, std::vector<std::string>{folder});
  }
  ::chmod(folder.c_str(), 0755);
}

TEST_F(PackageTest, BareFileNameProbesTheCurrentFolder)
{
  // The substitute has to be in place before the name is set, since the probe belonging to a bare
  // name would otherwise work in whatever folder the tests were started from.
  ProbeGuard guard(&RecordingProbe);
  // Without a manager nothing is loaded, so nothing is created in the current folder.
  TQuelmarAssetsPackage loose(nullptr);
  loose.SetFilename("bare-name.zip");
  // A name without a folder part is taken as lying in "./", so the probe gets a usable folder and
  // not an empty text. The stored name stays bare.
  EXPECT_EQ(GProbedFolders, std::vector<std::string>{"./"});
  EXPECT_EQ(loose.Filename(), "bare-name.zip");
  // The folder is passed without a closing delimiter here, unlike in the calls that SetFilename
  // makes.
  EXPECT_TRUE(TQuelmarAssetsPackage::ProbeWriteAccess(Dir.path().string()));
  EXPECT_FALSE(std::filesystem::exists(Dir.file("chk.tmp")));
}

TEST_F(PackageTest, PackageWithoutManagerNamesWhatIsMissing)
{
  TQuelmarAssetsPackage loose(nullptr);
  // The standard groups are made by the package itself and need no manager. What needs one is the
  // archive, and with it both ways of loading.
  EXPECT_EQ(loose.Groups()->Count(), 10);
  ExpectError<Exception>([&] { loose.GetArchive(); }, "missing vaultrix reference in package");
  // x.zip does not exist, yet the message is about the manager, so that check comes before the
  // file is looked at. The empty stream below shows the same for loading from a stream.
  ExpectError<Exception>([&] { loose.LoadFromFile(Dir.file("x.zip")); },
                         "missing vaultrix reference in package on loading from file");
  TBytesStream empty;
  ExpectError<Exception>([&] { loose.LoadFromStream(empty); }, "missing vaultrix reference in package on loading from stream");
}

// ---------------------------------------------------------------------------------------------
// Imports

TEST_F(PackageTest, ImportTablePathToGroupOrError)
{
  TQuelmarAssetsPackage* package = MemoryPackage();
  // The file's extension picks the group, without regard to letter case: "SONG.WAV" goes to AUDIO
  // and its stored extension is ".wav", while the file name keeps its capitals.
  struct Case {
    std::string name;
    std::string group;     // the group the asset lands in, or empty for an error
    std::string extension; // the asset's extension
  } cases[] = {
      {"SONG.WAV", "AUDIO", ".wav"},   {"clip.mp4", "VIDEO", ".mp4"},    {"notes.txt", "MISC", ".txt"},
      {"talk.dlg", "DIALOGUE", ".dlg"}, {"bag.iff", "INVENTORY", ".iff"}, {"code.pas", "SCRIPT", ".pas"},
      {"thing.prefabz", "PREFAB", ".prefabz"}, {"tree.ssf", "SKILLS", ".ssf"}, {"wood.png", "TEXTURE", ""},
  };
  for (const Case& c : cases) {
    // The texture row gets the bytes of a real picture. The other rows are stream assets that keep
    // any bytes as they are, so a line of text naming the file will do.
    const std::string content = c.group == "TEXTURE" ? PictureBytes(".png") : "bytes of " + c.name;
    TQuelmarAsset* asset = package->AddAssetFromFile(File(c.name, content));
    ASSERT_NE(asset, nullptr) << c.name;
    EXPECT_EQ(asset->Group()->GetDisplayName(), c.group) << c.name;
    EXPECT_EQ(asset->Group(), package->GetGroup(c.group));
    EXPECT_EQ(asset->Filename(), c.name);
    // Extension and content are compared for assets that hold a stream. This is why the extension
    // column of the texture row can stay empty.
    if (auto* stream = dynamic_cast<TQuelmarStreamAsset*>(asset)) {
      EXPECT_EQ(asset->Extension(), c.extension);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->Stream().Memory()), stream->Stream().Size()), content);
    }
  }
  // The message gives the path as written but the extension in lower case, which is the form used
  // for the group look-up.
  const std::string xyz = File("foo.XYZ", "?");
  ExpectError<EQuelmarAssetsException>([&] { package->AddAssetFromFile(xyz); },
                                       "no valid asset group for this media type found: " + xyz + " [\".xyz\"]");
  // A name without a dot has an empty extension and is refused in the same way; there is no group
  // that takes what is left over.
  const std::string readme = File("README", "?");
  ExpectError<EQuelmarAssetsException>([&] { package->AddAssetFromFile(readme); },
                                       "no valid asset group for this media type found: " + readme + " [\"\"]");
  // ".obj" does belong to a group, so the import gets as far as choosing a loader and fails there,
  // with the loader's exception class and not the package's.
  const std::string model = File("house.obj", "v 0 0 0\n");
  ExpectError<EQuelmarLoaderException>([&] { package->AddAssetFromFile(model); },
                                       "model format not supported: " + model +
                                           " - check if unit is included \"Quelmar.obj.Loader");
  // The model that could not be loaded must not stay behind in its group as an empty asset.
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 0);
  // A pipe would block the import for ever: what is no regular file is refused before it is opened.
  for (const char* name : {"live.wav", "live.obm"}) {
    // One name goes to a stream asset and the other to the model loader, so both routes are shown
    // to refuse the pipe. Without that check the open would wait for a writer and the test would
    // hang.
    const std::string pipe = Dir.file(name);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ExpectError<EFOpenError>([&] { package->AddAssetFromFile(pipe); },
                             "Cannot open file \"" + pipe + "\". Not a regular file (a named pipe)");
  }
  // The one audio asset is SONG.WAV from the table; the refused pipe added nothing.
  EXPECT_EQ(package->GetGroup("AUDIO")->Assets().Count(), 1);
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 0);
  // Indexes run from 0 to 9, so 12 lies above the range and -1 below it. The number appears in the
  // message where a group name would stand. Look-ups by file and by GUID both check it.
  ExpectError<EQuelmarAssetsException>([&] { package->GetAssetFromFile(12, "x.wav"); },
                                       "invalid group name \"12\" for asset \"x.wav\"");
  const TGUID id = TGUID::NewGuid();
  ExpectError<EQuelmarAssetsException>([&] { package->GetAssetFromId(-1, id); },
                                       "invalid group name \"-1\" for asset \"" + GUIDToString(id) + "\"");
}

TEST_F(PackageTest, SameFileNameFromAnotherFolderGivesTheSameAssetAndReadsNothing)
{
  // Within a group the file name without its folder identifies an asset. An import first looks for
  // that name and reads the file only when it finds none, so a second file of the same name is not
  // taken in, even if its content differs.
  TQuelmarAssetsPackage* package = MemoryPackage();
  TQuelmarAsset* first = package->AddAssetFromFile(File("one/s.wav", "first"));
  // The second path does not even exist: the name alone finds the asset.
  TQuelmarAsset* again = package->AddAssetFromFile(Dir.file("two/s.wav"));
  EXPECT_EQ(again, first);
  EXPECT_EQ(package->GetGroup("AUDIO")->Assets().Count(), 1);
  // Names differing only in case are different names.
  TQuelmarAsset* other = package->AddAssetFromFile(File("two/S.wav", "second"));
  EXPECT_NE(other, first);
  // The look-up drops the folder, so any path ending in "s.wav" gives the first asset. The
  // extension still counts, as the look-up for "s.mp3" shows.
  EXPECT_EQ(package->FindAsset("/anywhere/s.wav"), first);
  EXPECT_TRUE(package->AssetExists("S.wav"));
  EXPECT_FALSE(package->AssetExists("s.mp3"));
}

TEST_F(PackageTest, AnImportSendsAssetAddBeforeWithoutItemAndAfterWithTheAsset)
{
  TQuelmarAssetsPackage* package = MemoryPackage();
  // Attached after the package was made, so the events of its own set-up are not in the list. The
  // first field of a record is true for the notification before the step and false for the one
  // after it.
  TEventRecorder recorder(*package);
  TQuelmarAsset* asset = package->AddAssetFromFile(File("a.wav", "RIFF"));
  EXPECT_EQ(recorder.Events, (std::vector<TEventRecord>{{true, TQuelmarPackageEvent::AssetAdd, nullptr},
                                                        {false, TQuelmarPackageEvent::AssetAdd, asset}}));
  // Failing imports announce the attempt only, and add nothing.
  for (const std::string& path : {Dir.file("missing.wav"), File("wood.dds", "DDS ")}) {
    recorder.Events.clear();
    // Taken before the attempt because AUDIO already holds a.wav: what matters is that the counts
    // do not change, not that they are zero.
    const int textures = package->GetGroup(1)->Assets().Count(), audio = package->GetGroup(2)->Assets().Count();
    EXPECT_ANY_THROW(package->AddAssetFromFile(path)) << path;
    EXPECT_EQ(recorder.Events, (std::vector<TEventRecord>{{true, TQuelmarPackageEvent::AssetAdd, nullptr}})) << path;
    EXPECT_EQ(package->GetGroup(1)->Assets().Count(), textures);
    EXPECT_EQ(package->GetGroup(2)->Assets().Count(), audio);
  }
}

TEST_F(PackageTest, SecondInitializeAnnouncesTenGroupsButAddsNone)
{
  TQuelmarAssetsPackage* package = MemoryPackage();
  TEventRecorder recorder(*package);
  package->Initialize();
  // Twelve events in all: one at the start, ten announcements of a group and one at the end. The
  // groups exist already, so each announcement has no matching "after" event.
  std::vector<TEventRecord> expected{{true, TQuelmarPackageEvent::PackageInitialize, package}};
  for (int i = 0; i < 10; ++i)
    expected.push_back({true, TQuelmarPackageEvent::GroupAdd, nullptr});
  expected.push_back({false, TQuelmarPackageEvent::PackageInitialize, package});
  EXPECT_EQ(recorder.Events, expected);
  EXPECT_EQ(package->Groups()->Count(), 10);
}

TEST_F(PackageTest, ClearingAGroupAnnouncesEachRemovalAndDeletesItsEntries)
{
  TQuelmarAssetsPackage* package = MemoryPackage();
  // This asset lies in AUDIO and the next one in MISC, so deleting AUDIO can be told apart from
  // deleting everything.
  TQuelmarAsset* a = package->AddAssetFromFile(File("a.wav", "A"));
  package->AddAssetFromFile(File("b.txt", "B"));
  TQuelmarAssetsGroup* audio = package->GetGroup("AUDIO");
  TEventRecorder recorder(*package);
  audio->Delete();
  // The steps are nested: the group is cleared, within that its asset list, and within that the
  // one asset is removed. After the removal the event carries null, because there is no asset left
  // to hand out, while the group survives and is named again at the end.
  ASSERT_EQ(recorder.Events.size(), 6u);
  EXPECT_EQ(recorder.Events[0], (TEventRecord{true, TQuelmarPackageEvent::GroupClear, audio}));
  EXPECT_EQ(recorder.Events[1], (TEventRecord{true, TQuelmarPackageEvent::AssetClear, &audio->Assets()}));
  EXPECT_EQ(recorder.Events[2], (TEventRecord{true, TQuelmarPackageEvent::AssetRemove, a}));
  EXPECT_EQ(recorder.Events[3], (TEventRecord{false, TQuelmarPackageEvent::AssetRemove, nullptr}));
  EXPECT_EQ(recorder.Events[5], (TEventRecord{false, TQuelmarPackageEvent::GroupClear, audio}));
  // Only the MISC asset's entries and descriptor remain.
  const std::vector<std::string> names = package->GetArchive()->GetFileNames();
  // rfind with position 0 tests for a prefix: it can match at the start of the name and nowhere
  // else.
  for (const std::string& name : names)
    EXPECT_NE(name.rfind("AUDIO/", 0), 0u) << name;
  // The three are MISC/group.json, the asset's asset.json and its b.txt. The import of a.wav had
  // written a group descriptor for AUDIO, and that has gone as well.
  EXPECT_EQ(names.size(), 3u);
  // The whole package deleted: an empty archive and no groups until the next Initialize.
  package->Delete();
  EXPECT_TRUE(package->GetArchive()->GetFileNames().empty());
  EXPECT_EQ(package->Groups()->Count(), 0);
  package->Initialize();
  // Initialize creates the groups anew in the standard order, so TEXTURE is back at index 1.
  EXPECT_EQ(package->GetGroupIndex("TEXTURE"), 1);
}

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST(DescriptorTextTest, EscapesMakePureAscii)
{
  TJSONDocument doc;
  // The slash is written with a backslash before it, DEL stays a raw byte, and hex digits are
  // capitals. A character beyond U+FFFF becomes a surrogate pair: for U+1F600, 0x1F600 - 0x10000 =
  // 0xF600, whose upper ten bits give 0xD800 + 0x3D = D83D and whose lower ten give 0xDC00 + 0x200
  // = DE00.
  doc.Parse(R"({"a":"x/y\"z\\","b":"\b\t\n\f\r\u0001\u007f","c":"é😀","n":7,"m":-3,"t":true,"z":null,"l":[1,"/"]})");
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_EQ(DescriptorToText(doc), "{\"a\":\"x\\/y\\\"z\\\\\",\"b\":\"\\b\\t\\n\\f\\r\\u0001\x7f\",\"c\":\"\\u00E9\\uD83D\\uDE00\","
                                   "\"n\":7,\"m\":-3,\"t\":true,\"z\":null,\"l\":[1,\"\\/\"]}");
}

TEST(DescriptorTextTest, NumberAndEscapeFormsArePinned)
{
  // The text packages in circulation hold: whoever writes descriptors must keep it byte for byte.
  TJSONDocument doc(rapidjson::kObjectType);
  auto& a = doc.GetAllocator();
  // StringRef stores a pointer and does not copy the name, which is fine here because the names
  // are literals. The value is taken by value, since AddMember moves its content into the
  // document.
  auto add = [&](const char* name, TJSONValue value) { doc.AddMember(rapidjson::StringRef(name), value, a); };
  // The smallest 64-bit integer has to be written as a subtraction: 9223372036854775808 on its own
  // does not fit a signed literal. Together with the largest unsigned value it shows that integers
  // are not passed through a double, which would lose digits.
  add("i", TJSONValue(int64_t(-9223372036854775807LL - 1)));
  add("u", TJSONValue(uint64_t(18446744073709551615ULL)));
  add("d", TJSONValue(0.1));
  // The float nearest 0.1 is 0.10000000149011612 as a double. Printed with 15 significant digits
  // it gives 0.100000001490116, while the plain double 0.1 stays 0.1.
  add("f", TJSONValue(double(0.1f)));
  add("e", TJSONValue(1e300));
  add("s", TJSONValue(-1.5e-7));
  // A double with a whole value is written without a decimal point, and negative zero without its
  // sign, so these come out as 3 and 0.
  add("w", TJSONValue(3.0));
  add("z", TJSONValue(-0.0));
  // Malformed UTF-8 (a cut sequence, an encoded surrogate, a lone continuation byte) becomes
  // U+FFFD byte by byte; DEL stays; NUL and the other controls are escaped.
  const std::string bytes("\xC3(\xED\xA0\x80\x80 \x7F\x00\x1F", 10);
  // The length is passed along because the bytes contain a NUL that would otherwise end the text.
  // Of the ten bytes, C3 becomes one U+FFFD, the bracket stays, and ED A0 80 80 become four, one
  // for each byte.
  add("b", TJSONValue(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()), a));
  add("", TJSONValue(rapidjson::kArrayType));
  add("o", TJSONValue(rapidjson::kObjectType));
  EXPECT_EQ(DescriptorToText(doc),
            "{\"i\":-9223372036854775808,\"u\":18446744073709551615,\"d\":0.1,\"f\":0.100000001490116,\"e\":1E300,"
            "\"s\":-1.5E-7,\"w\":3,\"z\":0,\"b\":\"\\uFFFD(\\uFFFD\\uFFFD\\uFFFD\\uFFFD \x7F\\u0000\\u001F\",\"\":[],"
            "\"o\":{}}");
}

TEST_F(PackageTest, DescriptorsReadAndWrittenAgainKeepTheirText)
{
  // A group whose name and an asset whose extension need every kind of escape, loaded and saved.
  // ("Id" is written from the group's collection item: 20 for the first group after the twice ten
  // standard groups of a loaded package.)
  const std::string G = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  const std::string group = "{\"Id\":20,\"Descr\":\"B\\u00E4r\",\"Version\":\"1.2\",\"AssetClass\":"
                            "\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"path\":\"B\\u00E4r\\/group.json\"}";
  // The file name is URL-encoded inside the JSON text, with "+" for the space and %C3%A4 for the
  // umlaut, while the extension is protected by JSON escapes alone.
  const std::string asset = "{\"Type\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"Id\":\"" + G +
                            "\",\"Version\":\"1.2\",\"Filename\":\"a+b%C3%A4.txt\",\"Extension\":"
                            "\".t\\/\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7F\\u00E9\\uD83D\\uDE00\",\"path\":\"B\\u00E4r\\/" +
                            G + "\\/asset.json\"}";
  TBytesStream image;
  // Entry names in the archive are plain UTF-8, without the URL encoding or the escapes of the
  // descriptors. The reader has to bring the two forms together to find the data entry.
  MakeZip(image, {{"B\xC3\xA4r/group.json", group},
                  {"B\xC3\xA4r/" + G + "/asset.json", asset},
                  {"B\xC3\xA4r/" + G + "/a b\xC3\xA4.txt", "data"}});
  TQuelmarAssetsPackage* package = MemoryPackage("escapes");
  package->LoadFromStream(image);
  // Index 10 is the first place after the ten standard groups, where a group of the archive's own
  // lands.
  TQuelmarAsset* loaded = package->GetAssetFromId(10, StringToGUID(G));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Filename(), "a b\xC3\xA4.txt");
  EXPECT_EQ(loaded->Extension(), ".t/\"\\\b\t\n\f\r\x01\x7F\xC3\xA9\xF0\x9F\x98\x80");
  const TZipContent zip = Saved(*package);
  // Compared as whole texts, so the order of the members, the escapes and the "path" member have
  // to come out exactly as they were read.
  EXPECT_EQ(zip["B\xC3\xA4r/group.json"], group);
  EXPECT_EQ(zip["B\xC3\xA4r/" + G + "/asset.json"], asset);
}

TEST_F(PackageTest, FreshPackageGroupDescriptors)
{
  TQuelmarAssetsPackage* package = MemoryPackage();
  const TZipContent zip = Saved(*package);
  // In the order of the group indexes, since the loop below uses the position to name the asset
  // class: index 2 gives "TQuelmarAudioAsset".
  const char* classes[] = {"Model", "Texture", "Audio", "Video", "Misc", "Dialogue", "Inventory", "Script", "Prefab", "Skills"};
  ASSERT_EQ(zip.Names.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const std::string name = package->GetGroup(i)->GetDisplayName();
    // The descriptors are written in group order, so the place of an entry in the archive equals
    // the group's index as well.
    EXPECT_EQ(zip.Names[static_cast<size_t>(i)], name + "/group.json");
    EXPECT_EQ(zip[name + "/group.json"], "{\"Id\":" + std::to_string(i) + ",\"Descr\":\"" + name +
                                             "\",\"Version\":\"1.2\",\"AssetClass\":\"Quelmar.Vaultrix.TQuelmar" +
                                             classes[i] + "Asset\",\"path\":\"" + name + "\\/group.json\"}");
  }
  // One descriptor is spelled out in full, which shows the format at a glance and does not depend
  // on the text put together in the loop.
  EXPECT_EQ(zip["TEXTURE/group.json"], "{\"Id\":1,\"Descr\":\"TEXTURE\",\"Version\":\"1.2\",\"AssetClass\":"
                                       "\"Quelmar.Vaultrix.TQuelmarTextureAsset\",\"path\":\"TEXTURE\\/group.json\"}");
}

TEST_F(PackageTest, AssetDescriptorsUrlEncodeFileNamesAndReadBack)
{
  TQuelmarAssetsPackage* package = MemoryPackage();
  // The space becomes "+" in the descriptor, but the data entry keeps the plain name "my
  // song.wav". The second file shows that UTF-8 bytes are percent-encoded while round brackets are
  // left alone.
  TQuelmarAsset* song = package->AddAssetFromFile(File("my song.wav", "RIFF...."));
  TQuelmarAsset* umlaut = package->AddAssetFromFile(File("bär(1).txt", "text"));
  const TZipContent zip = Saved(*package);
  const std::string g = GuidOf(song);
  EXPECT_EQ(zip["AUDIO/" + g + "/asset.json"],
            "{\"Type\":\"Quelmar.Vaultrix.TQuelmarAudioAsset\",\"Id\":\"" + g +
                "\",\"Version\":\"1.2\",\"Filename\":\"my+song.wav\",\"Extension\":\".wav\",\"path\":\"AUDIO\\/" + g +
                "\\/asset.json\"}");
  EXPECT_EQ(zip["AUDIO/" + g + "/my song.wav"], "RIFF....");
  const std::string u = GuidOf(umlaut);
  EXPECT_NE(zip["MISC/" + u + "/asset.json"].find("\"Filename\":\"b%C3%A4r(1).txt\""), std::string::npos);

  // The way back: the descriptors give the names again.
  TBytesStream image;
  package->SaveToStream(image);
  // Rewound so that the load begins at the archive's first byte, wherever the save left the
  // position.
  image.SetPosition(0);
  TQuelmarAssetsPackage* copy = Vaultrix->AddEmptyPackage("copy");
  copy->LoadFromStream(image);
  EXPECT_EQ(copy->GetAssetFromId(2, song->Id())->Filename(), "my song.wav");
  EXPECT_EQ(copy->GetAssetFromId(4, umlaut->Id())->Filename(), "bär(1).txt");
}

TEST_F(PackageTest, ImportWritesDescriptorAndDataAtOnceAndSaveWritesEveryGroup)
{
  const std::string path = Dir.file("pkg.zip");
  TQuelmarAssetsPackage* package = MemoryPackage();
  package->SetFilename(path);
  // An empty file is a valid import: it gets a data entry of length zero and a stream of size 0.
  TQuelmarAsset* asset = package->AddAssetFromFile(File("empty.dlg", ""));
  // Already in the file before any save: the group descriptor, the asset's descriptor and data.
  const TZipContent now = ReadZipFile(path);
  const std::string base = "DIALOGUE/" + GuidOf(asset);
  // The descriptor of the asset's own group is there, but those of the nine other groups are not.
  // An import writes what is needed to find that asset again, and a save adds the rest.
  EXPECT_EQ(now.Names, (std::vector<std::string>{"DIALOGUE/group.json", base + "/asset.json", base + "/empty.dlg"}));
  EXPECT_EQ(now[base + "/empty.dlg"], "");
  EXPECT_EQ(dynamic_cast<TQuelmarStreamAsset*>(asset)->Stream().Size(), 0);
  package->SaveToFile(path); // its own file: groups saved, nothing copied
  // Ten group descriptors plus the asset's descriptor and its data make 12. The entries written by
  // the import are not added a second time.
  EXPECT_EQ(ReadZipFile(path).Names.size(), 12u);
  EXPECT_TRUE(UnzipAccepts(path));
  EXPECT_TRUE(PythonZipAccepts(path));
}

TEST_F(PackageTest, SavingAPackageThatNeverMadeItsArchiveWritesAValidPackage)
{
  TQuelmarAssetsPackage* package = MemoryPackage("never-used");
  // The archive is made on first use, and nothing has asked for it so far. The save therefore has
  // to create it and write the groups before it can produce a file.
  ASSERT_FALSE(package->HasArchive());
  const std::string path = Dir.file("out/empty.zip");
  // The target folder is made by hand first, so the test does not depend on the save creating
  // folders.
  std::filesystem::create_directories(Dir.file("out"));
  package->SaveToFile(path);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(UnzipAccepts(path));
  EXPECT_TRUE(PythonZipAccepts(path));
  const TZipContent zip = ReadZipFile(path);
  EXPECT_EQ(zip.Names.size(), 10u);
  EXPECT_TRUE(zip.Has("SKILLS/group.json"));
}

// ---------------------------------------------------------------------------------------------
// Save and reopen

TEST_F(PackageTest, SaveAndReopenKeepsGroupsGuidsNamesAndBytes)
{
  TQuelmarAssetsPackage* package = MemoryPackage();
  package->SetFilename(Dir.file("work.zip"));
  const std::string wav = "RIFF\x00\x01\x02\xff wave", txt = "notes\r\n";
  TQuelmarAsset* a = package->AddAssetFromFile(File("in/a.wav", wav));
  TQuelmarAsset* b = package->AddAssetFromFile(File("in/b.txt", txt));
  TQuelmarAsset* t = package->AddAssetFromFile(File("in/wood.jpg", PictureBytes(".jpg")));
  const std::string copyPath = Dir.file("copy.zip");
  package->SaveToFile(copyPath);
  EXPECT_TRUE(UnzipAccepts(copyPath));
  EXPECT_TRUE(PythonZipAccepts(copyPath));
  std::filesystem::remove_all(Dir.file("in")); // the texture must come from the archive now

  // A new manager has no archive open and no asset loaded, so whatever it finds must have come
  // from the copied file.
  auto other = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* copy = other->LoadPackageFromFile(copyPath);
  // A package loaded from a file takes the file's name without the folder as its display name, and
  // is found in the manager under it.
  EXPECT_EQ(copy->GetDisplayName(), "copy.zip");
  EXPECT_EQ(other->GetPackage("copy.zip"), copy);
  EXPECT_EQ(copy->Filename(), copyPath);
  EXPECT_NE(copy->GUID(), package->GUID()); // package GUIDs are not stored
  ASSERT_EQ(copy->Groups()->Count(), 10);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(copy->GetGroup(i)->GetDisplayName(), package->GetGroup(i)->GetDisplayName());
  // The casts check more than that the assets exist: the class is made from the "Type" text in the
  // descriptor, so a wrong class would give null here.
  auto* a2 = dynamic_cast<TQuelmarAudioAsset*>(copy->GetAssetFromId(2, a->Id()));
  auto* b2 = dynamic_cast<TQuelmarMiscAsset*>(copy->GetAssetFromId(4, b->Id()));
  auto* t2 = dynamic_cast<TQuelmarTextureAsset*>(copy->GetAssetFromId(1, t->Id()));
  ASSERT_TRUE(a2 && b2 && t2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a2->Stream().Memory()), a2->Stream().Size()), wav);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b2->Stream().Memory()), b2->Stream().Size()), txt);
  EXPECT_EQ(a2->Filename(), "a.wav");
  EXPECT_EQ(a2->Extension(), ".wav");
  EXPECT_EQ(t2->Filename(), "wood.jpg");
  // The source picture has been deleted, so its pixels have to come from the archive's data entry.
  TBitmap* bitmap = t2->GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 16);
  // Loading keeps the package's GUID; a reload gives the same content again.
  const TGUID guid = copy->GUID();
  // Loading into a package that is already filled replaces its content, and the GUID by which the
  // manager's users know it stays the same.
  copy->LoadFromFile(copyPath);
  EXPECT_EQ(copy->GUID(), guid);
  EXPECT_NE(copy->GetAssetFromId(2, a->Id()), nullptr);
}

TEST_F(PackageTest, LoadOrdersStandardGroupsFirstAndAppendsOthers)
{
  const TGUID t1 = TGUID::NewGuid(), m1 = TGUID::NewGuid(), m2 = TGUID::NewGuid(), x1 = TGUID::NewGuid(),
              o1 = TGUID::NewGuid(), u1 = TGUID::NewGuid();
  const std::string T = GUIDToString(t1), M = GUIDToString(m1), M2 = GUIDToString(m2), X = GUIDToString(x1),
                    O = GUIDToString(o1), U = GUIDToString(u1);
  // Leaves out the "path" member that the package's own descriptors carry, so the assets below
  // also show that loading does not need it.
  auto asset = [](const std::string& type, const std::string& id, const std::string& file) {
    return "{\"Type\":\"Quelmar.Vaultrix." + type + "\",\"Id\":\"" + id + "\",\"Version\":\"1.2\",\"Filename\":\"" + file +
           "\",\"Extension\":\"\"}";
  };
  // The group "Id" values are set against the expected order on purpose of the check: TEXTURE says
  // 5 and EXTRA says 0, yet they end up at 1 and 10. The position follows from the standard order
  // and, for other groups, from being appended.
  TBytesStream image;
  MakeZip(image, {
                     {"TEXTURE/group.json", R"({"Id":5,"Descr":"TEXTURE","AssetClass":"Quelmar.Vaultrix.TQuelmarTextureAsset"})"},
                     {"TEXTURE/" + T + "/asset.json", asset("TQuelmarTextureAsset", T, "a.png")},
                     {"TEXTURE/" + T + "/a.png", PictureBytes(".png")},
                     {"EXTRA/group.json", R"({"Id":0,"Descr":"EXTRA","AssetClass":"Quelmar.Vaultrix.TQuelmarMiscAsset"})"},
                     {"EXTRA/" + X + "/asset.json", asset("TQuelmarMiscAsset", X, "x.txt")},
                     {"EXTRA/" + X + "/x.txt", "extra"},
                     {"ORPHAN/" + O + "/asset.json", asset("TQuelmarMiscAsset", O, "o.txt")}, // no group.json
                     {"AUDIO/" + U + "/asset.json", asset("TQuelmarUnknownAsset", U, "u.wav")}, // unregistered
                     {"MISC/" + M + "/asset.json", asset("TQuelmarMiscAsset", M, "first.txt")},
                     {"MISC/" + M + "/first.txt", "first"},
                     {"MISC/" + M2 + "/asset.json", asset("TQuelmarMiscAsset", M, "second.txt")}, // GUID M again
                     {"MISC/" + M2 + "/second.txt", "second"},
                     {"MISC/" + M + "/not-a-descriptor", "{"},
                     {"MISC/" + U + "/asset.json", "not json at all"}, // passed over
                 });
  // Installed before the load so that the message about the duplicate is caught.
  TLogCapture log;
  TQuelmarAssetsPackage* package = MemoryPackage("crafted");
  package->LoadFromStream(image);
  ASSERT_EQ(package->Groups()->Count(), 11);
  EXPECT_EQ(package->GetGroupIndex("MODEL"), 0);
  EXPECT_EQ(package->GetGroupIndex("TEXTURE"), 1);
  EXPECT_EQ(package->GetGroupIndex("EXTRA"), 10);
  // For a group that is not a standard one, the class of its assets is taken from the "AssetClass"
  // text of its descriptor.
  EXPECT_EQ(package->GetGroup(10)->AssetClass(), &TQuelmarMiscAsset::StaticClass());
  EXPECT_NE(package->GetAssetFromId(1, t1), nullptr);
  EXPECT_NE(package->GetAssetFromId(10, x1), nullptr);
  // Assets alone do not bring a group into being: without a group.json the folder is passed over.
  EXPECT_EQ(package->GetGroup("ORPHAN"), nullptr);
  EXPECT_EQ(package->GetGroup("AUDIO")->Assets().Count(), 0);
  // Two descriptors carry the same GUID, although they lie in different folders. The first one
  // read is kept and the second is dropped.
  ASSERT_EQ(package->GetGroup("MISC")->Assets().Count(), 1);
  EXPECT_EQ(package->GetAssetFromId(4, m1)->Filename(), "first.txt");
  // This is the complete log: the orphaned asset, the unregistered class and the text that is no
  // JSON are passed over without a message.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"asset \"second.txt\" already exists in group \"MISC\" - could be an asset "
                                                  "loaded implicitly by another asset (maybe a texture autoloaded by a model)"});
}

// A descriptor or data entry that fails to read costs only its own group or asset: the package
// loads with the rest, and what was left out is named with the reason.
TEST_F(PackageTest, EntriesThatFailToReadLeaveOutTheirGroupOrAssetAndAreNamed)
{
  const std::string G = GUIDToString(TGUID::NewGuid());
  // The limit is 1024 levels, and the byte given is the offset of the bracket that exceeds it.
  // With brackets alone, level 1025 opens at offset 1024. In the other row the text before them
  // takes 8 bytes and its brace is level 1, so the bracket at offset 8 is level 2 and level 1025
  // falls on 8 + 1023 = 1031.
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    // Path names the folder of the group or asset. Name is the asset's file name if it was known
    // when the reading failed: the missing data entry reports "a.txt", while a missing or
    // malformed GUID fails earlier and leaves it empty.
    TQuelmarLoadFailure failure;
  } cases[] = {
      {{{"EXTRA/group.json", R"({"Descr":"EXTRA","AssetClass":"Quelmar.Vaultrix.TQuelmarMiscAsset"})"},
        {"EXTRA/" + G + "/asset.json", "{\"Type\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"Id\":\"" + G + "\"}"}},
       {"EXTRA", "", "failed to read group from json - missing \"Id\" field"}},
      {{{"MISC/" + G + "/asset.json", R"({"Type":"Quelmar.Vaultrix.TQuelmarMiscAsset","Filename":"a.txt"})"}},
       {"MISC/" + G, "", "failed to load asset - id not set"}},
      {{{"MISC/" + G + "/asset.json", R"({"Type":"Quelmar.Vaultrix.TQuelmarMiscAsset","Id":"{1234}","Filename":"a.txt"})"}},
       {"MISC/" + G, "", "'{1234}' is not a valid GUID value"}},
      {{{"MISC/" + G + "/asset.json", "{\"Type\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"Id\":\"" + G + "\",\"Filename\":\"a.txt\"}"}},
       {"MISC/" + G, "a.txt", "File not found in zip archive: MISC/" + G + "/a.txt"}},
      // A million nested arrays (2 MB) once overflowed the stack: such text is refused, not passed
      // over, since it may be a descriptor the reader only declines to read.
      {{{"EXTRA/group.json", std::string(1000000, '[') + std::string(1000000, ']')}},
       {"EXTRA", "", "failed to read descriptor \"EXTRA/group.json\" - JSON nested deeper than 1024 levels at byte 1024"}},
      {{{"MISC/" + G + "/asset.json", "{\"Type\":" + std::string(1000000, '[')}},
       {"MISC/" + G, "", "failed to read descriptor \"MISC/" + G + "/asset.json\" - JSON nested deeper than 1024 levels at byte 1031"}},
  };
  // An asset that reads, after the one that does not.
  const std::string H = GUIDToString(TGUID::NewGuid());
  const std::pair<std::string, std::string> good[] = {
      {"MISC/" + H + "/asset.json", "{\"Type\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"Id\":\"" + H + "\",\"Filename\":\"good.txt\"}"},
      {"MISC/" + H + "/good.txt", "good"}};
  int n = 0;
  for (const Case& c : cases) {
    TBytesStream image;
    auto entries = c.entries;
    // Placed behind the bad entries, so that a load which stopped at the first failure would miss
    // it.
    entries.insert(entries.end(), std::begin(good), std::end(good));
    MakeZip(image, entries);
    // A number in the name gives each case its own archive; under one shared name they would all
    // work on the same one.
    TQuelmarAssetsPackage* package = MemoryPackage("bad" + std::to_string(n++));
    package->LoadFromStream(image);
    // Stops the test when the count is wrong, since the next line takes the first element.
    ASSERT_EQ(package->LoadFailures().size(), 1u) << c.failure.Message;
    const TQuelmarLoadFailure& failure = package->LoadFailures()[0];
    EXPECT_EQ(failure.Path, c.failure.Path);
    EXPECT_EQ(failure.Name, c.failure.Name);
    EXPECT_EQ(failure.Message, c.failure.Message);
    // The ten standard groups stand, no half-read group or asset is left, and the rest is there.
    EXPECT_EQ(package->Groups()->Count(), 10) << c.failure.Message;
    ASSERT_EQ(package->GetGroup("MISC")->Assets().Count(), 1);
    EXPECT_EQ(package->GetGroup("MISC")->Assets().Values()[0]->Filename(), "good.txt");
  }
  // A group descriptor's "Id" only has to be there.
  for (const char* id : {"7", "0"}) {
    TBytesStream image;
    MakeZip(image, {{"EXTRA/group.json", std::string("{\"Id\":") + id + ",\"Descr\":\"EXTRA\",\"AssetClass\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\"}"}});
    TQuelmarAssetsPackage* package = MemoryPackage(std::string("ok") + id);
    package->LoadFromStream(image);
    EXPECT_EQ(package->GetGroupIndex("EXTRA"), 10);
  }
}

TEST_F(PackageTest, SubAssetsLoadIntoTheirOwnersSubGroupsAndArchivePathsFindThem)
{
  TQuelmarAssetsPackage* package = MemoryPackage();
  package->SetFilename(Dir.file("models.zip"));
  // The asset is added empty because importing an .obj file would look for a loader and fail. Its
  // definition is set by hand further down.
  auto* model = dynamic_cast<TQuelmarModelAsset*>(package->GetGroup(0)->AddEmptyAsset(std::string("house.obj")));
  ASSERT_NE(model, nullptr);
  // A model has a set of ten sub-groups of its own, in which the assets it uses are kept apart
  // from those of the package.
  ASSERT_EQ(model->SubGroups()->Count(), 10);
  // The index 1 chooses the sub-group TEXTURE of the model, not the group of that name in the
  // package.
  TQuelmarAsset* texture = package->GetOwnerAssetFromFile(model, 1, File("tex/wood.png", PictureBytes(".png")));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Group(), model->GetSubGroup(1));
  // The path repeats the scheme of group and GUID one level deeper, so the owner of a sub-asset
  // can be read from its path.
  EXPECT_EQ(texture->GetArchivePath(), "MODEL/" + GuidOf(model) + "/TEXTURE/" + GuidOf(texture));
  // The model's stored data: an OBM file of its definition.
  auto def = std::make_unique<TModelDef>(nullptr, package);
  def->Id = "house";
  // The model takes over the definition; def is empty afterwards.
  model->SetModel(std::move(def));
  model->SaveToArchive(package->GetArchive(), "MODEL");
  // Read back from the file right after the call, without saving the package. The text is kept to
  // be compared with the one in the copy.
  const std::string obm = ReadZipFile(Dir.file("models.zip"))["MODEL/" + GuidOf(model) + "/house.obj"];
  EXPECT_EQ(obm.substr(0, 10), "Quelmar3D ");
  const std::string copyPath = Dir.file("models-copy.zip");
  package->SaveToFile(copyPath);
  EXPECT_TRUE(PythonZipAccepts(copyPath));

  TQuelmarAssetsPackage* copy = Vaultrix->LoadPackageFromFile(copyPath);
  const std::string g = GuidOf(model), t = GuidOf(texture);
  struct Case {
    std::string path;
    const TQuelmarAsset* expected;
  };
  TQuelmarAsset* model2 = copy->GetAssetFromId(0, model->Id());
  ASSERT_NE(model2, nullptr);
  // The stored data is in the OBM format whatever the file was called, so the loaded asset reports
  // ".obm" although its name is still house.obj.
  EXPECT_EQ(model2->Extension(), ".obm");
  TQuelmarAsset* texture2 = model2->GetSubAssetFromId(1, texture->Id());
  ASSERT_NE(texture2, nullptr);
  EXPECT_EQ(copy->GetGroup(1)->Assets().Count(), 0); // the model's texture stays with the model
  // After a group and a GUID, one remaining part is the file name and ends the search, while three
  // lead into a sub-group. "MODEL/{g}/TEXTURE/{t}" leaves two and so matches neither. Both kinds
  // of delimiter are accepted.
  const Case cases[] = {
      {"MODEL/" + g + "/house.obj", model2},
      {"MODEL\\" + g + "\\house.obj", model2},
      {"MODEL/" + g + "/TEXTURE/" + t + "/wood.png", texture2},
      {"MODEL/" + g + "/TEXTURE/" + t, nullptr}, // two parts left: no asset
      {"MODEL/" + g, nullptr},
      {"AUDIO/" + g + "/house.obj", nullptr},
      {"NOPE/" + g + "/x", nullptr},
      {"MODEL/" + g + "/SKILLS/" + t + "/wood.png", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(copy->FindAssetByArchivePath(c.path), c.expected) << c.path;
  // An unknown group or GUID gives null, but a part that cannot be read as a GUID throws, so
  // callers have to be ready for both.
  EXPECT_THROW(copy->FindAssetByArchivePath("MODEL/not-a-guid/house.obj"), EConvertError);
  // Saving wrote the definition anew: the same body, a header of the save's time.
  EXPECT_EQ(ReadZipFile(copyPath)["MODEL/" + g + "/house.obj"].substr(32), obm.substr(32));
  // The asset exists even if its data did not load, so the definition is checked separately, and
  // its Id shows that it is the one saved.
  ASSERT_NE(dynamic_cast<TQuelmarModelAsset*>(model2)->Model(), nullptr);
  EXPECT_EQ(dynamic_cast<TQuelmarModelAsset*>(model2)->Model()->Id, "house");
  EXPECT_NE(dynamic_cast<TQuelmarTextureAsset*>(texture2)->GetBitmap(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Manager

TEST_F(PackageTest, ManagerFindsPackagesAndSharesArchivesByName)
{
  TQuelmarAssetsPackage* one = Vaultrix->AddEmptyPackage("shared");
  TQuelmarAssetsPackage* two = Vaultrix->AddEmptyPackage("shared");
  // With two packages of the same description, the look-up by name gives the first one. The second
  // can be reached through its GUID.
  EXPECT_EQ(Vaultrix->GetPackageIndex("shared"), 0);
  EXPECT_EQ(Vaultrix->GetPackage(two->GUID()), two);
  EXPECT_EQ(Vaultrix->GetPackage("Shared"), nullptr); // descriptions match exactly
  EXPECT_EQ(one->GetArchive(), two->GetArchive());     // one in-memory archive under one name
  // One reference for each package, not for each call: GetArchive has been called three times by
  // the end of this line.
  EXPECT_EQ(one->GetArchive()->RefCount(), 2);
  Vaultrix->RemovePackage(one->GUID());
  EXPECT_EQ(Vaultrix->Packages()->Count(), 1);
  // The second package still holds the archive, so it outlives the removal of the first. Clearing
  // the packages releases the last reference and the archive with it.
  EXPECT_TRUE(Vaultrix->ArchiveReferences()->ArchiveExists("shared"));
  Vaultrix->ClearPackages();
  EXPECT_EQ(Vaultrix->ArchiveReferences()->Count(), 0);
  EXPECT_GT(Vaultrix->GetSize(), 0);
}

// A file that does not load as a package leaves no package behind for later look-ups, and a path
// that is no regular file (a pipe would block the open for ever) is refused before it is opened.
TEST_F(PackageTest, APackageThatFailsToLoadLeavesTheManagerAsItWas)
{
  // Gives the manager something to lose: a failed load must remove its own package and leave this
  // one in place.
  TQuelmarAssetsPackage* kept = MemoryPackage("kept");
  const std::string pipe = Dir.file("pipe.zip");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The first two are refused by what they are, before any reading. The text file is opened and
  // fails as an archive, and that message begins with the path.
  const struct {
    std::string Path;
    std::string Message;
  } cases[] = {
      {pipe, "Cannot open file \"" + pipe + "\". Not a regular file (a named pipe)"},
      {Dir.path().string() + "/", "Cannot open file \"" + Dir.path().string() + "/\". Not a regular file (a folder)"},
      {File("text.zip", "no zip at all"),
       "\"" + Dir.file("text.zip") + "\": Invalid zip archive: no end of central directory record found"},
  };
  for (const auto& c : cases) {
    ExpectError<Exception>([&] { Vaultrix->LoadPackageFromFile(c.Path); }, c.Message);
    ASSERT_EQ(Vaultrix->Packages()->Count(), 1) << c.Path;
    EXPECT_EQ(Vaultrix->Packages()->Items(0), kept);
    // A package made for the load would be found under the file's name, so this look-up shows
    // whether it was left behind.
    EXPECT_EQ(Vaultrix->GetPackage(ExtractFileName(c.Path)), nullptr);
    // Archives of files are registered under the full path. One left over here would be handed to
    // the next attempt at the same file.
    EXPECT_FALSE(Vaultrix->ArchiveReferences()->ArchiveExists(c.Path));
  }
}

TEST_F(PackageTest, AssigningAPackageCopiesGuidNameAndGroupsWithoutAssets)
{
  TQuelmarAssetsPackage* source = MemoryPackage("source");
  source->AddAssetFromFile(File("a.wav", "x"));
  // An additional group in the source shows that the target takes over the source's groups and not
  // merely its own standard ten.
  source->Groups()->Add<TQuelmarAssetsGroup>()->SetDisplayName("EXTRA");
  TQuelmarAssetsPackage* target = MemoryPackage("target");
  TEventRecorder recorder(*target);
  target->Assign(source);
  EXPECT_EQ(target->GUID(), source->GUID());
  EXPECT_EQ(target->GetDisplayName(), "source");
  ASSERT_EQ(target->Groups()->Count(), 11);
  EXPECT_EQ(target->GetGroupIndex("EXTRA"), 10);
  // The groups are copied without their content, although the source has an asset in AUDIO.
  EXPECT_EQ(target->GetGroup("AUDIO")->Assets().Count(), 0);
  // The first and last events carry the source package, not the one being assigned to. What comes
  // in between is left open here.
  EXPECT_EQ(recorder.Events.front(), (TEventRecord{true, TQuelmarPackageEvent::PackageAssign, source}));
  EXPECT_EQ(recorder.Events.back(), (TEventRecord{false, TQuelmarPackageEvent::PackageAssign, source}));
}

TEST_F(PackageTest, LogListsGroupsAndAssets)
{
  TQuelmarAssetsPackage* package = MemoryPackage("demo");
  package->AddAssetFromFile(File("a.wav", "x"));
  const std::string log = package->Log();
  // Nine characters: the name has 4, the space 1, the brackets 2 and the line end 2. The log ends
  // its lines with CR and LF and indents by four spaces per level, groups at 4 and assets at 8.
  EXPECT_EQ(log.substr(0, 9), "demo ()\r\n");
  EXPECT_NE(log.find("    AUDIO (TQuelmarAudioAsset)\r\n        a.wav (.wav)\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Saves write what changed

namespace {

// The names of the entries the zip layer adds while it is installed.
struct TAddedEntries {
  TAddedEntries()
  {
    Names().clear();
    // The hook receives a view of the name, so a string is made of it at once. The lambda captures
    // nothing and therefore writes to the static list.
    Previous = SetZipAddHook([](std::string_view name) { Names().emplace_back(name); });
  }
  ~TAddedEntries() { SetZipAddHook(Previous); }
  static std::vector<std::string>& Names()
  {
    static std::vector<std::string> names;
    return names;
  }
  TZipAddHook Previous;
};

// Every entry's name with its local header offset.
std::map<std::string, uint64_t> EntryOffsets(const std::string& path)
{
  // Declared before the zip object, which reads from it and is destroyed first.
  TFileStream file(path, fmOpenRead);
  TZipFile zip;
  zip.Open(file, zmRead);
  std::map<std::string, uint64_t> offsets;
  for (int i = 0; i < zip.FileCount(); ++i)
    offsets.emplace(zip.FileName(i), zip.LocalHeaderOffset(i));
  return offsets;
}

} // namespace

TEST_F(PackageTest, SavingALargePackageAfterOneChangeWritesThatAssetOnly)
{
  // 10,000 text assets, written straight into the archive.
  constexpr int Count = 10000;
  std::vector<std::pair<std::string, std::string>> entries;
  // Two entries per asset and one per group: 20,010.
  entries.reserve(2 * Count + 10);
  for (int g = 0; g < 10; ++g) {
    // A throw-away package supplies the group descriptors in their real form, so that the save
    // below finds nothing in them to write again.
    TQuelmarAssetsGroup* group = MemoryPackage("groups")->GetGroup(g);
    std::unique_ptr<TJSONDocument> doc = group->ToJSON();
    entries.emplace_back(group->GetDisplayName() + "/group.json", DescriptorToText(*doc));
  }
  std::vector<TGUID> ids;
  for (int i = 0; i < Count; ++i) {
    ids.push_back(TGUID::NewGuid());
    const std::string G = GUIDToString(ids.back()), name = "n" + std::to_string(i) + ".txt";
    entries.emplace_back("MISC/" + G + "/asset.json", "{\"Type\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"Id\":\"" + G +
                                                          "\",\"Version\":\"1.2\",\"Filename\":\"" + name +
                                                          "\",\"Extension\":\".txt\"}");
    entries.emplace_back("MISC/" + G + "/" + name, "text " + std::to_string(i));
  }
  const std::string path = Dir.file("large.zip");
  {
    // Stored, not deflated: the test is about what a save writes, not about deflating 20,000 entries.
    TFileStream file(path, fmCreate);
    TZipFile zip;
    zip.Open(file, zmReadWrite);
    for (const auto& [name, data] : entries)
      zip.Add(TBytes(data.begin(), data.end()), name, zcStored);
    // Closing writes the central directory, without which the file could not be opened as an
    // archive.
    zip.Close();
  }
  TQuelmarAssetsPackage* package = Vaultrix->LoadPackageFromFile(path);
  ASSERT_EQ(package->GetGroup(4)->Assets().Count(), Count);
  // Taken after the load and before any save, as the state the later ones are compared with.
  const std::map<std::string, uint64_t> before = EntryOffsets(path);

  // Unchanged: nothing is written at all.
  {
    TAddedEntries added;
    package->SaveToFile(path);
    EXPECT_TRUE(TAddedEntries::Names().empty());
  }
  EXPECT_EQ(EntryOffsets(path), before);

  // One asset changes: its descriptor and data go in, every other entry stays where it lay.
  auto* changed = dynamic_cast<TQuelmarMiscAsset*>(package->GetAssetFromId(4, ids[4321]));
  ASSERT_NE(changed, nullptr);
  // The old text "text 4321" has 9 bytes and the new one 7. Writing over the start without
  // clearing would leave "changed21".
  changed->Stream().Clear();
  changed->Stream().WriteBuffer("changed", 7);
  // The bytes were changed directly in the stream, so the asset is marked as modified by hand. The
  // save goes by such marks to find what it has to write.
  changed->SetModified();
  const std::string base = "MISC/" + GUIDToString(ids[4321]);
  // The order counts in the comparison: the descriptor is written first and the data after it.
  const std::vector<std::string> expected{base + "/asset.json", base + "/n4321.txt"};

  // Into another file first: the copy takes the stored entries as they are and the change; the
  // package's own file stays as it was, and the change is still to be saved there.
  const std::string copy = Dir.file("copy.zip");
  {
    TAddedEntries added;
    package->SaveToFile(copy);
    EXPECT_EQ(TAddedEntries::Names(), expected);
  }
  // Saving a copy must not touch the package's own file, and the mark stays set, as it stands for
  // the difference from that file.
  EXPECT_EQ(EntryOffsets(path), before);
  EXPECT_TRUE(changed->Modified());
  EXPECT_EQ(ReadZipFile(copy)[base + "/n4321.txt"], "changed");

  {
    TAddedEntries added;
    package->SaveToFile(path);
    EXPECT_EQ(TAddedEntries::Names(), expected);
  }
  // Now that its own file holds the change, the mark is cleared.
  EXPECT_FALSE(changed->Modified());
  const std::map<std::string, uint64_t> after = EntryOffsets(path);
  ASSERT_EQ(after.size(), before.size());
  size_t moved = 0;
  // Adds 1 for each entry that lies elsewhere than before. at() throws for a name that was not
  // there, so an unexpected entry is noticed as well.
  for (const auto& [name, offset] : after)
    moved += before.at(name) != offset;
  // The two are the changed asset's descriptor and data, written anew at another place. The
  // remaining 20,008 entries keep their offsets.
  EXPECT_EQ(moved, 2u);
  EXPECT_TRUE(PythonZipAccepts(path));

  // Read through a new manager, so that the text comes from the file and not from the asset still
  // in memory.
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  auto* reread = dynamic_cast<TQuelmarMiscAsset*>(manager->LoadPackageFromFile(path)->GetAssetFromId(4, ids[4321]));
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reread->Stream().Memory()), reread->Stream().Size()), "changed");
}
