#pragma once
// Small COLLADA documents for the reader tests, written by the tests themselves, and a fixture that
// reads them from files in a folder of their own.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"

namespace daetest {

inline const std::string YUp = "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>";

// A COLLADA 1.4.1 document: the asset, then the libraries as given.
inline std::string Document(const std::string& ALibraries, const std::string& AAsset = YUp)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n" +
         AAsset + "\n" + ALibraries + "\n</COLLADA>\n";
}

inline std::string Library(const std::string& AKind, const std::string& AElements)
{
  return "<library_" + AKind + ">" + AElements + "</library_" + AKind + ">";
}

// An effect whose profile_COMMON holds ABody (parameters and technique).
inline std::string Effect(const std::string& AId, const std::string& ABody)
{
  return "<effect id=\"" + AId + "\"><profile_COMMON>" + ABody + "</profile_COMMON></effect>";
}

inline std::string Material(const std::string& AId, const std::string& AEffect)
{
  return "<material id=\"" + AId + "\"><instance_effect url=\"#" + AEffect + "\"/></material>";
}

inline std::string Image(const std::string& AId, const std::string& APath)
{
  return "<image id=\"" + AId + "\" name=\"" + AId + "\"><init_from>" + APath + "</init_from></image>";
}

// The surface and sampler parameters through which a texture of the effect names an image.
inline std::string Sampled(const std::string& AImage)
{
  return "<newparam sid=\"" + AImage + "-surface\"><surface type=\"2D\"><init_from>" + AImage +
         "</init_from></surface></newparam><newparam sid=\"" + AImage + "-sampler\"><sampler2D><source>" + AImage +
         "-surface</source></sampler2D></newparam>";
}

// A source of numbers with an accessor of the given params (one per number of an element).
inline std::string Source(const std::string& AId, const std::string& ANumbers, const std::vector<std::string>& AParams)
{
  std::string params;
  for (const std::string& name : AParams)
    params += "<param name=\"" + name + "\" type=\"float\"/>";
  return "<source id=\"" + AId + "\"><float_array id=\"" + AId + "-array\">" + ANumbers +
         "</float_array><technique_common><accessor source=\"#" + AId + "-array\" stride=\"" +
         std::to_string(AParams.size()) + "\">" + params + "</accessor></technique_common></source>";
}

inline std::string Input(const std::string& ASemantic, const std::string& ASource, int AOffset = -1, int ASet = -1)
{
  std::string text = "<input semantic=\"" + ASemantic + "\" source=\"#" + ASource + "\"";
  if (AOffset >= 0)
    text += " offset=\"" + std::to_string(AOffset) + "\"";
  if (ASet >= 0)
    text += " set=\"" + std::to_string(ASet) + "\"";
  return text + "/>";
}

inline std::string Geometry(const std::string& AId, const std::string& AMesh)
{
  return "<geometry id=\"" + AId + "\" name=\"" + AId + "\"><mesh>" + AMesh + "</mesh></geometry>";
}

// A visual scene of the nodes given, instantiated by the document's scene element.
inline std::string Scene(const std::string& ANodes)
{
  return "<library_visual_scenes><visual_scene id=\"Scene\">" + ANodes +
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#Scene\"/></scene>";
}

// A node of that id with the elements given.
inline std::string Node(const std::string& AId, const std::string& ABody, const std::string& AAttributes = "")
{
  return "<node id=\"" + AId + "\" name=\"" + AId + "\" sid=\"" + AId + "\"" + AAttributes + ">" + ABody + "</node>";
}

inline std::string InstanceGeometry(const std::string& AGeometry, const std::string& ABindings = "")
{
  std::string text = "<instance_geometry url=\"#" + AGeometry + "\">";
  if (!ABindings.empty())
    text += "<bind_material><technique_common>" + ABindings + "</technique_common></bind_material>";
  return text + "</instance_geometry>";
}

inline std::string Bind(const std::string& ASymbol, const std::string& AMaterial)
{
  return "<instance_material symbol=\"" + ASymbol + "\" target=\"#" + AMaterial + "\"/>";
}

// One corner of a drawn triangle: what its vertex holds.
struct TCorner {
  TPoint3D Position;
  TPoint3D Normal;
  TPointF TexCoord;
  friend bool operator==(const TCorner&, const TCorner&) = default;
};

inline std::ostream& operator<<(std::ostream& AOut, const TCorner& ACorner)
{
  return AOut << "(" << ACorner.Position.X << " " << ACorner.Position.Y << " " << ACorner.Position.Z << " | "
              << ACorner.Normal.X << " " << ACorner.Normal.Y << " " << ACorner.Normal.Z << " | " << ACorner.TexCoord.X
              << " " << ACorner.TexCoord.Y << ")";
}

// The corners of a mesh's triangles in drawing order.
inline std::vector<TCorner> Corners(const TMeshDef& AMesh)
{
  std::vector<TCorner> corners;
  const TVertexBuffer* vertices = AMesh.VertexSource();
  const TIndexBuffer* indices = AMesh.IndexSource();
  if (!vertices || !indices)
    return corners;
  for (int32_t i = 0; i < indices->Length(); ++i) {
    const int32_t v = int32_t(indices->GetIndex(i));
    TCorner corner{vertices->GetVertex(v), vertices->GetNormal(v), {}};
    if (vertices->HasFormat(TVertexFormat::TexCoord0))
      corner.TexCoord = vertices->GetTexCoord(0, v);
    corners.push_back(corner);
  }
  return corners;
}

// A point through a matrix (row vectors).
inline TPoint3D Transformed(const TPoint3D& APoint, const TMatrix3D& AMatrix)
{
  const TMatrix3D& m = AMatrix;
  return {APoint.X * m.m11 + APoint.Y * m.m21 + APoint.Z * m.m31 + m.m41,
          APoint.X * m.m12 + APoint.Y * m.m22 + APoint.Z * m.m32 + m.m42,
          APoint.X * m.m13 + APoint.Y * m.m23 + APoint.Z * m.m33 + m.m43};
}

// A point of a Z-up file as the model holds it, with Y up: (x, y, z) becomes (x, z, -y).
inline TPoint3D ZUp(const TPoint3D& APoint)
{
  return {APoint.X, APoint.Z, -APoint.Y};
}

inline void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, float ATolerance = 1e-5f)
{
  EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
  EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
  EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

class TDAEFixture : public ::testing::Test {
protected:
  void SetUp() override { RegisterVaultrixClasses(); }

  std::string Write(const std::string& AName, const std::string& ABytes)
  {
    const std::string path = Dir.file(AName);
    pkgtest::WriteFile(path, ABytes);
    return path;
  }
  // The document read without package, as a file of that name in the test's folder.
  TLoadedModelDef Load(const std::string& AText, const std::string& AName = "model.dae")
  {
    return Loader.LoadModelDefFromFile(nullptr, Write(AName, AText));
  }
  TLoadedModelDef LoadWith(const std::string& AText, const TQuelmarLoadOptions& AOptions)
  {
    TStringStream stream;
    stream.WriteBuffer(AText);
    return Loader.LoadModelDefFromStream(&stream, AOptions);
  }
  static TDAEModel& Model(const TLoadedModelDef& ADef) { return dynamic_cast<TDAEModel&>(*ADef); }

  qvtest::TempDir Dir;
  TQuelmarLoaderDAE Loader;
};

} // namespace daetest
