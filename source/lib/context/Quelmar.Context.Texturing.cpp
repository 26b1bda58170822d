/*
 * Translates texture formats, wraps and data types into GL values and moves texel data into GL
 * textures, for flat, 3D and cube map kinds. Two tables indexed by enum ordinal drive the
 * conversions, and ResolveTextureFormats joins them into the storage format, transfer format, data
 * type and pixel size an upload needs. A bitmap holds these settings plus a side buffer for texels
 * its 4-byte image cannot hold, and Assign hands both to a texture, which shares the buffer.
 * Uploads check the byte count first, then run through UploadTexels, which restores the earlier
 * binding. The cube map bitmap owns its face bitmaps and rebuilds them whenever it changes, with a
 * busy flag against re-entry.
 */
#include "lib/context/Quelmar.Context.Texturing.h"

#include <epoxy/gl.h>

#include <cmath>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* SInvalidCubeMapFaceSize =
    "Invalid cube map face texture size! Cubemap texture needs to be even and dimension must be a power of 2 (2^x).";

// One row per TPixelFormatEx, in ordinal order: name, the GL enum of the table, the internal
// format the storage is made with (ToStorageGL), the basis (transfer) format, and the bytes per
// pixel at one byte per component.
struct TPixelFormatExRow {
  const char* Name;
  GLenum GL;
  GLenum Storage;
  TPixelFormatEx Basis;
  // Bytes per pixel of the table, used for side buffer sizes where the GL transfer format and type
  // give no size of their own.
  uint8_t Bytes;
};

// The position of a row is its lookup key, so a row out of order gives wrong GL values to the
// formats after it. Too many rows do not compile, but a missing one leaves a zeroed row at the
// end, with a null Name.
constexpr TPixelFormatExRow PixelFormats[PixelFormatExCount] = {
    {"None", 0, 0, TPixelFormatEx::None, 0},
    {"RGB", GL_RGB, GL_RGB, TPixelFormatEx::RGB, 3},
    {"RGBA", GL_RGBA, GL_RGBA, TPixelFormatEx::RGBA, 4},
    {"BGR", GL_BGR, GL_RGB8, TPixelFormatEx::BGR, 3},
    {"BGRA", GL_BGRA, GL_RGBA8, TPixelFormatEx::BGRA, 4},
    {"RGBA16", GL_RGBA16F, GL_RGBA16F, TPixelFormatEx::RGBA, 8},
    {"BGR_565", GL_BGR, GL_RGB565, TPixelFormatEx::BGR, 2},
    {"BGRA4", GL_BGRA, GL_RGBA4, TPixelFormatEx::BGRA, 2},
    {"BGR4", GL_BGR, GL_RGB4, TPixelFormatEx::BGR, 2},
    {"BGR5_A1", GL_BGRA, GL_RGB5_A1, TPixelFormatEx::BGRA, 2},
    {"BGR5", GL_BGR, GL_RGB5, TPixelFormatEx::BGR, 2},
    {"BGR10_A2", GL_BGRA, GL_RGB10_A2, TPixelFormatEx::BGRA, 4},
    {"RGB10_A2", GL_RGBA, GL_RGBA, TPixelFormatEx::RGBA, 4},
    {"L", GL_LUMINANCE, GL_LUMINANCE, TPixelFormatEx::L, 1},
    {"LA", GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, TPixelFormatEx::LA, 2},
    {"LA4", GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, TPixelFormatEx::LA4, 1},
    {"L16", GL_LUMINANCE, GL_LUMINANCE, TPixelFormatEx::L16, 2},
    {"Alpha", GL_ALPHA, GL_ALPHA, TPixelFormatEx::Alpha, 1},
    {"R16F", GL_R16F, GL_R16F, TPixelFormatEx::R, 2},
    {"RG16F", GL_RG16F, GL_RG16F, TPixelFormatEx::RG, 4},
    {"RGBA16F", GL_RGBA16F, GL_RGBA16F, TPixelFormatEx::RGBA, 8},
    {"R32F", GL_R32F, GL_R32F, TPixelFormatEx::R, 4},
    {"RG32F", GL_RG32F, GL_RG32F, TPixelFormatEx::RG, 8},
    {"RGBA32F", GL_RGBA32F, GL_RGBA32F, TPixelFormatEx::RGBA, 16},
    {"R", GL_RED, GL_RED, TPixelFormatEx::R, 1},
    {"R8", GL_R8, GL_R8, TPixelFormatEx::R, 1},
    {"R8_SNORM", GL_R8_SNORM, GL_R8_SNORM, TPixelFormatEx::R, 1},
    {"RedInteger", GL_RED_INTEGER, GL_R8UI, TPixelFormatEx::RedInteger, 1},
    {"R8UI", GL_R8UI, GL_R8UI, TPixelFormatEx::RedInteger, 1},
    {"R8I", GL_R8I, GL_R8I, TPixelFormatEx::RedInteger, 1},
    {"R16UI", GL_R16UI, GL_R16UI, TPixelFormatEx::RedInteger, 2},
    {"R16I", GL_R16I, GL_R16I, TPixelFormatEx::RedInteger, 2},
    {"R32UI", GL_R32UI, GL_R32UI, TPixelFormatEx::RedInteger, 4},
    {"R32I", GL_R32I, GL_R32I, TPixelFormatEx::RedInteger, 4},
    {"RG", GL_RG, GL_RG, TPixelFormatEx::RG, 2},
    {"RG8", GL_RG8, GL_RG8, TPixelFormatEx::RG, 2},
    {"RG8_SNORM", GL_RG8_SNORM, GL_RG8_SNORM, TPixelFormatEx::RG, 2},
    {"RGInteger", GL_RG_INTEGER, GL_RG8UI, TPixelFormatEx::RGInteger, 2},
    {"RG8UI", GL_RG8UI, GL_RG8UI, TPixelFormatEx::RGInteger, 2},
    {"RG8I", GL_RG8I, GL_RG8I, TPixelFormatEx::RGInteger, 2},
    {"RG16UI", GL_RG16UI, GL_RG16UI, TPixelFormatEx::RGInteger, 4},
    {"RG16I", GL_RG16I, GL_RG16I, TPixelFormatEx::RGInteger, 4},
    {"RG32UI", GL_RG32UI, GL_RG32UI, TPixelFormatEx::RGInteger, 8},
    {"RG32I", GL_RG32I, GL_RG32I, TPixelFormatEx::RGInteger, 8},
    {"RGB8", GL_RGB8, GL_RGB8, TPixelFormatEx::BGR, 3},
    {"SRGB8", GL_SRGB8, GL_SRGB8, TPixelFormatEx::RGB, 3},
    {"RGB565", GL_RGB565, GL_RGB565, TPixelFormatEx::RGB, 2},
    {"RGB8_SNORM", GL_RGB8_SNORM, GL_RGB8_SNORM, TPixelFormatEx::RGB, 3},
    {"R11F_G11F_B10F", GL_R11F_G11F_B10F, GL_R11F_G11F_B10F, TPixelFormatEx::RGB, 4},
    {"RGB9_E5", GL_RGB9_E5, GL_RGB9_E5, TPixelFormatEx::RGB, 4},
    {"RGB16F", GL_RGB16F, GL_RGB16F, TPixelFormatEx::RGB, 6},
    {"RGB32F", GL_RGB32F, GL_RGB32F, TPixelFormatEx::RGB, 12},
    {"RGBInteger", GL_RGB_INTEGER, GL_RGB8UI, TPixelFormatEx::RGBInteger, 3},
    {"RGB8UI", GL_RGB8UI, GL_RGB8UI, TPixelFormatEx::RGBInteger, 3},
    {"RGB8I", GL_RGB8I, GL_RGB8I, TPixelFormatEx::RGBInteger, 3},
    {"RGB16UI", GL_RGB16UI, GL_RGB16UI, TPixelFormatEx::RGBInteger, 6},
    {"RGB16I", GL_RGB16I, GL_RGB16I, TPixelFormatEx::RGBInteger, 6},
    {"RGB32UI", GL_RGB32UI, GL_RGB32UI, TPixelFormatEx::RGBInteger, 12},
    {"RGB32I", GL_RGB32I, GL_RGB32I, TPixelFormatEx::RGBInteger, 12},
    {"RGBA8", GL_RGBA8, GL_RGBA8, TPixelFormatEx::BGRA, 4},
    {"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, GL_SRGB8_ALPHA8, TPixelFormatEx::RGBA, 4},
    {"RGBA8_SNORM", GL_RGBA8_SNORM, GL_RGBA8_SNORM, TPixelFormatEx::RGBA, 4},
    {"RGB5_A1", GL_RGB5_A1, GL_RGB5_A1, TPixelFormatEx::RGBA, 2},
    {"RGBA4", GL_RGBA4, GL_RGBA4, TPixelFormatEx::RGBA, 2},
    {"RGBAInteger", GL_RGBA_INTEGER, GL_RGBA8UI, TPixelFormatEx::RGBAInteger, 4},
    {"RGBA8UI", GL_RGBA8UI, GL_RGBA8UI, TPixelFormatEx::RGBAInteger, 4},
    {"RGBA8I", GL_RGBA8I, GL_RGBA8I, TPixelFormatEx::RGBAInteger, 4},
    {"RGB10_A2UI", GL_RGB10_A2UI, GL_RGB10_A2UI, TPixelFormatEx::RGBAInteger, 4},
    {"RGBA16UI", GL_RGBA16UI, GL_RGBA16UI, TPixelFormatEx::RGBAInteger, 8},
    {"RGBA16I", GL_RGBA16I, GL_RGBA16I, TPixelFormatEx::RGBAInteger, 8},
    {"RGBA32I", GL_RGBA32I, GL_RGBA32I, TPixelFormatEx::RGBAInteger, 16},
    {"RGBA32UI", GL_RGBA32UI, GL_RGBA32UI, TPixelFormatEx::RGBAInteger, 16},
    {"StencilIndex", GL_STENCIL_INDEX, GL_STENCIL_INDEX, TPixelFormatEx::StencilIndex, 4},
    {"Depth", GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, TPixelFormatEx::Depth, 1},
    {"Depth16", GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT16, TPixelFormatEx::Depth, 2},
    {"Depth24", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT24, TPixelFormatEx::Depth, 3},
    {"Depth32", GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT32, TPixelFormatEx::Depth, 4},
    {"Depth24Stencil8", GL_DEPTH24_STENCIL8, GL_DEPTH24_STENCIL8, TPixelFormatEx::DepthStencil, 4},
    {"Depth32Stencil8", GL_DEPTH32F_STENCIL8, GL_DEPTH32F_STENCIL8, TPixelFormatEx::DepthStencil, 5},
    {"DepthStencil", GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, TPixelFormatEx::DepthStencil, 1},
};

// Gives nullptr for an ordinal past the table, which lets each converter choose its own fallback.
// A negative ordinal turns into a huge size_t, so the one comparison covers it as well.
const TPixelFormatExRow* RowOf(TPixelFormatEx AFormat)
{
  const auto ordinal = static_cast<size_t>(AFormat);
  return ordinal < std::size(PixelFormats) ? &PixelFormats[ordinal] : nullptr;
}

struct TDataTypeRow {
  GLenum GL;
  uint8_t Bytes;
  const char* Name;
};

// Also in ordinal order, for RowOf. TransferBytesPerPixel searches the same rows by their GL value
// instead.
constexpr TDataTypeRow DataTypes[] = {
    {GL_BYTE, 1, "Byte"},     {GL_UNSIGNED_BYTE, 1, "UnsignedByte"}, {GL_SHORT, 2, "Short"},
    {GL_UNSIGNED_SHORT, 2, "UnsignedShort"}, {GL_INT, 4, "Int"}, {GL_UNSIGNED_INT, 4, "UnsignedInt"},
    {GL_FLOAT, 4, "Float"},   {GL_HALF_FLOAT, 2, "HalfFloat"},       {GL_2_BYTES, 2, "2Bytes"},
    {GL_3_BYTES, 3, "3Bytes"}, {GL_4_BYTES, 4, "4Bytes"},            {GL_DOUBLE, 8, "Double"},
};

const TDataTypeRow* RowOf(TQuelmarTextureDataType AType)
{
  const auto ordinal = static_cast<size_t>(AType);
  return ordinal < std::size(DataTypes) ? &DataTypes[ordinal] : nullptr;
}

// The formats the Format property accepts: the basis formats a transfer can use.
bool IsAcceptedFormat(TPixelFormatEx AFormat)
{
  switch (AFormat) {
  case TPixelFormatEx::RGB:
  case TPixelFormatEx::RGBA:
  case TPixelFormatEx::BGR:
  case TPixelFormatEx::BGRA:
  case TPixelFormatEx::L:
  case TPixelFormatEx::LA:
  case TPixelFormatEx::Alpha:
  case TPixelFormatEx::R:
  case TPixelFormatEx::RedInteger:
  case TPixelFormatEx::RG:
  case TPixelFormatEx::RGInteger:
  case TPixelFormatEx::RGBInteger:
  case TPixelFormatEx::RGBAInteger:
  case TPixelFormatEx::StencilIndex:
  case TPixelFormatEx::Depth:
  case TPixelFormatEx::DepthStencil: return true;
  default: return false;
  }
}

// Runs the GL work of an upload with the texture bound to ATarget, and binds the texture that was
// bound before again afterwards, also when the work raised.
template <class F>
void WithTextureBound(GLenum ABinding, GLenum ATarget, GLuint AName, F&& AWork)
{
  // The query reads the binding of the active texture unit, and glBindTexture changes that same
  // unit, so AWork must leave the active unit as it is for the restore to reach the right place.
  GLint previous = 0;
  glGetIntegerv(ABinding, &previous);
  glBindTexture(ATarget, AName);
  try {
    AWork();
  } catch (...) {
    glBindTexture(ATarget, static_cast<GLuint>(previous));
    throw;
  }
  glBindTexture(ATarget, static_cast<GLuint>(previous));
}

// One upload: the texture bound, the pixel store set for tightly packed rows, the GL call, and a
// GL error reported through ARaise; the binding found before is restored in every case.
template <class F, class R>
void UploadTexels(GLenum ABinding, GLenum ATarget, GLuint AName, int32_t AWidth, int32_t AHeight, int32_t ADepth,
                  int32_t APixelBytes, F&& AUpload, R&& ARaise)
{
  // ARaise runs inside the bound section, so the exception it throws passes through the catch in
  // WithTextureBound and the earlier binding comes back before a caller sees the error.
  WithTextureBound(ABinding, ATarget, AName, [&] {
    {
      // The inner block ends this scope object before the GL errors are drained, so whatever its
      // end does in GL is covered by the same check. The last argument is the tight row length:
      // 256 pixels of 4 bytes give 1024.
      TPixelStateScope pixelState(AWidth, AHeight, ADepth, APixelBytes, AWidth * APixelBytes);
      AUpload();
    }
    if (DrainGLErrors() != 0)
      ARaise();
  });
}

// Temporarily marks a flag, restoring its previous value.
class TFlagScope {
public:
  // Scopes on one flag may nest, since each puts back the value it found. ResetFaces sets
  // FFacesBusy and calls UploadFaces, whose own scope saves true and restores true, so the flag
  // stays set until ResetFaces itself ends.
  explicit TFlagScope(bool& AFlag) : FFlag(AFlag), FOld(AFlag) { FFlag = true; }
  ~TFlagScope() { FFlag = FOld; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& FFlag;
  bool FOld;
};

} // namespace

// ------------------------------------------------------------------------------------ conversions

uint32_t TextureWrapToGL(TQuelmarTextureWrap AWrap)
{
  switch (AWrap) {
  case TQuelmarTextureWrap::Clamp: return GL_CLAMP;
  case TQuelmarTextureWrap::ClampToEdge: return GL_CLAMP_TO_EDGE;
  case TQuelmarTextureWrap::ClampToBorder: return GL_CLAMP_TO_BORDER;
  case TQuelmarTextureWrap::Repeated: return GL_REPEAT;
  case TQuelmarTextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
  }
  // Reached only for a value outside the enum; it wraps like Repeated.
  return GL_REPEAT;
}

uint32_t TextureDataTypeToGL(TQuelmarTextureDataType AType)
{
  const TDataTypeRow* row = RowOf(AType);
  // An unknown type falls back to unsigned bytes here, while TextureDataTypeSize gives 0 for it.
  // Callers that must detect an unknown type have to ask for the size, as SideBufferSize does.
  return row != nullptr ? row->GL : GL_UNSIGNED_BYTE;
}

std::string TextureDataTypeToString(TQuelmarTextureDataType AType)
{
  const TDataTypeRow* row = RowOf(AType);
  return row != nullptr ? row->Name : "?";
}

int32_t TextureDataTypeSize(TQuelmarTextureDataType AType)
{
  const TDataTypeRow* row = RowOf(AType);
  return row != nullptr ? row->Bytes : 0;
}

int32_t PixelFormatExBytes(TPixelFormatEx AFormat)
{
  // Gives 0 both for None and for an ordinal outside the table.
  const TPixelFormatExRow* row = RowOf(AFormat);
  return row != nullptr ? row->Bytes : 0;
}

uint32_t TPixelFormatExHelper::ToGL(TPixelFormatEx AFormat)
{
  const TPixelFormatExRow* row = RowOf(AFormat);
  return row != nullptr ? row->GL : 0;
}

uint32_t TPixelFormatExHelper::ToStorageGL(TPixelFormatEx AFormat)
{
  // Storage and transfer enums differ where GL has no internal format of that name: BGRA transfers
  // as GL_BGRA but is stored as GL_RGBA8.
  const TPixelFormatExRow* row = RowOf(AFormat);
  return row != nullptr ? row->Storage : 0;
}

TPixelFormatEx TPixelFormatExHelper::GetBasisFormat(TPixelFormatEx AFormat)
{
  // The basis is the channel layout a sized format is transferred in: RGBA32F gives RGBA and R16UI
  // gives RedInteger.
  const TPixelFormatExRow* row = RowOf(AFormat);
  return row != nullptr ? row->Basis : TPixelFormatEx::None;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx AFormat)
{
  const TPixelFormatExRow* row = RowOf(AFormat);
  return row != nullptr ? row->Name : "?";
}

TPixelFormatEx TPixelFormatExHelper::CompatibleFormatQuiet(TPixelFormatEx AComponents, TPixelFormatEx AFormat)
{
  // Only the two blue-first formats are ever replaced; any other AFormat is taken as the caller's
  // deliberate choice. With BGRA given, RGBA16F components lead to RGBA, RGBA8 components keep
  // BGRA, and R32F components leave BGRA unchanged because they match none of the cases below.
  if (AFormat != TPixelFormatEx::BGRA && AFormat != TPixelFormatEx::BGR)
    return AFormat;
  const auto ordinal = static_cast<int>(AComponents);
  // Components that hold red first transfer in their own basis format (RGB8 and RGBA8 keep BGR
  // and BGRA, their basis formats).
  switch (AComponents) {
  case TPixelFormatEx::RGB:
  case TPixelFormatEx::RGBA:
  case TPixelFormatEx::RGBA16:
  case TPixelFormatEx::RGB10_A2:
  case TPixelFormatEx::RGBA16F:
  case TPixelFormatEx::RGBA32F: return GetBasisFormat(AComponents);
  default: break;
  }
  // These are ordinal ranges, so they depend on the enum order: a format added between the end
  // points joins the range and transfers in its basis format. Integer formats are covered too, so
  // RGBA8UI turns BGRA into RGBAInteger.
  if ((ordinal >= static_cast<int>(TPixelFormatEx::RGB8) && ordinal <= static_cast<int>(TPixelFormatEx::RGB32I)) ||
      (ordinal >= static_cast<int>(TPixelFormatEx::RGBA8) && ordinal <= static_cast<int>(TPixelFormatEx::RGBA32UI)))
    return GetBasisFormat(AComponents);
  return AFormat;
}

TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComponents, TPixelFormatEx AFormat)
{
  const TPixelFormatEx result = CompatibleFormatQuiet(AComponents, AFormat);
  // Logs only when a blue-first format stayed although the components have another basis, such as
  // R32F with BGRA. RGBA8 with BGRA stays silent because BGRA is its basis. The format is returned
  // in either case; nothing is raised.
  if (result == AFormat && (AFormat == TPixelFormatEx::BGRA || AFormat == TPixelFormatEx::BGR) &&
      GetBasisFormat(AComponents) != AFormat)
    Log::d(Format("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s (expected) "
                  "(expected basis formats is different)",
                  ToString(AFormat), ToString(GetBasisFormat(AComponents))));
  return result;
}

// Size of one pixel in client memory, as channels times bytes per component: GL_BGR with
// GL_HALF_FLOAT gives 3 * 2 = 6. A result of 0 means the pair is not a transfer format and type
// known here, which includes sized formats such as GL_R32F.
int32_t TransferBytesPerPixel(uint32_t AFormat, uint32_t AType)
{
  // Depth with stencil has no per-channel size, so it is settled before the channel count. With an
  // ordinary type such as GL_FLOAT it gives 0.
  if (AFormat == GL_DEPTH_STENCIL) {
    if (AType == GL_UNSIGNED_INT_24_8)
      return 4;
    if (AType == GL_FLOAT_32_UNSIGNED_INT_24_8_REV)
      return 8;
    return 0;
  }
  int32_t channels = 0;
  switch (AFormat) {
  case GL_RED:
  case GL_GREEN:
  case GL_BLUE:
  case GL_ALPHA:
  case GL_LUMINANCE:
  case GL_RED_INTEGER:
  case GL_DEPTH_COMPONENT:
  case GL_STENCIL_INDEX: channels = 1; break;
  case GL_RG:
  case GL_RG_INTEGER:
  case GL_LUMINANCE_ALPHA: channels = 2; break;
  case GL_RGB:
  case GL_BGR:
  case GL_RGB_INTEGER:
  case GL_BGR_INTEGER: channels = 3; break;
  case GL_RGBA:
  case GL_BGRA:
  case GL_RGBA_INTEGER:
  case GL_BGRA_INTEGER: channels = 4; break;
  default: return 0;
  }
  for (const TDataTypeRow& row : DataTypes)
    if (row.GL == AType)
      return channels * row.Bytes;
  return 0;
}

TTextureFormats ResolveTextureFormats(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                      TQuelmarTextureDataType ADataType, bool ALogMismatch)
{
  // AComponents decides the storage and AFormat the transfer, after the compatibility step.
  // RGBA16F components with BGRA and HalfFloat become GL_RGBA16F storage, GL_RGBA transfer,
  // GL_HALF_FLOAT and 4 * 2 = 8 bytes per pixel.
  const TPixelFormatEx transfer = ALogMismatch ? TPixelFormatExHelper::CompatibleFormat(AComponents, AFormat)
                                               : TPixelFormatExHelper::CompatibleFormatQuiet(AComponents, AFormat);
  TTextureFormats formats;
  formats.Internal = TPixelFormatExHelper::ToStorageGL(AComponents);
  formats.Format = TPixelFormatExHelper::ToGL(transfer);
  formats.DataType = TextureDataTypeToGL(ADataType);
  // Depth and stencil travel together only in a packed type; the table's types are not packed.
  if (formats.Format == GL_DEPTH_STENCIL)
    formats.DataType = AComponents == TPixelFormatEx::Depth32Stencil8 ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV
                                                                      : GL_UNSIGNED_INT_24_8;
  // Computed last, because the packed depth and stencil case above may have replaced the data
  // type: Depth32Stencil8 gives 8 bytes and the others 4.
  formats.BytesPerPixel = TransferBytesPerPixel(formats.Format, formats.DataType);
  return formats;
}

bool IsValidCubeMapFaceSize(int32_t AWidth, int32_t AHeight)
{
  // A power of two shares no bit with the number below it: 256 & 255 is 0, while 300 & 299 is 296.
  // The test for a positive width is needed because 0 would pass the bit test. A side of 1 is
  // valid.
  return AWidth == AHeight && AWidth > 0 && (AWidth & (AWidth - 1)) == 0;
}

// ------------------------------------------------------------------------------------ side buffer

void TTextureSideBuffer::Allocate(int64_t ASize)
{
  // Swapping with an empty vector gives the old memory back before the new block is requested,
  // which clear() would not do. Earlier contents are lost, the new bytes start at zero, and a size
  // of 0 or less leaves the buffer empty.
  std::vector<uint8_t>().swap(FData);
  if (ASize > 0)
    FData.assign(static_cast<size_t>(ASize), 0);
}

void TTextureSideBuffer::Release()
{
  std::vector<uint8_t>().swap(FData);
}

// --------------------------------------------------------------------------- TQuelmarTextureSettings

void TQuelmarTextureSettings::AssignSettings(const TQuelmarTextureSettings& ASource, bool AFormats)
{
  // The kind, wraps, border colour, depth and attached face are copied in every case; AFormats
  // guards just the three format fields. Filters and style are not part of the settings, so
  // callers copy them separately.
  FKind = ASource.FKind;
  if (AFormats) {
    FComponents = ASource.FComponents;
    FFormat = ASource.FFormat;
    FDataType = ASource.FDataType;
  }
  FWrapS = ASource.FWrapS;
  FWrapT = ASource.FWrapT;
  FWrapR = ASource.FWrapR;
  FBorderColor = ASource.FBorderColor;
  FDepth = ASource.FDepth;
  FAttachedCubeMapFace = ASource.FAttachedCubeMapFace;
}

// ---------------------------------------------------------------------------------- TQuelmarTexture

void TQuelmarTexture::DropStorageUnless(const TStorageKey& AOld)
{
  // Takes the key from before a change of settings. If the key now differs, the GL texture no
  // longer matches the settings and is finalized; without a handle there is nothing to drop.
  if (Handle() != 0 && !(StorageKey() == AOld))
    Finalize();
}

void TQuelmarTexture::Assign(const TBitmap* ASource)
{
  if (ASource == nullptr)
    return;
  // Must be read before AssignSettings overwrites the fields, or the comparison in
  // DropStorageUnless would find no difference.
  const TStorageKey old = StorageKey();
  if (const auto* bitmap = dynamic_cast<const TQuelmarTextureBitmap*>(ASource)) {
    AssignSettings(*bitmap, true);
    SetStyle(bitmap->Style());
    SetMinFilter(bitmap->MinFilter());
    SetMagFilter(bitmap->MagFilter());
    // The buffer object is shared with the bitmap, not copied, so texels the bitmap writes later
    // and a release of its contents show here too.
    FBuffer = bitmap->SideBuffer();
  }
  DropStorageUnless(old);
  TTexture::Assign(ASource);
}

void TQuelmarTexture::Assign(const TTexture* ASource)
{
  // Besides null, assigning a texture to itself is stopped here, before the settings and the base
  // class are touched.
  if (ASource == this || ASource == nullptr)
    return;
  if (const auto* texture = dynamic_cast<const TQuelmarTexture*>(ASource)) {
    const TStorageKey old = StorageKey();
    AssignSettings(*texture, true);
    // The texture unit is taken over from another texture only; assigning a bitmap leaves it
    // alone.
    FTextureUnit = texture->FTextureUnit;
    SetStyle(texture->Style());
    SetMinFilter(texture->MinFilter());
    SetMagFilter(texture->MagFilter());
    FBuffer = texture->FBuffer;
    DropStorageUnless(old);
  }
  TTexture::Assign(ASource);
}

void TQuelmarTexture::GetBindingAndKind(uint32_t& ABinding, uint32_t& AKind) const
{
  switch (FKind) {
  case TQuelmarTextureKind::Texture3D:
    ABinding = GL_TEXTURE_BINDING_3D;
    AKind = GL_TEXTURE_3D;
    break;
  case TQuelmarTextureKind::CubeMap:
    ABinding = GL_TEXTURE_BINDING_CUBE_MAP;
    AKind = GL_TEXTURE_CUBE_MAP;
    break;
  // Any kind other than 3D and cube map is bound as a flat 2D texture.
  default:
    ABinding = GL_TEXTURE_BINDING_2D;
    AKind = GL_TEXTURE_2D;
    break;
  }
}

void TQuelmarTexture::GetFormatAndType(uint32_t& AComps, uint32_t& AFormat, uint32_t& ADataType) const
{
  // Resolving with true logs a mismatch between components and format, so each call on a
  // mismatched texture writes to the log.
  const TTextureFormats formats = Formats(true);
  AComps = formats.Internal;
  AFormat = formats.Format;
  ADataType = formats.DataType;
}

TTextureLayout TextureLayoutOf(const TTexture& ATexture, bool ALogMismatch)
{
  TTextureLayout layout;
  // Layout.Quelmar stays set only in this branch, so callers can test it for null to tell a plain
  // texture, which has no side buffer or settings, from one of this class.
  if (const auto* texture = dynamic_cast<const TQuelmarTexture*>(&ATexture)) {
    layout.Quelmar = texture;
    // A negative unit counts as unit 0 in the layout; the texture's own value is left as it is.
    layout.Unit = std::max(texture->TextureUnit(), 0);
    layout.Kind = texture->Kind();
    texture->GetBindingAndKind(layout.Binding, layout.Target);
    layout.Depth = texture->Depth();
    layout.Wraps = {texture->WrapS(), texture->WrapT(), texture->WrapR()};
    layout.Formats = texture->Formats(ALogMismatch);
    return layout;
  }
  layout.Target = GL_TEXTURE_2D;
  layout.Binding = GL_TEXTURE_BINDING_2D;
  // A plain texture is described as 8-bit BGRA with 4 bytes per pixel, the same values
  // GetFormatAndType gives for it.
  layout.Formats = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
  return layout;
}

// ---------------------------------------------------------------------------- TQuelmarTextureBitmap

TQuelmarTextureBitmap::TQuelmarTextureBitmap() : TQuelmarTextureSettings(TQuelmarTextureWrap::ClampToEdge) {}

TQuelmarTextureBitmap::TQuelmarTextureBitmap(int AWidth, int AHeight) : TQuelmarTextureBitmap()
{
  SetSize(AWidth, AHeight);
}

// The side buffer is not emptied here: a texture made from this bitmap may still upload from it,
// and the last of them frees it.
TQuelmarTextureBitmap::~TQuelmarTextureBitmap() = default;

void TQuelmarTextureBitmap::Assign(const TBitmap* ASource)
{
  if (ASource == this)
    return;
  if (const auto* source = dynamic_cast<const TQuelmarTextureBitmap*>(ASource)) {
    std::lock_guard guard(FLock);
    // While FProtectFormatSettings is set, the bitmap keeps its own components, format and data
    // type and takes over just the remaining settings.
    AssignSettings(*source, !FProtectFormatSettings);
    FMinFilter = source->FMinFilter;
    FMagFilter = source->FMagFilter;
    FStyle = source->FStyle;
  }
  // Runs after the guard above has gone out of scope, so the base class is entered without this
  // method holding FLock.
  TTextureBitmap::Assign(ASource);
}

void TQuelmarTextureBitmap::AssignTexture(const TTexture* ATexture)
{
  if (ATexture == nullptr)
    return;
  // FLock has to be recursive: ValidateBuffer locks it again while this guard is held.
  std::lock_guard guard(FLock);
  if (const auto* texture = dynamic_cast<const TQuelmarTexture*>(ATexture)) {
    AssignSettings(*texture, !FProtectFormatSettings);
    FMinFilter = texture->MinFilter();
    FMagFilter = texture->MagFilter();
  }
  // The style comes from any texture, while settings and filters need one of this class. No texels
  // are copied here.
  FStyle = ATexture->Style();
  if (FSettingUp == 0)
    ValidateBuffer();
}

void TQuelmarTextureBitmap::SetFormat(TPixelFormatEx AValue)
{
  // Sized formats such as RGBA16F are refused here; they belong in Components, which accepts any
  // value. The check comes first, so a refused format changes nothing.
  if (!IsAcceptedFormat(AValue))
    throw Exception("invalid texture format");
  FFormat = AValue;
  // The cast passes the ordinal on unchanged, so both enums must agree on the accepted formats.
  // SetPixelFormat also clears a non-empty image, so set the format before drawing into the
  // bitmap.
  SetPixelFormat(static_cast<TPixelFormat>(AValue));
}

void TQuelmarTextureBitmap::SetComponents(TPixelFormatEx AValue)
{
  std::lock_guard guard(FLock);
  // This does not resize the side buffer, and neither does SetDataType. Put such changes between
  // BeginSetup and EndSetup, whose last call sizes the buffer for the final settings.
  FComponents = AValue;
}

void TQuelmarTextureBitmap::SetDataType(TQuelmarTextureDataType AValue)
{
  std::lock_guard guard(FLock);
  FDataType = AValue;
}

void TQuelmarTextureBitmap::SetAttachedCubeMapFace(TQuelmarCubeMapFace AValue)
{
  std::lock_guard guard(FLock);
  FAttachedCubeMapFace = AValue;
  // Passes the face on to the texture as well, so the two agree without a new Assign.
  if (TQuelmarTexture* texture = QuelmarTexture())
    texture->SetAttachedCubeMapFace(AValue);
}

TQuelmarTexture* TQuelmarTextureBitmap::QuelmarTexture()
{
  TTexture* texture = Texture();
  if (texture == nullptr)
    return nullptr;
  auto* result = dynamic_cast<TQuelmarTexture*>(texture);
  // A null texture is a normal result, but a texture of another class raises, since the callers
  // rely on the settings and formats of this class.
  if (result == nullptr)
    throw EInvalidCast("Invalid class typecast");
  return result;
}

TTexture* TQuelmarTextureBitmap::TextureReference() const
{
  // Looks at the current texture and hides one without a GL handle, so a non-null result has GL
  // storage behind it.
  TTexture* texture = CurrentTexture();
  return texture != nullptr && texture->Handle() != 0 ? texture : nullptr;
}

void TQuelmarTextureBitmap::SetTextureReference(TTexture* ATexture)
{
  std::lock_guard guard(FLock);
  SetTexture(ATexture);
}

void TQuelmarTextureBitmap::Recompress()
{
  std::lock_guard guard(FLock);
}

void TQuelmarTextureBitmap::Decompress()
{
  std::lock_guard guard(FLock);
}

void TQuelmarTextureBitmap::BeginSetup()
{
  // Setups nest by counting. After two BeginSetup calls, the first EndSetup only lowers the count
  // to 1 and the second validates the buffer. Until then, size changes do not reallocate it.
  ++FSettingUp;
}

void TQuelmarTextureBitmap::EndSetup()
{
  // An EndSetup without a matching BeginSetup is ignored, which keeps the count from going
  // negative and blocking later validation.
  if (FSettingUp <= 0)
    return;
  if (--FSettingUp == 0)
    ValidateBuffer();
}

int64_t TQuelmarTextureBitmap::SideBufferSize() const
{
  // Checked first because resolving the formats would quietly treat an unknown type as unsigned
  // bytes.
  const int32_t componentBytes = TextureDataTypeSize(FDataType);
  if (componentBytes == 0)
    throw Exception("failed to retrieve datatype size - unknown datatype");
  // The bytes GL takes per pixel for these settings; the table's bytes where GL names none.
  int64_t pixelBytes = Formats().BytesPerPixel;
  if (pixelBytes == 0)
    pixelBytes = int64_t(componentBytes) * PixelFormatExBytes(FFormat);
  // Depth counts only for the 3D kind, and a depth below 1 counts as one layer. At 8 bytes per
  // pixel, 64 x 64 needs 32768 bytes and 16 layers of it 524288.
  const int64_t layers = FKind == TQuelmarTextureKind::Texture3D ? std::max(FDepth, 1) : 1;
  // Widened before multiplying: 32768 x 32768 pixels of 4 bytes are 4294967296 bytes, more than 32
  // bits hold.
  return int64_t(Width()) * int64_t(Height()) * layers * pixelBytes;
}

void TQuelmarTextureBitmap::ValidateBuffer()
{
  std::lock_guard guard(FLock);
  // BitmapChanged compares against this pair to tell a resize from a mere pixel change, so it has
  // to be recorded on every path, including the early returns below.
  FValidatedWidth = Width();
  FValidatedHeight = Height();
  const int64_t size = SideBufferSize();
  // Texel data of the image's own size come from the image: a side buffer kept then would be
  // stale, and one of another size would be read past its end.
  if (size == int64_t(Width()) * 4 * int64_t(Height())) {
    // The test is on bytes alone. A 256 x 256 bitmap at 4 bytes per pixel needs 262144, the
    // image's own size, and keeps no side buffer, even if those 4 bytes are a single float. An
    // empty bitmap compares 0 with 0 and ends here too.
    ReleaseBuffer();
    return;
  }
  // An equal size keeps the contents, even if the settings changed meaning. Any other size gets a
  // new zeroed block, so texels must be written after the last resize.
  if (size == FBuffer->Size())
    return;
  FBuffer->Allocate(size);
}

void TQuelmarTextureBitmap::ReleaseBuffer()
{
  // Empties the shared object instead of letting go of it, so textures holding the same buffer see
  // it empty as well.
  FBuffer->Release();
}

void TQuelmarTextureBitmap::BitmapChanged()
{
  // A new size outside a setup sizes the side buffer anew: it always describes the bitmap. Pixel
  // changes alone (one per SetPixel) cost nothing here.
  if (FSettingUp == 0 && (Width() != FValidatedWidth || Height() != FValidatedHeight))
    ValidateBuffer();
  // The base class runs last, so what it sets off finds the side buffer already at the new size.
  TTextureBitmap::BitmapChanged();
}

void TQuelmarTextureBitmap::SetPixelFormat(TPixelFormat AValue)
{
  TTextureBitmap::SetPixelFormat(AValue);
  // The image is made anew: its pixels start cleared.
  if (!IsEmpty())
    Clear(0);
}

void TQuelmarTextureBitmap::GetFormatAndType(const TTexture* ATexture, uint32_t& AComps, uint32_t& AFormat,
                                             uint32_t& ADataType)
{
  // The cast of a null texture gives null, so null gets the plain 8-bit BGRA values below.
  if (const auto* texture = dynamic_cast<const TQuelmarTexture*>(ATexture)) {
    texture->GetFormatAndType(AComps, AFormat, ADataType);
    return;
  }
  AComps = GL_RGBA8;
  AFormat = GL_BGRA;
  ADataType = GL_UNSIGNED_BYTE;
}

void TQuelmarTextureBitmap::RaiseUploadError() const
{
  RaiseContextException(nullptr, "Cannot upload texture for %s", ClassName());
}

namespace {

[[noreturn]] void RaiseShortTexelData(const std::string& AClassName, int64_t AAvailable, int64_t ANeeded)
{
  throw Exception(Format("Cannot upload texture for %s: %d bytes of texel data, %d needed", AClassName, AAvailable,
                         ANeeded));
}

} // namespace

void TQuelmarTextureBitmap::UploadFace(TQuelmarCubeMapFace ASide, int32_t AWidth, int32_t AHeight, float AScale,
                                       const TTextureFormats& AFormats, const void* AData, int64_t AAvailable,
                                       int32_t APitch)
{
  std::lock_guard guard(FLock);
  // The cube bitmap takes the size of the face. For a cube map bitmap UploadFaces holds FFacesBusy
  // meanwhile, so a change notice from this resize does not rebuild the faces being uploaded.
  if (Width() != AWidth || Height() != AHeight)
    SetSize(AWidth, AHeight);
  TQuelmarTexture* texture = QuelmarTexture();
  if (texture == nullptr)
    return;
  if (texture->Handle() == 0) {
    // The scale is set before the texture is initialized. The handle is read again after the
    // resize, so Initialize runs only if there is still no GL texture.
    texture->SetTextureScale(AScale);
    SetSize(AWidth, AHeight);
    if (texture->Handle() == 0)
      texture->Initialize();
  }
  // Without a handle, data or a current context the upload is skipped silently. The resize above
  // has then taken place, but no texels were written.
  if (texture->Handle() == 0 || AData == nullptr || !GLContextIsCurrent())
    return;
  // Rows are read tightly packed at the transfer's pixel size: never past what the source holds.
  const int64_t rowBytes = int64_t(AWidth) * AFormats.BytesPerPixel;
  const int64_t needed = rowBytes * AHeight;
  // A pitch of 0 marks data without row padding, so only the total is checked. For a side of 256
  // at 4 bytes, a row is 1024 bytes and the face needs 262144.
  if ((APitch > 0 && APitch < rowBytes) || AAvailable < needed)
    RaiseShortTexelData(ClassName(), AAvailable, needed);
  UploadTexels(
      GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(texture->Handle()), AWidth, AHeight, 0,
      AFormats.BytesPerPixel,
      [&] {
        // GL numbers the six face targets consecutively from positive X, so the ordinal of ASide
        // is the offset and the enum must keep GL's order: +X, -X, +Y, -Y, +Z, -Z. The binding
        // uses the cube map target; just the upload names a face.
        glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(ASide), 0, 0, 0, AWidth, AHeight,
                        AFormats.Format, AFormats.DataType, AData);
      },
      [this] { RaiseUploadError(); });
}

void TQuelmarTextureBitmap::UpdateCubeMapFace(TQuelmarCubeMapFace ASide, const TTexture* ATexture,
                                              const void* ABits, int32_t APitch)
{
  if (FKind != TQuelmarTextureKind::CubeMap || ATexture == nullptr)
    return;
  const int32_t side = ATexture->Width();
  if (!IsValidCubeMapFaceSize(side, ATexture->Height()))
    throw Exception(SInvalidCubeMapFaceSize);
  const TTextureLayout layout = TextureLayoutOf(*ATexture, true);
  // The side buffer of the source texture wins over ABits. Otherwise APitch * side is the number
  // of bytes on offer, so a pitch of 0 with valid bits counts as no data and is refused in
  // UploadFace.
  if (layout.Quelmar != nullptr && layout.Quelmar->Buffer() != nullptr)
    UploadFace(ASide, side, side, ATexture->TextureScale(), layout.Formats, layout.Quelmar->Buffer(),
               layout.Quelmar->BufferSize(), 0);
  else
    UploadFace(ASide, side, side, ATexture->TextureScale(), layout.Formats, ABits, int64_t(APitch) * side, APitch);
}

void TQuelmarTextureBitmap::UpdateCubeMapFace(TQuelmarCubeMapFace ASide, TBitmap* ABitmap)
{
  // A null bitmap fails the cast as well, so it is ignored like a bitmap that has no texture
  // support.
  if (FKind != TQuelmarTextureKind::CubeMap || dynamic_cast<TTextureBitmap*>(ABitmap) == nullptr)
    return;
  const int32_t side = ABitmap->Width();
  if (!IsValidCubeMapFaceSize(side, ABitmap->Height()))
    throw Exception(SInvalidCubeMapFaceSize);
  // The face's formats and texels as its texture would have them, without making that texture.
  TTextureFormats formats{GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
  if (auto* bitmap = dynamic_cast<TQuelmarTextureBitmap*>(ABitmap)) {
    formats = ResolveTextureFormats(bitmap->Components(), bitmap->Format(), bitmap->DataType(), true);
    // ValidateBuffer leaves the side buffer empty when the texels have the image's byte size.
    // Those faces fall through to the image below but keep the formats resolved here.
    if (bitmap->BufferSize() > 0) {
      UploadFace(ASide, side, side, bitmap->BitmapScale(), formats, bitmap->Buffer(), bitmap->BufferSize(), 0);
      return;
    }
  }
  const QImage& image = ABitmap->Image();
  // QImage may pad its rows, so the pitch is taken from the image rather than worked out from the
  // width. constBits reads the pixels without making QImage detach a copy.
  const auto pitch = static_cast<int32_t>(image.bytesPerLine());
  UploadFace(ASide, side, side, ABitmap->BitmapScale(), formats, image.constBits(), int64_t(pitch) * side, pitch);
}

TQuelmarTexture* TQuelmarTextureBitmap::ReadyTexture()
{
  TQuelmarTexture* texture = QuelmarTexture();
  if (texture == nullptr)
    return nullptr;
  // Initializes the texture on first use. If it still has no handle, or no context is current, the
  // result is nullptr and the callers return without uploading or raising.
  if (texture->Handle() == 0)
    texture->Initialize();
  return texture->Handle() != 0 && GLContextIsCurrent() ? texture : nullptr;
}

void TQuelmarTextureBitmap::UpdateBuffer(const void* ABuffer, int64_t ASize)
{
  // Cube maps are filled one face at a time through UpdateCubeMapFace, since one buffer has no
  // single target there.
  if (FKind == TQuelmarTextureKind::CubeMap)
    return;
  TQuelmarTexture* texture = ReadyTexture();
  if (texture == nullptr)
    return;
  const TTextureLayout layout = TextureLayoutOf(*texture, true);
  const int32_t width = texture->Width();
  const int32_t height = texture->Height();
  // A depth of 0 tells the pixel store scope that the data has no layers; the byte count below
  // uses at least 1. A 3D texture of 64 x 64 x 16 at 4 bytes needs 262144 bytes.
  const int32_t depth = layout.Kind == TQuelmarTextureKind::Texture3D ? texture->Depth() : 0;
  const int64_t needed = int64_t(width) * layout.Formats.BytesPerPixel * height * std::max(depth, 1);
  if (ABuffer == nullptr || ASize < needed)
    RaiseShortTexelData(ClassName(), ABuffer == nullptr ? 0 : ASize, needed);
  const TTextureFormats& f = layout.Formats;
  UploadTexels(
      layout.Binding, layout.Target, static_cast<GLuint>(texture->Handle()), width, height, depth, f.BytesPerPixel,
      [&] {
        // The 3D branch defines the storage anew along with its texels. The 2D branch writes into
        // storage that must already exist, which is why ReadyTexture comes first.
        if (layout.Kind == TQuelmarTextureKind::Texture3D)
          glTexImage3D(layout.Target, 0, static_cast<GLint>(f.Internal), width, height, depth, 0, f.Format,
                       f.DataType, ABuffer);
        else
          glTexSubImage2D(layout.Target, 0, 0, 0, width, height, f.Format, f.DataType, ABuffer);
      },
      [this] { RaiseUploadError(); });
}

void TQuelmarTextureBitmap::Update3DSlice(int32_t ASlice, const void* ABuffer, int64_t ASize)
{
  if (FKind != TQuelmarTextureKind::Texture3D)
    return;
  TQuelmarTexture* texture = ReadyTexture();
  if (texture == nullptr)
    return;
  const TTextureFormats f = texture->Formats(true);
  const int32_t width = texture->Width();
  const int32_t height = texture->Height();
  // One slice per call, never more than the buffer holds.
  const int64_t needed = int64_t(width) * f.BytesPerPixel * height;
  // The count covers a single slice: 64 x 64 at 4 bytes needs 16384 bytes whatever the depth.
  // Longer buffers are accepted, and their extra bytes are not read.
  if (ABuffer == nullptr || ASize < needed)
    RaiseShortTexelData(ClassName(), ABuffer == nullptr ? 0 : ASize, needed);
  // ASlice becomes the z offset. It must lie between 0 and the depth of the storage less one;
  // outside that GL reports an error, which RaiseUploadError turns into an exception.
  UploadTexels(
      GL_TEXTURE_BINDING_3D, GL_TEXTURE_3D, static_cast<GLuint>(texture->Handle()), width, height, 0, f.BytesPerPixel,
      [&] { glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, ASlice, width, height, 1, f.Format, f.DataType, ABuffer); },
      [this] { RaiseUploadError(); });
}

void TQuelmarTextureBitmap::Set3DSize(int32_t AWidth, int32_t AHeight, int32_t ADepth)
{
  bool depthChanged;
  {
    std::lock_guard guard(FLock);
    // Compared before the assignment, and the depth is stored before SetSize, so a validation set
    // off by the resize already counts the new number of layers.
    depthChanged = FDepth != ADepth;
    FDepth = ADepth;
  }
  // Must be worked out before SetSize, after which width and height equal the arguments.
  const bool sizeChanged = AWidth != Width() || AHeight != Height();
  SetSize(AWidth, AHeight);
  // A new depth alone is a change of the texel data too: the buffer holds every layer.
  if (depthChanged && !sizeChanged) {
    if (FSettingUp == 0)
      ValidateBuffer();
    // Announces the change by hand, since SetSize was given the size the bitmap already had.
    DoChange();
  }
}

// --------------------------------------------------------------------- TQuelmarCubeMapTextureBitmap

TQuelmarCubeMapTextureBitmap::TQuelmarCubeMapTextureBitmap()
{
  SetKind(TQuelmarTextureKind::CubeMap);
}

TQuelmarCubeMapTextureBitmap::TQuelmarCubeMapTextureBitmap(int AWidth, int AHeight)
{
  // The kind comes before the size, because UpdateCubeMapFace ignores a bitmap that is not a cube
  // map, and faces uploaded during the resize would be lost.
  SetKind(TQuelmarTextureKind::CubeMap);
  SetSize(AWidth, AHeight);
}

TQuelmarCubeMapTextureBitmap::~TQuelmarCubeMapTextureBitmap()
{
  FreeFaces();
}

TTextureBitmap* TQuelmarCubeMapTextureBitmap::GetCubeMapFace(TQuelmarCubeMapFace AIndex) const
{
  const auto index = static_cast<size_t>(AIndex);
  // The bitmap keeps ownership. The pointer is valid until the face is replaced or the faces are
  // reset or freed, so do not hold it across a change of this bitmap. An index out of range gives
  // nullptr.
  return index < FFace.size() ? FFace[index].get() : nullptr;
}

void TQuelmarCubeMapTextureBitmap::SetCubeMapFace(TQuelmarCubeMapFace AIndex, std::unique_ptr<TTextureBitmap> AValue)
{
  const auto index = static_cast<size_t>(AIndex);
  // With an index out of range the bitmap passed in is destroyed on return, as ownership was
  // already handed over.
  if (index >= FFace.size())
    return;
  std::lock_guard guard(FLock);
  // Frees the face held before. Passing null empties the slot, and UploadFaces then skips it, so
  // that side gets no new texels. The other faces present are uploaded again too.
  FFace[index] = std::move(AValue);
  UploadFaces();
}

void TQuelmarCubeMapTextureBitmap::DoChange()
{
  TQuelmarTextureBitmap::DoChange();
  // The flag breaks a loop: uploading a face can resize this bitmap, which may lead back here. A
  // change from elsewhere does rebuild the faces, so bitmaps given to SetCubeMapFace last only
  // until then.
  if (!FFacesBusy)
    ResetFaces();
}

void TQuelmarCubeMapTextureBitmap::ResetFaces()
{
  TFlagScope busy(FFacesBusy);
  // With no size there is nothing to upload, so the faces are just dropped.
  if (IsEmpty()) {
    FreeFaces();
    return;
  }
  Texture();
  FreeFaces();
  {
    std::lock_guard guard(FLock);
    for (std::unique_ptr<TTextureBitmap>& face : FFace) {
      // Each new face starts with default settings at the size of the cube bitmap, not with this
      // bitmap's own formats.
      auto bitmap = std::make_unique<TQuelmarTextureBitmap>(Width(), Height());
      bitmap->Clear(0xFF000000);
      face = std::move(bitmap);
    }
  }
  // Raises for a size that is no valid face, such as 300 x 200, after the new faces are in place.
  // TFlagScope still restores the busy flag then, so later changes are handled.
  UploadFaces();
}

void TQuelmarCubeMapTextureBitmap::UploadFaces()
{
  TFlagScope busy(FFacesBusy);
  // Held over the whole loop so that no face is replaced between uploads. UploadFace takes FLock
  // again on the same thread, which is another reason it must be recursive.
  std::lock_guard guard(FLock);
  for (size_t side = 0; side < FFace.size(); ++side)
    if (FFace[side])
      UpdateCubeMapFace(static_cast<TQuelmarCubeMapFace>(side), FFace[side].get());
}

void TQuelmarCubeMapTextureBitmap::FreeFaces()
{
  std::lock_guard guard(FLock);
  for (std::unique_ptr<TTextureBitmap>& face : FFace)
    face.reset();
}
