#pragma once
// X3D humanoids (HAnim): each HAnimHumanoid becomes a humanoid definition with one skin controller,
// each HAnimJoint a joint of that humanoid with a joint reference linked into the skin (the
// coordinates it moves and their weights), and the shape directly below the humanoid the skin's
// mesh. Segments, sites and displacers pass their children on.
#include <unordered_map>

#include "lib/loaders/x3d/Quelmar.X3D.Geometry.h"
#include "lib/loaders/x3d/Quelmar.X3D.Transform.h"

class TQuelmarX3DShape;

class TQuelmarX3DHAnimHumanoid : public TQuelmarX3DTransform {
public:
  using TQuelmarX3DTransform::TQuelmarX3DTransform;
  static TQx_XmlNodeClass Class();
  // ADef must be the model definition (EInvalidCast otherwise); gives the new humanoid definition.
  TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

  void AddJoint(TQuelmarX3DNode* AJoint) { joints.push_back(AJoint); }
  bool IsJointAllowed(const std::string& AId) const { return AllowedJoints.count(AId) != 0; }

  // The joint whose containerField is "skeleton".
  TQuelmarX3DTransform* skeleton = nullptr;
  std::vector<TQuelmarX3DNode*> joints;
  std::unordered_map<std::string, TQuelmarX3DTransform*> AllowedJoints;
  TMatrix3D BindShapeMatrix;
};

class TQuelmarX3DHAnimJoint : public TQuelmarX3DTransform {
public:
  TQuelmarX3DHAnimJoint(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                        std::string_view pName);
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  // The joint's centre is where it sits: it goes to the translation.
  void SetCenter(const TPoint3D& AValue) override;
  TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

  TQuelmarX3DHAnimHumanoid* Humanoid() const;
  bool IsSkeletonRoot = false;
  std::vector<int32_t> SkinCoordIndex;
  std::vector<float> SkinCoordWeight;
  std::vector<float> LLimit;
  std::vector<float> ULimit;
  TVector3D LimitOrientation() const;
  void SetLimitOrientation(const TVector3D& AValue);
  const TMatrix3D& InvBindMatrix() const { return FInvBindMatrix; }
  void SetInvBindMatrix(const TMatrix3D& AValue)
  {
    FInvBindMatrix = AValue;
    InvBindMatrixAvailable = true;
  }
  bool InvBindMatrixAvailable = false;

private:
  TMatrix3D FInvBindMatrix;
};

class TQuelmarX3DHAnimSegment : public TQuelmarX3DGroup {
public:
  using TQuelmarX3DGroup::TQuelmarX3DGroup;
  static TQx_XmlNodeClass Class();
};

class TQuelmarX3DHAnimSite : public TQuelmarX3DTransform {
public:
  using TQuelmarX3DTransform::TQuelmarX3DTransform;
  static TQx_XmlNodeClass Class();
};

class TQuelmarX3DHAnimDisplacer : public TQuelmarX3DGeometricProperty {
public:
  using TQuelmarX3DGeometricProperty::TQuelmarX3DGeometricProperty;
  static TQx_XmlNodeClass Class();
};
