#pragma once
// The layered material draws a mesh once with a base shader pair that clears the colour outputs
// and records the fragment position, then once per layer with that layer's material blended on
// top. It only announces itself to the OpenGL context, whose draw performs the passes; it uses no
// generated shaders and no "ShaderData" block.
#include <memory>
#include <string>

#include "lib/context/Quelmar.Context.GLES.h"
#include "platform/Components.h"
#include "platform/Materials.h"

struct TDuplicationFields;

class TQuelmarLayeredMaterialItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;

  std::string GetDisplayName() const override { return FName; }
  void SetDisplayName(const std::string& AValue) override;
  // The layer's material source (not owned).
  TMaterialSource* Material() const { return FMaterial; }
  void SetMaterial(TMaterialSource* AValue);
  // From another layer: the name and the same material source; otherwise the platform's assignment.
  void Assign(const TPersistent* ASource) override;

private:
  friend class TQuelmarLayeredMaterialCollection;
  std::string FName;
  TMaterialSource* FMaterial = nullptr;
};

class TQuelmarLayeredMaterialCollection : public TOwnedCollection {
public:
  explicit TQuelmarLayeredMaterialCollection(TPersistent* AOwner);
  TQuelmarLayeredMaterialItem* Items(int AIndex) const;
  // Every layer whose material is the component that goes lets go of it.
  void Notification(TComponent* AComponent, TOperation AOperation);
};

class TQuelmarLayeredMaterialSource : public TMaterialSource {
public:
  explicit TQuelmarLayeredMaterialSource(TComponent* AOwner);
  ~TQuelmarLayeredMaterialSource() override;

  TQuelmarLayeredMaterialCollection* Materials() const { return FMaterials.get(); }
  void SetMaterials(const TQuelmarLayeredMaterialCollection* AValue) { FMaterials->Assign(AValue); }
  TQuelmarLayeredMaterialItem* AddLayer(const std::string& AName, TMaterialSource* AMaterial);

  // The fields a deep copy takes over (platform/DuplicationFields.h): the layers, each naming the
  // copy of its material where that was copied along.
  static const TDuplicationFields& DuplicationFields();

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  std::unique_ptr<TQuelmarLayeredMaterialCollection> FMaterials;
};

class TQuelmarLayeredMaterial : public TCustomMaterial, public ILayeredMaterial {
public:
  explicit TQuelmarLayeredMaterial(TQuelmarLayeredMaterialSource* ASource) : FSource(ASource) {}
  TQuelmarLayeredMaterialSource* Source() const { return FSource; }

  int32_t GetMaterialsCount() const override;
  // The layer's material source; nullptr past the last layer or for a layer without one. A
  // negative index raises the list-index error.
  TMaterialSource* GetMaterialItem(TContext3D& AContext, int32_t AIndex) const override;
  TQuelmarLayeredMaterialItem* GetLayer(int32_t AIndex) const;

  // The texts of the base shader pair, "layered.fvs" and "layered.fps".
  static const std::string& VertexShaderText();
  static const std::string& FragmentShaderText();

protected:
  // Registers the base shaders (shared by every layered material).
  void DoInitialize() override;
  // Sets the base shaders and makes the material the context's current layered material.
  void DoApply(TContext3D& AContext) override;

private:
  TQuelmarLayeredMaterialSource* FSource;
};
