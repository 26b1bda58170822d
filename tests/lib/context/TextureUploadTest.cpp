// Textures on the shared context: every format of the table made, filled and read back; side
// buffers, render-target rows, mipmaps, cube maps and 3D textures; uploads that would read past
// their data.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "common/TestSupport.h"
#include "TextureTestSupport.h"
#include "lib/context/Quelmar.Context.Texturing.h"
#include "platform/Log.h"

namespace {

using gltest::GLTest;
using PF = TPixelFormatEx;
using DT = TQuelmarTextureDataType;

// Level ALevel of the texture bound to ATarget (or a cube face), tightly packed.
std::vector<uint8_t> ReadTexture(GLenum ATarget, GLuint AName, GLenum AImage, GLint ALevel, GLenum AFormat,
                                 GLenum AType, size_t ABytes)
{
  // The filler makes bytes that GL did not write stand out; zeros could pass for real texels.
  std::vector<uint8_t> pixels(ABytes, 0xCD);
  GLint previous = 0;
  // Each target has its own query for the current binding. The name found here is bound again at
  // the end, so reading a texture does not disturb the state a test is checking.
  glGetIntegerv(ATarget == GL_TEXTURE_CUBE_MAP  ? GL_TEXTURE_BINDING_CUBE_MAP
                : ATarget == GL_TEXTURE_3D      ? GL_TEXTURE_BINDING_3D
                                                : GL_TEXTURE_BINDING_2D,
                &previous);
  glBindTexture(ATarget, AName);
  // With GL's default alignment of 4, a row of three one-byte texels would take four bytes, and
  // the read would shift rows and run past the vector. The default is put back afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The image differs from the target for cube maps: the texture is bound as a cube, but each face
  // is read by its own name.
  glGetTexImage(AImage, ALevel, AFormat, AType, pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(ATarget, static_cast<GLuint>(previous));
  return pixels;
}

// Reads with the texture's own transfer format and data type, so the result can be compared byte
// for byte with what was uploaded. The target doubles as the image name, so cube maps need the
// longer overload.
std::vector<uint8_t> ReadTexture(const TQuelmarTexture& ATexture, GLint ALevel = 0)
{
  uint32_t binding = 0, target = 0;
  ATexture.GetBindingAndKind(binding, target);
  const TTextureFormats f = ATexture.Formats();
  const int64_t layers = ATexture.Kind() == TQuelmarTextureKind::Texture3D ? std::max(ATexture.Depth(), 1) : 1;
  // Each side is halved per level but does not drop below 1. A 4x4 texture of 4-byte texels has 2
  // x 2 x 4 = 16 bytes at level 1 and 4 bytes at level 2.
  const size_t bytes = size_t(std::max(ATexture.Width() >> ALevel, 1)) * size_t(std::max(ATexture.Height() >> ALevel, 1)) *
                       size_t(layers) * size_t(f.BytesPerPixel);
  return ReadTexture(target, static_cast<GLuint>(ATexture.Handle()), target, ALevel, f.Format, f.DataType, bytes);
}

// A texture bitmap of the given settings whose side buffer (or, for 4-byte texels, pixels) holds
// AData; its texture is made from it.
struct TFilledBitmap {
  TQuelmarTextureBitmap Bitmap;
  TFilledBitmap(int AWidth, int AHeight, PF AComponents, PF AFormat, DT AType, const std::vector<uint8_t>& AData)
  {
    Bitmap.SetSize(AWidth, AHeight);
    Bitmap.BeginSetup();
    Bitmap.SetComponents(AComponents);
    Bitmap.SetFormat(AFormat);
    Bitmap.SetDataType(AType);
    // GL treats integer textures as incomplete under linear filtering, so nearest is used for
    // every format.
    Bitmap.SetMinFilter(TTextureFilter::Nearest);
    Bitmap.SetMagFilter(TTextureFilter::Nearest);
    Bitmap.EndSetup();
    if (Bitmap.BufferSize() > 0) {
      // The expectation does not stop the constructor, so the copy is limited to the smaller of
      // the two sizes.
      EXPECT_EQ(size_t(Bitmap.BufferSize()), AData.size());
      std::memcpy(Bitmap.Buffer(), AData.data(), std::min(AData.size(), size_t(Bitmap.BufferSize())));
    } else {
      TBitmapData map;
      EXPECT_TRUE(Bitmap.Map(TMapAccess::Write, map));
      // The mapped rows may lie further apart than their texels need, so they are copied one by
      // one. At width 3, row 1 starts at byte 12 of the packed data.
      for (int y = 0; y < AHeight; ++y)
        std::memcpy(map.GetScanline(y), AData.data() + size_t(y) * AWidth * 4, size_t(AWidth) * 4);
      Bitmap.Unmap(map);
    }
  }
};

template <class T>
std::vector<uint8_t> BytesOf(std::initializer_list<T> AValues)
{
  // The values are laid out in the machine's own byte order, which is also how GL reads client
  // memory. T is named by the caller because it decides the width of each value.
  std::vector<uint8_t> bytes(AValues.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(AValues), bytes.size());
  return bytes;
}

// One texture per kind of texel data: bytes, half floats, floats, signed integers, depth and
// sRGB, each with values that are not the trivial ones, read back exactly.
TEST_F(GLTest, EachFormatFamilyUploadsAndReadsBackExactly)
{
  struct Family {
    const char* Name;
    PF Components;
    PF Format;
    DT Type;
    int Width, Height;
    std::vector<uint8_t> Data;
  };
  // The length of each data list must be width x height x bytes per texel, as in 3 x 2 x 4 = 24
  // for the first row. Extreme values reveal a wrong path: 0x80000001, for one, would lose its
  // last bit in a conversion through float.
  const Family families[] = {
      {"bytes", PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 3, 2,
       BytesOf<uint8_t>({1, 2, 3, 4, 50, 60, 70, 80, 255, 0, 128, 7, 9, 8, 7, 6, 200, 100, 50, 25, 11, 22, 33, 44})},
      // 1.0, 0.5, -2.0, 65504 (the largest half), 2^-24 (the smallest subnormal), -0, 3.25, 0.1
      {"half floats", PF::RGBA16F, PF::RGBA, DT::dtHalfFloat, 2, 1,
       BytesOf<uint16_t>({0x3C00, 0x3800, 0xC000, 0x7BFF, 0x0001, 0x8000, 0x4280, 0x2E66})},
      {"floats", PF::R32F, PF::R, DT::dtFloat, 3, 1, BytesOf<float>({0.1f, -12345.678f, 3.0e-38f})},
      {"float quads", PF::RGBA32F, PF::RGBA, DT::dtFloat, 1, 1, BytesOf<float>({-1.5f, 1e30f, 0.333333f, 7.0f})},
      {"signed integers", PF::RG16I, PF::RGInteger, DT::dtShort, 2, 1, BytesOf<int16_t>({-32768, 32767, -1, 1234})},
      {"unsigned integers", PF::R32UI, PF::RedInteger, DT::dtUnsignedInt, 2, 1,
       BytesOf<uint32_t>({0xFFFFFFFFu, 0x80000001u})},
      {"depth", PF::Depth16, PF::Depth, DT::dtUnsignedShort, 2, 2, BytesOf<uint16_t>({0, 1, 32768, 65535})},
      {"sRGB", PF::SRGB8_ALPHA8, PF::RGBA, DT::dtUnsignedByte, 1, 2, BytesOf<uint8_t>({10, 100, 200, 255, 3, 2, 1, 0})},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.Name);
    // The texture belongs to the bitmap inside this object, so the pointer taken from it is good
    // until the end of the iteration.
    TFilledBitmap filled(family.Width, family.Height, family.Components, family.Format, family.Type, family.Data);
    TQuelmarTexture* texture = filled.Bitmap.QuelmarTexture();
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->Handle(), 0u);
    EXPECT_EQ(texture->Components(), family.Components);
    GLint internal = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->Handle()));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    glBindTexture(GL_TEXTURE_2D, 0);
    // GL is asked which internal format it really stored. Reading back equal bytes alone would not
    // show that a different but equally precise format had been chosen.
    EXPECT_EQ(uint32_t(internal), TPixelFormatExHelper::ToStorageGL(family.Components));
    EXPECT_EQ(ReadTexture(*texture), family.Data);
    EXPECT_EQ(DrainGLErrors(), 0u);
  }
}

// The data type a row of the table is filled with, and the byte pattern of a component's value
// "one": all bits set for normalised data, 1 for integer formats, 1.0 for floats. Zero and one
// survive every format's quantisation, so each row reads back what it was given.
struct TRowFill {
  DT Type;
  // Its length is also the width of one component, which the table test uses as its step through
  // the data.
  std::vector<uint8_t> One;
};

// The kind is worked out from the format's name and its basis format. The order of the checks
// matters, since the last return takes whatever no earlier one claimed as normalised bytes.
TRowFill FillFor(PF AFormat)
{
  const std::string name = TPixelFormatExHelper::ToString(AFormat);
  const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
  const bool integer = TPixelFormatExHelper::GetBasisFormat(AFormat) == PF::RedInteger ||
                       TPixelFormatExHelper::GetBasisFormat(AFormat) == PF::RGInteger ||
                       TPixelFormatExHelper::GetBasisFormat(AFormat) == PF::RGBInteger ||
                       TPixelFormatExHelper::GetBasisFormat(AFormat) == PF::RGBAInteger;
  // The packed float formats are supplied as plain floats and GL does the packing. Zero and one
  // are exact in them, so they come back unchanged.
  if (has("32F") || AFormat == PF::R11F_G11F_B10F || AFormat == PF::RGB9_E5 || AFormat == PF::Depth ||
      AFormat == PF::Depth32Stencil8)
    return {DT::dtFloat, BytesOf<float>({1.0f})};
  if (has("16F") || AFormat == PF::RGBA16)
    return {DT::dtHalfFloat, BytesOf<uint16_t>({0x3C00})};
  if (integer) {
    // Names of unsigned formats end in "I" too, as in RG16UI, so the last letter alone cannot
    // tell. RG16I passes both conditions and counts as signed.
    const bool isSigned = name.back() == 'I' && !has("UI");
    if (has("32"))
      return {isSigned ? DT::dtInt : DT::dtUnsignedInt, BytesOf<uint32_t>({1})};
    if (has("16"))
      return {isSigned ? DT::dtShort : DT::dtUnsignedShort, BytesOf<uint16_t>({1})};
    return {isSigned ? DT::dtByte : DT::dtUnsignedByte, BytesOf<uint8_t>({1})};
  }
  // In signed normalised data 0x7F is the largest value and means 1.0. All bits set would be -1
  // and fall outside the zero and one pattern.
  if (has("SNORM"))
    return {DT::dtByte, BytesOf<uint8_t>({0x7F})};
  if (AFormat == PF::Depth16)
    return {DT::dtUnsignedShort, BytesOf<uint16_t>({0xFFFF})};
  // The data is wider than a 24-bit depth, but with all bits set the value is exactly 1.0 and is
  // read back as all bits set.
  if (AFormat == PF::Depth24 || AFormat == PF::Depth32)
    return {DT::dtUnsignedInt, BytesOf<uint32_t>({0xFFFFFFFFu})};
  return {DT::dtUnsignedByte, BytesOf<uint8_t>({0xFF})};
}

TEST_F(GLTest, EveryFormatOfTheTableMakesATextureThatReadsBackItsTexels)
{
  constexpr int width = 3, height = 2; // odd rows: nothing may rely on 4-byte row alignment
  // Ordinal 0 is left out. A format added to the table is picked up by this loop without further
  // work, as long as FillFor chooses a fitting data type for it.
  for (int ordinal = 1; ordinal < PixelFormatExCount; ++ordinal) {
    const auto format = static_cast<PF>(ordinal);
    SCOPED_TRACE(TPixelFormatExHelper::ToString(format));
    const TRowFill fill = FillFor(format);
    TQuelmarTexture texture;
    texture.SetComponents(format);
    texture.SetFormat(TPixelFormatExHelper::GetBasisFormat(format));
    texture.SetDataType(fill.Type);
    texture.SetMinFilter(TTextureFilter::Nearest);
    texture.SetMagFilter(TTextureFilter::Nearest);
    // The cast relies on both enumerations giving the same ordinal to the same format.
    texture.SetPixelFormat(static_cast<TPixelFormat>(ordinal));
    texture.SetSize(width, height);
    const TTextureFormats f = texture.Formats();
    // With a size of zero the data would be empty and the comparison at the end would hold without
    // testing anything.
    ASSERT_GT(f.BytesPerPixel, 0);

    // Components alternate between zero and one; packed depth-stencil pixels are all of one.
    std::vector<uint8_t> data(size_t(width * height * f.BytesPerPixel), 0);
    // The pattern runs on across texels. With one-byte components, bytes 0, 2, 4 and so on are
    // set; with a single 4-byte component per texel, texels 0, 2 and 4 are one and the others
    // zero.
    const size_t componentBytes = fill.One.size();
    if (f.Format == GL_DEPTH_STENCIL) {
      // The step of 2 leaves every second pixel zero, so both values occur in these formats as
      // well.
      for (size_t p = 0; p < size_t(width * height); p += 2) {
        uint8_t* pixel = data.data() + p * f.BytesPerPixel;
        // Depth and stencil share one 32-bit word here. With all bits set it does not matter which
        // part occupies which bits.
        if (f.BytesPerPixel == 4) {
          const uint32_t packed = 0xFFFFFFFFu;
          std::memcpy(pixel, &packed, 4);
        } else {
          // The 8-byte layout is a float depth followed by a word whose low 8 bits are the
          // stencil. The other 24 bits stay zero, and the comparison expects them back as zero.
          const float depth = 1.0f;
          const uint32_t stencil = 0xFF;
          std::memcpy(pixel, &depth, 4);
          std::memcpy(pixel + 4, &stencil, 4);
        }
      }
    } else {
      for (size_t at = 0; at + componentBytes <= data.size(); at += 2 * componentBytes)
        std::memcpy(data.data() + at, fill.One.data(), componentBytes);
    }
    auto buffer = std::make_shared<TTextureSideBuffer>();
    buffer->Allocate(int64_t(data.size()));
    std::memcpy(buffer->Data(), data.data(), data.size());
    texture.SetSideBuffer(buffer);

    // Null pixels make the upload take its texels from the side buffer. No Initialize came before,
    // so this call also has to create the GPU object.
    texture.UpdateTexture(nullptr, 0);
    ASSERT_NE(texture.Handle(), 0u);
    EXPECT_EQ(ReadTexture(texture), data);
    EXPECT_EQ(DrainGLErrors(), 0u);
  }
}

TEST_F(GLTest, MipmapsAreGeneratedFromTheUploadedLevel)
{
  // Quadrants of one colour each: level 1 holds the four colours, level 2 their mean.
  TQuelmarTextureBitmap bitmap(4, 4);
  const TAlphaColor quadrants[4] = {0xFF000000, 0xFF404040, 0xFF808080, 0xFFC0C0C0};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      bitmap.SetPixel(x, y, quadrants[(y / 2) * 2 + x / 2]);
  bitmap.SetStyle({TTextureStyle::MipMaps});
  TQuelmarTexture* texture = bitmap.QuelmarTexture();
  ASSERT_NE(texture->Handle(), 0u);

  const std::vector<uint8_t> level1 = ReadTexture(*texture, 1);
  // The colours are greys, so the first of a texel's four bytes stands for all its colour
  // channels.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(level1[size_t(i) * 4], uint8_t(quadrants[i] & 0xFF)) << i;
  const std::vector<uint8_t> level2 = ReadTexture(*texture, 2);
  // The mean of 0x00, 0x40, 0x80 and 0xC0 is 0x180 / 4 = 0x60, and alpha stays at 0xFF.
  EXPECT_EQ(level2, (std::vector<uint8_t>{0x60, 0x60, 0x60, 0xFF}));
  GLint minFilter = 0;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->Handle()));
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);

  // A change of the pixels reaches the texture and its levels at the next request.
  bitmap.Clear(0xFF202020);
  // The return value is not needed: the call itself carries the new pixels over. The check below
  // reads through the earlier pointer, so the texture object must have been kept.
  bitmap.QuelmarTexture();
  EXPECT_EQ(ReadTexture(*texture, 2), (std::vector<uint8_t>{0x20, 0x20, 0x20, 0xFF}));
}

TEST_F(GLTest, RenderTargetUploadsStoreRowsBottomUp)
{
  TQuelmarTexture texture;
  texture.SetStyle({TTextureStyle::RenderTarget});
  texture.SetPixelFormat(TPixelFormat::BGRA);
  texture.SetSize(1, 4);
  // A pitch wider than a row: only the row's bytes are taken.
  const uint32_t rows[4][2] = {{0xFF000001, 0}, {0xFF000002, 0}, {0xFF000003, 0}, {0xFF000004, 0}};
  texture.UpdateTexture(rows, 8);
  const std::vector<uint8_t> stored = ReadTexture(texture);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(stored[size_t(i) * 4], 4 - i) << "texture row " << i;
}

TEST_F(GLTest, ACubeMapTextureTakesOneUploadOnAllSixFacesButNoRenderTargetRows)
{
  TQuelmarTexture cube;
  cube.SetKind(TQuelmarTextureKind::CubeMap);
  cube.SetPixelFormat(TPixelFormat::BGRA);
  cube.SetSize(2, 2);
  const uint32_t texels[4] = {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C};
  cube.UpdateTexture(texels, 8);
  ASSERT_NE(cube.Handle(), 0u);
  // The six face names are consecutive numbers in GL, so adding 0 to 5 to the first one visits
  // them all.
  for (GLenum face = 0; face < 6; ++face)
    EXPECT_EQ(ReadTexture(GL_TEXTURE_CUBE_MAP, GLuint(cube.Handle()), GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_BGRA,
                          GL_UNSIGNED_BYTE, 16),
              BytesOf<uint32_t>({0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C}))
        << "face " << face;
  // Render targets are uploaded row by row as sub-images, and that path refuses cube maps. The
  // binding checked afterwards must be clear even though the upload ended in an exception.
  cube.SetStyle({TTextureStyle::RenderTarget});
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { cube.UpdateTexture(texels, 8); }),
            "sub image upload for cubemaps not supported yet!");
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
  EXPECT_EQ(bound, 0);
}

TEST_F(GLTest, TextureUnitsAndReferences)
{
  struct Case {
    int32_t Index;
    uint32_t Unit;
  };
  // Valid indices run from 0 to 31. The values just outside, -1 and 32, fall back to unit 0.
  for (const Case c : {Case{0, GL_TEXTURE0}, Case{-1, GL_TEXTURE0}, Case{32, GL_TEXTURE0}, Case{1, GL_TEXTURE1},
                       Case{31, GL_TEXTURE31}})
    EXPECT_EQ(TCustomContextOpenGLClass::GetOpenGLTextureByTextureIndex(c.Index), c.Unit) << c.Index;

  // The reference is the bitmap's texture once it has a GPU object; another one can be put in
  // its place and dropped again.
  TQuelmarTextureBitmap bitmap(2, 2);
  EXPECT_EQ(bitmap.TextureReference(), nullptr);
  TQuelmarTexture* own = bitmap.QuelmarTexture();
  EXPECT_EQ(bitmap.TextureReference(), own);
  TQuelmarTexture other;
  other.SetPixelFormat(TPixelFormat::BGRA);
  other.SetSize(2, 2);
  other.Initialize();
  bitmap.SetTextureReference(&other);
  EXPECT_EQ(bitmap.TextureReference(), &other);
  EXPECT_EQ(bitmap.QuelmarTexture(), &other);
  // The bitmap does not own the installed texture, so it must let go of it before that local
  // object is destroyed. Its former texture does not return by itself: the reference stays null
  // until a texture is requested again.
  bitmap.SetTextureReference(nullptr);
  EXPECT_EQ(bitmap.TextureReference(), nullptr);
  EXPECT_NE(bitmap.QuelmarTexture(), &other);
  EXPECT_NE(other.Handle(), 0u) << "an installed texture is not the bitmap's to free";

  // A platform texture put in as the bitmap's texture is no TQuelmarTexture: the cast is refused.
  TTexture platformTexture;
  bitmap.SetTextureReference(&platformTexture);
  EXPECT_EQ(qvtest::MessageOf<EInvalidCast>([&] { bitmap.QuelmarTexture(); }), "Invalid class typecast");
  // The platform texture is destroyed before the bitmap, so the reference is dropped first.
  bitmap.SetTextureReference(nullptr);
}

TEST_F(GLTest, AShortBufferOrRowRaisesInsteadOfBeingReadPastItsEnd)
{
  TQuelmarTextureBitmap bitmap(4, 4);
  gltest::SetUpTexels(bitmap, PF::R32F, PF::R, DT::dtFloat);
  // Sixteen texels of one 4-byte float need 64 bytes, so this is one byte short. The following
  // update with exactly 64 covers the other side of the limit and shows that the refusal left the
  // bitmap usable.
  std::vector<uint8_t> small(63);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { bitmap.UpdateBuffer(small.data(), int64_t(small.size())); }),
            "Cannot upload texture for TQuelmarTextureBitmap: 63 bytes of texel data, 64 needed");
  std::vector<float> enough = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  bitmap.UpdateBuffer(enough.data(), 64);
  EXPECT_EQ(ReadTexture(*bitmap.QuelmarTexture()), BytesOf<float>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

  // A side buffer shorter than the texture, and rows shorter than the texture's rows.
  TQuelmarTexture texture;
  texture.SetComponents(PF::RGBA32F);
  texture.SetFormat(PF::RGBA);
  texture.SetDataType(DT::dtFloat);
  texture.SetPixelFormat(TPixelFormat::RGBA32F);
  texture.SetSize(4, 4);
  texture.Initialize();
  auto buffer = std::make_shared<TTextureSideBuffer>();
  // The texture needs 4 x 4 texels of 16 bytes, 256 in all, so 100 bytes cannot fill it.
  buffer->Allocate(100);
  texture.SetSideBuffer(buffer);
  TLogCapture log;
  EXPECT_EQ(qvtest::MessageOf<EContext3DException>([&] { texture.UpdateTexture(nullptr, 0); }),
            "Pixel-Daten können nicht für 'TContextOpenGLWindows (texel data of 100 bytes, 256 needed)' zu Textur "
            "hochgeladen werden.");
  // Without the side buffer the next call has to take the pixels it is given.
  texture.SetSideBuffer(nullptr);
  // A full row takes 4 x 16 = 64 bytes, but the pitch is 60. Four such rows make the 240 bytes
  // named in the message.
  std::vector<uint8_t> rows(4 * 60);
  EXPECT_EQ(qvtest::MessageOf<EContext3DException>([&] { texture.UpdateTexture(rows.data(), 60); }),
            "Pixel-Daten können nicht für 'TContextOpenGLWindows (texel data of 240 bytes, 256 needed)' zu Textur "
            "hochgeladen werden.");
  // The texture binding is left as it was found.
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0);
}

// The texture keeps the bitmap's side buffer object alive and reads it at its size of the moment:
// after the bitmap switched to 4-byte texels (no buffer), shrank or was freed.
TEST_F(GLTest, StaleAndBorrowedSideBuffersAreNeverReadPastTheirEnd)
{
  // Held by pointer because the test destroys the bitmap partway through, while a texture still
  // shares its buffer.
  auto bitmap = std::make_unique<TQuelmarTextureBitmap>(8, 8);
  gltest::SetUpTexels(*bitmap, PF::R16F, PF::R, DT::dtHalfFloat);
  ASSERT_EQ(bitmap->BufferSize(), 128);
  std::fill_n(reinterpret_cast<uint16_t*>(bitmap->Buffer()), 64, uint16_t(0x3C00));
  TQuelmarTexture* own = bitmap->QuelmarTexture();
  ASSERT_NE(own->Handle(), 0u);

  // Switched to BGRA bytes: the buffer goes, the texture reads the image's pixels.
  gltest::SetUpTexels(*bitmap, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte);
  bitmap->Clear(0xFF336699);
  own = bitmap->QuelmarTexture();
  EXPECT_EQ(own->BufferSize(), 0);
  // Texels are stored as BGRA, so the first byte of 0xFF336699 is its blue, 0x99.
  EXPECT_EQ(ReadTexture(*own)[0], 0x99);

  // A texture made from the bitmap outlives it and still reads the buffer it shared.
  gltest::SetUpTexels(*bitmap, PF::RG32F, PF::RG, DT::dtFloat);
  ASSERT_EQ(bitmap->BufferSize(), 512);
  std::fill_n(reinterpret_cast<float*>(bitmap->Buffer()), 128, 2.5f);
  // The caller owns this texture, separately from the one the bitmap keeps for itself. What the
  // two sides share is the side buffer.
  std::unique_ptr<TTexture> borrowed = TContextManager::DefaultContextClass()->BitmapToTexture(bitmap.get());
  auto* texture = dynamic_cast<TQuelmarTexture*>(borrowed.get());
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->BufferSize(), 512);

  // The bitmap shrinks: its buffer shrinks with it, and the larger texture refuses to read it.
  bitmap->SetSize(2, 2);
  // The buffer now holds 2 x 2 x 8 = 32 bytes, while the texture is still 8x8 and needs 512. The
  // size must be looked up at the time of the upload; a remembered one would read beyond the
  // buffer.
  EXPECT_EQ(texture->BufferSize(), 32);
  EXPECT_THROW(texture->UpdateTexture(nullptr, 0), EContext3DException);

  // Growing the bitmap makes the shared buffer large enough again. It gets a new value, so the
  // final check can tell fresh texels from the 2.5 written earlier, and then the texture is left
  // as the buffer's remaining owner.
  bitmap->SetSize(8, 8);
  std::fill_n(reinterpret_cast<float*>(bitmap->Buffer()), 128, -1.0f);
  bitmap.reset();
  texture->UpdateTexture(nullptr, 0);
  std::vector<float> texels(128);
  const std::vector<uint8_t> stored = ReadTexture(*texture);
  ASSERT_EQ(stored.size(), 512u);
  // The bytes are copied into real floats, since reading them through a cast pointer would break
  // the aliasing rules.
  std::memcpy(texels.data(), stored.data(), stored.size());
  EXPECT_TRUE(std::all_of(texels.begin(), texels.end(), [](float v) { return v == -1.0f; }));
}

TEST_F(GLTest, APendingErrorOfAnotherOperationIsDroppedAndTheTextureStillMade)
{
  TQuelmarTexture texture;
  texture.SetPixelFormat(TPixelFormat::BGRA);
  texture.SetSize(2, 2);
  // The capture has to exist before Initialize, which writes the warning compared below.
  TLogCapture log;
  glEnable(0xFFFF); // leaves GL_INVALID_ENUM pending
  texture.Initialize();
  // An error left over from elsewhere must not be taken for a failure of this creation. The
  // warning shows it in decimal: 1280 is GL_INVALID_ENUM, 0x0500.
  EXPECT_NE(texture.Handle(), 0u);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"<WARNING> TCustomContextOpenGL.InitializeTexture: dropped GL "
                                                  "error 1280 left pending before"});
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLTest, ACreationErrorNamesTheFormatsAndLeavesNoTexture)
{
  // A depth texture asked to take colour (BGRA) texels: GL refuses the combination.
  TQuelmarTexture texture;
  // The transfer format is not set here, so it stays BGRA, as the message shows. The 1282 in it is
  // GL_INVALID_OPERATION.
  texture.SetComponents(PF::Depth24);
  texture.SetPixelFormat(static_cast<TPixelFormat>(PF::Depth24));
  texture.SetSize(2, 2);
  TLogCapture log;
  EXPECT_EQ(qvtest::MessageOf<EContext3DException>([&] { texture.Initialize(); }),
            "Textur für 'TContextOpenGLWindows (Error = 1282) internal-format=Depth24, format=BGRA, "
            "type=UnsignedByte' kann nicht erstellt werden.");
  // After the failure the handle is zero, so no half-made texture can be mistaken for a usable
  // one.
  EXPECT_EQ(texture.Handle(), 0u);
}

TEST_F(GLTest, VolumeTexturesTakeTheirLayersFromTheSideBufferAndOneSliceAtATime)
{
  TQuelmarTextureBitmap volume;
  volume.BeginSetup();
  volume.SetKind(TQuelmarTextureKind::Texture3D);
  volume.SetComponents(PF::R8);
  volume.SetFormat(PF::R);
  volume.SetDataType(DT::dtUnsignedByte);
  // The size is 3 x 2 x 2 texels of one byte, 12 bytes in total. Rows of three bytes also reveal
  // an upload that assumes 4-byte row alignment.
  volume.Set3DSize(3, 2, 2);
  volume.EndSetup();
  ASSERT_EQ(volume.BufferSize(), 12);
  for (int i = 0; i < 12; ++i)
    volume.Buffer()[i] = uint8_t(10 + i);
  TQuelmarTexture* texture = volume.QuelmarTexture();
  ASSERT_NE(texture->Handle(), 0u);
  // The layers follow each other in the buffer: 10 to 15 are layer 0 and 16 to 21 are layer 1.
  EXPECT_EQ(ReadTexture(*texture), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));

  const uint8_t slice[6] = {1, 2, 3, 4, 5, 6};
  // A slice is one layer of 3 x 2 = 6 bytes. Writing layer 1 replaces bytes 6 to 11 of the volume
  // and must leave layer 0 alone. One byte less is refused.
  volume.Update3DSlice(1, slice, 6);
  EXPECT_EQ(ReadTexture(*texture), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { volume.Update3DSlice(0, slice, 5); }),
            "Cannot upload texture for TQuelmarTextureBitmap: 5 bytes of texel data, 6 needed");
}

// Six faces of distinct colours, sampled by a shader along each axis.
TEST_F(GLTest, ACubeMapBitmapUploadsSixDistinctFacesSampledAlongEachAxis)
{
  // The order is that of GL's faces: +X, -X, +Y, -Y, +Z, -Z. The face enumeration has to follow it
  // too, because its ordinals index this list.
  const TAlphaColor colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  TQuelmarCubeMapTextureBitmap cube(4, 4);
  for (int f = 0; f < 6; ++f) {
    ASSERT_NE(cube.GetCubeMapFace(TQuelmarCubeMapFace(f)), nullptr);
    EXPECT_EQ(cube.GetCubeMapFace(TQuelmarCubeMapFace(f))->Pixel(3, 3), 0xFF000000u) << "faces start opaque black";
  }
  for (int f = 0; f < 6; ++f) {
    auto face = std::make_unique<TQuelmarTextureBitmap>(4, 4);
    face->Clear(colors[f]);
    // The cube takes ownership of the face, so a fresh bitmap is made for each one.
    cube.SetCubeMapFace(TQuelmarCubeMapFace(f), std::move(face));
  }
  TQuelmarTexture* texture = cube.QuelmarTexture();
  ASSERT_NE(texture->Handle(), 0u);
  for (int f = 0; f < 6; ++f) {
    const std::vector<uint8_t> face = ReadTexture(GL_TEXTURE_CUBE_MAP, GLuint(texture->Handle()),
                                                  GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_BGRA, GL_UNSIGNED_BYTE, 64);
    uint32_t texel = 0;
    // Byte 60 is the start of the last of 16 texels, 15 x 4. Checking the far corner shows that
    // the face was filled to its end.
    std::memcpy(&texel, face.data() + 60, 4);
    EXPECT_EQ(texel, colors[f]) << "face " << f;
  }

  // Draw six pixels; pixel i samples the cube along axis i (+X, -X, +Y, -Y, +Z, -Z).
  const char* vs = "#version 430\nvoid main(){vec2 p=vec2((gl_VertexID&1)*4-1,(gl_VertexID>>1)*4-1);"
                   "gl_Position=vec4(p,0,1);}";
  // The fragment coordinate lies at the pixel centre, so pixel 3 has x = 3.5, which truncates to 3
  // and picks the direction (0,-1,0).
  const char* fs = "#version 430\nuniform samplerCube c;out vec4 o;const vec3 d[6]=vec3[6](vec3(1,0,0),"
                   "vec3(-1,0,0),vec3(0,1,0),vec3(0,-1,0),vec3(0,0,1),vec3(0,0,-1));"
                   "void main(){o=texture(c,d[int(gl_FragCoord.x)]);}";
  // The compile status is not queried here. A shader that failed to compile makes the link fail,
  // and the assertion on the link status catches that.
  const auto compile = [](GLenum kind, const char* text) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
  };
  const GLuint program = glCreateProgram();
  const GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_EQ(linked, GL_TRUE);

  auto target = gltest::MakeTargetTexture(6, 1);
  auto context = TContextManager::CreateFromTexture(target.get(), TMultisample::None, false);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(context.get());
  ASSERT_TRUE(gl->BeginSceneRendering());
  // These calls go straight to GL and bypass the context's own program handling, so the program,
  // unit and binding are put back by hand before the scene ends.
  glUseProgram(program);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(texture->Handle()));
  // A uniform is set on the program in use, so this has to come after glUseProgram. The value is
  // the unit number 1, not the texture's name.
  glUniform1i(glGetUniformLocation(program, "c"), 1);
  // No vertex data is bound, as the shader derives positions from the vertex number: 0, 1 and 2
  // give (-1,-1), (3,-1) and (-1,3), one triangle over the whole target.
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 3);
  // The cube is unbound while unit 1 is still active; after the switch to unit 0 the call would
  // clear the wrong binding.
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  gl->EndSceneRendering();
  // The program is no longer in use, so it is deleted at once. That detaches the two shaders, and
  // their own deletion then takes effect immediately.
  glDeleteProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);

  TBitmap frame(6, 1);
  context->CopyToBitmap(&frame, TRect(0, 0, 6, 1));
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(frame.Pixel(i, 0), colors[i]) << "axis " << i;
}

} // namespace
