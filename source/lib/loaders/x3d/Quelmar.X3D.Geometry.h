#pragma once
// X3D geometry: the coordinate, normal, colour and texture-coordinate nodes, the indexed face and
// triangle sets that index them, and the primitives (Box, Sphere, Plane), which are read but make
// no vertices.
//
// A face or triangle set writes its mesh straight into the mesh definition's buffers: corners
// that resolve to the same position, normal, texture coordinate and colour share one vertex, and
// the mesh's vertex index map records, per coordinate, the vertices made from it (coordinate
// animation and skinning address vertices by coordinate). Every index is checked against the list
// it indexes before it is used.
#include <vector>

#include "lib/loaders/x3d/Quelmar.X3D.Node.h"

class TQuelmarX3DShape;

class TQuelmarX3DGeometricProperty : public TQuelmarX3DDefinition {
public:
  using TQuelmarX3DDefinition::TQuelmarX3DDefinition;
  static TQx_XmlNodeClass Class();
};

class TQuelmarX3DCustomCoordinate : public TQuelmarX3DGeometricProperty {
public:
  using TQuelmarX3DGeometricProperty::TQuelmarX3DGeometricProperty;
  static TQx_XmlNodeClass Class();
};

class TQuelmarX3DCoordinate : public TQuelmarX3DCustomCoordinate {
public:
  using TQuelmarX3DCustomCoordinate::TQuelmarX3DCustomCoordinate;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  // Its own points ("point").
  std::vector<TPoint3D> Points;
  // The points it stands for: those of the coordinate node its USE names, else its own.
  const std::vector<TPoint3D>& EffectivePoints() const;
  // The nearest enclosing shape, or none.
  TQuelmarX3DShape* GetShapeNode() const;
};

class TQuelmarX3DTextureCoordinate : public TQuelmarX3DCustomCoordinate {
public:
  using TQuelmarX3DCustomCoordinate::TQuelmarX3DCustomCoordinate;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  std::vector<TPointF> Points;
  const std::vector<TPointF>& EffectivePoints() const;
};

class TQuelmarX3DNormal : public TQuelmarX3DGeometricProperty {
public:
  using TQuelmarX3DGeometricProperty::TQuelmarX3DGeometricProperty;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  std::vector<TPoint3D> Vector;
  const std::vector<TPoint3D>& EffectiveVectors() const;
};

class TQuelmarX3DColor : public TQuelmarX3DGeometricProperty {
public:
  using TQuelmarX3DGeometricProperty::TQuelmarX3DGeometricProperty;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  // Three numbers a colour, alpha 1.
  std::vector<TAlphaColorF> Color;
  const std::vector<TAlphaColorF>& EffectiveColors() const;
};

class TQuelmarX3DGeometry : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();
  // Solid (X3D's default): only the front faces show; a shape that is not solid shows both sides.
  bool Solid() const { return LiveBoolean("solid", true); }
  // Counter-clockwise (X3D's default): the faces are wound counter-clockwise seen from their front;
  // clockwise faces are turned round as they are read, and their computed normals with them.
  bool CCW() const { return LiveBoolean("ccw", true); }
};

// The face and triangle sets: their children "Coordinate", "Normal", "Color" and
// "TextureCoordinate" (case-sensitive local names) and the mesh they make.
class TQuelmarX3DComposedGeometry : public TQuelmarX3DGeometry {
public:
  using TQuelmarX3DGeometry::TQuelmarX3DGeometry;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  TQuelmarX3DCoordinate* Coordinate() const;
  TQuelmarX3DNormal* Normal() const;
  TQuelmarX3DColor* Color() const;
  TQuelmarX3DTextureCoordinate* TextureCoordinate() const;

  // Fills ADef, which must be a mesh definition (EInvalidCast otherwise); gives none.
  TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

  // Per-vertex index lists beside the coordinate index (empty: the coordinate index serves).
  std::vector<int32_t> NormalIndex;
  std::vector<int32_t> ColorIndex;
  std::vector<int32_t> TexCoordIndex;

protected:
  // The corners of the set, three a triangle, as positions in the index lists (see the source);
  // APositions are the coordinates the index names, for splitting faces along their outlines.
  virtual void CollectCorners(std::vector<uint32_t>& ACorners, bool ACCW,
                              const std::vector<TPoint3D>& APositions) const = 0;
  // The coordinate index of the corner at that position.
  virtual const std::vector<int32_t>& CoordinateIndex() const = 0;
  // Normals computed for a set without a Normal node: per face (crease angle 0), else smoothed
  // over the faces that share a coordinate.
  virtual float CreaseAngleValue() const { return 0; }
};

class TQuelmarX3DIndexedFaceSet : public TQuelmarX3DComposedGeometry {
public:
  using TQuelmarX3DComposedGeometry::TQuelmarX3DComposedGeometry;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  float CreaseAngle() const { return float(LiveNumber("creaseAngle", 0)); }

  // The faces, each ended by -1 (a last face may lack it).
  std::vector<int32_t> CoordIndex;

protected:
  void CollectCorners(std::vector<uint32_t>& ACorners, bool ACCW,
                      const std::vector<TPoint3D>& APositions) const override;
  const std::vector<int32_t>& CoordinateIndex() const override { return CoordIndex; }
  float CreaseAngleValue() const override { return CreaseAngle(); }
};

class TQuelmarX3DIndexedTriangleSet : public TQuelmarX3DComposedGeometry {
public:
  using TQuelmarX3DComposedGeometry::TQuelmarX3DComposedGeometry;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  bool NormalPerVertex() const { return LiveBoolean("normalPerVertex", true); }

  // Three indices a triangle; a last incomplete triple is dropped.
  std::vector<int32_t> Index;

protected:
  void CollectCorners(std::vector<uint32_t>& ACorners, bool ACCW,
                      const std::vector<TPoint3D>& APositions) const override;
  const std::vector<int32_t>& CoordinateIndex() const override { return Index; }
  // The triangle set has no crease angle: its normals are smoothed as X3D asks.
  float CreaseAngleValue() const override { return 3.1416f; }
};

class TQuelmarX3DSpatialGeometry : public TQuelmarX3DGeometry {
public:
  using TQuelmarX3DGeometry::TQuelmarX3DGeometry;
  static TQx_XmlNodeClass Class();
};

class TQuelmarX3DBox : public TQuelmarX3DSpatialGeometry {
public:
  using TQuelmarX3DSpatialGeometry::TQuelmarX3DSpatialGeometry;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  TPoint3D Size{0, 0, 0};
};

class TQuelmarX3DSphere : public TQuelmarX3DSpatialGeometry {
public:
  using TQuelmarX3DSpatialGeometry::TQuelmarX3DSpatialGeometry;
  static TQx_XmlNodeClass Class();
  float Radius() const { return float(LiveNumber("radius", 1.0)); }
  void SetRadius(float AValue);
  TPoint Subdivision() const;
  // Written as the text "x, y".
  void SetSubdivision(const TPoint& AValue);
};

class TQuelmarX3DPlane : public TQuelmarX3DSpatialGeometry {
public:
  using TQuelmarX3DSpatialGeometry::TQuelmarX3DSpatialGeometry;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  TPoint3D Center{0, 0, 0};
  TPoint Subdivision = TPoint::Create(0, 0);
  TPointF Size = TPointF::Create(0, 0);
};
