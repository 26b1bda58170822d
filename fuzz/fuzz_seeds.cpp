// Writes the seed inputs of the fuzz targets whose files the system writes itself, each made by the
// system's own writers: OBM models in every form the reader takes (the model of the OBM tests with
// one of everything, and a plain triangle), the dialogue system of the dialogue file tests, and
// inventory and skill files of small components built in code, and the component stream of a model
// that keeps a binary copy of the OBM tests' model, and small pictures in each format the platform
// writes (and GIFs, which it only reads, a progressive JPEG, and TIFF of the kinds its reader takes
// apart, written with libtiff), and the crash states of changes to a small archive file with its
// rollback record. tools/fuzz runs it: fuzz_seeds <folder> writes <folder>/<target>/....
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImageWriter>

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "fuzz/fuzz_repeatable.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"
#include "lib/gameplay/Quelmar.Utils.Inventory.h"
#include "lib/gameplay/Quelmar.Utils.Skills.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Filer.h"
#include "platform/Streams.h"
#include "platform/ZLib.h"
#include "platform/Zip.h"
#include "tests/lib/formats/obm/ModelFixture.h"
#include "tests/lib/gameplay/DialogueFixture.h"

namespace {

std::filesystem::path gFolder;

void Write(const std::string& ATarget, const std::string& AName, const TBytes& ABytes)
{
  const std::filesystem::path folder = gFolder / ATarget;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / AName, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

template <class TComponentClass>
void WriteComponent(const std::string& ATarget, const std::string& AName, TComponentClass& AComponent)
{
  TBytesStream out;
  AComponent.SaveToStream(out);
  Write(ATarget, AName, TBytes(out.Bytes().begin(), out.Bytes().begin() + static_cast<std::ptrdiff_t>(out.Size())));
}

void WriteModel(const std::string& AName, const TModelDef& AModel)
{
  const struct {
    const char* suffix;
    TQuelmarOBMFormat format;
    TQuelmarOBMOptions options;
  } forms[] = {
      {"json", TQuelmarOBMFormat::JSONFormat, {}},
      {"json-indented", TQuelmarOBMFormat::JSONFormat, {TQuelmarOBMOption::Beautified}},
      {"json-zlib", TQuelmarOBMFormat::JSONFormat, {TQuelmarOBMOption::Zipped, TQuelmarOBMOption::FastestCompression}},
      {"bson", TQuelmarOBMFormat::BSONFormat, {}},
      {"bson-zlib", TQuelmarOBMFormat::BSONFormat, {TQuelmarOBMOption::Zipped}},
  };
  for (const auto& form : forms) {
    TQuelmarOBMExporter exporter;
    exporter.SetFormat(form.format);
    exporter.SetOptions(form.options);
    TBytesStream out;
    exporter.SaveToStream(AModel, out);
    Write("obm", AName + "-" + form.suffix + ".obm", out.Bytes());
  }
  // The reader also takes a body behind a gzip wrapper, which the writer never makes.
  TQuelmarOBMExporter exporter;
  exporter.SetFormat(TQuelmarOBMFormat::BSONFormat);
  exporter.SetOptions({TQuelmarOBMOption::Zipped});
  TBytesStream body;
  exporter.WriteBody(AModel, body);
  uint8_t header[TQuelmarOBMHeader::Size];
  exporter.Header().Write(header);
  TBytes file(std::begin(header), std::end(header));
  const TBytes gzip = ZCompressBytes(body.Bytes().data(), static_cast<size_t>(body.Size()), zcDefault, ZWindowGZip);
  file.insert(file.end(), gzip.begin(), gzip.end());
  Write("obm", AName + "-bson-gzip.obm", file);
}

void WritePictures()
{
  TBitmap picture(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      picture.SetPixel(x, y, 0x40000000u * uint32_t(y + 1) | uint32_t(x * 0x305070));
  for (const char* extension : {".png", ".jpg", ".bmp", ".tif"})
    Write("picture", std::string("small") + extension, picture.SaveToBytes(extension));
  // A progressive JPEG, whose scans refine the picture one after another.
  QByteArray progressive;
  QBuffer buffer(&progressive);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(true);
  writer.write(picture.Image());
  Write("picture", "progressive.jpg", TBytes(progressive.begin(), progressive.end()));
  // 2 x 1, red and blue, from an independent encoder.
  Write("picture", "small.gif",
        TBytes{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x01, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00,
               0x00, 0x00, 0x00, 0xff, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
               0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x0a, 0x00, 0x3b});
  // Two frames; the first interlaced, 5 x 9 at (1, 1) on a screen of 7 x 11, with a local table and a
  // transparent index.
  Write("picture", "frames.gif",
        TBytes{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x07, 0x00, 0x0b, 0x00, 0x80, 0x01, 0x00, 0xff, 0x00, 0x00,
               0x00, 0xff, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00, 0x2c, 0x01, 0x00, 0x01, 0x00,
               0x05, 0x00, 0x09, 0x00, 0xc1, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
               0xff, 0x02, 0x1a, 0x44, 0xa8, 0x11, 0x60, 0xc4, 0x81, 0x08, 0x35, 0x42, 0x1c, 0x18, 0x51, 0x23,
               0x42, 0x85, 0x1a, 0x11, 0x0e, 0x8c, 0xb8, 0x50, 0x23, 0xc2, 0x81, 0x11, 0x57, 0x00, 0x2c, 0x00,
               0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x44, 0x18, 0x14, 0x00, 0x3b});
}

// TIFF of the kinds the reader takes apart, written with libtiff, 8 x 6 pixels each: every road of
// its reading (samples in pixels, in planes and in tiles, a palette, fax, JPEG, inks, floats,
// associated alpha, L*a*b* with and without a white point, libtiff's RGBA interface, BigTIFF's
// offsets of eight bytes) has a seed to start from.
struct TTiffSeed {
  const char* Name;
  uint16_t Photometric, Bits, Samples, Extra, Compression;
  bool Planar;
  uint32_t Tile;
  uint16_t Format;
  bool Big = false; // BigTIFF
};

void WriteTiff(const TTiffSeed& ASeed)
{
  const std::filesystem::path folder = gFolder / "picture";
  std::filesystem::create_directories(folder);
  TIFF* tiff = TIFFOpen((folder / ASeed.Name).c_str(), ASeed.Big ? "w8" : "w");
  if (!tiff)
    return;
  const uint32_t width = 8, height = 6;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, ASeed.Bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, ASeed.Samples);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, ASeed.Format);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, ASeed.Photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, ASeed.Compression);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, ASeed.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (ASeed.Extra) {
    const uint16_t extra = ASeed.Extra;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (ASeed.Photometric == PHOTOMETRIC_PALETTE) {
    std::vector<uint16_t> map(3u << ASeed.Bits);
    for (size_t i = 0; i < map.size(); ++i)
      map[i] = uint16_t(i * 40503u);
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + (1u << ASeed.Bits), map.data() + (2u << ASeed.Bits));
  }
  // L*a*b* of 8 bits states its white; of 16 bits, it is D50.
  if (ASeed.Photometric == PHOTOMETRIC_CIELAB && ASeed.Bits == 8) {
    float white[2] = {0.3127f, 0.3290f};
    TIFFSetField(tiff, TIFFTAG_WHITEPOINT, white);
  }
  if (ASeed.Photometric == PHOTOMETRIC_YCBCR) {
    const uint16_t subsampling = ASeed.Compression == COMPRESSION_JPEG ? 2 : 1;
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, subsampling, subsampling);
    if (ASeed.Compression == COMPRESSION_JPEG)
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  const int planes = ASeed.Planar ? ASeed.Samples : 1;
  uint32_t state = 4711;
  const auto fill = [&](std::vector<uint8_t>& ABytes) {
    for (uint8_t& byte : ABytes) {
      state = state * 1664525u + 1013904223u;
      byte = ASeed.Format == SAMPLEFORMAT_IEEEFP ? uint8_t((state >> 24) & 0x3F) : uint8_t(state >> 24);
    }
  };
  if (ASeed.Tile) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, ASeed.Tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, ASeed.Tile);
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tiff)));
    for (int p = 0; p < planes; ++p) {
      fill(tile);
      TIFFWriteTile(tiff, tile.data(), 0, 0, 0, uint16_t(p));
    }
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, ASeed.Compression == COMPRESSION_JPEG ? 16u : 2u);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tiff)));
    for (int p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < height; ++y) {
        fill(row);
        TIFFWriteScanline(tiff, row.data(), y, uint16_t(p));
      }
  }
  TIFFClose(tiff);
}

void WriteTiffs()
{
  const TTiffSeed seeds[] = {
      {"grey-alpha16-associated.tif", PHOTOMETRIC_MINISBLACK, 16, 2, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, false, 0,
       SAMPLEFORMAT_UINT},
      {"rgba-planes-lzw.tif", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, true, 0,
       SAMPLEFORMAT_UINT},
      {"rgb-tiles-deflate.tif", PHOTOMETRIC_RGB, 8, 3, 0, COMPRESSION_ADOBE_DEFLATE, false, 16, SAMPLEFORMAT_UINT},
      {"palette4-packbits.tif", PHOTOMETRIC_PALETTE, 4, 1, 0, COMPRESSION_PACKBITS, false, 0, SAMPLEFORMAT_UINT},
      {"fax4.tif", PHOTOMETRIC_MINISWHITE, 1, 1, 0, COMPRESSION_CCITTFAX4, false, 0, SAMPLEFORMAT_UINT},
      {"ycbcr-jpeg.tif", PHOTOMETRIC_YCBCR, 8, 3, 0, COMPRESSION_JPEG, false, 0, SAMPLEFORMAT_UINT},
      {"cmyk-alpha.tif", PHOTOMETRIC_SEPARATED, 8, 5, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, false, 0,
       SAMPLEFORMAT_UINT},
      {"float-alpha.tif", PHOTOMETRIC_RGB, 32, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, false, 0,
       SAMPLEFORMAT_IEEEFP},
      {"ycbcr-tiles.tif", PHOTOMETRIC_YCBCR, 8, 3, 0, COMPRESSION_NONE, false, 16, SAMPLEFORMAT_UINT},
      {"lab8-deflate.tif", PHOTOMETRIC_CIELAB, 8, 3, 0, COMPRESSION_ADOBE_DEFLATE, false, 0, SAMPLEFORMAT_UINT},
      {"lab16-alpha-associated.tif", PHOTOMETRIC_CIELAB, 16, 4, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, false, 0,
       SAMPLEFORMAT_UINT},
      {"bigtiff-rgb-deflate.tif", PHOTOMETRIC_RGB, 8, 3, 0, COMPRESSION_ADOBE_DEFLATE, false, 0, SAMPLEFORMAT_UINT,
       true},
  };
  for (const TTiffSeed& seed : seeds)
    WriteTiff(seed);
}

void WriteModels()
{
  TModelDef house(nullptr);
  deftest::BuildHouse(house, nullptr);
  WriteModel("house", house);
  TModelDef triangle(nullptr);
  triangle.Id = "triangle";
  TMeshDef* mesh = triangle.AddMesh(std::make_unique<TMeshDef>(&triangle));
  mesh->Id = "t";
  deftest::SetTriangles(*mesh, {TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
  WriteModel("triangle", triangle);
}

void WriteForms()
{
  TModelDef house(nullptr);
  deftest::BuildHouse(house, nullptr);
  TComponent owner(nullptr);
  auto* model = TComponent::Create<TQuelmarModel>(&owner);
  model->SetName("House");
  model->LoadFromDefinition(&house);
  model->UpdateBinaryData();
  // A picture in the cache, as a model that loaded a textured file keeps one.
  TQuelmarBitmapCacheEntry* entry = model->TextureCache()->Add();
  entry->SetFilename("wood.png");
  TBitmap wood(2, 2);
  wood.Clear(0xFF8040C0);
  entry->SetBitmap(&wood);
  model->Position().SetPoint({1, 0.5f, -2});
  model->SetWrapMode(TMeshWrapMode::Fit);
  TBytesStream out;
  TWriter(out).WriteRootComponent(*model);
  Write("form", "house.form", TBytes(out.Bytes().begin(), out.Bytes().begin() + static_cast<std::ptrdiff_t>(out.Size())));
}

void WriteDialogues()
{
  std::unique_ptr<TQuelmarDialogueSystem> system = gametest::BuildDialogueSystem();
  WriteComponent("dialogue", "intro.dlg", *system);
  system->ClearDialogues();
  WriteComponent("dialogue", "empty.dlg", *system);
}

void WriteInventory()
{
  auto inventory = TComponent::CreateUnowned<TQuelmarInventory>();
  inventory->AddVisualItem(-1, "sword view", "img/s0.png", "img/s1.png", "", "models/sword.obm");
  TQuelmarInventoryGroup* weapons = inventory->AddGroup("weapons");
  weapons->SetMaxQuantity(3);
  weapons->SetMaxWeight(2.5f);
  TQuelmarInventoryItemTemplate* iron = inventory->AddItemTemplate("iron");
  iron->SetWeight(0.5f);
  iron->Parameters().AddOrSetValue("hardness", TValue::FromInteger(7));
  TQuelmarInventoryItemTemplate* sword = inventory->AddItemTemplate("sword");
  sword->SetGroup(weapons);
  sword->Name().AddOrSetValue("en-us", "Sword");
  sword->AddDependency(iron, 2);
  TQuelmarInventoryItemTemplate* blade = inventory->AddItemTemplate("blade");
  blade->SetGroup(weapons);
  sword->SetUpgradeItem(blade);
  blade->SetDowngradeItem(sword);
  TQuelmarInventoryManufacturer* forge = inventory->AddManufacturer("forge");
  forge->SetTimeNeeded(1500);
  forge->AddIngredient(iron, 2);
  forge->AddResultItem(sword, 1);
  TQuelmarInventoryCollectState state;
  inventory->Collect(iron, 3, state);
  WriteComponent("inventory", "forge.iff", *inventory);
}

void WriteSkills()
{
  auto system = TComponent::CreateUnowned<TQuelmarSkillSystem>();
  system->SetName("Skills_1");
  system->SetLanguage(2);
  system->SetPosition({1.5f, -2.0f});
  TQuelmarSkillGroup* combat = system->AddGroup();
  combat->SetNames("en-us", "Combat");
  combat->SetIcon(7);
  TQuelmarSkill* sword = combat->AddSkill();
  sword->SetNames("en-us", "Sword");
  sword->SetInterpolation(ExponentialInterpolation);
  sword->SetData(TValue::FromString("a <b> & \"c\""));
  sword->SetMaxLevel(3);
  sword->SetLevelingTime(2500);
  TQuelmarSkill* master = sword->AddSkill();
  master->SetNames("en-us", "Master");
  sword->SetActivated(true);
  combat->AddSkill()->StartLevelingUp();
  WriteComponent("skills", "combat.ssf", *system);
}

// Seeds of the rollback target: what a crash leaves of a change to an archive file, the archive
// and its rollback record as they are before each write of the change (the zip layer's write hook
// runs before every write), in the target's form (fuzz_rollback.cpp: the archive's length, the
// archive, the record). The changes: an addition; a deletion and an addition, whose closing moves
// entries down and so extends the record; the same with a write that fails late, on which the
// change is undone and the record marked as being applied. Beside them, records cut inside a write
// and records beside files they were not made for (the completed archive, an archive with a byte
// changed, one cut short; a record of an earlier format), which are set aside, never applied; and
// two of those sealed (their checksums made to agree again by the target); and the archive as a
// power cut may leave it beside a record that kept its notes. Each input once: the
// changes' first states are the same.
struct TRollbackState {
  TBytes Archive;
  bool HasRecord;
  TBytes Record;
};

std::string GRollbackArchive;
std::vector<TRollbackState> GRollbackStates;
int GRollbackWrites = 0;
int GRollbackFailAt = 0;

TBytes ReadWhole(const std::string& APath)
{
  std::ifstream in(APath, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const std::string& APath, const TBytes& ABytes)
{
  std::ofstream(APath, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

void TakeRollbackState()
{
  const std::string record = TZipRollbackRecord::PathFor(GRollbackArchive);
  const bool has = std::filesystem::exists(record);
  GRollbackStates.push_back({ReadWhole(GRollbackArchive), has, has ? ReadWhole(record) : TBytes()});
  if (++GRollbackWrites == GRollbackFailAt)
    throw EWriteError("Stream write error: No space left on device");
}

TBytes RollbackInput(const TBytes& AArchive, const TBytes& ARecord, bool ASealed = false)
{
  TBytes input(4);
  StoreLE<uint32_t>(input.data(), static_cast<uint32_t>(AArchive.size()) | (ASealed ? uint32_t(1) << 31 : 0));
  input.insert(input.end(), AArchive.begin(), AArchive.end());
  input.insert(input.end(), ARecord.begin(), ARecord.end());
  return input;
}

TBytes Text(size_t ASize, uint32_t ASeed)
{
  TBytes text(ASize);
  for (size_t i = 0; i < ASize; ++i) {
    ASeed = ASeed * 1664525u + 1013904223u;
    text[i] = static_cast<uint8_t>(i % 7 ? 'a' + i % 11 : ASeed >> 24);
  }
  return text;
}

// The archive's states before each write of the change, made to a file holding AOriginal; with
// AFailAt, that write fails as on a full disk, and the change is undone. Its final bytes go to
// AFinal.
std::vector<TRollbackState> CrashStates(const std::string& APath, const TBytes& AOriginal,
                                        const std::function<void(TZipFile&)>& AChange, int AFailAt, TBytes& AFinal)
{
  WriteWhole(APath, AOriginal);
  // The record holds the archive's modification time: one fixed time, so that the seeds are the
  // same every run.
  const timespec times[2] = {{1577836800, 0}, {1577836800, 0}};
  ::utimensat(AT_FDCWD, APath.c_str(), times, 0);
  GRollbackArchive = APath;
  GRollbackStates.clear();
  GRollbackWrites = 0;
  GRollbackFailAt = AFailAt;
  const TZipWriteHook previous = SetZipWriteHook(&TakeRollbackState);
  try {
    TFileStream file(APath, fmOpenReadWrite);
    TZipRollbackRecord record(file);
    TZipFile zip;
    zip.Open(file, zmReadWrite, &record);
    AChange(zip);
    zip.Close();
  } catch (const EWriteError&) {
  }
  SetZipWriteHook(previous);
  AFinal = ReadWhole(APath);
  return GRollbackStates;
}

void WriteRollbackRecords()
{
  const std::string folder = (gFolder / ".rollback-work").string();
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/pkg.zip";
  TBytesStream image;
  {
    TZipFile zip;
    zip.Open(image, zmReadWrite);
    zip.Add(Text(300, 1), "a.txt");
    zip.Add(Text(200, 2), "b.bin", zcStored);
    zip.Add(Text(150, 3), "c.txt");
    zip.Close();
  }
  const TBytes original(image.Bytes().begin(), image.Bytes().begin() + static_cast<std::ptrdiff_t>(image.Size()));
  const auto addition = [](TZipFile& AZip) { AZip.Add(Text(250, 4), "d.txt"); };
  const auto deletion = [](TZipFile& AZip) {
    AZip.Delete("a.txt");
    AZip.Add(Text(120, 5), "e.txt", zcStored);
  };
  // The archive made shorter: an entry deleted, those behind it moving down, then the cut.
  const auto shortening = [](TZipFile& AZip) { AZip.Delete("a.txt"); };
  TBytes added, moved, undone, shortened;
  const std::vector<TRollbackState> adding = CrashStates(path, original, addition, 0, added);
  const std::vector<TRollbackState> cutting = CrashStates(path, original, shortening, 0, shortened);
  const std::vector<TRollbackState> moving = CrashStates(path, original, deletion, 0, moved);
  const std::vector<TRollbackState> undoing =
      CrashStates(path, original, deletion, static_cast<int>(moving.size()) - 1, undone);
  int n = 0;
  std::set<TBytes> written;
  const auto write = [&](const std::string& AName, const TBytes& AArchive, const TBytes& ARecord,
                         bool ASealed = false) {
    const TBytes input = RollbackInput(AArchive, ARecord, ASealed);
    if (!written.insert(input).second)
      return;
    char number[8];
    std::snprintf(number, sizeof number, "%03d-", n++);
    Write("rollback", number + AName, input);
  };
  for (const auto& [name, states] :
       {std::pair{"add", &adding}, {"move", &moving}, {"undo", &undoing}, {"shorten", &cutting}}) {
    for (size_t i = 0; i < states->size(); ++i) {
      const TRollbackState& state = (*states)[i];
      if (!state.HasRecord)
        continue;
      write(std::string(name) + "-state.rb", state.Archive, state.Record);
      // A power cut: the archive kept none of the change's writes, or its new length without
      // the bytes written past the old one (a hole), while the record kept its notes.
      if (state.Archive != original) {
        write(std::string(name) + "-power-cut-none.rb", original, state.Record);
        TBytes hole = state.Archive;
        if (hole.size() > original.size())
          std::fill(hole.begin() + static_cast<std::ptrdiff_t>(original.size()), hole.end(), uint8_t(0));
        write(std::string(name) + "-power-cut-hole.rb", hole, state.Record);
        // The pages and the length apart: every page written kept, the length still the old one
        // (the page across the old end new; past a cut, zeros).
        TBytes oldLength = state.Archive;
        oldLength.resize(original.size());
        write(std::string(name) + "-power-cut-old-length.rb", oldLength, state.Record);
      } else if (!state.Record.empty()) {
        // A record never flushed, its first page never written back.
        TBytes zeroPage = state.Record;
        std::fill(zeroPage.begin(), zeroPage.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(zeroPage.size(), 4096)),
                  uint8_t(0));
        write(std::string(name) + "-power-cut-record-page.rb", state.Archive, zeroPage);
      }
      // The record cut in the middle of the write that made it grow next.
      const TRollbackState* next = i + 1 < states->size() ? &(*states)[i + 1] : nullptr;
      if (next && next->HasRecord && next->Record.size() > state.Record.size()) {
        const size_t cut = (state.Record.size() + next->Record.size()) / 2;
        write(std::string(name) + "-torn.rb", state.Archive,
              TBytes(next->Record.begin(), next->Record.begin() + static_cast<std::ptrdiff_t>(cut)));
      }
    }
  }
  // The addition stopped after its first write to the archive (its new entry's local header over
  // the old directory), beside other files.
  const auto first = std::find_if(adding.begin(), adding.end(), [&](const TRollbackState& AState) {
    return AState.HasRecord && AState.Archive != original;
  });
  if (first != adding.end()) {
    const TBytes& record = first->Record;
    // The archive as the change completed it: a later version of the file.
    write("aside-completed.rb", added, record);
    // A byte changed at the archive's end (the old end record, which the change has not written
    // yet), and one near its start (below every byte the change writes).
    TBytes changed = first->Archive;
    changed.back() ^= 0x20;
    write("aside-end-changed.rb", changed, record);
    write("aside-end-changed-sealed.rb", changed, record, true);
    changed = first->Archive;
    changed[10] ^= 0x20;
    write("aside-start-changed.rb", changed, record);
    write("aside-start-changed-sealed.rb", changed, record, true);
    // A record of an earlier format.
    TBytes earlier = record;
    earlier[7] = '2';
    write("aside-earlier-format.rb", first->Archive, earlier);
    // Cut inside its header: beside an archive that opens whole it goes; beside one cut short it
    // may be one damaged that only it could repair, and is set aside.
    const TBytes header(record.begin(), record.begin() + 20);
    write("header-cut.rb", original, header);
    write("header-cut-archive-cut.rb",
          TBytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2)), header);
  }
  std::filesystem::remove_all(folder);
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  gFolder = argv[1];
  // The same seeds, byte for byte, every run: the writers stamp times and draw GUIDs.
  RepeatableInput();
  WriteModels();
  WritePictures();
  WriteTiffs();
  WriteForms();
  WriteDialogues();
  WriteInventory();
  WriteSkills();
  WriteRollbackRecords();
  return 0;
}
