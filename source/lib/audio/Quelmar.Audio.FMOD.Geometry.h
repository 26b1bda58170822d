// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// TQuelmarFMODGeometry: the wrapper class over the engine's Geometry object.
#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.Geometry.h"

// Wraps an FMOD geometry object, a set of polygons that occlude sound. An instance comes from one
// of the two static factories, is filled polygon by polygon or loaded whole from saved data, and
// is then placed by position, rotation and scale. The operations work on the engine object behind
// the handle, so the wrapper keeps no copy of the polygons.
class TQuelmarFMODGeometry final : public TQuelmarFMODObject<IQuelmarFMODGeometry> {
public:
  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.
  explicit TQuelmarFMODGeometry(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}
  ~TQuelmarFMODGeometry() override;
  static std::shared_ptr<IQuelmarFMODGeometry> Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                      std::int32_t AMaxPolygons, std::int32_t AMaxVertices);
  // Takes the bytes written by Save, which makes the two a round trip.
  static std::shared_ptr<IQuelmarFMODGeometry> CreateFromData(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                              const void* AData, std::int32_t ADatasize);

  void* GetUserData() override;
  void SetUserData(void* AValue) override;
  bool GetActive() override;
  void SetActive(bool AValue) override;
  TQuelmarFMODOrientation GetRotation() override;
  void SetRotation(const TQuelmarFMODOrientation& AValue) override;
  TPoint3D GetPosition() override;
  void SetPosition(const TPoint3D& AValue) override;
  TPoint3D GetScale() override;
  void SetScale(const TPoint3D& AValue) override;
  std::int32_t GetNumPolygons() override;
  TQuelmarFMODMaxPolygons GetMaxPolygons() override;
  TQuelmarFMODPolygonAttributes GetPolygonAttributes(std::int32_t AIndex) override;
  void SetPolygonAttributes(std::int32_t AIndex, const TQuelmarFMODPolygonAttributes& AValue) override;
  // Not const: the new polygon's index can be written back into APolygon.
  void AddPolygon(TQuelmarFMODPolygon& APolygon) override;
  std::int32_t GetPolygonNumVertices(std::int32_t AIndex) override;
  void SetPolygonVertex(std::int32_t AIndex, std::int32_t AVertexIndex, const TPoint3D& AVertex) override;
  TPoint3D GetPolygonVertex(std::int32_t AIndex, std::int32_t AVertexIndex) override;
  void Save(void* AData, std::int32_t* ADataSize) override;

private:
  // The base class stores an untyped pointer, and this unchecked cast relies on the constructor
  // having received an FMOD_GEOMETRY.
  FMOD_GEOMETRY* Handle() const { return static_cast<FMOD_GEOMETRY*>(FHandle); }
};
