#pragma once
// Helpers of the X3D reader tests: documents and loads from text, compressed forms made in memory.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/x3d/Quelmar.X3D.Document.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "platform/Streams.h"
#include "platform/ZLib.h"

namespace x3dtest {

// A whole file around the scene's content.
inline std::string File(const std::string& AScene)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<X3D profile=\"Immersive\" version=\"3.2\"><Scene>" +
         AScene + "</Scene></X3D>\n";
}

// The text converted without a package; the caller owns the result.
inline std::unique_ptr<TModelDef> Convert(const std::string& AText, const std::string& APath = "model.x3d")
{
  TQuelmarLoaderX3D loader;
  TStringStream stream(AText);
  return loader.LoadModelDefFromStream(&stream, nullptr, APath).Release();
}

inline std::string Compress(const std::string& AText, int AWindowBits)
{
  TStringStream source(AText);
  TBytesStream out;
  ZCompressStream(source, out, zcDefault, AWindowBits);
  const TBytes& bytes = out.Bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(out.Size()));
}

inline const TMeshDef* Mesh(const TModelDef& AModel, int AIndex)
{
  return AModel.Meshes() ? AModel.Meshes()->Get(AIndex) : nullptr;
}

inline int32_t Vertices(const TMeshDef* AMesh)
{
  return AMesh && AMesh->VertexSource() ? AMesh->VertexSource()->Length() : 0;
}

inline int32_t Triangles(const TMeshDef* AMesh)
{
  return AMesh && AMesh->IndexSource() ? AMesh->IndexSource()->Length() / 3 : 0;
}

} // namespace x3dtest
