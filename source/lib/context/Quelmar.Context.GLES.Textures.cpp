// The texture operations of the OpenGL context class: making, filling and deleting the GPU
// objects of platform textures and of the framework's own TQuelmarTexture.
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/context/Quelmar.Context.Texturing.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// Render-target rows are uploaded bottom-up: flipped here into one block, so that the upload is
// one call rather than one per row. Kept between uploads (main thread only).
std::vector<uint8_t>& FlipScratch()
{
  // Shrinking a vector with resize keeps its memory, so the block stays as large as the largest
  // upload so far.
  static std::vector<uint8_t> scratch;
  return scratch;
}

// Sets parameters on whatever texture is bound to the layout's target, so the caller has to bind
// the texture first.
void ApplySampling(const TTextureLayout& ALayout, const TTexture& ATexture)
{
  const GLenum target = ALayout.Target;
  glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(TextureWrapToGL(ALayout.Wraps[0])));
  glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(TextureWrapToGL(ALayout.Wraps[1])));
  if (ALayout.Kind == TQuelmarTextureKind::Texture3D)
    glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(TextureWrapToGL(ALayout.Wraps[2])));
  const bool nearestMag = ATexture.MagFilter() == TTextureFilter::Nearest;
  const bool nearestMin = ATexture.MinFilter() == TTextureFilter::Nearest;
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, nearestMag ? GL_NEAREST : GL_LINEAR);
  // Only minification has mipmap variants. The plain filters matter as well: GL's default
  // minification filter expects mipmaps, and a texture that has just level 0 would be incomplete
  // under it.
  if (ATexture.Style().Contains(TTextureStyle::MipMaps))
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, nearestMin ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
  else
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, nearestMin ? GL_NEAREST : GL_LINEAR);
}

// Empty storage of one level: all six faces of a cube map, all layers of a 3D texture.
void DefineLevel(const TTextureLayout& ALayout, GLint ALevel, GLsizei AWidth, GLsizei AHeight, GLsizei ADepth)
{
  const auto internal = static_cast<GLint>(ALayout.Formats.Internal);
  const GLenum format = ALayout.Formats.Format;
  // GL checks format and type against the internal format even when no texels are passed.
  const GLenum type = ALayout.Formats.DataType;
  switch (ALayout.Kind) {
  case TQuelmarTextureKind::Texture3D:
    glTexImage3D(ALayout.Target, ALevel, internal, AWidth, AHeight, ADepth, 0, format, type, nullptr);
    break;
  case TQuelmarTextureKind::CubeMap:
    // The six face targets are consecutive constants starting at GL_TEXTURE_CUBE_MAP_POSITIVE_X,
    // so adding the index reaches each face.
    for (GLenum face = 0; face < 6; ++face)
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, ALevel, internal, AWidth, AHeight, 0, format, type, nullptr);
    break;
  default: glTexImage2D(ALayout.Target, ALevel, internal, AWidth, AHeight, 0, format, type, nullptr); break;
  }
}

// The storage of a new texture. With mipmaps every level is defined empty as well: generating
// mipmaps from storage that has no texels yet would cost a full pass over it for nothing, and the
// first upload generates them from its texels.
void DefineStorage(const TTextureLayout& ALayout, GLsizei AWidth, GLsizei AHeight, bool AMipMaps)
{
  GLsizei depth = ALayout.Depth;
  DefineLevel(ALayout, 0, AWidth, AHeight, depth);
  if (!AMipMaps)
    return;
  const bool volume = ALayout.Kind == TQuelmarTextureKind::Texture3D;
  // Runs until each dimension that counts is 1, because a mipmapped texture is complete only with
  // its whole chain. A 2D texture of 8x2 gets 4x1, 2x1 and 1x1 after level 0. Depth prolongs the
  // loop for 3D textures alone: 4x4x16 goes on to level 4, 1x1x1.
  for (GLint level = 1; AWidth > 1 || AHeight > 1 || (volume && depth > 1); ++level) {
    // Halving rounds down, so the lower bound keeps a side that has already reached 1 from
    // becoming 0 while another is still shrinking.
    AWidth = std::max(AWidth / 2, 1);
    AHeight = std::max(AHeight / 2, 1);
    depth = std::max(depth / 2, 1);
    DefineLevel(ALayout, level, AWidth, AHeight, depth);
  }
}

// The detail of a creation or upload error: names of the framework's formats, GL values otherwise.
std::string FormatDetail(const std::string& AClassName, GLenum AError, const TTextureLayout& ALayout,
                         GLenum APlatformInternal)
{
  if (const TQuelmarTexture* texture = ALayout.Quelmar)
    return Format("%s (Error = %d) internal-format=%s, format=%s, type=%s", AClassName, AError,
                  TPixelFormatExHelper::ToString(texture->Components()),
                  TPixelFormatExHelper::ToString(texture->Format()), TextureDataTypeToString(texture->DataType()));
  return Format("%s (Error = %d) internal-format=%d, format=%d", AClassName, AError, APlatformInternal,
                ALayout.Formats.Format);
}

} // namespace

// Indices 1 to 31 map to their own unit, so 5 gives GL_TEXTURE5. Anything else, negative values
// included, falls back to GL_TEXTURE0.
uint32_t TCustomContextOpenGLClass::GetOpenGLTextureByTextureIndex(int32_t AIndex)
{
  return AIndex >= 1 && AIndex <= 31 ? GL_TEXTURE0 + static_cast<uint32_t>(AIndex) : GL_TEXTURE0;
}

// The caller owns the result; a null bitmap gives a null texture.
std::unique_ptr<TTexture> TCustomContextOpenGLClass::BitmapToTexture(const TBitmap* ABitmap) const
{
  if (ABitmap == nullptr)
    return nullptr;
  auto texture = std::make_unique<TQuelmarTexture>();
  texture->Assign(ABitmap);
  return texture;
}

// Creates the GL object, or defines the storage of an existing one anew, with sampling set and all
// levels empty. The texels come later through UpdateTexture, which ignores a texture whose handle
// is still 0.
void TCustomContextOpenGLClass::InitializeTexture(TTexture* ATexture) const
{
  if (!Valid())
    throw Exception("TCustomContextOpenGL.CreateFromTexture failed - invalid context");
  if (!IsContextAvailable())
    return;
  // An error another operation left behind is not this texture's: reported and dropped, so that
  // the texture is made and later checks see only its own errors.
  if (const uint32_t pending = DrainGLErrors(); pending != 0)
    Log::d(Format("<WARNING> TCustomContextOpenGL.InitializeTexture: dropped GL error %d left pending before",
                  pending));
  if (ATexture == nullptr || ATexture->PixelFormat() == TPixelFormat::None)
    return;

  const TTextureLayout layout = TextureLayoutOf(*ATexture, true);
  GLint previous = 0;
  glGetIntegerv(layout.Binding, &previous);
  glActiveTexture(GetOpenGLTextureByTextureIndex(layout.Unit));
  GLuint name = static_cast<GLuint>(ATexture->Handle());
  // Remembers whether the name was made here. A texture that came with a handle keeps its name,
  // and the error path must not delete it.
  const bool madeName = name == 0;
  if (madeName) {
    glGenTextures(1, &name);
    ++TCustomContextOpenGL::MutableCounters().TexturesAlive;
  }
  // glGenTextures only reserves a name; the first bind creates the object and fixes its target for
  // good.
  glBindTexture(layout.Target, name);
  ApplySampling(layout, *ATexture);
  // Only the framework's own textures carry a border colour. GL uses it where a wrap mode clamps
  // to the border.
  if (layout.Quelmar != nullptr) {
    const TAlphaColorF& border = layout.Quelmar->BorderColor();
    const GLfloat color[4] = {border.R, border.G, border.B, border.A};
    glTexParameterfv(layout.Target, GL_TEXTURE_BORDER_COLOR, color);
  }
  GLenum error;
  {
    TPixelStateScope pixelState(this, ATexture->Width(), ATexture->Height(), layout.Depth,
                                layout.Formats.BytesPerPixel, 0);
    if (layout.Kind == TQuelmarTextureKind::Texture3D)
      glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    DefineStorage(layout, ATexture->Width(), ATexture->Height(), ATexture->Style().Contains(TTextureStyle::MipMaps));
    // Read inside the block, before pixelState is destroyed. As the pending errors were drained at
    // the start, this also covers the sampling and border calls above.
    error = glGetError();
  }
  if (error != GL_NO_ERROR) {
    // Undoes the creation: the former binding comes back, a name made here is deleted and the
    // counter is lowered again. SetHandle has not run yet, so the texture never holds the deleted
    // name.
    glBindTexture(layout.Target, static_cast<GLuint>(previous));
    if (madeName) {
      glDeleteTextures(1, &name);
      --TCustomContextOpenGL::MutableCounters().TexturesAlive;
    }
    // glGetError hands out one error at a time, so any others are removed here before raising, or
    // they would be blamed on the next operation.
    DrainGLErrors();
    RaiseContextException(nullptr, SCannotCreateTexture, FormatDetail(ClassName(), error, layout, GL_RGBA8));
  }
  glBindTexture(layout.Target, static_cast<GLuint>(previous));
  error = glGetError();
  // Stored before the check below raises, so that the name already belongs to the texture and
  // FinalizeTexture can delete it.
  ATexture->SetHandle(name);
  if (error != GL_NO_ERROR)
    RaiseContextException(nullptr, SCannotCreateTexture, Format("%s (Error = %d)", ClassName(), error));
}

// Like FinalizeShader, clears the handle first, so a repeated call does nothing. TexturesAlive
// drops only when a GL texture is really deleted.
void TCustomContextOpenGLClass::FinalizeTexture(TTexture* ATexture) const
{
  if (ATexture == nullptr)
    return;
  const GLuint name = static_cast<GLuint>(ATexture->Handle());
  ATexture->SetHandle(0);
  if (name != 0 && IsContextAvailable()) {
    glDeleteTextures(1, &name);
    --TCustomContextOpenGL::MutableCounters().TexturesAlive;
    if (DrainGLErrors() != 0)
      RaiseContextException(nullptr, SContextError, "DoFinalizeTexture");
  }
}

// Uploads texels into storage that InitializeTexture has defined. Render targets are flipped and
// then uploaded; other textures are sent as they are, from their side buffer if they have one and
// from ABits otherwise. Both ways end in the same mipmap and binding steps.
void TCustomContextOpenGLClass::UpdateTexture(TTexture* ATexture, const void* ABits, int32_t APitch) const
{
  if (ATexture == nullptr || ATexture->Handle() == 0 || !IsContextAvailable())
    return;
  const TTextureLayout layout = TextureLayoutOf(*ATexture, true);
  const int32_t width = ATexture->Width();
  const int32_t height = ATexture->Height();
  const int32_t pixelBytes = layout.Formats.BytesPerPixel;
  // Sizes are computed in 64 bits: 16384 x 16384 texels of 16 bytes make 4294967296 bytes, too
  // many for a 32-bit integer.
  const int64_t rowBytes = int64_t(width) * pixelBytes;
  const auto raiseShort = [&](int64_t AAvailable, int64_t ANeeded) {
    RaiseContextException(nullptr, SCannotUploadTexture,
                          Format("%s (texel data of %d bytes, %d needed)", ClassName(), AAvailable, ANeeded));
  };

  GLint previous = 0;
  glGetIntegerv(layout.Binding, &previous);
  glActiveTexture(GetOpenGLTextureByTextureIndex(layout.Unit));
  glBindTexture(layout.Target, static_cast<GLuint>(ATexture->Handle()));
  // From here on the texture is bound, so anything thrown passes through the catch below, which
  // puts the former binding back.
  try {
    if (ATexture->Style().Contains(TTextureStyle::RenderTarget)) {
      if (layout.Kind == TQuelmarTextureKind::CubeMap)
        throw Exception("sub image upload for cubemaps not supported yet!");
      // Without source data, or with no rows, nothing is uploaded, but mipmaps are still
      // regenerated further down.
      if (ABits != nullptr && height > 0) {
        // Each source row must hold at least one full row of texels. A negative pitch fails this
        // test too.
        if (APitch < rowBytes)
          raiseShort(int64_t(APitch) * height, rowBytes * height);
        // Render targets are stored bottom-up: source row i becomes texture row height - 1 - i.
        std::vector<uint8_t>& flipped = FlipScratch();
        flipped.resize(static_cast<size_t>(rowBytes * height));
        const auto* source = static_cast<const uint8_t*>(ABits);
        // With height 3, rows 0, 1 and 2 land in rows 2, 1 and 0. Only rowBytes are copied per
        // row, so padding in the source is dropped: a pitch of 16 with rows of 12 bytes gives a
        // block with no gaps.
        for (int32_t i = 0; i < height; ++i)
          std::memcpy(flipped.data() + (height - 1 - i) * rowBytes, source + int64_t(APitch) * i,
                      static_cast<size_t>(rowBytes));
        // The pitch given here is rowBytes and not APitch, because the flipped block has no
        // padding left.
        TPixelStateScope pixelState(this, width, height, 0, pixelBytes, static_cast<int32_t>(rowBytes));
        // For a 3D render target just the first layer is written.
        if (layout.Kind == TQuelmarTextureKind::Texture3D)
          glTexSubImage3D(layout.Target, 0, 0, 0, 0, width, height, 1, layout.Formats.Format,
                          layout.Formats.DataType, flipped.data());
        else
          glTexSubImage2D(layout.Target, 0, 0, 0, width, height, layout.Formats.Format, layout.Formats.DataType,
                          flipped.data());
      }
    } else {
      // Applied again on each upload, so filters and wraps changed since the creation take effect
      // here.
      ApplySampling(layout, *ATexture);
      const void* data = ABits;
      int32_t pitch = APitch;
      const int32_t depth = layout.Kind == TQuelmarTextureKind::Texture3D ? layout.Depth : 0;
      // A side buffer takes precedence: ABits and APitch are then ignored.
      if (layout.Quelmar != nullptr && layout.Quelmar->Buffer() != nullptr) {
        // The side buffer is read as it is now; it must hold the whole texture.
        const int64_t needed = rowBytes * height * std::max(depth, 1);
        if (layout.Quelmar->BufferSize() < needed)
          raiseShort(layout.Quelmar->BufferSize(), needed);
        data = layout.Quelmar->Buffer();
        // The side buffer holds its rows without padding.
        pitch = static_cast<int32_t>(rowBytes);
      } else if (layout.Kind == TQuelmarTextureKind::Texture3D) {
        data = nullptr; // a 3D texture takes its texels from a side buffer only
      } else if (data != nullptr && pitch < rowBytes) {
        raiseShort(int64_t(pitch) * height, rowBytes * height);
      }
      GLenum error;
      {
        TPixelStateScope pixelState(this, width, height, depth, pixelBytes, pitch);
        if (layout.Kind == TQuelmarTextureKind::Texture3D) {
          // Defines level 0 anew instead of filling it, so with null data the level has storage
          // but undefined texels.
          glTexImage3D(layout.Target, 0, static_cast<GLint>(layout.Formats.Internal), width, height, depth, 0,
                       layout.Formats.Format, layout.Formats.DataType, data);
        } else if (data != nullptr && layout.Kind == TQuelmarTextureKind::CubeMap) {
          // Each face gets the same texels: data does not advance, so one face's worth of bytes is
          // enough.
          for (GLenum face = 0; face < 6; ++face)
            glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, width, height, layout.Formats.Format,
                            layout.Formats.DataType, data);
        } else if (data != nullptr) {
          glTexSubImage2D(layout.Target, 0, 0, 0, width, height, layout.Formats.Format, layout.Formats.DataType,
                          data);
        }
        error = glGetError();
      }
      if (error != GL_NO_ERROR)
        RaiseContextException(nullptr, SCannotUploadTexture, FormatDetail(ClassName(), error, layout, 0));
    }
    // Rebuilds the smaller levels from level 0. It must run before the former binding returns, as
    // it works on the bound texture.
    if (ATexture->Style().Contains(TTextureStyle::MipMaps))
      glGenerateMipmap(layout.Target);
  } catch (...) {
    glBindTexture(layout.Target, static_cast<GLuint>(previous));
    throw;
  }
  glBindTexture(layout.Target, static_cast<GLuint>(previous));
  // Catches what has not been checked yet: errors of the render-target upload, which has no check
  // of its own, and of the mipmap generation.
  if (DrainGLErrors() != 0)
    RaiseContextException(nullptr, SCannotUploadTexture, ClassName());
}
