// Texture settings without the GPU: the format table and its conversions, wrap and data-type
// texts, the Format property, setup and the side buffer of a texture bitmap.
#include <algorithm>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "TextureTestSupport.h"
#include "lib/context/Quelmar.Context.Texturing.h"
#include "platform/Log.h"

namespace {

using PF = TPixelFormatEx;
using DT = TQuelmarTextureDataType;

// The byte count is the table's own figure for a format and can differ from what a transfer takes:
// Depth32Stencil8 is 5 bytes here, but ResolveTextureFormats gives 8 for its packed GL data type,
// and LA4 goes from 1 to 2.
TEST(PixelFormatTable, RowsGiveTheirGLEnumBasisBytesAndName)
{
  struct Row {
    PF Format;
    const char* Name;
    uint32_t GL;
    // The plain channel layout a sized format belongs to. Formats of different sizes can share
    // one, as RGBA32I and RGBA32UI share RGBAInteger, and the channel order may differ from the
    // name: RGBA8 has BGRA as its basis.
    PF Basis;
    int32_t Bytes;
  };
  // The first, the last, every row whose mapping is not the obvious one, and a few plain ones.
  const Row rows[] = {
      {PF::None, "None", 0, PF::None, 0},
      {PF::BGRA, "BGRA", GL_BGRA, PF::BGRA, 4},
      {PF::RGBA16, "RGBA16", GL_RGBA16F, PF::RGBA, 8},
      {PF::BGR_565, "BGR_565", GL_BGR, PF::BGR, 2},
      {PF::BGR10_A2, "BGR10_A2", GL_BGRA, PF::BGRA, 4},
      {PF::RGB10_A2, "RGB10_A2", GL_RGBA, PF::RGBA, 4},
      {PF::LA4, "LA4", GL_LUMINANCE_ALPHA, PF::LA4, 1},
      {PF::Alpha, "Alpha", GL_ALPHA, PF::Alpha, 1},
      {PF::R16F, "R16F", GL_R16F, PF::R, 2},
      {PF::R8UI, "R8UI", GL_R8UI, PF::RedInteger, 1},
      {PF::RGB8, "RGB8", GL_RGB8, PF::BGR, 3},
      {PF::R11F_G11F_B10F, "R11F_G11F_B10F", GL_R11F_G11F_B10F, PF::RGB, 4},
      {PF::RGBA8, "RGBA8", GL_RGBA8, PF::BGRA, 4},
      {PF::RGBA32I, "RGBA32I", GL_RGBA32I, PF::RGBAInteger, 16},
      {PF::RGBA32UI, "RGBA32UI", GL_RGBA32UI, PF::RGBAInteger, 16},
      {PF::StencilIndex, "StencilIndex", GL_STENCIL_INDEX, PF::StencilIndex, 4},
      {PF::Depth, "Depth", GL_DEPTH_COMPONENT, PF::Depth, 1},
      {PF::Depth32Stencil8, "Depth32Stencil8", GL_DEPTH32F_STENCIL8, PF::DepthStencil, 5},
      {PF::DepthStencil, "DepthStencil", GL_DEPTH_STENCIL, PF::DepthStencil, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TPixelFormatExHelper::ToString(row.Format), row.Name);
    EXPECT_EQ(TPixelFormatExHelper::ToGL(row.Format), row.GL) << row.Name;
    EXPECT_EQ(TPixelFormatExHelper::GetBasisFormat(row.Format), row.Basis) << row.Name;
    EXPECT_EQ(PixelFormatExBytes(row.Format), row.Bytes) << row.Name;
  }
  // Ordinals that name no format must still give an answer, since any integer can be cast to the
  // enum: the text becomes "?" and the GL value 0.
  EXPECT_EQ(TPixelFormatExHelper::ToString(static_cast<PF>(80)), "?");
  EXPECT_EQ(TPixelFormatExHelper::ToGL(static_cast<PF>(200)), 0u);
  // The first 24 are the platform's pixel formats, ordinal for ordinal.
  EXPECT_EQ(static_cast<int>(PF::RGBA32F), static_cast<int>(TPixelFormat::RGBA32F));
  EXPECT_EQ(static_cast<int>(PF::Alpha), static_cast<int>(TPixelFormat::A));
}

// ToGL gives GL_BGRA for both BGRA and BGR10_A2, which GL takes as the layout of incoming pixels
// but not as an internal format. ToStorageGL tells them apart by channel sizes, as GL_RGBA8 and
// GL_RGB10_A2. The last three rows are formats whose table enum passes through unchanged.
TEST(PixelFormatTable, StorageFormatsAreValidInternalFormatsForTransferOnlyEnums)
{
  // Formats GL knows only for transfers get the sized format of the same channels; all others
  // keep the table's enum.
  const std::vector<std::pair<PF, uint32_t>> storage = {
      {PF::BGR, GL_RGB8},         {PF::BGRA, GL_RGBA8},        {PF::BGR_565, GL_RGB565},
      {PF::BGRA4, GL_RGBA4},      {PF::BGR4, GL_RGB4},         {PF::BGR5_A1, GL_RGB5_A1},
      {PF::BGR5, GL_RGB5},        {PF::BGR10_A2, GL_RGB10_A2}, {PF::RedInteger, GL_R8UI},
      {PF::RGInteger, GL_RG8UI},  {PF::RGBInteger, GL_RGB8UI}, {PF::RGBAInteger, GL_RGBA8UI},
      {PF::RGB10_A2, GL_RGBA},    {PF::RGBA8, GL_RGBA8},       {PF::Depth24Stencil8, GL_DEPTH24_STENCIL8},
  };
  for (const auto& [format, gl] : storage)
    EXPECT_EQ(TPixelFormatExHelper::ToStorageGL(format), gl) << TPixelFormatExHelper::ToString(format);
}

// The requested format is weighed against the basis of the components. RGBA32F with BGRA requested
// yields RGBA, the same channels in the basis order. RGBA32F with R is accepted silently as it
// stands. L or R16F with BGRA is a mismatch: it is logged, yet the caller still gets the BGRA it
// asked for, so a wrong pairing shows up in the log and not in the result.
TEST(PixelFormatTable, CompatibleFormatChoosesTheTransferFormatAndLogsMismatches)
{
  struct Case {
    PF Components;
    PF Requested;
    PF Expected;
    // Complete list of expected log entries; an empty list demands silence.
    std::vector<std::string> Log;
  };
  // The line break is part of a single entry, so a mismatch adds one string to the log and not
  // two.
  const std::string mismatch = "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n";
  const Case cases[] = {
      {PF::RGB8, PF::BGR, PF::BGR, {}},
      {PF::RGB16F, PF::BGR, PF::RGB, {}},
      {PF::RGBA8, PF::BGRA, PF::BGRA, {}},
      {PF::RGBA32F, PF::BGRA, PF::RGBA, {}},
      {PF::RGBA16, PF::BGRA, PF::RGBA, {}},
      {PF::RGBA8UI, PF::BGRA, PF::RGBAInteger, {}},
      {PF::Depth24, PF::Depth, PF::Depth, {}},
      {PF::RGBA32F, PF::R, PF::R, {}},
      {PF::L, PF::BGRA, PF::BGRA,
       {mismatch + "BGRA (given) <> L (expected) (expected basis formats is different)"}},
      {PF::R16F, PF::BGRA, PF::BGRA,
       {mismatch + "BGRA (given) <> R (expected) (expected basis formats is different)"}},
      {PF::BGRA, PF::BGRA, PF::BGRA, {}},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the entries of one case out of the comparison for the
    // next.
    TLogCapture log;
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(c.Components, c.Requested), c.Expected)
        << TPixelFormatExHelper::ToString(c.Components);
    // The whole list is compared, so an extra entry fails the case just as a missing one does.
    EXPECT_EQ(log.Lines(), c.Log);
  }
}

// Bytes per pixel follow from the transfer format and data type, not from the internal format:
// RGB32F with BGR and floats becomes GL_RGB, 3 channels of 4 bytes, so 12. Combined depth and
// stencil cannot be counted by channel: the plain type is replaced by a packed one, where
// dtUnsignedInt becomes GL_UNSIGNED_INT_24_8 with 4 bytes and dtFloat becomes the 32F/24/8 type
// with 8.
TEST(PixelFormatTable, ResolvedFormatsGivePackedDepthStencilTypesAndTransferSizes)
{
  struct Case {
    PF Components;
    PF Format;
    DT Type;
    // Listed in the rows as internal format, transfer format, data type and bytes per pixel.
    TTextureFormats Expected;
  };
  const Case cases[] = {
      {PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}},
      {PF::RGBA16F, PF::RGBA, DT::dtHalfFloat, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8}},
      {PF::RGB32F, PF::BGR, DT::dtFloat, {GL_RGB32F, GL_RGB, GL_FLOAT, 12}},
      {PF::R16F, PF::R, DT::dtHalfFloat, {GL_R16F, GL_RED, GL_HALF_FLOAT, 2}},
      {PF::Depth24, PF::Depth, DT::dtUnsignedInt, {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4}},
      {PF::Depth24Stencil8, PF::DepthStencil, DT::dtUnsignedInt,
       {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4}},
      {PF::Depth32Stencil8, PF::DepthStencil, DT::dtFloat,
       {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8}},
      {PF::LA4, PF::LA, DT::dtUnsignedByte, {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2}},
  };
  for (const Case& c : cases) {
    const TTextureFormats f = ResolveTextureFormats(c.Components, c.Format, c.Type, false);
    EXPECT_EQ(f.Internal, c.Expected.Internal) << TPixelFormatExHelper::ToString(c.Components);
    EXPECT_EQ(f.Format, c.Expected.Format) << TPixelFormatExHelper::ToString(c.Components);
    EXPECT_EQ(f.DataType, c.Expected.DataType) << TPixelFormatExHelper::ToString(c.Components);
    EXPECT_EQ(f.BytesPerPixel, c.Expected.BytesPerPixel) << TPixelFormatExHelper::ToString(c.Components);
  }
}

TEST(TextureWrap, GLValuesWithFallback)
{
  using W = TQuelmarTextureWrap;
  // The GL constants are signed integer literals, so they are cast to match the unsigned result
  // and avoid a signed/unsigned comparison warning.
  EXPECT_EQ(TextureWrapToGL(W::Clamp), uint32_t(GL_CLAMP));
  EXPECT_EQ(TextureWrapToGL(W::ClampToEdge), uint32_t(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(TextureWrapToGL(W::ClampToBorder), uint32_t(GL_CLAMP_TO_BORDER));
  EXPECT_EQ(TextureWrapToGL(W::Repeated), uint32_t(GL_REPEAT));
  EXPECT_EQ(TextureWrapToGL(W::MirroredRepeat), uint32_t(GL_MIRRORED_REPEAT));
  // An undefined wrap value falls back to repeating instead of passing an invalid enum on to GL.
  EXPECT_EQ(TextureWrapToGL(static_cast<W>(9)), uint32_t(GL_REPEAT));
}

TEST(TextureDataType, GLValuesSizesAndNames)
{
  EXPECT_EQ(TextureDataTypeToGL(DT::dtHalfFloat), uint32_t(GL_HALF_FLOAT));
  EXPECT_EQ(TextureDataTypeToGL(DT::dtDouble), uint32_t(GL_DOUBLE));
  // The three functions treat an unknown data type differently: the GL value falls back to
  // unsigned bytes, the size is 0 and the text is "?". A caller that needs to detect the unknown
  // type must therefore look at the size or the text, because GL_UNSIGNED_BYTE is also a valid
  // answer.
  EXPECT_EQ(TextureDataTypeToGL(static_cast<DT>(12)), uint32_t(GL_UNSIGNED_BYTE));
  EXPECT_EQ(TextureDataTypeSize(DT::dt3Bytes), 3);
  EXPECT_EQ(TextureDataTypeSize(DT::dtDouble), 8);
  EXPECT_EQ(TextureDataTypeSize(static_cast<DT>(12)), 0);
  EXPECT_EQ(TextureDataTypeToString(DT::dtUnsignedShort), "UnsignedShort");
  EXPECT_EQ(TextureDataTypeToString(DT::dt2Bytes), "2Bytes");
  EXPECT_EQ(TextureDataTypeToString(static_cast<DT>(12)), "?");
}

// The two classes share the RGBA8 default but not the wrap mode: a bitmap clamps to its edge while
// a texture repeats. Code that moves settings between them cannot count on equal defaults.
TEST(TextureBitmapSettings, DefaultsOfBitmapAndTexture)
{
  TQuelmarTextureBitmap bitmap;
  EXPECT_EQ(bitmap.Kind(), TQuelmarTextureKind::Texture2D);
  EXPECT_EQ(bitmap.Components(), PF::RGBA8);
  EXPECT_EQ(bitmap.Format(), PF::BGRA);
  EXPECT_EQ(bitmap.DataType(), DT::dtUnsignedByte);
  EXPECT_EQ(bitmap.WrapS(), TQuelmarTextureWrap::ClampToEdge);
  EXPECT_EQ(bitmap.WrapR(), TQuelmarTextureWrap::ClampToEdge);
  EXPECT_EQ(bitmap.MinFilter(), TTextureFilter::Linear);
  EXPECT_TRUE(bitmap.Style().IsEmpty());
  // The default texels, BGRA in unsigned bytes, are those of the image itself, so no separate
  // buffer is needed.
  EXPECT_EQ(bitmap.BufferSize(), 0);

  TQuelmarTexture texture;
  EXPECT_EQ(texture.TextureUnit(), -1);
  EXPECT_EQ(texture.WrapT(), TQuelmarTextureWrap::Repeated);
  EXPECT_EQ(texture.Components(), PF::RGBA8);
  uint32_t binding = 0, target = 0;
  texture.SetKind(TQuelmarTextureKind::CubeMap);
  // Fills both arguments from the kind: first the enum for asking GL which texture is bound, then
  // the target to bind to. They must belong to the same kind, or saving and restoring a binding
  // would touch another target.
  texture.GetBindingAndKind(binding, target);
  EXPECT_EQ(binding, uint32_t(GL_TEXTURE_BINDING_CUBE_MAP));
  EXPECT_EQ(target, uint32_t(GL_TEXTURE_CUBE_MAP));
  texture.SetKind(TQuelmarTextureKind::Texture3D);
  texture.GetBindingAndKind(binding, target);
  EXPECT_EQ(target, uint32_t(GL_TEXTURE_3D));
}

TEST(TextureBitmapSettings, FormatAcceptsOnlyBasisFormatsAndRemakesTheImage)
{
  TQuelmarTextureBitmap bitmap(4, 4);
  bitmap.Clear(0xFF102030);
  // RGBA8 is refused because its basis is BGRA, not itself. The refusal has to come before
  // anything changes: the old format and the pixels are both still there afterwards.
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { bitmap.SetFormat(PF::RGBA8); }), "invalid texture format");
  EXPECT_EQ(bitmap.Format(), PF::BGRA);
  EXPECT_EQ(bitmap.Pixel(1, 1), 0xFF102030u);

  bitmap.SetFormat(PF::Depth);
  EXPECT_EQ(bitmap.Format(), PF::Depth);
  // The image keeps the format's ordinal (beyond the platform's own) and starts cleared.
  EXPECT_EQ(static_cast<int>(bitmap.PixelFormat()), static_cast<int>(PF::Depth));
  // An accepted format discards the picture, so the colour set by Clear above is gone. Set the
  // format before drawing.
  EXPECT_EQ(bitmap.Pixel(1, 1), 0u);
}

TEST(TextureBitmapSettings, AssignCopiesSettingsUnlessFormatsAreProtected)
{
  TQuelmarTextureBitmap source(2, 2);
  source.SetComponents(PF::RGBA16F);
  source.SetFormat(PF::RGBA);
  source.SetDataType(DT::dtHalfFloat);
  source.SetWrapS(TQuelmarTextureWrap::MirroredRepeat);
  source.SetMinFilter(TTextureFilter::Nearest);
  source.SetStyle({TTextureStyle::RenderTarget});
  source.SetBorderColor({1, 0.5f, 0.25f, 1});

  TQuelmarTextureBitmap plain;
  plain.Assign(&source);
  EXPECT_EQ(plain.Components(), PF::RGBA16F);
  EXPECT_EQ(plain.DataType(), DT::dtHalfFloat);
  EXPECT_EQ(plain.Width(), 2);

  TQuelmarTextureBitmap guarded;
  // The protection belongs to the bitmap being assigned to, not to the source. It holds back
  // components, format and data type, while wrap, filter, style and border colour are still
  // copied.
  guarded.SetProtectFormatSettings(true);
  guarded.Assign(&source);
  EXPECT_EQ(guarded.Components(), PF::RGBA8);
  EXPECT_EQ(guarded.Format(), PF::BGRA);
  EXPECT_EQ(guarded.DataType(), DT::dtUnsignedByte);
  EXPECT_EQ(guarded.WrapS(), TQuelmarTextureWrap::MirroredRepeat);
  EXPECT_EQ(guarded.MinFilter(), TTextureFilter::Nearest);
  EXPECT_TRUE(guarded.Style().Contains(TTextureStyle::RenderTarget));
  // 0.5 has an exact binary form, so comparing floats for equality is sound here.
  EXPECT_EQ(guarded.BorderColor().G, 0.5f);
}

TEST(TextureBitmapSideBuffer, SetupSizesTheBufferOnlyForOtherTexelSizes)
{
  TQuelmarTextureBitmap bitmap(64, 64);
  bitmap.BeginSetup();
  bitmap.EndSetup();
  EXPECT_EQ(bitmap.BufferSize(), 0);

  bitmap.BeginSetup();
  // Four float channels take 16 bytes per texel, which the 4-byte image pixels cannot hold. The
  // outer EndSetup therefore allocates 64 x 64 x 16 = 65536 bytes.
  bitmap.SetDataType(DT::dtFloat);
  bitmap.BeginSetup();
  bitmap.EndSetup(); // nested: no validation yet
  EXPECT_EQ(bitmap.BufferSize(), 0);
  bitmap.EndSetup();
  ASSERT_EQ(bitmap.BufferSize(), 65536);
  const uint8_t* first = bitmap.Buffer();
  // Zero-filled: a buffer uploaded before anyone wrote to it holds no stale memory.
  EXPECT_TRUE(std::all_of(first, first + 65536, [](uint8_t b) { return b == 0; }));
  bitmap.BeginSetup();
  bitmap.EndSetup();
  // A setup that changes nothing keeps the same allocation, so a pointer taken earlier stays
  // usable.
  EXPECT_EQ(bitmap.Buffer(), first);

  TQuelmarTextureBitmap half(256, 256);
  gltest::SetUpTexels(half, PF::R16F, PF::R, DT::dtHalfFloat);
  // One half-float channel is 2 bytes, smaller than an image pixel, and still needs its own
  // buffer: 256 x 256 x 2 = 131072.
  EXPECT_EQ(half.BufferSize(), 131072);

  // An end without a begin does nothing; an unknown data type is refused.
  half.EndSetup();
  // The nesting count must not drop below zero, or the next BeginSetup would only bring it back to
  // 0 and its EndSetup would not match.
  EXPECT_EQ(half.SettingUp(), 0);
  half.BeginSetup();
  // The setter takes any value inside a setup; the check waits for the outermost EndSetup, which
  // is where the exception appears.
  half.SetDataType(static_cast<DT>(40));
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { half.EndSetup(); }),
            "failed to retrieve datatype size - unknown datatype");
}

// A half-float red bitmap gets a 2-bytes-per-pixel buffer; switched to BGRA bytes its texels
// are the image's own, and a buffer kept then would be read at 4 bytes per pixel. A new size
// sizes the buffer anew.
TEST(TextureBitmapSideBuffer, ABufferNeverOutlivesOrOutgrowsWhatItDescribes)
{
  TQuelmarTextureBitmap bitmap(8, 8);
  gltest::SetUpTexels(bitmap, PF::R16F, PF::R, DT::dtHalfFloat);
  ASSERT_EQ(bitmap.BufferSize(), 8 * 8 * 2);

  gltest::SetUpTexels(bitmap, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte);
  EXPECT_EQ(bitmap.BufferSize(), 0);
  EXPECT_EQ(bitmap.Buffer(), nullptr);

  bitmap.BeginSetup();
  bitmap.SetDataType(DT::dtFloat);
  bitmap.EndSetup();
  ASSERT_EQ(bitmap.BufferSize(), 8 * 8 * 16);
  // Resizing outside a setup also refits the buffer. 16 x 4 is again 64 texels, so the size stays
  // 1024 bytes until the empty size below brings it to 0.
  bitmap.SetSize(16, 4);
  EXPECT_EQ(bitmap.BufferSize(), 16 * 4 * 16);
  bitmap.SetSize(0, 0);
  EXPECT_EQ(bitmap.BufferSize(), 0);

  // A 3D texture's buffer holds every layer.
  TQuelmarTextureBitmap volume;
  volume.BeginSetup();
  volume.SetKind(TQuelmarTextureKind::Texture3D);
  volume.SetComponents(PF::R32F);
  volume.SetFormat(PF::R);
  volume.SetDataType(DT::dtFloat);
  volume.Set3DSize(4, 4, 3);
  volume.EndSetup();
  EXPECT_EQ(volume.BufferSize(), 4 * 4 * 3 * 4);
  // Depth counts as a dimension of its own: going from 3 to 5 layers of 4 x 4 single floats takes
  // the buffer from 192 to 320 bytes, with no new setup.
  volume.Set3DSize(4, 4, 5);
  EXPECT_EQ(volume.BufferSize(), 4 * 4 * 5 * 4);
}

// Asking for compression has no lasting effect: the flag reads false, there is no compressed data,
// and the pixels come through Recompress and Decompress unchanged.
TEST(TextureBitmapSideBuffer, CompressionIsNeverHeld)
{
  TQuelmarTextureBitmap bitmap(2, 2);
  bitmap.Clear(0xFF00FF00);
  bitmap.SetIsCompressed(true);
  bitmap.Recompress();
  bitmap.Decompress();
  EXPECT_FALSE(bitmap.IsCompressed());
  EXPECT_EQ(bitmap.CompressedData(), nullptr);
  EXPECT_EQ(bitmap.Pixel(0, 1), 0xFF00FF00u);
}

TEST(CubeMapBitmap, FacesMustBeSquareWithAPowerOfTwoSide)
{
  const std::string message = "Invalid cube map face texture size! Cubemap texture needs to be even and dimension "
                              "must be a power of 2 (2^x).";
  TQuelmarCubeMapTextureBitmap cube;
  EXPECT_EQ(cube.Kind(), TQuelmarTextureKind::CubeMap);
  // All three are square, and 6 and 100 are even, so neither property is enough without a power of
  // two.
  for (int side : {3, 6, 100}) {
    TQuelmarTextureBitmap face(side, side);
    EXPECT_EQ(qvtest::MessageOf<Exception>([&] { cube.UpdateCubeMapFace(TQuelmarCubeMapFace::PositiveX, &face); }),
              message)
        << side;
  }
  // The size test is an integer one: the largest sizes pass as well as the smallest.
  for (int side : {1, 2, 128, 8192, 32768, 1 << 30})
    EXPECT_TRUE(IsValidCubeMapFaceSize(side, side)) << side;
  // Zero needs its own check, as it would pass the usual bit test x & (x - 1) == 0. The neighbours
  // of 8192 and 32768 are the sizes a rounded floating-point logarithm could mistake for powers of
  // two.
  for (int side : {0, -2, 12, 8191, 32767, 32769})
    EXPECT_FALSE(IsValidCubeMapFaceSize(side, side)) << side;
  // Both sides are powers of two here, so it is the missing squareness that fails.
  EXPECT_FALSE(IsValidCubeMapFaceSize(8192, 4096));
  TQuelmarTextureBitmap oblong(128, 64);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { cube.UpdateCubeMapFace(TQuelmarCubeMapFace::NegativeZ, &oblong); }),
            message);
  // A 2D texture bitmap ignores face uploads altogether.
  TQuelmarTextureBitmap flat;
  // A cube map would refuse this size, so the absence of an exception shows that the kind is
  // considered before the face is measured.
  TQuelmarTextureBitmap odd(100, 100);
  EXPECT_NO_THROW(flat.UpdateCubeMapFace(TQuelmarCubeMapFace::PositiveX, &odd));
}

} // namespace
