// The drawing operations of the OpenGL context: materials of render passes in place of the
// mesh's, and one GL draw of a geometry from the current mesh buffer or from client memory, with
// instances and layers.
//
// A draw leaves nothing behind: the attribute arrays it enabled are disabled again (and pointers
// into client memory dropped), the buffers it bound are unbound, and the per-draw state (mesh
// buffer, instances, layered material, blending) is consumed or restored, also when a step of the
// draw raises.
#include <epoxy/gl.h>

#include <bit>
#include <cstring>

#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "platform/Materials.h"
#include "platform/SysUtils.h"

namespace {

// Where each vertex attribute goes: its location (the names TShaderProgram binds), component
// count, type and normalisation. 32-bit colours are stored B, G, R, A: GL_BGRA as the size makes
// GL hand them to the shader as red, green, blue, alpha.
struct TAttributeFormat {
  GLuint Location;
  GLint Components;
  GLenum Type;
  GLboolean Normalized;
};

constexpr TAttributeFormat AttributeFormats[VertexFormatCount] = {
    {0, 3, GL_FLOAT, GL_FALSE},         {1, 3, GL_FLOAT, GL_FALSE},        // Vertex, Normal
    {2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE}, {3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE},
    {4, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE}, {5, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE},
    {2, 4, GL_FLOAT, GL_FALSE},         {3, 4, GL_FLOAT, GL_FALSE},        // ColorF0, ColorF1
    {4, 4, GL_FLOAT, GL_FALSE},         {5, 4, GL_FLOAT, GL_FALSE},        // ColorF2, ColorF3
    {6, 2, GL_FLOAT, GL_FALSE},         {7, 2, GL_FLOAT, GL_FALSE},        // TexCoord0, TexCoord1
    {8, 2, GL_FLOAT, GL_FALSE},         {9, 2, GL_FLOAT, GL_FALSE},        // TexCoord2, TexCoord3
    {10, 3, GL_FLOAT, GL_FALSE},        {11, 3, GL_FLOAT, GL_FALSE},       // BiNormal, Tangent
};

GLenum DrawMode(TPrimitivesKind AKind)
{
  switch (AKind) {
  case TPrimitivesKind::Points: return GL_POINTS;
  case TPrimitivesKind::Lines: return GL_LINES;
  default: return GL_TRIANGLES;
  }
}

const TVertexElement* FindPosition(const TVertexDeclaration& ADeclaration)
{
  for (const TVertexElement& element : ADeclaration)
    if (element.Format == TVertexFormat::Vertex)
      return &element;
  return nullptr;
}

// With a buffer bound, GL reads the "pointer" as an offset into it and the base is null: the sum is
// made on the address as an integer, since adding to a null pointer is undefined.
const void* Offset(const uint8_t* ABase, int64_t AOffset)
{
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(ABase) + static_cast<uintptr_t>(AOffset));
}

} // namespace

void TCustomContextOpenGL::SetInstances(int32_t AInstances, const void* AData)
{
  FInstanceCount = AInstances;
  if (AInstances <= 0)
    return;
  // One instance (every mesh that is not copied) needs no buffer: its matrix becomes the constant
  // value of a_ModelMatrix for the one draw, which reads the same as an array of one.
  if (AInstances == 1) {
    std::memcpy(&FSingleInstance, AData, sizeof(TMatrix3D));
    return;
  }
  if (!FInstanceVAO)
    FInstanceVAO = std::make_unique<TBufferObject>(GL_STATIC_DRAW, GL_ARRAY_BUFFER);
  FInstanceVAO->Bind();
  try {
    FInstanceVAO->Push(AData, int64_t(AInstances) * int64_t(sizeof(TMatrix3D)));
  } catch (...) {
    FInstanceVAO->Unbind();
    throw;
  }
  FInstanceVAO->Unbind();
}

void TCustomContextOpenGL::EnableAttribute(uint32_t ALocation, int32_t AComponents, uint32_t AType, bool ANormalized,
                                           int32_t AStride, const void* APointer, bool AClient)
{
  glVertexAttribPointer(ALocation, AComponents, AType, ANormalized ? GL_TRUE : GL_FALSE, AStride, APointer);
  glEnableVertexAttribArray(ALocation);
  FEnabledAttributes |= 1u << ALocation;
  if (AClient)
    FClientAttributes |= 1u << ALocation;
}

void TCustomContextOpenGL::DisableAttributes()
{
  for (uint32_t mask = FEnabledAttributes; mask != 0; mask &= mask - 1)
    glDisableVertexAttribArray(GLuint(std::countr_zero(mask)));
  FEnabledAttributes = 0;
  // A pointer into client memory (an inflated frame, the caller's vertices) must not outlive the
  // draw: it is set back to nothing, with no array buffer bound.
  if (FClientAttributes != 0) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (uint32_t mask = FClientAttributes; mask != 0; mask &= mask - 1)
      glVertexAttribPointer(GLuint(std::countr_zero(mask)), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    FClientAttributes = 0;
  }
}

void TCustomContextOpenGL::DrawIndices(uint32_t AMode, int32_t ACount, int32_t AIndexSize, const void* AIndices)
{
  GLenum type = 0;
  if (AIndexSize == 2)
    type = GL_UNSIGNED_SHORT;
  else if (AIndexSize == 4)
    type = GL_UNSIGNED_INT;
  if (FInstanceCount <= 0) {
    if (type == 0)
      throw Exception("DrawElements(2): invalid index size");
    glDrawElements(AMode, ACount, type, AIndices);
    ++FCounters.DrawCalls;
    return;
  }
  if (FInstanceCount == 1) {
    UnsetInstances();
    if (type == 0)
      throw Exception("DrawElements(1): invalid index size");
    for (GLuint row = 0; row < 4; ++row)
      glVertexAttrib4fv(GLuint(ModelMatrixLocation) + row, &FSingleInstance.m11 + 4 * row);
    glDrawElements(AMode, ACount, type, AIndices);
    ++FCounters.DrawCalls;
    return;
  }
  // One draw of every instance; each reads its model matrix (four rows) from the instance buffer.
  if (!FInstanceVAO)
    FInstanceVAO = std::make_unique<TBufferObject>(GL_STATIC_DRAW, GL_ARRAY_BUFFER);
  FInstanceVAO->Bind();
  try {
    for (GLuint row = 0; row < 4; ++row) {
      const GLuint location = GLuint(ModelMatrixLocation) + row;
      glEnableVertexAttribArray(location);
      glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, GLsizei(sizeof(TMatrix3D)),
                            reinterpret_cast<const void*>(uintptr_t(16 * row)));
      FEnabledAttributes |= 1u << location;
    }
    for (GLuint row = 0; row < 4; ++row)
      glVertexAttribDivisor(GLuint(ModelMatrixLocation) + row, 1);
    if (type == 0)
      throw Exception("DrawElements(1): invalid index size");
    glDrawElementsInstanced(AMode, ACount, type, AIndices, FInstanceCount);
    ++FCounters.DrawCalls;
  } catch (...) {
    FInstanceVAO->Unbind();
    UnsetInstances();
    throw;
  }
  FInstanceVAO->Unbind();
  UnsetInstances();
}

void TCustomContextOpenGL::AbandonBatch(TMeshBufferObject* ACache, bool AStaticBound, TBufferObject* APositionBuffer,
                                        bool ALayered, bool AAlphaBlendWasOn,
                                        const TBlendSettings& ASavedBlendings) noexcept
{
  try {
    if (ACache != nullptr && AStaticBound)
      ACache->UnbindStaticVertices();
    if (APositionBuffer != nullptr && APositionBuffer->Bound())
      APositionBuffer->Unbind();
    DisableAttributes();
    glLineWidth(1.0f);
    if (ALayered) {
      if (!AAlphaBlendWasOn)
        SetContextState(TContextState::csAlphaBlendOff);
      SetBlendings(ASavedBlendings);
    }
  } catch (...) {
    // Cleaning up after a failure must not fail in turn: what could be undone is undone.
  }
  FCurrentLayeredMaterial = nullptr;
  FCurrentCache = nullptr;
  UnsetInstances();
  DrainGLErrors();
}

void TCustomContextOpenGL::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                                 const TVertexDeclaration& ADeclaration, int32_t AVertexSize,
                                                 int32_t AVertexCount, int32_t AIndexSize, int32_t AIndexCount)
{
  const TBlendSettings savedBlendings = GetBlendings();
  if (!ClassType().Valid())
    return;
  TMeshBufferObject* const cache = FCurrentCache;
  bool staticBound = false;
  TBufferObject* positionBuffer = nullptr;
  const bool layered = FCurrentLayeredMaterial != nullptr;
  bool alphaBlendWasOn = false;
  try {
    // ---- sources ---------------------------------------------------------------------------------
    const TVertexElement* position = FindPosition(ADeclaration);
    TPrimitivesKind kind = AKind;
    float lineWidth = 1.0f;
    const uint8_t* positionBase = nullptr;
    int64_t positionOffset = position != nullptr ? position->Offset : 0;
    int32_t positionStride = AVertexSize;
    const uint8_t* attributeBase = static_cast<const uint8_t*>(AVertices);

    // A pointer addresses the array buffer bound when it is set, client memory when none is:
    // pointers into client memory are set with no array buffer bound, whoever bound one before.
    bool arrayBufferBound = false;
    const auto setPosition = [&] {
      if (position != nullptr)
        EnableAttribute(0, 3, GL_FLOAT, false, positionStride, Offset(positionBase, positionOffset),
                        !arrayBufferBound);
    };
    const auto setOthers = [&] {
      for (const TVertexElement& element : ADeclaration) {
        if (element.Format == TVertexFormat::Vertex)
          continue;
        const TAttributeFormat& f = AttributeFormats[static_cast<int>(element.Format)];
        EnableAttribute(f.Location, f.Components, f.Type, f.Normalized != GL_FALSE, AVertexSize,
                        Offset(attributeBase, element.Offset), !arrayBufferBound);
      }
    };
    // The static vertices when there are any (attributes then address that buffer), else the
    // caller's vertices (read from client memory: no buffer may stay bound for them).
    const auto bindStaticVertices = [&] {
      if (cache->IsStaticBufferAvailable()) {
        cache->BindStaticVertices();
        staticBound = arrayBufferBound = true;
        attributeBase = nullptr;
      } else {
        if (arrayBufferBound)
          glBindBuffer(GL_ARRAY_BUFFER, 0);
        arrayBufferBound = false;
        attributeBase = static_cast<const uint8_t*>(AVertices);
      }
    };

    if (cache != nullptr) {
      kind = cache->Kind();
      lineWidth = cache->LineWidth();
      // A compressed frame was inflated into a GL buffer of its own when first drawn: its
      // positions (Vertex) or its whole vertex block (All) are read from there.
      if (TBufferObject* inflated = cache->InflatedComponent(TMeshBufferComponent::Vertex)) {
        positionBuffer = inflated;
        if (positionBuffer->Bind() < 1)
          throw Exception("failed to draw buffer - buffer object empty");
        arrayBufferBound = true;
        positionBase = nullptr;
        positionOffset = 0;
        positionStride = 12;
        setPosition();
        bindStaticVertices();
        setOthers();
      } else if (TBufferObject* whole = cache->InflatedComponent(TMeshBufferComponent::All)) {
        positionBuffer = whole;
        if (positionBuffer->Bind() < 1)
          throw Exception("failed to draw buffer - buffer object empty");
        arrayBufferBound = true;
        positionBase = attributeBase = nullptr;
        setPosition();
        setOthers();
      } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
        positionBuffer = cache->GetComponent(TMeshBufferComponent::Vertex);
        if (positionBuffer == nullptr)
          throw Exception("uncompressed vertex position framebuffer not available");
        positionStride = 12;
        if (positionBuffer->Bind() < 1)
          throw Exception("failed to draw buffer - buffer object empty");
        arrayBufferBound = true;
        setPosition();
        bindStaticVertices();
        setOthers();
      } else {
        if (!cache->ComponentAvailable(TMeshBufferComponent::All))
          throw Exception("cache used, but no meshbuffer object found ...");
        // The whole vertex block of this object: a baked frame's own vertices (the static buffer
        // holds the bind pose), or the static buffer's when the object is that buffer.
        positionBuffer = cache->GetComponent(TMeshBufferComponent::All);
        if (positionBuffer->Bind() < 1)
          throw Exception("failed to draw buffer - buffer object empty");
        arrayBufferBound = true;
        positionBase = attributeBase = nullptr;
        setPosition();
        setOthers();
      }
    } else {
      if (AVertices == nullptr)
        return;
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      positionBase = attributeBase;
      setPosition();
      setOthers();
    }

    // ---- mode and layers ------------------------------------------------------------------------
    const GLenum mode = DrawMode(kind);
    if (mode == GL_LINES)
      glLineWidth(lineWidth);
    int32_t layers = 1;
    if (layered) {
      layers = FCurrentLayeredMaterial->GetMaterialsCount() + 1;
      alphaBlendWasOn = GetCurrentState(TContextState::csAlphaBlendOn);
      if (!alphaBlendWasOn)
        SetContextState(TContextState::csAlphaBlendOff);
      SetBlendings(TBlendSettings{});
    }
    for (int32_t i = 0; i < layers; ++i) {
      TMaterial* layerMaterial = nullptr;
      if (i > 0 && layered) {
        if (!alphaBlendWasOn)
          SetContextState(TContextState::csAlphaBlendOn);
        if (i == 1) {
          TBlendSettings additive;
          additive.fill(TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                              TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOne,
                                              TBlendFactor::bfOneMinusSrcAlpha));
          SetBlendings(additive);
        }
        TMaterialSource* source = FCurrentLayeredMaterial->GetMaterialItem(*this, i - 1);
        if (source == nullptr)
          continue;
        layerMaterial = TMaterialSource::ValidMaterial(source);
        ApplyMaterial(layerMaterial);
      }
      try {
        if (cache != nullptr) {
          const int64_t bytes = cache->BindStaticIndices();
          try {
            if (bytes > 0 && (AIndexSize == 2 || AIndexSize == 4))
              DrawIndices(mode, int32_t(bytes / AIndexSize), AIndexSize, nullptr);
            else if (bytes > 0)
              DrawIndices(mode, 0, AIndexSize, nullptr);
          } catch (...) {
            cache->UnbindStaticIndices();
            throw;
          }
          cache->UnbindStaticIndices();
        } else {
          glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
          DrawIndices(mode, AIndexCount, AIndexSize, AIndices);
        }
      } catch (...) {
        ResetMaterial(layerMaterial);
        throw;
      }
      ResetMaterial(layerMaterial);
    }

    // ---- restoring --------------------------------------------------------------------------------
    if (layered) {
      if (!alphaBlendWasOn)
        SetContextState(TContextState::csAlphaBlendOff);
      SetBlendings(savedBlendings);
      FCurrentLayeredMaterial = nullptr;
    }
    if (mode == GL_LINES)
      glLineWidth(1.0f);
    if (cache != nullptr) {
      // Without every-call checks the end of the draw reads the error queue once for the batch.
      if (staticBound) {
        cache->UnbindStaticVertices();
        staticBound = false;
        if (GLCheckEveryCall())
          if (const GLenum error = glGetError(); error != GL_NO_ERROR)
            RaiseContextException(this, SContextError, Format("DoDrawPrimitivesBatch: Error = %d", error));
      }
      if (positionBuffer != nullptr) {
        positionBuffer->Unbind();
        positionBuffer = nullptr;
        if (GLCheckEveryCall())
          if (const GLenum error = glGetError(); error != GL_NO_ERROR)
            RaiseContextException(this, SContextError, Format("DoDrawPrimitivesBatch: Error = %d", error));
      }
      FCurrentCache = nullptr;
    }
    DisableAttributes();
  } catch (const Exception& e) {
    AbandonBatch(cache, staticBound, positionBuffer, layered, alphaBlendWasOn, savedBlendings);
    throw Exception("Exception in TCustomContextOpenGL.DoDrawPrimitivesBatch(): " + e.Message());
  } catch (...) {
    AbandonBatch(cache, staticBound, positionBuffer, layered, alphaBlendWasOn, savedBlendings);
    throw;
  }
}

void TCustomContextOpenGL::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                            const TVertexDeclaration& ADeclaration, int32_t AVertexSize,
                                            int32_t AVertexCount, int32_t AIndexSize, int32_t AIndexCount)
{
  TMaterial* passMaterial = nullptr;
  try {
    if (FCurrentPass != nullptr)
      if (TMaterialSource* shader = FCurrentPass->GetControllerShader()) {
        passMaterial = TMaterialSource::ValidMaterial(shader);
        ApplyMaterial(passMaterial);
      }
    TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                                 AIndexCount);
    // The first draw consumed the mesh buffer, instances and layers: the redraws use the
    // caller's geometry.
    for (TRenderPass* pass : FIntermediatePasses) {
      TMaterialSource* shader = pass != nullptr ? pass->GetControllerShader() : nullptr;
      if (shader == nullptr)
        continue;
      TMaterial* material = TMaterialSource::ValidMaterial(shader);
      ApplyMaterial(material);
      try {
        TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                                     AIndexCount);
      } catch (...) {
        ResetMaterial(material);
        throw;
      }
      ResetMaterial(material);
    }
    ResetMaterial(passMaterial);
  } catch (...) {
    // No program stays in use after a draw, also after a failed one.
    if (GLContextIsCurrent())
      glUseProgram(0);
    throw;
  }
  TShaderProgram::ActivateDefault();
  if (GLHasAnyErrors())
    RaiseContextException(this, SContextError, "DoDrawPrimitives");
}
