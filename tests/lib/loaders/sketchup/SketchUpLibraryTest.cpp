// The SketchUp library binding and our build of the library: result names, names as identifiers,
// loading from the program's folder for one import only, a missing library and a missing entry
// point, and the container files the library refuses.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "SketchUpTestSupport.h"
#include "platform/DynamicLibrary.h"
#include "platform/Log.h"

using qvtest::MessageOf;
using namespace skptest;

namespace {

// The number stays in the text whether or not the result has a name. 20 is still named, 21 and 25
// are not, and -1 lies below the named values, so an unlisted result can still be told from the
// message.
TEST(SketchUpBinding, ResultNames)
{
  const std::pair<int32_t, const char*> rows[] = {
      {0, "SU_ERROR_NONE (0)"},
      {7, "SU_ERROR_SERIALIZATION (7)"},
      {9, "SU_ERROR_NO_DATA (9)"},
      {13, "SU_ERROR_MODEL_VERSION (13)"},
      {20, "SU_ERROR_INVALID_OPERATION (20)"},
      {21, "unknown result type (21)"},
      {25, "unknown result type (25)"},
      {-1, "unknown result type (-1)"},
  };
  for (const auto& [code, text] : rows)
    EXPECT_EQ(TSKP::SUResultToString(code), text) << code;
  // The enumerator form must give the same text as the plain number would, here for value 8.
  EXPECT_EQ(TSKP::SUResultToString(TSUResult::SU_ERROR_OUT_OF_RANGE), "SU_ERROR_OUT_OF_RANGE (8)");
}

// The conversion works on UTF-16 units. One leading bracket is dropped; other brackets, spaces and
// non-ASCII units become underscores, while '-', '.' and '|' stay. "[[x" loses its first bracket
// and has the second replaced, giving "_x"; in "a[b]" neither bracket leads, so both are replaced.
// Different names can therefore meet in one identifier, as "a b" and "a_b" do.
TEST(SketchUpBinding, NamesBecomeIdentifiers)
{
  const std::pair<std::u16string, const char*> rows[] = {
      {u"[Color_A01]", "Color_A01_"},
      {u"[Wood_Floor]", "Wood_Floor_"},
      {u"Oak-1.5|b", "Oak-1.5|b"},
      {u"Brick wall", "Brick_wall"},
      {u"\u00C4pfel", "_pfel"},
      {u"a[b]", "a_b_"},
      {u"[[x", "_x"},
      {u"", ""},
      {u"\U0001F600", "__"}, // one character of two UTF-16 units
  };
  for (const auto& [text, expected] : rows)
    EXPECT_EQ(TSKP::SanitizeName(text), expected);
}

// The base fixture registers the loader before a test and sets the library folder again after it,
// so a test here may redirect the folder without restoring it.
class SketchUpLibrary : public TSketchUpTest {};

TEST_F(SketchUpLibrary, LoadsFromTheProgramFolderForOneImportOnly)
{
  // The file name is appended to the folder as plain text, so the folder has to end with its
  // separator.
  EXPECT_EQ(TSKP::LibraryPath(), ExecutableFolder() + "libSketchUpAPI.so");
  TWriter writer;
  writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
  // The capture has to exist before Load, because the initialization line is logged during the
  // import.
  TLogCapture log;
  const auto model = Load(writer);
  ASSERT_NE(model, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the Id open.
  EXPECT_EQ(model->Id.str().rfind("SketchUpModel", 0), 0u);
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SketchUp initialization for API v1.0"), lines.end());
  // Freed at the end of the import: no code of the library stays loaded between imports.
  EXPECT_FALSE(TSKP::IsLoaded());
  // The first check asks the binding for its own state, this one asks the platform layer. The
  // model is still alive here, so nothing it holds may depend on code or memory of the library.
  EXPECT_FALSE(IsLibraryLoaded(TSKP::LibraryPath()));
}

TEST_F(SketchUpLibrary, AMissingLibraryOrEntryPointFailsWithItsMessage)
{
  TWriter writer;
  writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
  const std::string path = Save(writer);

  // A fresh temporary folder exists but holds no library, so the failure comes from loading the
  // file and not from a bad folder.
  qvtest::TempDir empty;
  TSKP::SetLibraryFolder(empty.path().string());
  EXPECT_EQ(MessageOf<Exception>([&] { Load(path); }), "failed to load SketchUp API library");

  // A build that exports the library's start and end only: the first entry it lacks is named when
  // it is called, and the library is freed all the same.
  TSKP::SetLibraryFolder(QV_PARTIAL_SKETCHUP_FOLDER);
  // The partial library does export SUInitialize, SUTerminate and SUGetAPIVersion, so start-up
  // succeeds and opening the model is the first call to find its entry missing. This shows that
  // entries are not all demanded at load time.
  EXPECT_EQ(MessageOf<Exception>([&] { Load(path); }),
            "SketchUp API library offers no entry point SUModelCreateFromFileWithStatus");
  EXPECT_FALSE(TSKP::IsLoaded());
  EXPECT_FALSE(IsLibraryLoaded(TSKP::LibraryPath()));
  // Even an entry the partial library exports has no address once the import is over, because no
  // library is loaded then.
  EXPECT_THROW(TSKP::EntryAddress(TSKPEntry::SUInitialize), Exception);
}

// The container as the writer lays it out: a model with a material, a texture, a textured face with
// a hole, a group and a component placed once.
std::vector<uint8_t> FullContainer()
{
  // Keep one record of each kind here: the damage rows overwrite the first record of a table, and
  // the failing-call rows need an import that reaches every replaced entry. Changing the counts
  // also changes which indices are out of range in those rows.
  TWriter writer;
  // Two by two pixels of four bytes, 16 bytes in all.
  const std::vector<uint8_t> rgba(2 * 2 * 4, 200);
  const uint32_t texture = writer.AddTexture("t.png", 2, 2, rgba);
  // Brackets and a space make the raw name differ from its identifier: "[Paint 1]" becomes
  // "Paint_1_".
  const auto paint = int32_t(writer.AddMaterial("[Paint 1]", {10, 20, 30, 255}, 1, int32_t(texture)));
  // The hole is wound against the outer loop, and the two loops belong to one face.
  writer.AddFace(TWriter::ModelEntities, {Square(-1, 1), Reversed(Square(-0.5, 0.5))}, paint);
  const uint32_t group = writer.AddGroup(TWriter::ModelEntities, "g", Translation(1, 2, 3), paint);
  writer.AddFace(group, {Square(0, 1)});
  // A definition has an entity list of its own. With the model's and the group's that makes three
  // lists, and the instance below puts the definition into the model.
  const uint32_t component = writer.AddDefinition("c");
  writer.AddFace(writer.DefinitionEntities(component), {Square(0, 1)});
  writer.AddInstance(TWriter::ModelEntities, component, Translation(5, 0, 0));
  return writer.Bytes();
}

uint32_t ReadU32(const std::vector<uint8_t>& ABytes, size_t AAt)
{
  // Copying the bytes avoids an unaligned read. The value is taken in the machine's byte order and
  // nothing checks the range, so AAt + 4 must not exceed the size.
  uint32_t value;
  std::memcpy(&value, ABytes.data() + AAt, 4);
  return value;
}

void WriteU32(std::vector<uint8_t>& ABytes, size_t AAt, uint32_t AValue)
{
  std::memcpy(ABytes.data() + AAt, &AValue, 4);
}

// Where table T's records start, and a record's field.
size_t TableAt(const std::vector<uint8_t>& ABytes, uint32_t ATable)
{
  // From byte 16 on, each table has eight header bytes: its offset, then its record count. Table 2
  // has its offset at byte 32 and its count at byte 36.
  return ReadU32(ABytes, 16 + ATable * 8);
}

size_t CountAt(uint32_t ATable)
{
  return 20 + ATable * 8;
}

TEST(SketchUpContainer, TheWritersFilesReadBack)
{
  const std::vector<uint8_t> bytes = FullContainer();
  qvskp::TContainer container;
  // Stops the test on failure, since the lines below index into the tables.
  ASSERT_EQ(qvskp::ReadContainer(bytes, container), qvskp::TReadResult::Ok);
  EXPECT_EQ(container.Materials.size(), 1u);
  // The container keeps the name as written; turning it into an identifier is left to the import.
  EXPECT_EQ(container.Materials[0].Name, "[Paint 1]");
  EXPECT_EQ(container.Textures[0].Width, 2u);
  EXPECT_EQ(container.Faces.size(), 3u);
  EXPECT_EQ(container.Faces[0].LoopCount, 2u);
  EXPECT_EQ(container.Entities.size(), 3u);
  // Element 13 is the Y translation, the 2 of Translation(1, 2, 3).
  EXPECT_EQ(container.Groups[0].Transform[13], 2.0);
  EXPECT_EQ(container.Instances[0].Definition, 0u);
}

// Every offset, count and reference is checked before it is used: each damaged file is refused,
// and the library answers the serialisation error for it.
TEST(SketchUpContainer, DamagedFilesAreRefused)
{
  using namespace qvskp;
  const std::vector<uint8_t> good = FullContainer();
  // Malformed is the default result; only a version above the supported one is told apart, so that
  // the user can be given a different reason.
  struct Row {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    TReadResult Expected = TReadResult::Malformed;
  };
  // Positions come from the undamaged file, so a row's own change cannot move the place it writes
  // to.
  const auto field = [&](uint32_t ATable, size_t AOffset) { return TableAt(good, ATable) + AOffset; };
  // The values sit just past a limit where possible: three faces exist, so a list of 4 is too
  // long; a texture side of 3 needs 3 * 2 * 4 = 24 bytes where 16 are stored. A count of
  // 0x80000000 times an even record size is 0 in 32 bits, so the check must not wrap. The words
  // starting 0x7FF or 0xFFF replace the upper half of a little-endian double, giving infinity or
  // NaN. In the last two rows list 0, the model's, would contain itself, and walking it would not
  // end.
  const std::vector<Row> rows = {
      {"magic", [](auto& b) { b[0] = 'X'; }},
      {"newer version", [](auto& b) { WriteU32(b, 8, 2); }, TReadResult::NewerVersion},
      {"version 0", [](auto& b) { WriteU32(b, 8, 0); }},
      {"table count", [](auto& b) { WriteU32(b, 12, 12); }},
      {"table past the end", [&](auto& b) { WriteU32(b, 16 + tPoints * 8, uint32_t(b.size())); }},
      {"count wrapping the offset", [](auto& b) { WriteU32(b, CountAt(tPoints), 0x80000000u); }},
      {"name past the strings", [&](auto& b) { WriteU32(b, field(tMaterials, 4), 1000); }},
      {"name that is no UTF-8", [&](auto& b) { b[TableAt(b, tStrings)] = 0xFF; }},
      {"texture past the pixels", [&](auto& b) { WriteU32(b, field(tTextures, 8), 3); }},
      {"texture without pixels", [&](auto& b) { WriteU32(b, field(tTextures, 8), 0); }},
      {"material type", [&](auto& b) { b[field(tMaterials, 8)] = 3; }},
      {"material texture", [&](auto& b) { WriteU32(b, field(tMaterials, 24), 1); }},
      {"opacity not finite", [&](auto& b) { WriteU32(b, field(tMaterials, 20), 0x7FF80000u); }},
      {"point not finite", [&](auto& b) { WriteU32(b, field(tPoints, 4), 0x7FF00000u); }},
      {"loop of two points", [&](auto& b) { WriteU32(b, field(tLoops, 4), 2); }},
      {"loop past the points", [&](auto& b) { WriteU32(b, field(tLoops, 0), 1000); }},
      {"face without loops", [&](auto& b) { WriteU32(b, field(tFaces, 4), 0); }},
      {"face past the loops", [&](auto& b) { WriteU32(b, field(tFaces, 4), 1000); }},
      {"face material", [&](auto& b) { WriteU32(b, field(tFaces, 8), 1); }},
      {"list past the faces", [&](auto& b) { WriteU32(b, field(tEntities, 4), 4); }},
      {"list past the groups", [&](auto& b) { WriteU32(b, field(tEntities, 12), 2); }},
      {"no model list", [](auto& b) { WriteU32(b, CountAt(tEntities), 0); }},
      {"group list", [&](auto& b) { WriteU32(b, field(tGroups, 8), 3); }},
      {"group transform not finite", [&](auto& b) { WriteU32(b, field(tGroups, 16 + 4), 0xFFF00000u); }},
      {"definition list", [&](auto& b) { WriteU32(b, field(tDefinitions, 8), 7); }},
      {"instance definition", [&](auto& b) { WriteU32(b, field(tInstances, 0), 1); }},
      {"group containing its own list", [&](auto& b) { WriteU32(b, field(tGroups, 8), 0); }},
      {"component containing the model", [&](auto& b) { WriteU32(b, field(tDefinitions, 8), 0); }},
  };
  for (const Row& row : rows) {
    // Each row damages a fresh copy, so faults do not add up and hide one another.
    std::vector<uint8_t> bytes = good;
    row.Damage(bytes);
    TContainer container;
    EXPECT_EQ(ReadContainer(bytes, container), row.Expected) << row.What;
  }
  // Cut short anywhere, the file is refused.
  for (size_t size = 0; size < good.size(); ++size) {
    // Tries every prefix, from no bytes at all to one byte short of the whole.
    TContainer container;
    ASSERT_NE(ReadContainer(std::span(good.data(), size), container), TReadResult::Ok) << size;
  }
}

// A call the library answers with SU_ERROR_GENERIC in place of the library's own.
template <class TFunction>
struct TFailing;
template <class... TArgs>
struct TFailing<TSUResult(TArgs...)> {
  // Output arguments are left untouched, so the caller must look at the result before using them.
  static TSUResult Call(TArgs...) { return TSUResult::SU_ERROR_GENERIC; }
};
// Expands to two values separated by a comma, the entry and the address. They fill the first two
// fields of a Row as well as the two constructor arguments of TReplaced.
#define QV_FAILING(name) TSKPEntry::name, reinterpret_cast<void*>(&TFailing<decltype(::name)>::Call)

// Replaces one entry for the next imports while it lives.
class TReplaced {
public:
  TReplaced(TSKPEntry AEntry, void* AAddress) : FEntry(AEntry) { TSKP::SetEntryReplacement(AEntry, AAddress); }
  // A null address takes the replacement away. Copying is deleted because a copy's destructor
  // would do so while the first object still counts on it.
  ~TReplaced() { TSKP::SetEntryReplacement(FEntry, nullptr); }
  TReplaced(const TReplaced&) = delete;
  TReplaced& operator=(const TReplaced&) = delete;

private:
  TSKPEntry FEntry;
};

TEST_F(SketchUpLibrary, EveryFailedCallGivesItsMessageAndTheLibraryIsFreed)
{
  const std::vector<uint8_t> bytes = FullContainer();
  const std::string path = Dir.file("full.skp");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // The file must import with no entry replaced; otherwise the failures below could not be put
  // down to the replacement.
  ASSERT_NE(Load(path)->GetMaterial("Paint_1_"), nullptr);
  struct Row {
    TSKPEntry Entry;
    void* Address;
    const char* Message; // a message quoting the material's handle: its text before the handle
  };
  const Row rows[] = {
      {QV_FAILING(SUModelGetEntities), "failed to read entities from model"},
      {QV_FAILING(SUMaterialGetType), "failed to read material type: "},
      {QV_FAILING(SUMaterialGetOwnerType), "failed to read material owner type: "},
      {QV_FAILING(SUMaterialGetUseOpacity), "failed to read material use-opacity: "},
      {QV_FAILING(SUMaterialGetOpacity), "failed to read material opacity: "},
      {QV_FAILING(SUMaterialGetColor), "failed to read color of material: "},
      {QV_FAILING(SUMaterialGetTexture), "failed to read face material reference"},
      {QV_FAILING(SUImageRepCreate), "failed to create image rep for texture: "},
      {QV_FAILING(SUTextureGetImageRep), "failed to read texture image rep of material: "},
      {QV_FAILING(SUImageRepGetPixelDimensions), "failed to read image rep dimensions: "},
      {QV_FAILING(SUImageRepGetDataAsColors), "failed to read image rep colors: "},
      {QV_FAILING(SUImageRepRelease), "failed to release image rep of texture: "},
      {QV_FAILING(SUEntitiesGetNumFaces), "failed to facecount from entities"},
      {QV_FAILING(SUEntitiesGetFaces), "failed to faces from entities"},
      {QV_FAILING(SUFaceGetFrontMaterial), "failed to read face material reference"},
      {QV_FAILING(SUMeshHelperCreate), "failed to retrieve mesh helper for face"},
      {QV_FAILING(SUMeshHelperGetNumVertices), "failed to retrieve vertex count"},
      {QV_FAILING(SUMeshHelperGetVertices), "failed to retrieve triangle vertices"},
      {QV_FAILING(SUMeshHelperGetNormals), "failed to retrieve triangle normals"},
      {QV_FAILING(SUMeshHelperGetFrontSTQCoords), "failed to retrieve triangle stq coordinates"},
      {QV_FAILING(SUMeshHelperGetNumTriangles), "failed to retrieve triangle count"},
      {QV_FAILING(SUMeshHelperGetVertexIndices), "failed to retrieve triangle indices"},
      {QV_FAILING(SUEntitiesGetNumGroups), "failed to read entities groups count"},
      {QV_FAILING(SUEntitiesGetGroups), "failed to read entities groups"},
      {QV_FAILING(SUGroupGetTransform), "failed to read group transform"},
      {QV_FAILING(SUDrawingElementGetMaterial), "failed to read face material reference"},
      {QV_FAILING(SUEntitiesGetNumInstances), "failed to read entities instance count"},
      {QV_FAILING(SUEntitiesGetInstances), "failed to read entities instances"},
      {QV_FAILING(SUComponentInstanceGetTransform), "failed to read component instance transform"},
      {QV_FAILING(SUComponentInstanceGetDefinition), "failed to read component instance definition"},
      {QV_FAILING(SUComponentDefinitionGetEntities), "failed to read component instance definition entities"},
      {QV_FAILING(SUStringGetUTF16), "failed to read utf16 string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(TSKP::EntryName(row.Entry));
    // Lives for one pass of the loop, so one entry fails at a time.
    TReplaced replaced(row.Entry, row.Address);
    const std::string message = MessageOf<Exception>([&] { Load(path); });
    // A handle differs from run to run, so these messages are checked only at both ends: the fixed
    // text in front and the result number of SU_ERROR_GENERIC, 6, at the back.
    if (std::string(row.Message).ends_with(": ")) {
      EXPECT_EQ(message.rfind(row.Message, 0), 0u) << message;
      EXPECT_TRUE(message.ends_with(" = 6")) << message;
    } else {
      EXPECT_EQ(message, row.Message);
    }
    // Terminated and freed, whatever failed.
    EXPECT_FALSE(TSKP::IsLoaded());
    // Checked in each pass, because a library left loaded by one failure would carry over into the
    // next import.
    EXPECT_FALSE(IsLibraryLoaded(TSKP::LibraryPath()));
  }

  // Strings: without the UTF-16 length, the UTF-8 text is taken as it is (not made an identifier).
  {
    TReplaced utf16(QV_FAILING(SUStringGetUTF16Length));
    const auto model = Load(path);
    ASSERT_NE(model->GetMaterial("[Paint 1]"), nullptr);
    EXPECT_EQ(model->GetMaterial("[Paint 1]")->GetTexture(TColorChannelDef::Diffuse)->Id, "t.png");
    // The UTF-16 replacement is still in force, so the import falls back to UTF-8 and fails there.
    TReplaced utf8(QV_FAILING(SUStringGetUTF8));
    EXPECT_EQ(MessageOf<Exception>([&] { Load(path); }), "failed to read utf8 string, after utf16 was tried to read");
    // All three replacements now hold. The message changes from the one above, which shows that
    // the UTF-8 length is asked for before the text.
    TReplaced length(QV_FAILING(SUStringGetUTF8Length));
    EXPECT_EQ(MessageOf<Exception>([&] { Load(path); }), "failed to read utf8 and utf16 string length");
  }
}

TEST_F(SketchUpLibrary, AFileTheLibraryCannotReadFailsTheImport)
{
  std::vector<uint8_t> bytes = FullContainer();
  // Writes whatever the captured bytes hold at the time of the call, so they are changed first and
  // written after.
  const auto write = [&](const std::string& AName) {
    std::ofstream(Dir.file(AName), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           std::streamsize(bytes.size()));
    return Dir.file(AName);
  };
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(MessageOf<Exception>([&] { Load(write("cut.skp")); }), "Loading SKP model failed : SU_ERROR_SERIALIZATION (7)");
  bytes = FullContainer();
  // Byte 8 holds the format version. The rest of the file is intact, so the import reports the
  // version and not damage.
  WriteU32(bytes, 8, 5);
  EXPECT_EQ(MessageOf<Exception>([&] { Load(write("newer.skp")); }), "Loading SKP model failed : SU_ERROR_MODEL_VERSION (13)");
  EXPECT_FALSE(TSKP::IsLoaded());
}

} // namespace
