#pragma once
// The entry points of the SketchUp library the importer calls, by area, with their prototypes. A
// build of the library defines them (so the compiler checks that both sides agree); the binding
// takes each one's type from here to call the pointer it looked up by name, and never links them.
//
// Conventions of every entry: handles go in by value and come out through a pointer; a list is
// asked for its count first and then read into an array of that size (len), the number written
// coming back in count; strings are filled into a string the caller created.
#include <cstddef>

#include "lib/loaders/sketchup/Quelmar.SKP.Lib.Common.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Lib.Geometry.h"

// Every entry point the binding resolves, in its area's order.
#define QV_SKP_ENTRY_POINTS(X)                                                                               \
  /* library */                                                                                              \
  X(SUInitialize)                                                                                            \
  X(SUTerminate)                                                                                             \
  X(SUGetAPIVersion)                                                                                         \
  /* strings */                                                                                              \
  X(SUStringCreate)                                                                                          \
  X(SUStringRelease)                                                                                         \
  X(SUStringGetUTF16Length)                                                                                  \
  X(SUStringGetUTF16)                                                                                        \
  X(SUStringGetUTF8Length)                                                                                   \
  X(SUStringGetUTF8)                                                                                         \
  /* model */                                                                                                \
  X(SUModelCreateFromFileWithStatus)                                                                         \
  X(SUModelRelease)                                                                                          \
  X(SUModelGetNumAllMaterials)                                                                               \
  X(SUModelGetAllMaterials)                                                                                  \
  X(SUModelGetEntities)                                                                                      \
  /* entities */                                                                                             \
  X(SUEntitiesGetNumFaces)                                                                                   \
  X(SUEntitiesGetFaces)                                                                                      \
  X(SUEntitiesGetNumGroups)                                                                                  \
  X(SUEntitiesGetGroups)                                                                                     \
  X(SUEntitiesGetNumInstances)                                                                               \
  X(SUEntitiesGetInstances)                                                                                  \
  /* faces */                                                                                                \
  X(SUFaceGetFrontMaterial)                                                                                  \
  /* mesh helper */                                                                                          \
  X(SUMeshHelperCreate)                                                                                      \
  X(SUMeshHelperRelease)                                                                                     \
  X(SUMeshHelperGetNumVertices)                                                                              \
  X(SUMeshHelperGetVertices)                                                                                 \
  X(SUMeshHelperGetNormals)                                                                                  \
  X(SUMeshHelperGetFrontSTQCoords)                                                                           \
  X(SUMeshHelperGetNumTriangles)                                                                             \
  X(SUMeshHelperGetVertexIndices)                                                                            \
  /* materials */                                                                                            \
  X(SUMaterialGetName)                                                                                       \
  X(SUMaterialGetType)                                                                                       \
  X(SUMaterialGetOwnerType)                                                                                  \
  X(SUMaterialGetUseOpacity)                                                                                 \
  X(SUMaterialGetOpacity)                                                                                    \
  X(SUMaterialGetColor)                                                                                      \
  X(SUMaterialGetTexture)                                                                                    \
  /* textures and images */                                                                                  \
  X(SUTextureGetFileName)                                                                                    \
  X(SUTextureGetImageRep)                                                                                    \
  X(SUImageRepCreate)                                                                                        \
  X(SUImageRepRelease)                                                                                       \
  X(SUImageRepGetPixelDimensions)                                                                            \
  X(SUImageRepGetDataAsColors)                                                                               \
  /* groups */                                                                                               \
  X(SUGroupGetName)                                                                                          \
  X(SUGroupGetEntities)                                                                                      \
  X(SUGroupGetTransform)                                                                                     \
  X(SUGroupToDrawingElement)                                                                                 \
  /* components */                                                                                           \
  X(SUComponentInstanceGetTransform)                                                                         \
  X(SUComponentInstanceGetDefinition)                                                                        \
  X(SUComponentInstanceToDrawingElement)                                                                     \
  X(SUComponentDefinitionGetEntities)                                                                        \
  /* drawing elements */                                                                                     \
  X(SUDrawingElementGetMaterial)

extern "C" {

// ---- library
TSUResult SUInitialize();
TSUResult SUTerminate();
void SUGetAPIVersion(size_t* major, size_t* minor);

// ---- strings (UTF-16 units and UTF-8 bytes; lengths without a terminator, which the getters
// write when the array has room for it)
TSUResult SUStringCreate(TSUStringRef* out_string_ref);
TSUResult SUStringRelease(TSUStringRef* string_ref);
TSUResult SUStringGetUTF16Length(TSUStringRef string_ref, size_t* out_length);
TSUResult SUStringGetUTF16(TSUStringRef string_ref, size_t char_array_length, char16_t out_char_array[], size_t* out_number_of_chars_copied);
TSUResult SUStringGetUTF8Length(TSUStringRef string_ref, size_t* out_length);
TSUResult SUStringGetUTF8(TSUStringRef string_ref, size_t char_array_length, char out_char_array[], size_t* out_number_of_chars_copied);

// ---- model
TSUResult SUModelCreateFromFileWithStatus(TSUModelRef* model, const char* file_path, TSUModelLoadStatus* status);
TSUResult SUModelRelease(TSUModelRef* model);
TSUResult SUModelGetNumAllMaterials(TSUModelRef model, size_t* count);
TSUResult SUModelGetAllMaterials(TSUModelRef model, size_t len, TSUMaterialRef materials[], size_t* count);
TSUResult SUModelGetEntities(TSUModelRef model, TSUEntitiesRef* entities);

// ---- entities
TSUResult SUEntitiesGetNumFaces(TSUEntitiesRef entities, size_t* count);
TSUResult SUEntitiesGetFaces(TSUEntitiesRef entities, size_t len, TSUFaceRef faces[], size_t* count);
TSUResult SUEntitiesGetNumGroups(TSUEntitiesRef entities, size_t* count);
TSUResult SUEntitiesGetGroups(TSUEntitiesRef entities, size_t len, TSUGroupRef groups[], size_t* count);
TSUResult SUEntitiesGetNumInstances(TSUEntitiesRef entities, size_t* count);
TSUResult SUEntitiesGetInstances(TSUEntitiesRef entities, size_t len, TSUComponentInstanceRef instances[], size_t* count);

// ---- faces
// SU_ERROR_NO_DATA: the face's front is not painted.
TSUResult SUFaceGetFrontMaterial(TSUFaceRef face, TSUMaterialRef* material);

// ---- mesh helper: a face as triangles (holes left open), with a normal and front texture
// coordinates (s, t, q) per vertex; three vertex indices per triangle, wound counter-clockwise
// about the face's normal
TSUResult SUMeshHelperCreate(TSUMeshHelperRef* mesh_ref, TSUFaceRef face_ref);
TSUResult SUMeshHelperRelease(TSUMeshHelperRef* mesh_ref);
TSUResult SUMeshHelperGetNumVertices(TSUMeshHelperRef mesh_ref, size_t* count);
TSUResult SUMeshHelperGetVertices(TSUMeshHelperRef mesh_ref, size_t len, TSUPoint3D vertices[], size_t* count);
TSUResult SUMeshHelperGetNormals(TSUMeshHelperRef mesh_ref, size_t len, TSUVector3D normals[], size_t* count);
TSUResult SUMeshHelperGetFrontSTQCoords(TSUMeshHelperRef mesh_ref, size_t len, TSUPoint3D stq[], size_t* count);
TSUResult SUMeshHelperGetNumTriangles(TSUMeshHelperRef mesh_ref, size_t* count);
TSUResult SUMeshHelperGetVertexIndices(TSUMeshHelperRef mesh_ref, size_t len, size_t indices[], size_t* count);

// ---- materials
TSUResult SUMaterialGetName(TSUMaterialRef material, TSUStringRef* name);
TSUResult SUMaterialGetType(TSUMaterialRef material, TSUMaterialType* type);
TSUResult SUMaterialGetOwnerType(TSUMaterialRef material, TSUMaterialOwnerType* type);
TSUResult SUMaterialGetUseOpacity(TSUMaterialRef material, bool* use_opacity);
TSUResult SUMaterialGetOpacity(TSUMaterialRef material, double* alpha);
TSUResult SUMaterialGetColor(TSUMaterialRef material, TSUColor* color);
// SU_ERROR_NO_DATA: the material has no texture.
TSUResult SUMaterialGetTexture(TSUMaterialRef material, TSUTextureRef* texture);

// ---- textures and images (an image's colours row by row, the top row first)
TSUResult SUTextureGetFileName(TSUTextureRef texture, TSUStringRef* file_name);
// Fills an image rep the caller created with the texture's picture.
TSUResult SUTextureGetImageRep(TSUTextureRef texture, TSUImageRepRef* image);
TSUResult SUImageRepCreate(TSUImageRepRef* image);
TSUResult SUImageRepRelease(TSUImageRepRef* image);
TSUResult SUImageRepGetPixelDimensions(TSUImageRepRef image, size_t* width, size_t* height);
// Writes width x height colours.
TSUResult SUImageRepGetDataAsColors(TSUImageRepRef image, TSUColor colors[]);

// ---- groups
TSUResult SUGroupGetName(TSUGroupRef group, TSUStringRef* name);
TSUResult SUGroupGetEntities(TSUGroupRef group, TSUEntitiesRef* entities);
TSUResult SUGroupGetTransform(TSUGroupRef group, TSUTransformation* transform);
TSUDrawingElementRef SUGroupToDrawingElement(TSUGroupRef group);

// ---- components
TSUResult SUComponentInstanceGetTransform(TSUComponentInstanceRef instance, TSUTransformation* transform);
TSUResult SUComponentInstanceGetDefinition(TSUComponentInstanceRef instance, TSUComponentDefinitionRef* component);
TSUDrawingElementRef SUComponentInstanceToDrawingElement(TSUComponentInstanceRef instance);
TSUResult SUComponentDefinitionGetEntities(TSUComponentDefinitionRef comp_def, TSUEntitiesRef* entities);

// ---- drawing elements
// SU_ERROR_NO_DATA: the element is not painted.
TSUResult SUDrawingElementGetMaterial(TSUDrawingElementRef elem, TSUMaterialRef* material);

} // extern "C"
