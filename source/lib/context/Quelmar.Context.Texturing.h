#pragma once
// Textures as OpenGL needs them: the texture kind (2D, 3D or cube map), the internal and transfer
// pixel formats, the texel data type, the wraps of the three axes, a border colour, the depth of a
// 3D texture, the cube face a texture is attached as, and a side buffer of texel data in a format
// other than the bitmap's own 8-bit BGRA.
//
// TQuelmarTexture is the GPU texture the context makes (Quelmar.Context.GLES.Textures.cpp);
// TQuelmarTextureBitmap is the bitmap used wherever a texture is loaded or rendered to; the cube
// map bitmap owns six face bitmaps.
//
// Side buffers. A texture bitmap whose texel data does not have the 4 bytes per pixel its platform
// image holds keeps them in a side buffer. The textures made from it share that buffer object
// (TTextureSideBuffer) with it, so an upload always reads the buffer as it is now, at the size it
// has now, even after the bitmap reallocated it or was freed.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "platform/Context3D.h"
#include "platform/Streams.h"
#include "platform/TextureBitmap.h"
#include "platform/Types3D.h"

// ---------------------------------------------------------------------------------- enumerations

enum class TQuelmarTextureKind : uint8_t { Texture2D, Texture3D, CubeMap };

// Face f is GL_TEXTURE_CUBE_MAP_POSITIVE_X + f.
enum class TQuelmarCubeMapFace : uint8_t { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };
constexpr int32_t CubeMapFaceCount = 6;


enum class TQuelmarTextureDataType : uint8_t {
  dtByte, dtUnsignedByte, dtShort, dtUnsignedShort, dtInt, dtUnsignedInt, dtFloat, dtHalfFloat,
  dt2Bytes, dt3Bytes, dt4Bytes, dtDouble
};

// The first 24 are the platform's TPixelFormat (its A is Alpha here); the rest are GL formats.
enum class TPixelFormatEx : uint8_t {
  None, RGB, RGBA, BGR, BGRA, RGBA16, BGR_565, BGRA4, BGR4, BGR5_A1, BGR5, BGR10_A2, RGB10_A2, L, LA, LA4, L16,
  Alpha, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F, R, R8, R8_SNORM, RedInteger, R8UI, R8I, R16UI, R16I, R32UI,
  R32I, RG, RG8, RG8_SNORM, RGInteger, RG8UI, RG8I, RG16UI, RG16I, RG32UI, RG32I, RGB8, SRGB8, RGB565,
  RGB8_SNORM, R11F_G11F_B10F, RGB9_E5, RGB16F, RGB32F, RGBInteger, RGB8UI, RGB8I, RGB16UI, RGB16I, RGB32UI,
  RGB32I, RGBA8, SRGB8_ALPHA8, RGBA8_SNORM, RGB5_A1, RGBA4, RGBAInteger, RGBA8UI, RGBA8I, RGB10_A2UI, RGBA16UI,
  RGBA16I, RGBA32I, RGBA32UI, StencilIndex, Depth, Depth16, Depth24, Depth32, Depth24Stencil8, Depth32Stencil8,
  DepthStencil
};
constexpr int32_t PixelFormatExCount = 80;

// ------------------------------------------------------------------------------------ conversions

// GL_CLAMP .. GL_MIRRORED_REPEAT; GL_REPEAT for a value outside the enumeration. The wrap modes and
// their texts are the definitions' (Quelmar.DefTypes.Material).
uint32_t TextureWrapToGL(TQuelmarTextureWrap AWrap);

// GL_BYTE .. GL_DOUBLE; GL_UNSIGNED_BYTE outside the enumeration.
uint32_t TextureDataTypeToGL(TQuelmarTextureDataType AType);
// "Byte" .. "Double"; "?" outside the enumeration.
std::string TextureDataTypeToString(TQuelmarTextureDataType AType);
// Bytes of one component; 0 outside the enumeration.
int32_t TextureDataTypeSize(TQuelmarTextureDataType AType);

// Bytes per pixel at one byte per component, by the format table.
int32_t PixelFormatExBytes(TPixelFormatEx AFormat);

struct TPixelFormatExHelper {
  // The format's GL enum (the table's): the internal format of a texture, and for the basis
  // formats the transfer format; 0 outside the table.
  static uint32_t ToGL(TPixelFormatEx AFormat);
  // The internal format a texture's storage is made with. It is ToGL, except for the formats GL
  // knows only as transfer formats (BGR, BGRA and their packed kinds, the integer basis formats),
  // which get the sized internal format holding the same channels.
  static uint32_t ToStorageGL(TPixelFormatEx AFormat);
  static TPixelFormatEx GetBasisFormat(TPixelFormatEx AFormat);
  // The table's name; "?" outside the table.
  static std::string ToString(TPixelFormatEx AFormat);
  // The transfer format to use for a texture with the internal format AComponents when AFormat was
  // asked for. Logs a line when the requested BGR or BGRA is kept although the components' basis
  // format differs.
  static TPixelFormatEx CompatibleFormat(TPixelFormatEx AComponents, TPixelFormatEx AFormat);
  // The same without the log line.
  static TPixelFormatEx CompatibleFormatQuiet(TPixelFormatEx AComponents, TPixelFormatEx AFormat);
};

// The number of bytes GL reads or writes for one pixel of a transfer format and type; 0 for a
// combination GL has no pixel size for.
int32_t TransferBytesPerPixel(uint32_t AFormat, uint32_t AType);

// How a texture's texels reach GL: storage (internal) format, transfer format and type, and the
// bytes one transfer pixel takes.
struct TTextureFormats {
  uint32_t Internal = 0;
  uint32_t Format = 0;
  uint32_t DataType = 0;
  int32_t BytesPerPixel = 0;
};

// The formats of a texture with these settings. A transfer in GL_DEPTH_STENCIL takes the packed
// type that matches the components (GL accepts no other); every other type is ADataType's.
TTextureFormats ResolveTextureFormats(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                      TQuelmarTextureDataType ADataType, bool ALogMismatch);

// Whether a cube-map face may have this size: square, with a side that is a power of two (an
// integer test: 8192 and 32768 are as valid as 2).
bool IsValidCubeMapFaceSize(int32_t AWidth, int32_t AHeight);

// ------------------------------------------------------------------------------------ side buffer

// Texel data of a texture bitmap (see the header comment). Zero-filled whenever it is sized.
class TTextureSideBuffer {
public:
  uint8_t* Data() { return FData.empty() ? nullptr : FData.data(); }
  const uint8_t* Data() const { return FData.empty() ? nullptr : FData.data(); }
  int64_t Size() const { return static_cast<int64_t>(FData.size()); }
  // A zero-filled buffer of ASize bytes (the old content is dropped).
  void Allocate(int64_t ASize);
  void Release();

private:
  std::vector<uint8_t> FData;
};

// ---------------------------------------------------------------------------------------- settings

// What a texture and a texture bitmap both describe beyond the platform's texture: kind, internal
// and transfer formats, data type, wraps, border colour, layers and the attached cube face.
class TQuelmarTextureSettings {
public:
  TQuelmarTextureKind Kind() const { return FKind; }
  void SetKind(TQuelmarTextureKind AValue) { FKind = AValue; }
  // Internal format (the storage) and transfer format (the texel data handed to GL).
  TPixelFormatEx Components() const { return FComponents; }
  void SetComponents(TPixelFormatEx AValue) { FComponents = AValue; }
  TPixelFormatEx Format() const { return FFormat; }
  void SetFormat(TPixelFormatEx AValue) { FFormat = AValue; }
  TQuelmarTextureDataType DataType() const { return FDataType; }
  void SetDataType(TQuelmarTextureDataType AValue) { FDataType = AValue; }
  TQuelmarTextureWrap WrapS() const { return FWrapS; }
  void SetWrapS(TQuelmarTextureWrap AValue) { FWrapS = AValue; }
  TQuelmarTextureWrap WrapT() const { return FWrapT; }
  void SetWrapT(TQuelmarTextureWrap AValue) { FWrapT = AValue; }
  TQuelmarTextureWrap WrapR() const { return FWrapR; }
  void SetWrapR(TQuelmarTextureWrap AValue) { FWrapR = AValue; }
  const TAlphaColorF& BorderColor() const { return FBorderColor; }
  void SetBorderColor(const TAlphaColorF& AValue) { FBorderColor = AValue; }
  // Layers of a 3D texture.
  int32_t Depth() const { return FDepth; }
  void SetDepth(int32_t AValue) { FDepth = AValue; }
  TQuelmarCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
  void SetAttachedCubeMapFace(TQuelmarCubeMapFace AValue) { FAttachedCubeMapFace = AValue; }

  // Storage format, transfer format and data type of these settings (ResolveTextureFormats).
  TTextureFormats Formats(bool ALogMismatch = false) const
  {
    return ResolveTextureFormats(FComponents, FFormat, FDataType, ALogMismatch);
  }

protected:
  explicit TQuelmarTextureSettings(TQuelmarTextureWrap AWrap) : FWrapS(AWrap), FWrapT(AWrap), FWrapR(AWrap) {}
  // Copies the settings; the formats (components, format, data type) only with AFormats.
  void AssignSettings(const TQuelmarTextureSettings& ASource, bool AFormats);

  TQuelmarTextureKind FKind = TQuelmarTextureKind::Texture2D;
  TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
  TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
  TQuelmarTextureDataType FDataType = TQuelmarTextureDataType::dtUnsignedByte;
  TQuelmarTextureWrap FWrapS;
  TQuelmarTextureWrap FWrapT;
  TQuelmarTextureWrap FWrapR;
  TAlphaColorF FBorderColor{0, 0, 0, 0};
  int32_t FDepth = 0;
  TQuelmarCubeMapFace FAttachedCubeMapFace = TQuelmarCubeMapFace::PositiveX;
};

// ---------------------------------------------------------------------------------------- texture

class TQuelmarTextureBitmap;

// Wraps repeat unless set otherwise.
class TQuelmarTexture : public TTexture, public TQuelmarTextureSettings {
public:
  TQuelmarTexture() : TQuelmarTextureSettings(TQuelmarTextureWrap::Repeated) {}

  // A texture bitmap source brings its settings and its side buffer; then the platform's part
  // (size, pixel format, upload). A GPU object whose storage no longer fits the settings is
  // deleted first.
  void Assign(const TBitmap* ASource) override;
  // Another TQuelmarTexture's settings, texture unit and side buffer.
  void Assign(const TTexture* ASource) override;

  // Negative means unit 0.
  int32_t TextureUnit() const { return FTextureUnit; }
  void SetTextureUnit(int32_t AValue) { FTextureUnit = AValue; }
  bool IsCompressed() const { return FIsCompressed; }
  void SetIsCompressed(bool AValue) { FIsCompressed = AValue; }

  // The side buffer shared with the bitmap it came from: nullptr and 0 when there is none.
  const uint8_t* Buffer() const { return FBuffer ? FBuffer->Data() : nullptr; }
  int64_t BufferSize() const { return FBuffer ? FBuffer->Size() : 0; }
  const std::shared_ptr<TTextureSideBuffer>& SideBuffer() const { return FBuffer; }
  void SetSideBuffer(std::shared_ptr<TTextureSideBuffer> ABuffer) { FBuffer = std::move(ABuffer); }

  // GL_TEXTURE_BINDING_3D and GL_TEXTURE_3D, GL_TEXTURE_BINDING_CUBE_MAP and GL_TEXTURE_CUBE_MAP,
  // else GL_TEXTURE_BINDING_2D and GL_TEXTURE_2D.
  void GetBindingAndKind(uint32_t& ABinding, uint32_t& AKind) const;
  // Storage format, transfer format and data type (Formats, the mismatch logged).
  void GetFormatAndType(uint32_t& AComps, uint32_t& AFormat, uint32_t& ADataType) const;

private:
  // What the GPU storage depends on beyond size and pixel format.
  struct TStorageKey {
    TQuelmarTextureKind Kind;
    TPixelFormatEx Components;
    TPixelFormatEx Format;
    TQuelmarTextureDataType DataType;
    int32_t Depth;
    friend constexpr bool operator==(const TStorageKey&, const TStorageKey&) = default;
  };
  TStorageKey StorageKey() const { return {FKind, FComponents, FFormat, FDataType, FDepth}; }
  void DropStorageUnless(const TStorageKey& AOld);

  int32_t FTextureUnit = -1;
  bool FIsCompressed = false;
  std::shared_ptr<TTextureSideBuffer> FBuffer;
};

// How the context makes, binds and fills a texture (any TTexture; platform textures are 2D RGBA8
// with BGRA bytes and repeating wraps).
struct TTextureLayout {
  const TQuelmarTexture* Quelmar = nullptr;   // the texture as a TQuelmarTexture, else nullptr
  int32_t Unit = 0;
  TQuelmarTextureKind Kind = TQuelmarTextureKind::Texture2D;
  uint32_t Target = 0;
  uint32_t Binding = 0;
  int32_t Depth = 0;
  std::array<TQuelmarTextureWrap, 3> Wraps{TQuelmarTextureWrap::Repeated, TQuelmarTextureWrap::Repeated,
                                           TQuelmarTextureWrap::Repeated};
  TTextureFormats Formats;
};
TTextureLayout TextureLayoutOf(const TTexture& ATexture, bool ALogMismatch = false);

// ---------------------------------------------------------------------------------- texture bitmap

// Wraps clamp to the edge unless set otherwise. The settings a texture needs are set between
// BeginSetup and EndSetup; the texture made from the bitmap takes them all.
class TQuelmarTextureBitmap : public TTextureBitmap, public TQuelmarTextureSettings {
public:
  TQuelmarTextureBitmap();
  TQuelmarTextureBitmap(int AWidth, int AHeight);
  ~TQuelmarTextureBitmap() override;

  virtual std::string ClassName() const { return "TQuelmarTextureBitmap"; }

  // A texture bitmap source: kind, (unless ProtectFormatSettings) components, format and data
  // type, filters, wraps, border colour, depth, attached face and style; then the pixels and size.
  void Assign(const TBitmap* ASource) override;
  // The same settings from a texture (a TQuelmarTexture), or only the style (another texture).
  void AssignTexture(const TTexture* ATexture);

  virtual void SetKind(TQuelmarTextureKind AValue) { FKind = AValue; }
  // Only basis formats; any other raises "invalid texture format" and changes nothing. The
  // platform image is made again with the format's ordinal as its pixel format.
  virtual void SetFormat(TPixelFormatEx AValue);
  virtual void SetComponents(TPixelFormatEx AValue);
  virtual void SetDataType(TQuelmarTextureDataType AValue);
  TTextureFilter MinFilter() const { return FMinFilter; }
  void SetMinFilter(TTextureFilter AValue) { FMinFilter = AValue; }
  TTextureFilter MagFilter() const { return FMagFilter; }
  void SetMagFilter(TTextureFilter AValue) { FMagFilter = AValue; }
  TTextureStyles Style() const { return FStyle; }
  void SetStyle(TTextureStyles AValue) { FStyle = AValue; }
  bool ProtectFormatSettings() const { return FProtectFormatSettings; }
  void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }
  // Also sets it on QuelmarTexture (which makes the texture).
  virtual void SetAttachedCubeMapFace(TQuelmarCubeMapFace AValue);

  // The bitmap's texture, which must be a TQuelmarTexture (EInvalidCast otherwise); made through
  // the default context class when there is none; nullptr without a context class.
  virtual TQuelmarTexture* QuelmarTexture();
  // The texture when it exists and has a GPU object, else nullptr.
  TTexture* TextureReference() const;
  // Drops the bitmap's own texture and uses ATexture (not owned) in its place.
  void SetTextureReference(TTexture* ATexture);

  // Texture bitmaps never hold compressed data: IsCompressed stays false, CompressedData nullptr.
  bool IsCompressed() const { return false; }
  void SetIsCompressed(bool) {}
  TMemoryStream* CompressedData() const { return nullptr; }
  void Recompress();
  void Decompress();
  void ClearAfterCompression() {}

  const uint8_t* Buffer() const { return FBuffer->Data(); }
  uint8_t* Buffer() { return FBuffer->Data(); }
  int64_t BufferSize() const { return FBuffer->Size(); }
  const std::shared_ptr<TTextureSideBuffer>& SideBuffer() const { return FBuffer; }

  // Settings changed between BeginSetup and the outermost EndSetup validate the side buffer once.
  void BeginSetup();
  void EndSetup();
  int32_t SettingUp() const { return FSettingUp; }
  // Sizes the side buffer for the settings and the size: none when the texel data take the 4
  // bytes per pixel the image holds; otherwise width x height (x depth for a 3D texture) x bytes
  // per transfer pixel, zero-filled. Raises "failed to retrieve datatype size - unknown datatype"
  // for a data type outside the table.
  virtual void ValidateBuffer();

  // The platform image made anew (cleared) with the pixel format's ordinal.
  void SetPixelFormat(TPixelFormat AValue) override;

  // ATexture's formats when it is a TQuelmarTexture; otherwise GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE.
  static void GetFormatAndType(const TTexture* ATexture, uint32_t& AComps, uint32_t& AFormat, uint32_t& ADataType);

  // One face of this bitmap's cube-map texture from ATexture's formats and texels (its side
  // buffer, else ABits with APitch bytes per row). Nothing unless Kind is CubeMap. The source must
  // be square with a power-of-two side.
  void UpdateCubeMapFace(TQuelmarCubeMapFace ASide, const TTexture* ATexture, const void* ABits, int32_t APitch);
  // One face from a texture bitmap (its side buffer, else its pixels).
  void UpdateCubeMapFace(TQuelmarCubeMapFace ASide, TBitmap* ABitmap);
  // The whole 2D or 3D texture from ABuffer, which must hold ASize >= the texture's bytes.
  void UpdateBuffer(const void* ABuffer, int64_t ASize);
  // Slice ASlice of a 3D texture from ABuffer, which must hold one slice.
  void Update3DSlice(int32_t ASlice, const void* ABuffer, int64_t ASize);
  void Set3DSize(int32_t AWidth, int32_t AHeight, int32_t ADepth);

  std::recursive_mutex& Monitor() const { return FLock; }

protected:
  void BitmapChanged() override;
  virtual void ReleaseBuffer();
  [[noreturn]] void RaiseUploadError() const;

  mutable std::recursive_mutex FLock;

private:
  // The bytes of texel data the settings and the size describe.
  int64_t SideBufferSize() const;
  // The texture with a GPU object (made when missing); nullptr without a context.
  TQuelmarTexture* ReadyTexture();
  void UploadFace(TQuelmarCubeMapFace ASide, int32_t AWidth, int32_t AHeight, float AScale,
                  const TTextureFormats& AFormats, const void* AData, int64_t AAvailable, int32_t APitch);

  TTextureFilter FMinFilter = TTextureFilter::Linear;
  TTextureFilter FMagFilter = TTextureFilter::Linear;
  TTextureStyles FStyle;
  bool FProtectFormatSettings = false;
  int32_t FSettingUp = 0;
  // The size the side buffer was last sized for.
  int32_t FValidatedWidth = -1;
  int32_t FValidatedHeight = -1;
  // Shared with the textures made from this bitmap; the object lives as long as any of them.
  std::shared_ptr<TTextureSideBuffer> FBuffer = std::make_shared<TTextureSideBuffer>();
};

// ------------------------------------------------------------------------------- cube-map bitmap

// A cube map of six face bitmaps, which it owns. Every change of its size or pixels makes six
// opaque black faces of its size and uploads them, so its side must be a power of two.
class TQuelmarCubeMapTextureBitmap : public TQuelmarTextureBitmap {
public:
  TQuelmarCubeMapTextureBitmap();
  TQuelmarCubeMapTextureBitmap(int AWidth, int AHeight);
  ~TQuelmarCubeMapTextureBitmap() override;

  std::string ClassName() const override { return "TQuelmarCubeMapTextureBitmap"; }

  TTextureBitmap* GetCubeMapFace(TQuelmarCubeMapFace AIndex) const;
  // Replaces the face (the cube map owns it) and uploads all six.
  void SetCubeMapFace(TQuelmarCubeMapFace AIndex, std::unique_ptr<TTextureBitmap> AValue);

  void ResetFaces();
  void UploadFaces();
  void FreeFaces();

protected:
  void DoChange() override;

private:
  std::array<std::unique_ptr<TTextureBitmap>, CubeMapFaceCount> FFace;
  // While the faces are being made or uploaded, changes they cause do not start over.
  bool FFacesBusy = false;
};
