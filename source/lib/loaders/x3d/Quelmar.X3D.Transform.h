#pragma once
// The grouping nodes of X3D (Group, Transform, the scene) and the nodes around the scene that are
// read but add nothing (the head with its meta data, NavigationInfo, Background, TextureTransform).
#include "lib/loaders/x3d/Quelmar.X3D.Node.h"

// A node with bounds: the groups and shapes.
class TQuelmarX3DBounded : public TQuelmarX3DChild {
public:
  using TQuelmarX3DChild::TQuelmarX3DChild;
  static TQx_XmlNodeClass Class();
};

class TQuelmarX3DGroup : public TQuelmarX3DBounded {
public:
  using TQuelmarX3DBounded::TQuelmarX3DBounded;
  static TQx_XmlNodeClass Class();
};

// Translation, rotation (axis and angle, kept as a unit quaternion) and scale; the matrix scales
// first, then rotates, then translates (row vectors). "center" and "scaleOrientation" are read
// but take no part.
class TQuelmarX3DTransform : public TQuelmarX3DGroup {
public:
  TQuelmarX3DTransform(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent, std::string_view pNamespace,
                       std::string_view pName);
  static TQx_XmlNodeClass Class();

  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  const TPoint3D& Translation() const { return FTranslation; }
  const TPoint3D& Scale() const { return FScale; }
  // The unit quaternion (x, y, z, w).
  const TVector3D& Rotation() const { return FRotation; }
  const TPoint3D& Center() const { return FCenter; }
  void SetTranslation(const TPoint3D& AValue);
  void SetScale(const TPoint3D& AValue);
  void SetRotation(const TVector3D& AValue);
  virtual void SetCenter(const TPoint3D& AValue);

  const TMatrix3D& GetTransformation() const { return FTransformation; }
  // Stores the matrix as it is; Translation and Rotation are taken from it, Scale becomes 1.
  void SetTransformation(const TMatrix3D& AMatrix);

  // The unit quaternion of a rotation by AAngle (radians) about the axis; the identity for an
  // axis of length 0.
  static TVector3D AxisAngleToQuaternion(float AX, float AY, float AZ, float AAngle);

protected:
  void Recompute();

  TPoint3D FTranslation{0, 0, 0};
  TPoint3D FScale{1, 1, 1};
  TVector3D FRotation{0, 0, 0, 1};
  TPoint3D FCenter{0, 0, 0};
  TMatrix3D FTransformation;
};

class TQuelmarX3DTextureTransform : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  TPointF Translation = TPointF::Create(0, 0);
  TPointF Scale = TPointF::Create(1, 1);
  float Rotation = 0;
};

class TQuelmarX3DNavigationInfo : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  bool Headlight = false;
  double VisibilityLimit = 0;
  std::string _Type;
  TPoint3D AvatarSize{0, 0, 0};
};

class TQuelmarX3DScene : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();
  // The child "NavigationInfo", or none.
  TQuelmarX3DNavigationInfo* NavigationInfo() const;
};

class TQuelmarX3DMetaData : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  std::string Name;
  std::string Content;
};

class TQuelmarX3DHeader : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();
  // A new child "meta" with the attributes "name" and "content".
  TQuelmarX3DMetaData* AddMetaData(std::string_view AName, std::string_view AContent);
};

class TQuelmarX3DBackground : public TQuelmarX3DDefinition {
public:
  using TQuelmarX3DDefinition::TQuelmarX3DDefinition;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  // The first colour of each list.
  TAlphaColorF GroundColor{0, 0, 0, 0};
  TAlphaColorF SkyColor{0, 0, 0, 0};
};
