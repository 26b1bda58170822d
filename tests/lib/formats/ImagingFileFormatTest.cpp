// The image file format base: loading and saving through files, streams and memory, masks,
// compatibility, the I/O tables and the buffered stream. A small raw grey format stands in for the
// real ones.
#include "lib/formats/Quelmar.Imaging.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/formats/Quelmar.Imaging.IO.h"
#include "platform/Streams.h"

namespace {

// "QVR1", width, height (32-bit), then Gray8 pixels; a multi-image variant writes a count first.
class TRawGrayFormat : public TImageFileFormat {
public:
  // One class covers both save paths: multi sets FIsMultiImageFormat, which makes ReadImages and
  // WriteImages expect a 32-bit count between the magic and the first picture.
  explicit TRawGrayFormat(bool multi = false)
  {
    FName = "Raw Grey";
    // A single string holds both masks, split at the comma with the blank dropped. The first one
    // supplies the "qvr" that the error messages below expect as the file format.
    AddMasks("*.qvr, *.qvraw");
    FCanLoad = FCanSave = true;
    FIsMultiImageFormat = multi;
    // Gray8 is the one format written as it is; MakeCompatible sends other formats through
    // ConvertToSaveable.
    FSupportedFormats = {fmtGray8};
  }

  // Peeks at the magic and hands the handle back where it was, so ReadImages can start at the same
  // place.
  bool TestFormat(TImageHandle handle) override
  {
    const TImageIOTable io = CurrentImageIO();
    char magic[4] = {};
    const std::int32_t read = io.Read(handle, magic, 4);
    // Origin 1 counts from the current position. Stepping back by the count actually read, not by
    // 4, keeps the position right when fewer than four bytes are left.
    io.Seek(handle, -read, 1);
    return read == 4 && std::memcmp(magic, "QVR1", 4) == 0;
  }

  // Counts pictures handed to the I/O table, not calls of WriteImages; a picture whose pixels were
  // cut short counts too.
  int Writes = 0;

protected:
  // Expects the handle at the magic and skips it relative to the current position, so a picture
  // that begins in the middle of a stream loads as well. Failure has two forms: false for a
  // picture the reader does not know, an EImagingError for data that ends early.
  bool ReadImages(TImageHandle handle, TDynImageDataArray& images, bool) override
  {
    const TImageIOTable io = CurrentImageIO();
    io.Seek(handle, 4, 1);
    // Stays 1 for the single-image variant, which stores no count, so both variants share the
    // loop.
    std::int32_t count = 1;
    if (FIsMultiImageFormat)
      io.Read(handle, &count, 4);
    for (std::int32_t i = 0; i < count; ++i) {
      std::int32_t size[2] = {};
      if (io.Read(handle, size, 8) != 8)
        throw EImagingError("short header");
      if (size[0] == 0)
        return false; // a picture this reader does not know
      TImageData image{};
      CreateImageData(size[0], size[1], fmtGray8, image);
      // The record in the array and the local one share the same Bits, so the pixels read next
      // show up in the array. Pushing before the read also means that a throw on short pixels
      // leaves the buffer reachable through the array instead of leaking it.
      images.push_back(image);
      if (io.Read(handle, image.Bits, image.Size) != image.Size)
        throw EImagingError("short pixels");
    }
    return true;
  }

  // A single-image format writes just the picture at index; a multi-image format ignores index and
  // writes FFirstIdx to FLastIdx, both inclusive, in one call.
  bool WriteImages(TImageHandle handle, const TDynImageDataArray& images, std::int32_t index) override
  {
    const TImageIOTable io = CurrentImageIO();
    io.Write(handle, "QVR1", 4);
    const std::int32_t first = FIsMultiImageFormat ? FFirstIdx : index;
    const std::int32_t last = FIsMultiImageFormat ? FLastIdx : index;
    if (FIsMultiImageFormat) {
      // Both ends belong to the range, hence the 1: indices 0 to 1 give a count of 2.
      const std::int32_t count = last - first + 1;
      io.Write(handle, &count, 4);
    }
    for (std::int32_t i = first; i <= last; ++i) {
      TImageData image{};
      bool mustBeFreed = false;
      // The result is either a shallow copy of the caller's image or a freshly converted one;
      // mustBeFreed tells which.
      if (!MakeCompatible(images[std::size_t(i)], image, mustBeFreed))
        return false;
      const std::int32_t size[2] = {image.Width, image.Height};
      io.Write(handle, size, 8);
      // The outcome is kept in a variable so that a converted copy is released before the early
      // return. Results of the magic, count and size writes are not looked at: in a full memory
      // block the pixel write comes up short as well, and that is caught here.
      const bool complete = io.Write(handle, image.Bits, image.Size) == image.Size;
      // Releasing without this check would free the caller's own pixels when the copy is shallow.
      if (mustBeFreed)
        ReleaseImageData(image);
      ++Writes;
      if (!complete)
        return false;
    }
    return true;
  }

  void ConvertToSaveable(TImageData& image, const TImageFormatDesc&) override { ConvertImageData(image, fmtGray8); }
};

// Builds the expected bytes of a single-image file, without a count: RawFile(2, 1, 1) is 4 bytes
// of magic, 8 of size and 2 pixels, 14 in all. The tests compare whole files against it.
std::string RawFile(int w, int h, std::uint8_t fill)
{
  std::string bytes = "QVR1";
  bytes.append(reinterpret_cast<const char*>(&w), 4);
  bytes.append(reinterpret_cast<const char*>(&h), 4);
  bytes.append(std::size_t(w * h), char(fill));
  return bytes;
}

// The caller owns the pixels and has to release them, mostly by putting the image into an Images
// list.
TImageData GrayImage(int w, int h, std::uint8_t fill)
{
  TImageData image{};
  CreateImageData(w, h, fmtGray8, image);
  std::memset(image.Bits, fill, std::size_t(image.Size));
  return image;
}

// Releases the pictures when the scope ends, also when a failed ASSERT leaves the test early.
struct Images {
  TDynImageDataArray List;
  ~Images() { ReleaseImageArray(List); }
};

// Binary mode keeps line-end translation away from the pixel bytes. A file that cannot be opened
// gives an empty string, so the comparison fails instead of the helper.
std::string ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(ImagingFileFormat, BaseClassDefaults)
{
  TImageFileFormat base;
  EXPECT_EQ(base.Name(), "Unknown and unsupported format");
  EXPECT_FALSE(base.CanLoad());
  EXPECT_FALSE(base.CanSave());
  EXPECT_TRUE(base.Masks().empty());
  TDynImageDataArray images;
  TMemoryStream stream;
  EXPECT_FALSE(base.LoadFromStream(stream, images)) << "a format that cannot load returns false, no error";
  // With one real image in the list, the refusal to save cannot be put down to an empty list.
  images.push_back(GrayImage(1, 1, 0));
  EXPECT_FALSE(base.SaveToStream(stream, images));
  ReleaseImageArray(images);
}

TEST(ImagingFileFormat, MasksAndNames)
{
  TRawGrayFormat raw;
  EXPECT_EQ(raw.Masks(), (std::vector<std::string>{"*.qvr", "*.qvraw"}));
  EXPECT_EQ(raw.Extensions(), (std::vector<std::string>{"qvr", "qvraw"}));
  // Covers three things at once: both kinds of path separator are accepted, only the name behind
  // them matters, and case is ignored.
  EXPECT_TRUE(raw.TestFileName("some/dir\\Wall.QVR"));
  // The mask has to cover the whole name, so a ".qvr" in the middle is not enough.
  EXPECT_FALSE(raw.TestFileName("wall.qvr.bak"));

  struct Row {
    const char* Name;
    const char* Mask;
    bool Match;
  };
  // The rows fix the less usual rules. A question mark takes one character or none, so "*.dds?"
  // fits "a.dds" but "?.dds" does not fit "ab.dds". An empty mask fits any name. Case folding
  // reaches beyond ASCII, and the accented letter in the third-last line of names counts as one
  // character although UTF-8 stores it in two bytes.
  const Row rows[] = {
      {"Wall.DDS", "*.dds", true},     {"wall.dds.bak", "*.dds", false}, {"anything", "", true},
      {"a.dds", "*.dds?", true},        {"a.dds", "?.dds", true},          {"ab.dds", "?.dds", false},
      {"abc", "a**c", true},            {"abc", "a*b*c*", true},           {"abc", "a*d", false},
      {"ÄRGER.png", "ä*.PNG", true},    {"é.png", "?.png", true},          {"", "*", true},
      {"", "?", true},                  {"x", "", true},                   {"abc", "abcd", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(MatchesFileMask(row.Name, row.Mask), row.Match) << row.Name << " ~ " << row.Mask;
}

TEST(ImagingFileFormat, LoadFromStreamMemoryAndFile)
{
  TRawGrayFormat raw;
  const std::string bytes = RawFile(3, 2, 9);

  // Two stray bytes in front and a start at position 2 show that loading begins at the stream's
  // current position, not at 0.
  TStringStream stream(std::string("xx") + bytes);
  stream.SetPosition(2);
  Images a;
  ASSERT_TRUE(raw.LoadFromStream(stream, a.List));
  ASSERT_EQ(a.List.size(), 1u);
  EXPECT_EQ(a.List[0].Width, 3);
  // Index 5 is the last of the 3 x 2 pixels, so the whole picture must have been read.
  EXPECT_EQ(static_cast<std::uint8_t*>(a.List[0].Bits)[5], 9);

  Images b;
  ASSERT_TRUE(raw.LoadFromMemory(bytes.data(), std::int32_t(bytes.size()), b.List));
  EXPECT_EQ(b.List[0].Height, 2);

  qvtest::TempDir dir;
  std::ofstream(dir.file("a.qvr"), std::ios::binary) << bytes;
  Images c;
  ASSERT_TRUE(raw.LoadFromFile(dir.file("a.qvr"), c.List));
  EXPECT_EQ(c.List[0].Size, 6);

  // A reader that returns false makes the load false, without an error.
  Images d;
  // The magic is right, so TestFormat accepts the data; the width of 0 then makes ReadImages
  // return false.
  const std::string unknown = RawFile(0, 0, 0);
  EXPECT_FALSE(raw.LoadFromMemory(unknown.data(), std::int32_t(unknown.size()), d.List));
}

TEST(ImagingFileFormat, LoadOverrideFormat)
{
  TRawGrayFormat raw;
  const std::string bytes = RawFile(1, 1, 200);
  ASSERT_TRUE(PushImageOptions());
  SetImageOption(ImagingLoadOverrideFormat, fmtA8R8G8B8);
  Images images;
  const bool loaded = raw.LoadFromMemory(bytes.data(), std::int32_t(bytes.size()), images.List);
  // The options are popped before the load result is asserted; otherwise a failed assertion would
  // leave the override in force for later tests.
  ASSERT_TRUE(PopImageOptions());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(images.List[0].Format, fmtA8R8G8B8);
  // Grey 200 is 0xC8, repeated in red, green and blue, with full alpha added by the conversion.
  EXPECT_EQ(*static_cast<std::uint32_t*>(images.List[0].Bits), 0xFFC8C8C8u);
}

TEST(ImagingFileFormat, LoadErrors)
{
  TRawGrayFormat raw;
  // PNG bytes given to this format: the stream's message, the inner test message, position restored.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  TStringStream stream(png);
  // A start other than 0 separates restoring the old position from simply rewinding.
  stream.SetPosition(3);
  Images images;
  try {
    raw.LoadFromStream(stream, images.List);
    ADD_FAILURE() << "no exception";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "Error while loading images from stream (file format: qvr). Exception Message: Stream "
                           "does not contain valid image in \"Raw Grey\" format.");
  }
  EXPECT_EQ(stream.Position(), 3);
  // The bytes of a named file: the messages name it, as a load of the file itself does.
  try {
    // The stream still stands at 3 after the failure above, so the same bytes are tested again and
    // only the given name changes the wording.
    raw.LoadFromStream(stream, "/pictures/wall.qvr", images.List);
    ADD_FAILURE() << "no exception";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "Error while loading images from file \"/pictures/wall.qvr\" (file format: qvr). Exception "
                           "Message: File \"/pictures/wall.qvr\" is not valid image in \"Raw Grey\" format.");
  }

  // Truncated pixels: the reader's error; no half-read pictures are handed back.
  const std::string cut = RawFile(4, 4, 1).substr(0, 20);
  // 20 of the 28 bytes are left: 12 for magic and size and 8 of the 16 pixels. The header
  // therefore passes and the pixel read is what fails.
  try {
    raw.LoadFromMemory(cut.data(), std::int32_t(cut.size()), images.List);
    ADD_FAILURE() << "no exception";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "Error while loading images from memory (20 Bytes) (file format: qvr). Exception Message: "
                           "short pixels");
  }
  // ReadImages had already pushed one picture when it threw, so an empty list shows that the load
  // cleaned up after it.
  EXPECT_TRUE(images.List.empty());

  qvtest::TempDir dir;
  const std::string missing = dir.file("missing.qvr");
  try {
    raw.LoadFromFile(missing, images.List);
    ADD_FAILURE() << "no exception";
  } catch (const EImagingError& e) {
    // rfind with position 0 can match only at the start of the message. Just the prefix is
    // compared; what follows it is left open and printed if the check fails.
    EXPECT_EQ(e.Message().rfind("Error while loading images from file \"" + missing +
                                    "\" (file format: qvr). Exception Message: ",
                                0),
              0u)
        << e.Message();
  }
  // Seven bytes are enough to read a full magic, so the refusal comes from the comparison and not
  // from a short read.
  std::ofstream(dir.file("x.qvr")) << "nothing";
  try {
    raw.LoadFromFile(dir.file("x.qvr"), images.List);
    ADD_FAILURE() << "no exception";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "Error while loading images from file \"" + dir.file("x.qvr") +
                               "\" (file format: qvr). Exception Message: File \"" + dir.file("x.qvr") +
                               "\" is not valid image in \"Raw Grey\" format.");
  }
  // A file stream names its own file.
  try {
    // No name is passed here, unlike the overload used above; the message has to take it from the
    // stream.
    TFileStream file(dir.file("x.qvr"), fmOpenRead);
    raw.LoadFromStream(file, images.List);
    ADD_FAILURE() << "no exception";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message().rfind("Error while loading images from file \"" + dir.file("x.qvr") + "\"", 0), 0u)
        << e.Message();
  }

  // The base reader refuses, and the refusal arrives as the inner message.
  struct TLoader : TImageFileFormat {
    // Loading is switched on and TestFormat accepts everything, so the call gets as far as the
    // base class's ReadImages. No masks are added, which leaves the file format in the message
    // blank.
    TLoader() { FCanLoad = true; }
    bool TestFormat(TImageHandle) override { return true; }
  } loader;
  static const char one[] = "x";
  try {
    loader.LoadFromMemory(one, 1, images.List);
    ADD_FAILURE() << "no exception";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "Error while loading images from memory (1 Bytes) (file format: ). Exception Message: "
                           "Image Format \"Unknown and unsupported format\" does not support loading images.");
  }
}

TEST(ImagingFileFormat, SaveSingleImageFormat)
{
  TRawGrayFormat raw;
  Images images;
  images.List.push_back(GrayImage(2, 1, 1));
  images.List.push_back(GrayImage(1, 1, 2));
  images.List.push_back(GrayImage(1, 2, 3));

  // One file per image, numbered behind the name.
  qvtest::TempDir dir;
  ASSERT_TRUE(raw.SaveToFile(dir.file("x.qvr"), images.List));
  // With several images the plain name is used only as the pattern: x.qvr turns into x000.qvr,
  // x001.qvr and x002.qvr.
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.qvr")));
  EXPECT_EQ(ReadAll(dir.file("x000.qvr")), RawFile(2, 1, 1));
  EXPECT_EQ(ReadAll(dir.file("x001.qvr")), RawFile(1, 1, 2));
  EXPECT_EQ(ReadAll(dir.file("x002.qvr")), RawFile(1, 2, 3));

  // The first level only: one file under the name itself.
  ASSERT_TRUE(raw.SaveToFile(dir.file("y.qvr"), images.List, true));
  EXPECT_EQ(ReadAll(dir.file("y.qvr")), RawFile(2, 1, 1));

  // Into one stream, image after image.
  TStringStream stream("");
  ASSERT_TRUE(raw.SaveToStream(stream, images.List));
  EXPECT_EQ(stream.DataString(), RawFile(2, 1, 1) + RawFile(1, 1, 2) + RawFile(1, 2, 3));

  // An image in another format is converted on the way, the caller's image stays.
  Images colour;
  colour.List.push_back(TImageData{});
  CreateImageData(1, 1, fmtA8R8G8B8, colour.List[0]);
  *static_cast<std::uint32_t*>(colour.List[0].Bits) = 0xFFFF0000;
  TStringStream converted("");
  ASSERT_TRUE(raw.SaveToStream(converted, colour.List));
  // Pure red turns into grey 76, since 0.299 * 255 = 76.245 is rounded down.
  EXPECT_EQ(converted.DataString(), RawFile(1, 1, 76));
  EXPECT_EQ(colour.List[0].Format, fmtA8R8G8B8);

  // Nothing valid to save: false and nothing written.
  Images none;
  EXPECT_FALSE(raw.SaveToStream(converted, none.List));
}

TEST(ImagingFileFormat, SaveMultiImageFormatAndMemory)
{
  TRawGrayFormat multi(true);
  Images images;
  images.List.push_back(GrayImage(1, 1, 5));
  images.List.push_back(GrayImage(2, 1, 6));
  TStringStream stream("");
  ASSERT_TRUE(multi.SaveToStream(stream, images.List));
  EXPECT_EQ(multi.Writes, 2);
  Images back;
  // Saving left the stream at its end. The lambda rewinds it inside the argument, before the load
  // begins.
  ASSERT_TRUE(multi.LoadFromStream(*[&] {
    stream.SetPosition(0);
    return &stream;
  }(), back.List));
  ASSERT_EQ(back.List.size(), 2u);
  EXPECT_EQ(back.List[1].Width, 2);

  // Into a memory block: the bytes written come back in size; a block too small stops at its end.
  std::vector<std::uint8_t> block(64, 0xEE);
  std::int32_t size = 64;
  ASSERT_TRUE(multi.SaveToMemory(block.data(), size, images.List));
  // size goes in as the capacity of 64 and comes back as the bytes used: magic 4, count 4, then 8
  // + 1 for the first picture and 8 + 2 for the second, 27 in all.
  EXPECT_EQ(size, 4 + 4 + 8 + 1 + 8 + 2);
  // Wipes the result of the first save, so that the bytes checked below can come only from the
  // second one.
  std::fill(block.begin(), block.end(), 0xEE);
  std::int32_t small = 10;
  // Ten bytes hold the magic, the count and half of the first width. The rest of the header is
  // dropped, the pixel write returns 0 instead of 1, and WriteImages reports false.
  EXPECT_FALSE(multi.SaveToMemory(block.data(), small, images.List));
  EXPECT_EQ(small, 10);
  // The width 1 is stored low byte first, so byte 8 is 1 and byte 9, the last one in the block, is
  // 0 where the fill was 0xEE.
  EXPECT_EQ(block[9], 0x00) << "written up to the block's end";
  EXPECT_EQ(block[10], 0xEE) << "nothing written past it";
}

TEST(ImagingFileFormat, MakeCompatible)
{
  TRawGrayFormat raw;
  TImageData gray = GrayImage(1, 1, 7);
  TImageDataGuard grayGuard(gray);
  TImageData compatible{};
  // Starts as true so that the false expected below must have been set by the call.
  bool mustBeFreed = true;
  ASSERT_TRUE(raw.MakeCompatible(gray, compatible, mustBeFreed));
  EXPECT_FALSE(mustBeFreed);
  EXPECT_EQ(compatible.Bits, gray.Bits) << "a shallow copy";

  TImageData colour{};
  CreateImageData(1, 1, fmtR8G8B8, colour);
  TImageDataGuard colourGuard(colour);
  // compatible can be overwritten without a release because it still shares its pixels with gray.
  ASSERT_TRUE(raw.MakeCompatible(colour, compatible, mustBeFreed));
  EXPECT_TRUE(mustBeFreed);
  EXPECT_EQ(compatible.Format, fmtGray8);
  ReleaseImageData(compatible);

  // The save override converts first, even an image the format could write as it is.
  ASSERT_TRUE(PushImageOptions());
  SetImageOption(ImagingSaveOverrideFormat, fmtA8R8G8B8);
  // The grey image goes to A8R8G8B8 for the override, then back to Gray8 through
  // ConvertToSaveable. The result is a new buffer this time, although source and target format
  // agree.
  const bool result = raw.MakeCompatible(gray, compatible, mustBeFreed);
  ASSERT_TRUE(PopImageOptions());
  EXPECT_TRUE(result) << "not writable as A8R8G8B8, so made saveable again";
  EXPECT_TRUE(mustBeFreed);
  EXPECT_EQ(compatible.Format, fmtGray8);
  ReleaseImageData(compatible);
}

TEST(ImagingFileFormat, FormatList)
{
  // The list of formats is shared by the whole program, so it is emptied first to make the count
  // of 1 below reliable, and emptied again at the end.
  FreeImageFileFormats();
  RegisterImageFormatClass<TRawGrayFormat>();
  ASSERT_EQ(ImageFileFormats().size(), 1u);
  EXPECT_EQ(ImageFileFormats()[0]->Name(), "Raw Grey");
  EXPECT_THROW(RegisterImageFormatClass(nullptr), EImagingError);
  FreeImageFileFormats();
  EXPECT_TRUE(ImageFileFormats().empty());
}

TEST(ImagingIO, MemoryTableStaysInsideItsBlock)
{
  std::uint8_t data[4] = {1, 2, 3, 4};
  // The record holds the block, the current position and the size; the handle works on this
  // record, so it must outlive the handle.
  TMemoryIORec memory{data, 0, 4};
  const TImageIOTable io = MemoryImageIO;
  TImageHandle h = io.OpenRead(&memory);
  std::uint8_t out[8] = {};
  // Origin 2 counts from the end: 4 - 2 = 2, which leaves two bytes for the read that asks for
  // eight.
  EXPECT_EQ(io.Seek(h, -2, 2), 2);
  EXPECT_EQ(io.Read(h, out, 8), 2);
  EXPECT_TRUE(io.Eof(h));
  // The read ended at 4, and 4 - 10 = -6 is kept as it is. Reads and writes therefore have to
  // check both ends of the block themselves.
  EXPECT_EQ(io.Seek(h, -10, 1), -6) << "positions are not clamped";
  EXPECT_EQ(io.Read(h, out, 4), 0) << "but nothing moves from outside the block";
  EXPECT_EQ(io.Write(h, out, 4), 0);
  EXPECT_EQ(io.Seek(h, 100, 0), 100);
  EXPECT_EQ(io.Read(h, out, 4), 0);
  EXPECT_EQ(io.Write(h, out, 4), 0);
  EXPECT_EQ(io.Seek(h, 3, 7), 100) << "another origin leaves the position";
  EXPECT_EQ(io.Seek(h, 3, 0), 3);
  // Position 3 leaves room for one of the two bytes, and the return value is what tells the caller
  // about the loss.
  EXPECT_EQ(io.Write(h, "\x09\x09", 2), 1) << "the block never grows";
  EXPECT_EQ(data[3], 9);
  io.Close(h);
}

TEST(ImagingIO, StreamAndFileTables)
{
  TStringStream stream("abcdef");
  // For this table the thing to open is the stream object itself, where the file table takes a
  // path.
  TImageHandle h = StreamImageIO.OpenRead(&stream);
  char out[4] = {};
  EXPECT_EQ(StreamImageIO.Seek(h, 2, 0), 2);
  EXPECT_EQ(StreamImageIO.Read(h, out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "cdef");
  EXPECT_TRUE(StreamImageIO.Eof(h));
  EXPECT_EQ(StreamImageIO.Tell(h), 6);

  qvtest::TempDir dir;
  const std::string path = dir.file("f.bin");
  TImageHandle w = FileImageIO.OpenWrite(path.c_str());
  EXPECT_EQ(FileImageIO.Write(w, "hello", 5), 5);
  EXPECT_EQ(FileImageIO.Seek(w, 1, 0), 1);
  EXPECT_EQ(FileImageIO.Write(w, "E", 1), 1);
  // Closed before ReadAll opens the same path, so that the written bytes have reached the file.
  FileImageIO.Close(w);
  EXPECT_EQ(ReadAll(path), "hEllo");
  TImageHandle r = FileImageIO.OpenRead(path.c_str());
  char text[5] = {};
  EXPECT_EQ(FileImageIO.Read(r, text, 5), 5);
  EXPECT_TRUE(FileImageIO.Eof(r));
  FileImageIO.Close(r);
  // A missing file raises an exception rather than giving back an empty handle.
  EXPECT_THROW(FileImageIO.OpenRead(dir.file("none").c_str()), EFOpenError);

  // Switches the table that CurrentImageIO returns, which is what a format's reader and writer
  // use. Comparing one function pointer is enough to tell the tables apart.
  UseMemoryIO();
  EXPECT_EQ(CurrentImageIO().Read, MemoryImageIO.Read);
  UseFileIO();
  EXPECT_EQ(CurrentImageIO().Read, FileImageIO.Read);
}

TEST(ImagingIO, BufferedStream)
{
  // 20000 bytes at position 0 of an empty stream: the first 16384 go at once, the rest on Commit.
  TMemoryStream stream;
  // Each byte differs from its neighbour by 7 modulo 256, so data shifted by one byte would be
  // noticed.
  std::vector<std::uint8_t> data(20000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = std::uint8_t(i * 7);
  {
    TBufferedStream buffered(stream);
    EXPECT_EQ(buffered.Write(data.data(), 20000), 20000);
    // The size includes the 3616 bytes that are still in the buffer and have not reached the
    // stream.
    EXPECT_EQ(buffered.Size(), 20000);
    EXPECT_EQ(stream.Size(), 16384);
    buffered.Commit();
    EXPECT_EQ(stream.Size(), 20000);
    EXPECT_THROW(buffered.Seek(0, 3), Exception);
    try {
      buffered.Seek(0, 9);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TBufferedStream.Seek: invalid origin");
    }
    // Reading across a block boundary, then overwriting inside the first block.
    EXPECT_EQ(buffered.Seek(16380, 0), 16380);
    std::uint8_t out[10];
    EXPECT_EQ(buffered.Read(out, 10), 10);
    EXPECT_EQ(std::memcmp(out, &data[16380], 10), 0);
    EXPECT_EQ(buffered.Seek(-10, 2), 19990);
    EXPECT_EQ(buffered.Read(out, 100), 10) << "reads stop at the end";
    EXPECT_EQ(buffered.Read(out, 1), 0);
    // One byte written at 5 moves the logical position to 6. No Commit follows, so the destructor
    // has to store the byte and set the stream's position.
    buffered.Seek(5, 0);
    buffered.Write("\xAA", 1);
  } // destruction writes the byte back and leaves the stream at the logical position
  EXPECT_EQ(stream.Position(), 6);
  const auto* bytes = static_cast<const std::uint8_t*>(stream.Memory());
  EXPECT_EQ(bytes[5], 0xAA);
  EXPECT_EQ(bytes[4], data[4]);
  EXPECT_EQ(bytes[19999], data[19999]);

  // Writing past the end leaves zeros in the gap, not old buffer bytes.
  {
    TBufferedStream buffered(stream);
    // The stream ends at 20000, so this leaves a gap of ten bytes before the new one.
    buffered.Seek(20010, 0);
    buffered.Write("\x01", 1);
  }
  EXPECT_EQ(stream.Size(), 20011);
  // The pointer is fetched again because growing the stream may have moved its memory.
  bytes = static_cast<const std::uint8_t*>(stream.Memory());
  for (int i = 20000; i < 20010; ++i)
    EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[20010], 1);
}
