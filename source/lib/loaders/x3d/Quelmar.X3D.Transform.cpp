#include "lib/loaders/x3d/Quelmar.X3D.Transform.h"

#include <cmath>

#include "lib/loaders/x3d/Quelmar.X3D.Types.h"

QX_XML_NODE_CLASS(TQuelmarX3DBounded, "Quelmar.X3D.Node.TQuelmarX3DBounded", TQuelmarX3DChild)
QX_XML_NODE_CLASS(TQuelmarX3DGroup, "Quelmar.X3D.Group.TQuelmarX3DGroup", TQuelmarX3DBounded)
QX_XML_NODE_CLASS(TQuelmarX3DTransform, "Quelmar.X3D.Transform.TQuelmarX3DTransform", TQuelmarX3DGroup)
QX_XML_NODE_CLASS(TQuelmarX3DTextureTransform, "Quelmar.X3D.Transform.TQuelmarX3DTextureTransform", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DNavigationInfo, "Quelmar.X3D.NavigationInfo.TQuelmarX3DNavigationInfo", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DScene, "Quelmar.X3D.Scene.TQuelmarX3DScene", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DMetaData, "Quelmar.X3D.Header.TQuelmarX3DMetaData", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DHeader, "Quelmar.X3D.Header.TQuelmarX3DHeader", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DBackground, "Quelmar.X3D.Background.TQuelmarX3DBackground", TQuelmarX3DDefinition)

// ---- TQuelmarX3DTransform ------------------------------------------------------------------------

TQuelmarX3DTransform::TQuelmarX3DTransform(TQx_XmlDocument* pDocument, TQx_XmlNode* pParent,
                                           std::string_view pNamespace, std::string_view pName)
    : TQuelmarX3DGroup(pDocument, pParent, pNamespace, pName)
{
  Recompute();
}

TVector3D TQuelmarX3DTransform::AxisAngleToQuaternion(float AX, float AY, float AZ, float AAngle)
{
  const double length = std::sqrt(double(AX) * AX + double(AY) * AY + double(AZ) * AZ);
  if (!(length > 0) || !std::isfinite(length))
    return TVector3D(0, 0, 0, 1);
  const double s = std::sin(double(AAngle) / 2) / length;
  return TVector3D(float(AX * s), float(AY * s), float(AZ * s), float(std::cos(double(AAngle) / 2)));
}

void TQuelmarX3DTransform::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DGroup::LoadFromAttribute(AAttr, ALowerName);
  const std::string_view text = AAttr.rawText();
  if (ALowerName == "translation")
    FTranslation = X3DText::Point3D(text);
  else if (ALowerName == "scale")
    FScale = X3DText::Point3D(text);
  else if (ALowerName == "center")
    FCenter = X3DText::Point3D(text);
  else if (ALowerName == "rotation") {
    const TVector3D v = X3DText::Vector3D(text);
    FRotation = AxisAngleToQuaternion(v.X, v.Y, v.Z, v.W);
  }
  Recompute();
}

void TQuelmarX3DTransform::SetTranslation(const TPoint3D& AValue)
{
  FTranslation = AValue;
  Recompute();
}

void TQuelmarX3DTransform::SetScale(const TPoint3D& AValue)
{
  FScale = AValue;
  Recompute();
}

void TQuelmarX3DTransform::SetRotation(const TVector3D& AValue)
{
  FRotation = AValue;
  Recompute();
}

void TQuelmarX3DTransform::SetCenter(const TPoint3D& AValue)
{
  FCenter = AValue;
  Recompute();
}

void TQuelmarX3DTransform::SetTransformation(const TMatrix3D& AMatrix)
{
  FTransformation = AMatrix;
  FTranslation = TPoint3D(AMatrix.m41, AMatrix.m42, AMatrix.m43);
  // The quaternion of the upper 3x3 part (row vectors: the transposed rotation of the
  // column-vector form).
  const double trace = double(AMatrix.m11) + AMatrix.m22 + AMatrix.m33;
  double x, y, z, w;
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    w = 0.25 * s;
    x = (AMatrix.m23 - AMatrix.m32) / s;
    y = (AMatrix.m31 - AMatrix.m13) / s;
    z = (AMatrix.m12 - AMatrix.m21) / s;
  } else if (AMatrix.m11 > AMatrix.m22 && AMatrix.m11 > AMatrix.m33) {
    const double s = std::sqrt(1.0 + AMatrix.m11 - AMatrix.m22 - AMatrix.m33) * 2;
    w = (AMatrix.m23 - AMatrix.m32) / s;
    x = 0.25 * s;
    y = (AMatrix.m21 + AMatrix.m12) / s;
    z = (AMatrix.m31 + AMatrix.m13) / s;
  } else if (AMatrix.m22 > AMatrix.m33) {
    const double s = std::sqrt(1.0 + AMatrix.m22 - AMatrix.m11 - AMatrix.m33) * 2;
    w = (AMatrix.m31 - AMatrix.m13) / s;
    x = (AMatrix.m21 + AMatrix.m12) / s;
    y = 0.25 * s;
    z = (AMatrix.m32 + AMatrix.m23) / s;
  } else {
    const double s = std::sqrt(1.0 + AMatrix.m33 - AMatrix.m11 - AMatrix.m22) * 2;
    w = (AMatrix.m12 - AMatrix.m21) / s;
    x = (AMatrix.m31 + AMatrix.m13) / s;
    y = (AMatrix.m32 + AMatrix.m23) / s;
    z = 0.25 * s;
  }
  FRotation = TVector3D(float(x), float(y), float(z), float(w));
  FScale = TPoint3D(1, 1, 1);
}

void TQuelmarX3DTransform::Recompute()
{
  TMatrix3D m = TMatrix3D::CreateScaling(FScale);
  const TVector3D& q = FRotation;
  const double length = std::sqrt(double(q.X) * q.X + double(q.Y) * q.Y + double(q.Z) * q.Z + double(q.W) * q.W);
  if (length > 0 && std::isfinite(length)) {
    const double x = q.X / length, y = q.Y / length, z = q.Z / length, w = q.W / length;
    // Row-vector rotation matrix of the unit quaternion (a point is the row (x, y, z) times it).
    TMatrix3D r = TMatrix3D::Identity();
    r.m11 = float(1 - 2 * (y * y + z * z));
    r.m12 = float(2 * (x * y + z * w));
    r.m13 = float(2 * (x * z - y * w));
    r.m21 = float(2 * (x * y - z * w));
    r.m22 = float(1 - 2 * (x * x + z * z));
    r.m23 = float(2 * (y * z + x * w));
    r.m31 = float(2 * (x * z + y * w));
    r.m32 = float(2 * (y * z - x * w));
    r.m33 = float(1 - 2 * (x * x + y * y));
    m = m * r;
  }
  FTransformation = m * TMatrix3D::CreateTranslation(FTranslation);
}

// ---- the others ------------------------------------------------------------------------------------

void TQuelmarX3DTextureTransform::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DNode::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "translation")
    Translation = X3DText::PointF(AAttr.rawText());
  else if (ALowerName == "scale")
    Scale = X3DText::PointF(AAttr.rawText());
  else if (ALowerName == "rotation")
    Rotation = float(AttrNumber(AAttr));
}

void TQuelmarX3DNavigationInfo::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DNode::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "headlight")
    Headlight = AttrBoolean(AAttr);
  else if (ALowerName == "visibilitylimit")
    VisibilityLimit = AttrNumber(AAttr);
  else if (ALowerName == "type")
    _Type = std::string(AAttr.rawText());
  else if (ALowerName == "avatarsize")
    AvatarSize = X3DText::Point3D(AAttr.rawText());
}

TQuelmarX3DNavigationInfo* TQuelmarX3DScene::NavigationInfo() const
{
  return dynamic_cast<TQuelmarX3DNavigationInfo*>(find("NavigationInfo"));
}

void TQuelmarX3DMetaData::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DNode::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "name")
    Name = std::string(AAttr.rawText());
  else if (ALowerName == "content")
    Content = std::string(AAttr.rawText());
}

TQuelmarX3DMetaData* TQuelmarX3DHeader::AddMetaData(std::string_view AName, std::string_view AContent)
{
  auto* meta = QxCreateNode<TQuelmarX3DMetaData>(document(), this, "", "meta");
  meta->setAttributeRaw("name", AName);
  meta->setAttributeRaw("content", AContent);
  return meta;
}

void TQuelmarX3DBackground::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DDefinition::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "groundcolor")
    GroundColor = X3DText::Color(AAttr.rawText());
  else if (ALowerName == "skycolor")
    SkyColor = X3DText::Color(AAttr.rawText());
}
