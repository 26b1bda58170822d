// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#include "lib/audio/Quelmar.Audio.FMOD.Geometry.h"

#include <algorithm>

#include "lib/audio/Quelmar.Audio.FMOD.ChannelGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.Channel.h"
#include "lib/audio/Quelmar.Audio.FMOD.DSP.h"
#include "lib/audio/Quelmar.Audio.FMOD.Geometry.h"
#include "lib/audio/Quelmar.Audio.FMOD.Reverb3D.h"
#include "lib/audio/Quelmar.Audio.FMOD.Sound.h"
#include "lib/audio/Quelmar.Audio.FMOD.SoundGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.System.h"
#include "platform/Exceptions.h"

// ---- TQuelmarFMODGeometry ----------------------------------------------------------------------------

TQuelmarFMODGeometry::~TQuelmarFMODGeometry()
{
  // The release's result is ignored: a destructor never raises.
  if (FHandle != nullptr && FOwnsHandle)
    ReleaseQuietly(TFMODEntry::FMOD_Geometry_Release, Handle());
  // Cleared for borrowed handles too, so the base-class destructor, which runs after this body,
  // finds no stale pointer.
  FHandle = nullptr;
}

// The two limits are the capacity of the new object and can be read back with GetMaxPolygons. The
// true passed to Wrap makes the wrapper the owner, so its destructor releases the geometry.
std::shared_ptr<IQuelmarFMODGeometry> TQuelmarFMODGeometry::Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                    std::int32_t AMaxPolygons, std::int32_t AMaxVertices)
{
  FMOD_GEOMETRY* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateGeometry)(HandleOf<FMOD_SYSTEM>(ASystem), AMaxPolygons, AMaxVertices, &out));
  return Wrap<TQuelmarFMODGeometry>(out, true);
}

// Rebuilds a geometry from the bytes that Save produced. ADatasize is the length of AData in
// bytes, and the result is owned just as in Create.
std::shared_ptr<IQuelmarFMODGeometry> TQuelmarFMODGeometry::CreateFromData(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem, const void* AData, std::int32_t ADatasize)
{
  FMOD_GEOMETRY* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_LoadGeometry)(HandleOf<FMOD_SYSTEM>(ASystem), AData, ADatasize, &out));
  return Wrap<TQuelmarFMODGeometry>(out, true);
}

// The pointer is kept by the engine and not in this class, so another wrapper over the same handle
// reads the same value.
void* TQuelmarFMODGeometry::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetUserData)(Handle(), &value));
  return value;
}

void TQuelmarFMODGeometry::SetUserData(void* AValue)
{
  CheckFMODResult(FMODCall(FMOD_Geometry_SetUserData)(Handle(), AValue));
}

bool TQuelmarFMODGeometry::GetActive()
{
  // FMOD_BOOL is an integer type wider than bool, so the engine needs a variable of its own type
  // to write to. The value is turned into a bool afterwards.
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetActive)(Handle(), &value));
  return value != 0;
}

void TQuelmarFMODGeometry::SetActive(bool AValue)
{
  CheckFMODResult(FMODCall(FMOD_Geometry_SetActive)(Handle(), AValue ? 1 : 0));
}

TQuelmarFMODOrientation TQuelmarFMODGeometry::GetRotation()
{
  TQuelmarFMODOrientation result;
  FMOD_VECTOR _forward{};
  FMOD_VECTOR up{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetRotation)(Handle(), &_forward, &up));
  result._Forward = ToPoint3D(_forward);
  result.Up = ToPoint3D(up);
  return result;
}

// Sends both directions in one call. To change only one of them, start from the result of
// GetRotation, or the other is overwritten with whatever the record holds.
void TQuelmarFMODGeometry::SetRotation(const TQuelmarFMODOrientation& AValue)
{
  const FMOD_VECTOR _forward = ToVector(AValue._Forward);
  const FMOD_VECTOR up = ToVector(AValue.Up);
  CheckFMODResult(FMODCall(FMOD_Geometry_SetRotation)(Handle(), &_forward, &up));
}

TPoint3D TQuelmarFMODGeometry::GetPosition()
{
  FMOD_VECTOR value{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetPosition)(Handle(), &value));
  return ToPoint3D(value);
}

void TQuelmarFMODGeometry::SetPosition(const TPoint3D& AValue)
{
  const FMOD_VECTOR value = ToVector(AValue);
  CheckFMODResult(FMODCall(FMOD_Geometry_SetPosition)(Handle(), &value));
}

TPoint3D TQuelmarFMODGeometry::GetScale()
{
  FMOD_VECTOR value{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetScale)(Handle(), &value));
  return ToPoint3D(value);
}

void TQuelmarFMODGeometry::SetScale(const TPoint3D& AValue)
{
  const FMOD_VECTOR value = ToVector(AValue);
  CheckFMODResult(FMODCall(FMOD_Geometry_SetScale)(Handle(), &value));
}

std::int32_t TQuelmarFMODGeometry::GetNumPolygons()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetNumPolygons)(Handle(), &value));
  return value;
}

// Reports capacity, while GetNumPolygons reports use. After Create(10, 40) and three added
// polygons, GetNumPolygons gives 3 and this gives 10 and 40, which leaves room for seven more
// polygons if their vertices also fit.
TQuelmarFMODMaxPolygons TQuelmarFMODGeometry::GetMaxPolygons()
{
  TQuelmarFMODMaxPolygons result;
  int maxpolygons{};
  int maxvertices{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetMaxPolygons)(Handle(), &maxpolygons, &maxvertices));
  result.MaxPolygons = maxpolygons;
  result.MaxVertices = maxvertices;
  return result;
}

TQuelmarFMODPolygonAttributes TQuelmarFMODGeometry::GetPolygonAttributes(std::int32_t AIndex)
{
  float direct = 0, reverb = 0;
  FMOD_BOOL sided = 0;
  CheckFMODResult(FMODCall(FMOD_Geometry_GetPolygonAttributes)(Handle(), AIndex, &direct, &reverb, &sided));
  return TQuelmarFMODPolygonAttributes{direct, reverb, sided != 0};
}

// All three attributes are written together, so read them with GetPolygonAttributes first when
// only one should change.
void TQuelmarFMODGeometry::SetPolygonAttributes(std::int32_t AIndex, const TQuelmarFMODPolygonAttributes& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Geometry_SetPolygonAttributes)(Handle(), AIndex, AValue.DirectOcclusion, AValue.ReverbOcclusion, AValue.DoubleSided ? 1 : 0));
}

// The record is both input and output: shape and attributes go in, and the index of the new
// polygon may come back in PolygonIndex. That is why the parameter is not const.
void TQuelmarFMODGeometry::AddPolygon(TQuelmarFMODPolygon& APolygon)
{
  // Guards the copy loop below, which indexes Vertices up to NumVertices. With an array of 3, a
  // count of 4 throws before the engine is called, while a count of 2 passes and sends only the
  // first two. A count of 0 also passes and is left for the engine to judge.
  if (APolygon.NumVertices < 0 || std::size_t(APolygon.NumVertices) > APolygon.Vertices.size())
    throw Exception("FMOD: " + std::to_string(APolygon.NumVertices) + " vertices asked of an array of " +
                    std::to_string(APolygon.Vertices.size()));
  // The engine reads one contiguous block of its own vector type, so the points are converted into
  // a local array that lives until the call returns.
  std::vector<FMOD_VECTOR> vertices;
  for (std::int32_t i = 0; i < APolygon.NumVertices; ++i)
    vertices.push_back(ToVector(APolygon.Vertices[std::size_t(i)]));
  // An empty PolygonIndex means the caller does not want the index, and the engine is then given a
  // null pointer for it.
  int index = 0;
  CheckFMODResult(FMODCall(FMOD_Geometry_AddPolygon)(Handle(), APolygon.DirectOcclusion, APolygon.ReverbOcclusion, APolygon.DoubleSided ? 1 : 0, APolygon.NumVertices, vertices.data(), APolygon.PolygonIndex.empty() ? nullptr : &index));
  // Runs after the result check, so an error raised there leaves the caller's array as it was.
  // Only element 0 is written and the array is never resized.
  if (!APolygon.PolygonIndex.empty())
    APolygon.PolygonIndex[0] = index;
}

std::int32_t TQuelmarFMODGeometry::GetPolygonNumVertices(std::int32_t AIndex)
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetPolygonNumVertices)(Handle(), AIndex, &value));
  return value;
}

// Moves a vertex that already exists and cannot add one. AVertexIndex counts from 0 up to
// GetPolygonNumVertices(AIndex) - 1.
void TQuelmarFMODGeometry::SetPolygonVertex(std::int32_t AIndex, std::int32_t AVertexIndex, const TPoint3D& AVertex)
{
  const FMOD_VECTOR vertex = ToVector(AVertex);
  CheckFMODResult(FMODCall(FMOD_Geometry_SetPolygonVertex)(Handle(), AIndex, AVertexIndex, &vertex));
}

TPoint3D TQuelmarFMODGeometry::GetPolygonVertex(std::int32_t AIndex, std::int32_t AVertexIndex)
{
  FMOD_VECTOR vertex{};
  CheckFMODResult(FMODCall(FMOD_Geometry_GetPolygonVertex)(Handle(), AIndex, AVertexIndex, &vertex));
  return ToPoint3D(vertex);
}

// Meant to be called twice: first with a null AData to learn the size through ADataSize, then with
// a buffer of that many bytes. Both pointers go to the engine unchanged, so the caller must
// provide the room.
void TQuelmarFMODGeometry::Save(void* AData, std::int32_t* ADataSize)
{
  CheckFMODResult(FMODCall(FMOD_Geometry_Save)(Handle(), AData, ADataSize));
}
