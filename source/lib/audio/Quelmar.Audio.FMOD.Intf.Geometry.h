// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// The IQuelmarFMODGeometry interface of the audio wrapper family and the value records their operations use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"

// Describes occluding polygon meshes placed in the 3D sound world. Polygons are added to an object
// one at a time and then addressed by index, while position, rotation and scale apply to the
// object as a whole. Save turns the finished object into a block of bytes.
struct TQuelmarFMODOrientation {
  TPoint3D _Forward{};
  TPoint3D Up{};
};

struct TQuelmarFMODMaxPolygons {
  std::int32_t MaxPolygons = 0;
  std::int32_t MaxVertices = 0;
};

// Argument and result in one: the caller fills in the shape, and AddPolygon takes it by non-const
// reference to report the index. Nothing ties NumVertices to the length of Vertices, so the caller
// has to keep them in step.
struct TQuelmarFMODPolygon {
  float DirectOcclusion = 0;
  float ReverbOcclusion = 0;
  bool DoubleSided = false;
  std::int32_t NumVertices = 0;
  std::vector<TPoint3D> Vertices;
  std::vector<std::int32_t> PolygonIndex; // the first element receives the new polygon's index
};

struct TQuelmarFMODPolygonAttributes {
  float DirectOcclusion = 0;
  float ReverbOcclusion = 0;
  bool DoubleSided = false;
};

class IQuelmarFMODGeometry : public IQuelmarFMODInterface {
public:
  virtual void* GetUserData() = 0;
  virtual void SetUserData(void* AValue) = 0;
  virtual bool GetActive() = 0;
  virtual void SetActive(bool AValue) = 0;
  virtual TQuelmarFMODOrientation GetRotation() = 0;
  virtual void SetRotation(const TQuelmarFMODOrientation& AValue) = 0;
  virtual TPoint3D GetPosition() = 0;
  virtual void SetPosition(const TPoint3D& AValue) = 0;
  virtual TPoint3D GetScale() = 0;
  virtual void SetScale(const TPoint3D& AValue) = 0;
  virtual std::int32_t GetNumPolygons() = 0;
  virtual TQuelmarFMODMaxPolygons GetMaxPolygons() = 0;
  virtual TQuelmarFMODPolygonAttributes GetPolygonAttributes(std::int32_t AIndex) = 0;
  virtual void SetPolygonAttributes(std::int32_t AIndex, const TQuelmarFMODPolygonAttributes& AValue) = 0;
  virtual void AddPolygon(TQuelmarFMODPolygon& APolygon) = 0;
  virtual std::int32_t GetPolygonNumVertices(std::int32_t AIndex) = 0;
  // AVertexIndex counts within the polygon: with GetPolygonNumVertices(AIndex) at 4, it runs from
  // 0 to 3.
  virtual void SetPolygonVertex(std::int32_t AIndex, std::int32_t AVertexIndex, const TPoint3D& AVertex) = 0;
  virtual TPoint3D GetPolygonVertex(std::int32_t AIndex, std::int32_t AVertexIndex) = 0;
  // The engine saves in two steps: a call with null data reports the size, and a second one fills
  // a buffer that large.
  virtual void Save(void* AData, std::int32_t* ADataSize) = 0;
};
