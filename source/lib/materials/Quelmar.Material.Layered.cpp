/*
 * Keeps an ordered list of named layers, each pointing to a material source it does not own, and
 * presents that list to the OpenGL context as one material. The source owns the collection; the
 * material holds only a pointer back to the source and reads the layers live, so edits need no
 * copying. Because layer materials can be freed independently, SetMaterial asks for a free
 * notification and the source's Notification passes removals on to the collection, which clears
 * the matching pointers.
 */
#include "lib/materials/Quelmar.Material.Layered.h"

#include "platform/DuplicationFields.h"
#include "platform/Exceptions.h"
#include "platform/Shaders.h"

// ------------------------------------------------------------------------------------- layers

void TQuelmarLayeredMaterialItem::SetDisplayName(const std::string& AValue)
{
  // Stored before the inherited call, so anything that call triggers already reads the new name
  // through GetDisplayName().
  FName = AValue;
  TCollectionItem::SetDisplayName(AValue);
}

void TQuelmarLayeredMaterialItem::SetMaterial(TMaterialSource* AValue)
{
  if (FMaterial == AValue)
    return;
  // Assigned even when the layer has no collection or its owner is no TComponent; in those cases
  // no notification is requested, and the caller must keep the material alive for as long as the
  // layer refers to it.
  FMaterial = AValue;
  // The owning source hears when the layer's material goes.
  if (AValue != nullptr && Collection() != nullptr)
    if (auto* source = dynamic_cast<TComponent*>(Collection()->Owner()))
      source->FreeNotification(AValue);
}

void TQuelmarLayeredMaterialItem::Assign(const TPersistent* ASource)
{
  if (auto* other = dynamic_cast<const TQuelmarLayeredMaterialItem*>(ASource)) {
    // Going through the setters makes this layer's own source register for the material's removal,
    // rather than relying on the other layer's registration.
    SetDisplayName(other->FName);
    SetMaterial(other->FMaterial);
    return;
  }
  TCollectionItem::Assign(ASource);
}

TQuelmarLayeredMaterialCollection::TQuelmarLayeredMaterialCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, CollectionItemClassOf<TQuelmarLayeredMaterialItem>())
{
}

TQuelmarLayeredMaterialItem* TQuelmarLayeredMaterialCollection::Items(int AIndex) const
{
  // The cast holds because the constructor fixes the item class of the collection.
  return static_cast<TQuelmarLayeredMaterialItem*>(TCollection::Items(AIndex));
}

void TQuelmarLayeredMaterialCollection::Notification(TComponent* AComponent, TOperation AOperation)
{
  if (AOperation != opRemove)
    return;
  // The loop runs to the end because several layers may share one material. The layers themselves
  // stay, with a null material, so indices do not shift.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->FMaterial == AComponent)
      Items(i)->FMaterial = nullptr;
}

// ------------------------------------------------------------------------------------- source

TQuelmarLayeredMaterialSource::TQuelmarLayeredMaterialSource(TComponent* AOwner)
    : TMaterialSource(AOwner), FMaterials(std::make_unique<TQuelmarLayeredMaterialCollection>(this))
{
}

// reset() nulls the pointer before deleting the collection, so a Notification arriving during the
// deletion fails its null test instead of walking a list that is being destroyed.
TQuelmarLayeredMaterialSource::~TQuelmarLayeredMaterialSource() { FMaterials.reset(); }

TQuelmarLayeredMaterialItem* TQuelmarLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                      TMaterialSource* AMaterial)
{
  // Add() puts the item in the collection first; SetMaterial needs that link to find the source
  // that is to be notified.
  auto* item = static_cast<TQuelmarLayeredMaterialItem*>(FMaterials->Add());
  item->SetDisplayName(AName);
  item->SetMaterial(AMaterial);
  return item;
}

std::unique_ptr<TMaterial> TQuelmarLayeredMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarLayeredMaterial>(this);
}

void TQuelmarLayeredMaterialSource::Notification(TComponent* AComponent, TOperation AOperation)
{
  TMaterialSource::Notification(AComponent, AOperation);
  if (FMaterials)
    FMaterials->Notification(AComponent, AOperation);
}

// ----------------------------------------------------------------------------------- material

const std::string& TQuelmarLayeredMaterial::VertexShaderText()
{
  // Each _MVPMatrix element is dotted with the position to give one clip coordinate: an element 0
  // of (2, 0, 0, 1) and a point with x = 3 give clip x = 7. Despite its name,
  // v_WorldProjViewVertPos carries this clip position.
  static const std::string text = "#version 430\r\n"
                                  "\r\n"
                                  "uniform vec4 _MVPMatrix[4];\r\n"
                                  "in vec3 a_Position;\r\n"
                                  "out vec4 v_WorldProjViewVertPos;\r\n"
                                  "\r\n"
                                  "void main(){\r\n"
                                  "  vec4 l_Pos = vec4(a_Position, 1.0);\r\n"
                                  "  vec4 l_ClipPos = vec4(dot(_MVPMatrix[0], l_Pos), dot(_MVPMatrix[1], l_Pos), "
                                  "dot(_MVPMatrix[2], l_Pos), dot(_MVPMatrix[3], l_Pos));\r\n"
                                  "  gl_Position = l_ClipPos;\r\n"
                                  "  v_WorldProjViewVertPos = l_ClipPos;\r\n"
                                  "}\r\n";
  return text;
}

const std::string& TQuelmarLayeredMaterial::FragmentShaderText()
{
  // Location 2 receives clip-space xyz, not divided by w, with the window depth in its fourth
  // component.
  static const std::string text = "#version 430\r\n"
                                  "\r\n"
                                  "in vec4 v_WorldProjViewVertPos;\r\n"
                                  "layout (location = 0) out vec4 o_Albedo;\r\n"
                                  "layout (location = 1) out float o_Alpha;\r\n"
                                  "layout (location = 2) out vec4 o_Position;\r\n"
                                  "\r\n"
                                  "void main(){\r\n"
                                  "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
                                  "  o_Alpha = 0.0;\r\n"
                                  "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
                                  "}\r\n";
  return text;
}

void TQuelmarLayeredMaterial::DoInitialize()
{
  // The size of 4 matches the four vec4 elements declared in the vertex text; the pixel shader has
  // no uniforms and so lists no variables.
  const TContextShaderSource vertex(TContextShaderArch::GLSL, VertexShaderText(),
                                    {TContextShaderVariable("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
  const TContextShaderSource pixel(TContextShaderArch::GLSL, FragmentShaderText());
  FVertexShader = TShaderManager::RegisterShaderFromData("layered.fvs", TContextShaderKind::VertexShader, "",
                                                         std::span<const TContextShaderSource>(&vertex, 1));
  FPixelShader = TShaderManager::RegisterShaderFromData("layered.fps", TContextShaderKind::PixelShader, "",
                                                        std::span<const TContextShaderSource>(&pixel, 1));
}

void TQuelmarLayeredMaterial::DoApply(TContext3D& AContext)
{
  TCustomMaterial::DoApply(AContext);
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext))
    gl->SetCurrentLayeredMaterial(this);
}

int32_t TQuelmarLayeredMaterial::GetMaterialsCount() const
{
  return FSource != nullptr ? FSource->Materials()->Count() : 0;
}

TQuelmarLayeredMaterialItem* TQuelmarLayeredMaterial::GetLayer(int32_t AIndex) const
{
  // Checked before the source, so a negative index raises even without one. With two layers, -1
  // raises, 0 and 1 return layers, and 2 returns null.
  if (AIndex < 0)
    throw EListError(Format("List index out of bounds (%d)", AIndex));
  if (FSource == nullptr || AIndex >= FSource->Materials()->Count())
    return nullptr;
  return FSource->Materials()->Items(AIndex);
}

TMaterialSource* TQuelmarLayeredMaterial::GetMaterialItem(TContext3D&, int32_t AIndex) const
{
  // Null can mean either no such layer or a layer without a material; GetLayer tells the two
  // apart.
  TQuelmarLayeredMaterialItem* item = GetLayer(AIndex);
  return item != nullptr ? item->Material() : nullptr;
}

const TDuplicationFields& TQuelmarLayeredMaterialSource::DuplicationFields()
{
  // The layers' materials are components of their own (siblings, mostly): the list is rebuilt
  // once every copy exists, naming the copies of those copied along and the others as they are.
  static const TDuplicationFields fields{
      {},
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<TQuelmarLayeredMaterialSource*>(AClone);
        const TQuelmarLayeredMaterialCollection& layers = *static_cast<TQuelmarLayeredMaterialSource*>(ASource)->FMaterials;
        for (int i = 0; i < layers.Count(); ++i) {
          const TQuelmarLayeredMaterialItem* layer = layers.Items(i);
          TMaterialSource* material = layer->Material();
          // A layer without a material is still added, so the clone keeps the count and order.
          // Layers are appended, so the result matches the source only if the clone's list starts
          // empty. AddLayer also registers the clone for the removal of each material.
          clone.AddLayer(layer->GetDisplayName(), material != nullptr ? ADuplicator.Redirect(material) : nullptr);
        }
      }};
  return fields;
}
