#pragma once
// The sky box: a large two-sided cube around the scene showing a cube map of six face images,
// optionally blended into the scene's fog. The viewport always draws it, never culls it and keeps
// it out of the scene bounds.
//
// Faces are square with a power-of-two side; they are copied into the cube map at the next
// drawing after one changed, and all faces set must have one size. A component stream stores the
// faces and the fog switch.
#include <array>
#include <memory>
#include <string>

#include "lib/context/Quelmar.Context.Texturing.h"
#include "lib/scene/Quelmar.Cube.h"
#include "platform/Materials.h"

class TQuelmarSkyBoxMaterialSource;

// Samples the cube map with the object-space position; fog as the context's fog settings say.
class TQuelmarSkyBoxMaterial : public TCustomMaterial {
public:
  explicit TQuelmarSkyBoxMaterial(TQuelmarSkyBoxMaterialSource* ASource) : FSource(ASource) {}

  TTexture* CubeMap() const { return FCubeMap; }
  // Stores the texture (not owned) and signals a change.
  void SetCubeMap(TTexture* AValue);
  bool AllowFog() const { return FAllowFog; }
  void SetAllowFog(bool AValue) { FAllowFog = AValue; }

  // The shader texts as they are registered.
  static const std::string& VertexShaderText();
  static const std::string& PixelShaderText();
  // The fog mode the pixel shader receives: 0 without AllowFog, else the mode bits with bit 1
  // when the fog is enabled.
  static int32_t FogModeOf(bool AAllowFog, const TQuelmarFogSettings& AFog);

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& AContext) override;

private:
  TQuelmarSkyBoxMaterialSource* FSource;
  TTexture* FCubeMap = nullptr;
  bool FAllowFog = true;
};

class TQuelmarSkyBoxMaterialSource : public TMaterialSource {
public:
  explicit TQuelmarSkyBoxMaterialSource(TComponent* AOwner);
  ~TQuelmarSkyBoxMaterialSource() override;

  static const TMetaClass& StaticClass();
  // A copy of its own (a sky box's copy keeps the source its constructor made and fills it).
  static const TDuplicationFields& DuplicationFields();

  // The cube-map bitmap the faces are uploaded into (owned).
  TQuelmarTextureBitmap* CubeMap() const { return FCubeMap.get(); }
  // Copies ABitmap into the owned cube map.
  void SetCubeMap(const TBitmap* ABitmap);
  bool AllowFog();
  void SetAllowFog(bool AValue);
  TQuelmarSkyBoxMaterial* SkyBoxMaterial();

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;

private:
  // The material takes the cube map's texture (after a change or a context reset).
  void CubeMapChanged();

  std::unique_ptr<TQuelmarTextureBitmap> FCubeMap;
  int32_t FContextResetOvrId = 0;
};

class TQuelmarSkyBox : public TQuelmarCube {
public:
  // 100 units on each side, mirrored in Y (Scale (1, -1, 1)), two-sided, opaque, not hit-testable,
  // never culled, six empty faces, fog allowed.
  explicit TQuelmarSkyBox(TComponent* AOwner);
  ~TQuelmarSkyBox() override;

  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  TBitmap* GetTexture(TQuelmarCubeMapFace AIndex) const { return FTextures[static_cast<size_t>(AIndex)].get(); }
  // Copies AValue into the face. A face that is not square or whose side is not a power of two
  // raises "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a
  // power of 2 (2^x)." and the face keeps its image.
  void SetTexture(TQuelmarCubeMapFace AIndex, const TBitmap* AValue);
  // The faces by the side of the box they cover: right and left on X, top and bottom on Y, back
  // and front on Z, the positive side first.
  TBitmap* RightSide() const { return GetTexture(TQuelmarCubeMapFace::PositiveX); }
  void SetRightSide(const TBitmap* AValue) { SetTexture(TQuelmarCubeMapFace::PositiveX, AValue); }
  TBitmap* LeftSide() const { return GetTexture(TQuelmarCubeMapFace::NegativeX); }
  void SetLeftSide(const TBitmap* AValue) { SetTexture(TQuelmarCubeMapFace::NegativeX, AValue); }
  TBitmap* TopSide() const { return GetTexture(TQuelmarCubeMapFace::PositiveY); }
  void SetTopSide(const TBitmap* AValue) { SetTexture(TQuelmarCubeMapFace::PositiveY, AValue); }
  TBitmap* BottomSide() const { return GetTexture(TQuelmarCubeMapFace::NegativeY); }
  void SetBottomSide(const TBitmap* AValue) { SetTexture(TQuelmarCubeMapFace::NegativeY, AValue); }
  TBitmap* BackSide() const { return GetTexture(TQuelmarCubeMapFace::PositiveZ); }
  void SetBackSide(const TBitmap* AValue) { SetTexture(TQuelmarCubeMapFace::PositiveZ, AValue); }
  TBitmap* FrontSide() const { return GetTexture(TQuelmarCubeMapFace::NegativeZ); }
  void SetFrontSide(const TBitmap* AValue) { SetTexture(TQuelmarCubeMapFace::NegativeZ, AValue); }
  // The six faces from APath + face word + AFileExt ("negz", "posz", "posy", "negy", "negx",
  // "posx", in this order); an error stops the loading, the faces before it stay set.
  void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);

  bool AllowFog() const;
  void SetAllowFog(bool AValue);
  TPoint3D Size() const { return TPoint3D(Width(), Height(), Depth()); }
  void SetSize(const TPoint3D& AValue);
  TQuelmarSkyBoxMaterialSource* SkyBoxMaterialSource() const { return FMaterial; }

  // Copies the faces into the cube map when one changed since the last time. Faces of different
  // sizes raise "All cubemap textures must have equal dimensions! (width %d <> %d or height %d <>
  // %d)"; the faces before the failing one stay uploaded.
  void UpdateCubeMap();
  void Render() override;
  // Stored by name after what a cube stores: "AllowFog", then the faces that hold a picture, by
  // their side ("RightSide", "LeftSide", "TopSide", "BottomSide", "BackSide", "FrontSide"), each a
  // PNG file. A face read back is set as SetTexture sets it (and refused as it refuses); an empty
  // one empties the face.
  void DefineProperties(TFiler& AFiler) override;

private:
  void CreateTextures();
  void FreeTextures();

  bool FDoUpdateCubeMap = false;
  std::array<std::unique_ptr<TQuelmarTextureBitmap>, CubeMapFaceCount> FTextures;
  TQuelmarSkyBoxMaterialSource* FMaterial = nullptr; // an owned component
};

// Whether a side can be a cube-map face: a power of two (1, 2, 4, ...).
bool IsPowerOfTwoSide(int32_t ASide);

void RegisterQuelmarSkyBoxClass();
void UnregisterQuelmarSkyBoxClass();
