/*
 * Converts parsed HAnim elements into humanoid, joint and skin definitions inside the model.
 * Attribute values are gathered while the file is parsed; ToDefinition builds the definitions from
 * them afterwards, from the top down. The humanoid creates its controller and skin first, puts the
 * controller in the cache and then converts its children. A joint finds its humanoid through the
 * ADef handed down to it and the skin through the cache, so the humanoid's setup has to come
 * before any new joint.
 */
#include "lib/loaders/x3d/Quelmar.X3D.HAnim.h"

#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Types.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/SysUtils.h"

QX_XML_NODE_CLASS(TQuelmarX3DHAnimHumanoid, "Quelmar.X3D.HAnim.Humanoid.TQuelmarX3DHAnimHumanoid", TQuelmarX3DTransform)
QX_XML_NODE_CLASS(TQuelmarX3DHAnimJoint, "Quelmar.X3D.HAnim.Joint.TQuelmarX3DHAnimJoint", TQuelmarX3DTransform)
QX_XML_NODE_CLASS(TQuelmarX3DHAnimSegment, "Quelmar.X3D.HAnim.Segment.TQuelmarX3DHAnimSegment", TQuelmarX3DGroup)
QX_XML_NODE_CLASS(TQuelmarX3DHAnimSite, "Quelmar.X3D.HAnim.Site.TQuelmarX3DHAnimSite", TQuelmarX3DTransform)
QX_XML_NODE_CLASS(TQuelmarX3DHAnimDisplacer, "Quelmar.X3D.HAnim.Displacer.TQuelmarX3DHAnimDisplacer",
                  TQuelmarX3DGeometricProperty)

// ---- humanoid --------------------------------------------------------------------------------------

TCustomDef* TQuelmarX3DHAnimHumanoid::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  auto* model = dynamic_cast<TModelDef*>(ADef);
  if (!model)
    throw EInvalidCast("Invalid class typecast");
  const std::string id = DEF();
  auto made = std::make_unique<THumanoidDef>(model);
  made->Id = id;
  // Ownership moves to the model here, and in the same way for the controller and skin below; the
  // rest of the method works with the raw pointers.
  THumanoidDef* humanoid = model->AddHumanoid(std::move(made));
  auto controllerMade = std::make_unique<TControllerDef>(nullptr);
  // The DEF is the base of all three ids: "Bob" gives the humanoid "Bob", the controller
  // "Ctrl_Bob" and the skin "Skin_Bob".
  controllerMade->Id = "Ctrl_" + id;
  TControllerDef* controller = model->AddController(std::move(controllerMade));
  humanoid->AddController(controller);
  auto skin = std::make_unique<TSkinDef>(controller);
  skin->Id = "Skin_" + id;
  controller->SetSkin(std::move(skin));
  // Has to be set before the children are converted: a new joint takes its controller and skin
  // from the cache and throws without them.
  ACache.Controller = controller;
  ConvertChildren(ACache, humanoid);
  // The joints' weights and the routes that drive the joints live in the controller, which a model
  // stores only together with the mesh it skins: without a skinned shape the model could not be
  // stored so that it reads back.
  if (!controller->Mesh)
    throw Exception(Format("humanoid \"%s\": no shape is skinned to its joints", QuoteFileText(id)));
  return humanoid;
}

// ---- joint -----------------------------------------------------------------------------------------

TQuelmarX3DHAnimJoint::TQuelmarX3DHAnimJoint(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent,
                                             std::string_view pNamespace, std::string_view pName)
    : TQuelmarX3DTransform(pDocument, pParent, pNamespace, pName), FInvBindMatrix(TMatrix3D::Identity())
{
}

TQuelmarX3DHAnimHumanoid* TQuelmarX3DHAnimJoint::Humanoid() const
{
  return Ancestor<TQuelmarX3DHAnimHumanoid>();
}

void TQuelmarX3DHAnimJoint::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DTransform::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "skincoordindex")
    SkinCoordIndex = X3DText::Ints(AAttr.rawText());
  else if (ALowerName == "skincoordweight")
    SkinCoordWeight = X3DText::Floats(AAttr.rawText());
  else if (ALowerName == "llimit")
    LLimit = X3DText::Floats(AAttr.rawText());
  else if (ALowerName == "ulimit")
    ULimit = X3DText::Floats(AAttr.rawText());
  else if (ALowerName == "containerfield" && AAttr.rawText() == "skeleton") {
    // The value is compared case-sensitively, unlike the attribute name. A joint with no humanoid
    // above it stays unmarked; when several joints carry the value, the humanoid points to the
    // last one read.
    if (TQuelmarX3DHAnimHumanoid* humanoid = Humanoid()) {
      humanoid->skeleton = this;
      IsSkeletonRoot = true;
    }
  }
}

void TQuelmarX3DHAnimJoint::SetCenter(const TPoint3D& AValue)
{
  SetTranslation(AValue);
}

TVector3D TQuelmarX3DHAnimJoint::LimitOrientation() const
{
  // Parsed from the attribute text at each call, not kept in a field like LLimit and ULimit; an
  // absent attribute gives four zeros.
  std::string_view text;
  if (!findAttributeText("limitOrientation", text))
    return TVector3D(0, 0, 0, 0);
  return X3DText::Vector3D(text);
}

void TQuelmarX3DHAnimJoint::SetLimitOrientation(const TVector3D& AValue)
{
  const TFormatSettings& f = document()->format();
  setAttributeRaw("limitOrientation", FloatToStr(AValue.X, f) + " " + FloatToStr(AValue.Y, f) + " " +
                                          FloatToStr(AValue.Z, f) + " " + FloatToStr(AValue.W, f));
}

TCustomDef* TQuelmarX3DHAnimJoint::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  THumanoidDef* humanoid = nullptr;
  // ADef is the humanoid for a joint directly below it and the parent joint for a nested one. The
  // result also decides further down where the new joint is attached.
  auto* parentJoint = dynamic_cast<TJointDef*>(ADef);
  if (auto* h = dynamic_cast<THumanoidDef*>(ADef))
    humanoid = h;
  else if (parentJoint)
    humanoid = parentJoint->Humanoid();
  else
    throw Exception("TQuelmarX3DHAnimJoint.ToDefinition: unexpected definition");

  const std::string use = Use();
  // A USE joint adds nothing: it gives back the joint of that id already in the humanoid, and its
  // own children and weights are not converted. The named joint must therefore have been added
  // earlier.
  if (!use.empty()) {
    if (!humanoid)
      throw Exception("failed to find joint - parent humanoid not set");
    TJointDef* found = humanoid->FindJointById(use);
    if (!found)
      throw Exception(Format("failed to link joint with humanoid - joint %s not found", use));
    return found;
  }
  TControllerDef* controller = ACache.Controller;
  if (!humanoid || !controller || !controller->Skin())
    throw Exception("TQuelmarX3DHAnimJoint.ToDefinition: unexpected definition");
  TSkinDef* skin = controller->Skin();

  auto made = std::make_unique<TJointDef>(humanoid);
  made->Id = DEF();
  TJointDef* joint = nullptr;
  // Three cases: a nested joint goes below its parent, the first joint below the humanoid becomes
  // the root, and a further one goes below that root.
  if (parentJoint)
    joint = parentJoint->AddJoint(std::move(made));
  else if (!humanoid->Root())
    joint = humanoid->SetRoot(std::move(made));
  else
    // A second joint directly below the humanoid hangs below the root, so that it is owned and
    // reachable like every other joint.
    joint = humanoid->Root()->AddJoint(std::move(made));

  // Counted before this joint is linked, so that zero means the skin has no skeleton yet.
  const size_t skeletons = skin->Skeletons().size();
  auto reference = std::make_unique<TJointRefDef>(joint, controller, false);
  // Weights and indices are pairs: a list longer than the other loses its unpaired tail.
  const size_t pairs = std::min(SkinCoordIndex.size(), SkinCoordWeight.size());
  // With the indices 4 7 9 12 and the weights 0.5 0.25 1, pairs is 3 and the index 12 is dropped.
  reference->Indices.assign(SkinCoordIndex.begin(), SkinCoordIndex.begin() + std::ptrdiff_t(pairs));
  reference->Weights.assign(SkinCoordWeight.begin(), SkinCoordWeight.begin() + std::ptrdiff_t(pairs));
  reference->LowerLimit = LLimit;
  reference->UpperLimit = ULimit;
  if (InvBindMatrixAvailable)
    reference->SetInvBindMatrix(FInvBindMatrix);
  TJointRefDef* linked = skin->LinkJoint(std::move(reference));
  // The first joint linked also becomes the skin's skeleton reference. Parents are linked before
  // their children, so this is the top joint and not one of its descendants.
  if (skeletons == 0)
    skin->AddSkeletonReference(linked);
  // Passing the joint as ADef is what makes nested joints attach to it.
  ConvertChildren(ACache, joint);
  return joint;
}
