#pragma once
// The value types every call of the SketchUp library shares: the result code each entry point
// answers, the opaque handles it hands out and takes back, and its colour record.
//
// The library is never linked (see Quelmar.SKP.Lib.API.h): these types are the whole contract
// between the importer and whichever build of the library is loaded, ours or the vendor's.
#include <cstdint>

#include "platform/Types3D.h"

// The code every entry point answers; 0 is success. The numbers are the library's: a code past the
// last one named here is still passed on as a number (see TSKP::SUResultToString).
enum class TSUResult : int32_t {
  SU_ERROR_NONE = 0,
  SU_ERROR_NULL_POINTER_INPUT,
  SU_ERROR_INVALID_INPUT,
  SU_ERROR_NULL_POINTER_OUTPUT,
  SU_ERROR_INVALID_OUTPUT,
  SU_ERROR_OVERWRITE_VALID,
  SU_ERROR_GENERIC,
  SU_ERROR_SERIALIZATION,
  SU_ERROR_OUT_OF_RANGE,
  SU_ERROR_NO_DATA,
  SU_ERROR_INSUFFICIENT_SIZE,
  SU_ERROR_UNKNOWN_EXCEPTION,
  SU_ERROR_MODEL_INVALID,
  SU_ERROR_MODEL_VERSION,
  SU_ERROR_LAYER_LOCKED,
  SU_ERROR_DUPLICATE,
  SU_ERROR_PARTIAL_SUCCESS,
  SU_ERROR_UNSUPPORTED,
  SU_ERROR_INVALID_ARGUMENT,
  SU_ERROR_ENTITY_LOCKED,
  SU_ERROR_INVALID_OPERATION,
};

// Opaque handles: one pointer each, the null pointer being the invalid handle. Every output handle
// is set to the invalid one before a call (`TSUModelRef model{}`), so a call that fails leaves
// nothing to release. Plain C records: they cross the library boundary by value.
#define QV_SKP_HANDLE(name)                                                                                  \
  struct name {                                                                                              \
    void* ptr;                                                                                               \
    bool IsValid() const { return ptr != nullptr; }                                                          \
  };                                                                                                         \
  using P##name = name*;

QV_SKP_HANDLE(TSUModelRef)
QV_SKP_HANDLE(TSUEntitiesRef)
QV_SKP_HANDLE(TSUFaceRef)
QV_SKP_HANDLE(TSUGroupRef)
QV_SKP_HANDLE(TSUComponentDefinitionRef)
QV_SKP_HANDLE(TSUComponentInstanceRef)
QV_SKP_HANDLE(TSUDrawingElementRef)
QV_SKP_HANDLE(TSUMaterialRef)
QV_SKP_HANDLE(TSUTextureRef)
QV_SKP_HANDLE(TSUImageRepRef)
QV_SKP_HANDLE(TSUMeshHelperRef)
QV_SKP_HANDLE(TSUStringRef)
#undef QV_SKP_HANDLE

// What a material is: a plain colour, a texture, or a texture tinted by the colour.
enum class TSUMaterialType : int32_t { SUMaterialType_Colored = 0, SUMaterialType_Textured = 1, SUMaterialType_ColorizedTexture = 2 };
// Who holds a material; read, never used.
enum class TSUMaterialOwnerType : int32_t { SUMaterialOwnerType_None = 0, SUMaterialOwnerType_DrawingElement = 1, SUMaterialOwnerType_Image = 2, SUMaterialOwnerType_Layer = 3 };
// How a model file loaded; read, never used.
enum class TSUModelLoadStatus : int32_t { SUModelLoadStatus_Success = 0, SUModelLoadStatus_Success_MoreRecent = 1 };

// A colour as four bytes.
struct TSUColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0;

  // Each component divided by 255.
  TAlphaColorF ToAlphaColorF() const { return TAlphaColorF(red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f); }
  // The packed colour 0xAARRGGBB.
  TAlphaColor ToAlphaColor() const
  {
    return (TAlphaColor(alpha) << 24) | (TAlphaColor(red) << 16) | (TAlphaColor(green) << 8) | TAlphaColor(blue);
  }
};
static_assert(sizeof(TSUColor) == 4);
