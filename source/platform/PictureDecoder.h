#pragma once
// Decoding of the platform's picture formats (BMP, GIF, JPEG, PNG, TIFF) into 32-bit pixels, with
// failures that name the picture and say what is wrong with it.
//
// Each format has a reader of its own (PictureReaders.h): PNG over libpng, JPEG over libjpeg, GIF
// over giflib and TIFF over libtiff, each reading from a source that tells where the bytes end, and
// BMP read whole by the platform's own reader. A GIF's picture is its first image on its logical
// screen. Each reader writes every pixel of what it accepts; every picture is filled before a reader
// writes into it all the same, so that a pixel no reader writes never shows what the memory held.
// What a library reports while a picture is decoded goes, through the handlers its reader gives it,
// into the failure's message when the picture does not decode, and into the debug log (Log) when it
// does; none of it reaches the terminal.
#include <cstdint>
#include <string>

#include <QByteArray>
#include <QImage>

// Decodes a whole encoded picture into a QImage of Format_ARGB32 (straight alpha). The format is
// told by the bytes' signature; the name only names the picture (the file as the user knows it, or
// the package entry) and may be empty.
// Failures raise EBitmapLoadingFailed "Loading bitmap failed (<name>): <what is wrong>." (without a
// name "Loading bitmap failed: <what is wrong>."): the bytes are empty, or no picture of the
// platform's formats, or truncated ("the <format> data is truncated: ..."), or damaged (its data
// stop before its pixels though its bytes go on: "the <format> data is damaged: ..."), or
// undecodable (with what the library said). A file that lacks no more than its end marker (of a
// JPEG, its EOI; of a PNG, its IEND chunk or a first part of it; of a GIF, its trailer byte and its
// first image's block terminator), with every pixel there, decodes. A picture larger than its bytes
// allow (see TBitmap::LoadFromFile) raises EInflateBoundError "Loading bitmap failed (<name>):
// picture of <w> x <h> pixels refused - ...", before its pixels are decoded when its header tells
// its size; so does a JPEG whose decoding would take more working memory than any picture within
// that bound takes, which only a file declaring more components than a picture has can ("...
// refused - decoding it takes more working memory than the <n> bytes the JPEG decoder may take for
// its <m> encoded bytes ...").
QImage DecodePicture(const QByteArray& ABytes, const std::string& AName);

// Tests only: every picture the decoders make is first filled with this byte (0 unless set), so that
// decoding the same bytes under two fills shows any pixel that no decoder wrote. A run-length BMP's
// skipped pixels are the palette's first colour under any fill.
void SetPictureFillForTesting(uint8_t AByte);

// Tests and fuzzing only: no picture may take more than ABytes (four bytes a pixel) whatever its
// file's size; 0 (the default) leaves the bound as it is. A picture of some megapixels tests the
// allocator and the clock, not the reader.
void SetPictureCapForTesting(uint64_t ABytes);

// Memory the pictures decoded on a thread are taken from. While a TPictureMemoryScope stands on a
// thread, every picture the platform's readers decode there is claimed from it (four bytes a pixel,
// what the bitmap holds) after its header is read and before its pixels are allocated; Claim raises
// to refuse the picture, and its exception leaves the decode as it is.
class IPictureMemory {
public:
  virtual ~IPictureMemory() = default;
  virtual void Claim(const std::string& AName, int64_t AWidth, int64_t AHeight, uint64_t ABytes) = 0;
};

class TPictureMemoryScope {
public:
  explicit TPictureMemoryScope(IPictureMemory& AMemory);
  ~TPictureMemoryScope();
  TPictureMemoryScope(const TPictureMemoryScope&) = delete;
  TPictureMemoryScope& operator=(const TPictureMemoryScope&) = delete;

private:
  IPictureMemory* FOuter;
};

// The prefix of every failure to decode a picture: "Loading bitmap failed (<name>)" or, without a
// name, "Loading bitmap failed".
std::string PictureFailurePrefix(const std::string& AName);
