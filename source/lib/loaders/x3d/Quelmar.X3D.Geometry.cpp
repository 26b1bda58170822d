/*
 * Reads the attributes of the X3D coordinate, normal, colour, set and primitive nodes, and turns
 * face and triangle sets into mesh buffers. The loaders store index lists and points in fields, so
 * ToDefinition works on numbers already parsed and needs the attributes loaded first. It takes the
 * lists of its child nodes, following a USE where there is one, asks the subclass for triangle
 * corners, checks their coordinate indices, settles the normals and welds equal corners into
 * shared vertices. Corners are passed as positions in the index list, which lets one number
 * address the coordinate, normal, colour and texture lists alike.
 */
#include "lib/loaders/x3d/Quelmar.X3D.Geometry.h"

#include <cmath>
#include <cstring>

#include "lib/loaders/simple/Quelmar.Loader.Simple.h"
#include "lib/loaders/x3d/Quelmar.X3D.Shape.h"
#include "lib/loaders/x3d/Quelmar.X3D.Types.h"
#include "lib/utils/Quelmar.Utils.Polygons.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/SysUtils.h"

// The last argument of each entry repeats the C++ base class declared in the header, so a change
// of base there has to be made here too. Bases are listed before the classes derived from them.
QX_XML_NODE_CLASS(TQuelmarX3DGeometricProperty, "Quelmar.X3D.Node.TQuelmarX3DGeometricProperty", TQuelmarX3DDefinition)
QX_XML_NODE_CLASS(TQuelmarX3DCustomCoordinate, "Quelmar.X3D.Coordinate.TQuelmarX3DCustomCoordinate",
                  TQuelmarX3DGeometricProperty)
QX_XML_NODE_CLASS(TQuelmarX3DCoordinate, "Quelmar.X3D.Coordinate.TQuelmarX3DCoordinate", TQuelmarX3DCustomCoordinate)
QX_XML_NODE_CLASS(TQuelmarX3DTextureCoordinate, "Quelmar.X3D.Coordinate.TQuelmarX3DTextureCoordinate",
                  TQuelmarX3DCustomCoordinate)
QX_XML_NODE_CLASS(TQuelmarX3DNormal, "Quelmar.X3D.Normal.TQuelmarX3DNormal", TQuelmarX3DGeometricProperty)
QX_XML_NODE_CLASS(TQuelmarX3DColor, "Quelmar.X3D.Color.TQuelmarX3DColor", TQuelmarX3DGeometricProperty)
QX_XML_NODE_CLASS(TQuelmarX3DGeometry, "Quelmar.X3D.Geometry.TQuelmarX3DGeometry", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DComposedGeometry, "Quelmar.X3D.Geometry.TQuelmarX3DComposedGeometry", TQuelmarX3DGeometry)
QX_XML_NODE_CLASS(TQuelmarX3DIndexedFaceSet, "Quelmar.X3D.IndexedFaceSet.TQuelmarX3DIndexedFaceSet",
                  TQuelmarX3DComposedGeometry)
QX_XML_NODE_CLASS(TQuelmarX3DIndexedTriangleSet, "Quelmar.X3D.IndexedTriangleSet.TQuelmarX3DIndexedTriangleSet",
                  TQuelmarX3DComposedGeometry)
QX_XML_NODE_CLASS(TQuelmarX3DSpatialGeometry, "Quelmar.X3D.Geometry.TQuelmarX3DSpatialGeometry", TQuelmarX3DGeometry)
QX_XML_NODE_CLASS(TQuelmarX3DBox, "Quelmar.X3D.Box.TQuelmarX3DBox", TQuelmarX3DSpatialGeometry)
QX_XML_NODE_CLASS(TQuelmarX3DSphere, "Quelmar.X3D.Sphere.TQuelmarX3DSphere", TQuelmarX3DSpatialGeometry)
QX_XML_NODE_CLASS(TQuelmarX3DPlane, "Quelmar.X3D.Plane.TQuelmarX3DPlane", TQuelmarX3DSpatialGeometry)

namespace {

// A list of points parsed straight into its element type (three or four floats each).
template <class T, size_t N>
std::vector<T> ParseRecords(std::string_view AText)
{
  // The floats are copied as raw bytes, so T must be exactly N packed floats with no padding or
  // extra members.
  static_assert(sizeof(T) == N * sizeof(float));
  const std::vector<float> values = X3DText::Floats(AText);
  // The division drops an incomplete last record: seven floats with N = 3 give two points, and the
  // seventh is ignored.
  std::vector<T> result(values.size() / N);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!result.empty())
    std::memcpy(static_cast<void*>(result.data()), values.data(), result.size() * sizeof(T));
  return result;
}

// Gives null both when the node uses no other and when the node it uses is of another class. The
// Effective... methods then fall back on the node's own list.
template <class T>
const T* UsedNode(const TQuelmarX3DNode& ANode)
{
  return dynamic_cast<const T*>(ANode.UseNode());
}

} // namespace

// ---- geometric properties ----------------------------------------------------------------------

void TQuelmarX3DCoordinate::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DCustomCoordinate::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "point")
    Points = ParseRecords<TPoint3D, 3>(AAttr.rawText());
}

// Follows a USE one step only: it reads the used node's own Points, not its EffectivePoints, so
// nodes that use each other cannot recurse without end. The result refers to a member of one of
// the two nodes and is good only while that node lives and its list is unchanged.
const std::vector<TPoint3D>& TQuelmarX3DCoordinate::EffectivePoints() const
{
  const auto* used = UsedNode<TQuelmarX3DCoordinate>(*this);
  return used && used != this ? used->Points : Points;
}

TQuelmarX3DShape* TQuelmarX3DCoordinate::GetShapeNode() const
{
  return Ancestor<TQuelmarX3DShape>();
}

void TQuelmarX3DTextureCoordinate::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  // The base class sees the attribute first, whatever its name, so the handling it inherits also
  // applies to the names picked out below.
  TQuelmarX3DCustomCoordinate::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "point")
    Points = ParseRecords<TPointF, 2>(AAttr.rawText());
}

const std::vector<TPointF>& TQuelmarX3DTextureCoordinate::EffectivePoints() const
{
  const auto* used = UsedNode<TQuelmarX3DTextureCoordinate>(*this);
  return used && used != this ? used->Points : Points;
}

void TQuelmarX3DNormal::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DGeometricProperty::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "vector")
    Vector = ParseRecords<TPoint3D, 3>(AAttr.rawText());
}

const std::vector<TPoint3D>& TQuelmarX3DNormal::EffectiveVectors() const
{
  const auto* used = UsedNode<TQuelmarX3DNormal>(*this);
  return used && used != this ? used->Vector : Vector;
}

void TQuelmarX3DColor::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DGeometricProperty::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "color")
    Color = X3DText::ColorArray(AAttr.rawText());
}

// An empty list is a valid result; ToDefinition treats it as if there were no Color node.
const std::vector<TAlphaColorF>& TQuelmarX3DColor::EffectiveColors() const
{
  const auto* used = UsedNode<TQuelmarX3DColor>(*this);
  return used && used != this ? used->Color : Color;
}

// ---- composed geometry ---------------------------------------------------------------------------

void TQuelmarX3DComposedGeometry::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DGeometry::LoadFromAttribute(AAttr, ALowerName);
  // Names are compared in lower case, so the file's normalIndex arrives as "normalindex". A
  // literal with a capital letter here would never match.
  if (ALowerName == "normalindex")
    NormalIndex = X3DText::Ints(AAttr.rawText());
  else if (ALowerName == "colorindex")
    ColorIndex = X3DText::Ints(AAttr.rawText());
  else if (ALowerName == "texcoordindex")
    TexCoordIndex = X3DText::Ints(AAttr.rawText());
}

// The cast gives null for a child that has the right name but another class, so callers need a
// single null test for both cases.
TQuelmarX3DCoordinate* TQuelmarX3DComposedGeometry::Coordinate() const
{
  return dynamic_cast<TQuelmarX3DCoordinate*>(find("Coordinate"));
}

TQuelmarX3DNormal* TQuelmarX3DComposedGeometry::Normal() const
{
  return dynamic_cast<TQuelmarX3DNormal*>(find("Normal"));
}

TQuelmarX3DColor* TQuelmarX3DComposedGeometry::Color() const
{
  return dynamic_cast<TQuelmarX3DColor*>(find("Color"));
}

TQuelmarX3DTextureCoordinate* TQuelmarX3DComposedGeometry::TextureCoordinate() const
{
  return dynamic_cast<TQuelmarX3DTextureCoordinate*>(find("TextureCoordinate"));
}

namespace {

// The result is not normalised: its length is twice the triangle's area, which weights the sums of
// smoothed normals by area. For A (0,0,0), B (0,1,0), C (1,0,0) it gives (0,0,1). The differences
// are taken in double to lose less precision on small faces far from the origin.
TPoint3D FaceNormal(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C)
{
  // The corners are in the mesh's (reversed) order: the normal of the file's counter-clockwise
  // face is (C - A) x (B - A).
  const double ux = double(C.X) - A.X, uy = double(C.Y) - A.Y, uz = double(C.Z) - A.Z;
  const double vx = double(B.X) - A.X, vy = double(B.Y) - A.Y, vz = double(B.Z) - A.Z;
  return TPoint3D(float(uy * vz - uz * vy), float(uz * vx - ux * vz), float(ux * vy - uy * vx));
}

TPoint3D Normalized(const TPoint3D& AValue)
{
  const double length = std::sqrt(double(AValue.X) * AValue.X + double(AValue.Y) * AValue.Y + double(AValue.Z) * AValue.Z);
  // Written as a negated comparison so that a NaN length also ends here. Degenerate triangles,
  // whose corners coincide or lie on a line, get a zero normal instead of a division by zero.
  if (!(length > 1e-30))
    return TPoint3D(0, 0, 0);
  return TPoint3D(float(AValue.X / length), float(AValue.Y / length), float(AValue.Z / length));
}

// The index of the attribute of the corner at position k: the attribute's own index list when it
// has an entry there, else the coordinate index.
inline int32_t AttributeIndex(const std::vector<int32_t>& AOwn, const std::vector<int32_t>& ACoord, uint32_t k)
{
  // An attribute list runs parallel to the coordinate index, face separators included. With
  // coordIndex 0 1 2 -1 3 4 5, the first corner of the second face is k = 4 and reads entry 4 of
  // the attribute list. A list that is too short, or a negative entry, falls back on the
  // coordinate index. The result may still exceed the attribute's values, so callers check its
  // range.
  if (k < AOwn.size() && AOwn[k] >= 0)
    return AOwn[k];
  return ACoord[k];
}

} // namespace

// The result goes into ADef; the return value is null on success too, so it cannot tell a caller
// whether a mesh was made. The mesh is written only at the very end, so an early return or an
// invalid index leaves it as it was.
TCustomDef* TQuelmarX3DComposedGeometry::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  (void)ACache;
  auto* mesh = dynamic_cast<TMeshDef*>(ADef);
  if (!mesh)
    throw EInvalidCast("Invalid class typecast");
  const TQuelmarX3DCoordinate* coordinate = Coordinate();
  if (!coordinate)
    return nullptr;
  const std::vector<TPoint3D>& positions = coordinate->EffectivePoints();
  const TQuelmarX3DNormal* normalNode = Normal();
  const std::vector<TPoint3D>* normals = normalNode ? &normalNode->EffectiveVectors() : nullptr;
  const TQuelmarX3DColor* colorNode = Color();
  const std::vector<TAlphaColorF>* colors = colorNode ? &colorNode->EffectiveColors() : nullptr;
  const TQuelmarX3DTextureCoordinate* texNode = TextureCoordinate();
  const std::vector<TPointF>* texCoords = texNode ? &texNode->EffectivePoints() : nullptr;
  // Dropping an empty list here also keeps the attribute out of the vertex format below; otherwise
  // each vertex would carry a column of default values.
  if (colors && colors->empty())
    colors = nullptr;
  if (texCoords && texCoords->empty())
    texCoords = nullptr;

  const std::vector<int32_t>& coordIndex = CoordinateIndex();
  // Holds positions in the index list, not coordinate indices: coordIndex[corners[i]] is the
  // coordinate. The position has to be kept because the normal, colour and texture lists are
  // looked up by it.
  std::vector<uint32_t> corners;
  CollectCorners(corners, CCW(), positions);
  // Every coordinate index is checked before any is used.
  const int32_t count = static_cast<int32_t>(positions.size());
  // CollectCorners lets bad indices through, so this loop is what makes the unchecked
  // positions[...] accesses below valid. Indices in faces too short to make a triangle never
  // become corners and are not checked.
  for (const uint32_t k : corners) {
    const int32_t index = coordIndex[k];
    if (index < 0 || index >= count)
      throw Exception(Format("invalid index for vertex position coordinate: %d < %d", index, count));
  }
  if (corners.empty())
    return nullptr;
  const size_t triangles = corners.size() / 3;

  // Normals the file does not give: per face, or smoothed per coordinate.
  const bool smooth = !normals && CreaseAngleValue() > 0;
  std::vector<TPoint3D> smoothNormals;
  // Only the sign of the crease angle counts: any positive value smooths across all faces sharing
  // a coordinate index, however sharp the edge. Two coordinates with the same position but
  // different indices are summed separately, so a seam between them stays visible.
  if (smooth) {
    smoothNormals.assign(positions.size(), TPoint3D(0, 0, 0));
    for (size_t t = 0; t < triangles; ++t) {
      const int32_t a = coordIndex[corners[3 * t]], b = coordIndex[corners[3 * t + 1]], c = coordIndex[corners[3 * t + 2]];
      const TPoint3D n = FaceNormal(positions[size_t(a)], positions[size_t(b)], positions[size_t(c)]);
      for (const int32_t i : {a, b, c}) {
        TPoint3D& sum = smoothNormals[size_t(i)];
        sum = TPoint3D(sum.X + n.X, sum.Y + n.Y, sum.Z + n.Z);
      }
    }
    // Coordinates that no triangle uses still have a zero sum, which Normalized leaves at zero.
    for (TPoint3D& n : smoothNormals)
      n = Normalized(n);
  }

  // Records: position, normal, texture coordinate, colour.
  using TWelder = TVertexWelder<12>;
  TWelder welder(corners.size(), corners.size());
  // Runs parallel to the welder's records: entry v is the coordinate from which vertex v was first
  // made.
  std::vector<uint32_t> positionOf;
  positionOf.reserve(corners.size());
  TIndexBuffer indices = MakeTriangleIndices(triangles);
  auto* out = reinterpret_cast<uint32_t*>(indices.Buffer());
  auto indexMap = std::make_unique<TVertexIndexMap>();
  const TPointF noTexCoord = TPointF::Create(0, 0);
  const TAlphaColorF white(1, 1, 1, 1);
  for (size_t t = 0; t < triangles; ++t) {
    // Stays zero unless flat shading is in force; the corner loop then replaces it with the given
    // or smoothed normal.
    TPoint3D faceNormal(0, 0, 0);
    if (!normals && !smooth)
      faceNormal = Normalized(FaceNormal(positions[size_t(coordIndex[corners[3 * t]])],
                                         positions[size_t(coordIndex[corners[3 * t + 1]])],
                                         positions[size_t(coordIndex[corners[3 * t + 2]])]));
    for (int j = 0; j < 3; ++j) {
      const uint32_t k = corners[3 * t + size_t(j)];
      const int32_t position = coordIndex[k];
      TWelder::TRecord record;
      const TPoint3D& p = positions[size_t(position)];
      TPoint3D n = faceNormal;
      if (normals) {
        const int32_t i = AttributeIndex(NormalIndex, coordIndex, k);
        // An index outside the normals gives a zero normal rather than an error; only coordinate
        // indices are refused.
        n = i >= 0 && size_t(i) < normals->size() ? (*normals)[size_t(i)] : TPoint3D(0, 0, 0);
      } else if (smooth) {
        n = smoothNormals[size_t(position)];
      }
      // Texture coordinate and colour are always part of the record. When the set has none, they
      // are the same for each corner and so never keep two corners from being welded.
      TPointF uv = noTexCoord;
      if (texCoords) {
        const int32_t i = AttributeIndex(TexCoordIndex, coordIndex, k);
        if (i >= 0 && size_t(i) < texCoords->size())
          uv = (*texCoords)[size_t(i)];
      }
      TAlphaColorF color = white;
      if (colors) {
        const int32_t i = AttributeIndex(ColorIndex, coordIndex, k);
        if (i >= 0 && size_t(i) < colors->size())
          color = (*colors)[size_t(i)];
      }
      // The order fixes the float offsets used when the records are copied out: position at 0,
      // normal at 3, texture coordinate at 6, colour at 8.
      record = {p.X, p.Y, p.Z, n.X, n.Y, n.Z, uv.X, uv.Y, color.R, color.G, color.B, color.A};
      // The welder returns a vertex number for new and known records alike; growth of the record
      // count is what tells a new one.
      const size_t before = welder.Records().size();
      const uint32_t vertex = welder.Add(record);
      if (welder.Records().size() > before) {
        positionOf.push_back(uint32_t(position));
        indexMap->AddIndex(uint32_t(position), vertex);
      } else if (positionOf[vertex] != uint32_t(position)) {
        indexMap->AddIndex(uint32_t(position), vertex);
      }
      out[3 * t + size_t(j)] = vertex;
    }
  }

  TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal};
  if (texCoords)
    format.Include(TVertexFormat::TexCoord0);
  if (colors)
    format.Include(TVertexFormat::ColorF0);
  const std::vector<TWelder::TRecord>& records = welder.Records();
  // Each attribute named in the format must be written by the loop below, under the same
  // conditions that put it in the format.
  TVertexBuffer vertices = TVertexBuffer::ForOverwrite(format, static_cast<int32_t>(records.size()));
  const size_t stride = size_t(vertices.VertexSize());
  const size_t normalAt = size_t(vertices.AttributeOffset(TVertexFormat::Normal));
  const size_t texAt = texCoords ? size_t(vertices.AttributeOffset(TVertexFormat::TexCoord0)) : 0;
  const size_t colorAt = colors ? size_t(vertices.AttributeOffset(TVertexFormat::ColorF0)) : 0;
  uint8_t* at = vertices.Buffer();
  for (const TWelder::TRecord& r : records) {
    // Sizes are in bytes of 4-byte floats: 12 for three, 8 for two, 16 for four.
    std::memcpy(at + size_t(vertices.AttributeOffset(TVertexFormat::Vertex)), r.data(), 12);
    std::memcpy(at + normalAt, r.data() + 3, 12);
    if (texCoords)
      std::memcpy(at + texAt, r.data() + 6, 8);
    if (colors)
      std::memcpy(at + colorAt, r.data() + 8, 16);
    at += stride;
  }
  // The indices were written through a 32-bit pointer, so conversion to the mesh's own index
  // format has to wait until all are in place.
  if (indices.Format() != mesh->IndexFormat())
    indices.SetFormat(mesh->IndexFormat());
  mesh->SetVertexFormat(format);
  mesh->SetVertices(std::move(vertices));
  mesh->SetIndices(std::move(indices));
  // indexMap keeps ownership and frees the map when this method returns.
  mesh->AddVertexIndexMap(indexMap.get());
  return nullptr;
}

// ---- the two sets ---------------------------------------------------------------------------------

void TQuelmarX3DIndexedFaceSet::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DComposedGeometry::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "coordindex")
    CoordIndex = X3DText::Ints(AAttr.rawText());
}

void TQuelmarX3DIndexedFaceSet::CollectCorners(std::vector<uint32_t>& ACorners, bool ACCW,
                                               const std::vector<TPoint3D>& APositions) const
{
  // An estimate, not a limit: a quad with its -1 takes five entries and makes six corners, within
  // the seven reserved, while faces of many sides make the vector grow.
  ACorners.reserve(CoordIndex.size() * 3 / 2);
  const size_t n = CoordIndex.size();
  TPolygonSplitter splitter;
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    // Any negative index ends a face, not just -1.
    while (end < n && CoordIndex[end] >= 0)
      ++end;
    // The face's triangles (the fan around its first corner when it is convex); the file's winding
    // is reversed for counter-clockwise faces, as the other readers store theirs. An index outside
    // the coordinates is refused once the corners are collected.
    splitter.Split(end - start, [&](size_t k) {
      const int32_t index = CoordIndex[start + k];
      // NoPoint stands in for an index past the coordinates, so the splitter never reads outside
      // the list.
      return size_t(index) < APositions.size() ? APositions[size_t(index)] : TPolygonSplitter::NoPoint;
    });
    // A face of n indices gives n - 2 triangles. Writing the test as a sum avoids unsigned
    // wrap-around for faces of fewer than three indices, which give none.
    for (size_t t = 0; start + t + 2 < end; ++t) {
      // The splitter numbers corners within the face, so start is added to get positions in
      // CoordIndex. For 0 1 2 3 -1 4 5 6 with a convex quad and ACCW set, the corners are 0 2 1, 0
      // 3 2 for the quad and 5 7 6 for the triangle.
      const auto [a, b, c] = splitter.Triangle(t);
      ACorners.push_back(uint32_t(start + a));
      ACorners.push_back(uint32_t(start + (ACCW ? c : b)));
      ACorners.push_back(uint32_t(start + (ACCW ? b : c)));
    }
    // Steps over the separator. After a last face without one, start becomes n + 1 and the loop
    // ends.
    start = end + 1;
  }
}

void TQuelmarX3DIndexedTriangleSet::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DComposedGeometry::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "index")
    Index = X3DText::Ints(AAttr.rawText());
}

// Needs no coordinates, as triangles are not split. There are no separators in this list: a -1
// counts as an ordinary entry and makes ToDefinition throw. Seven entries with ACCW set give
// corners 0 2 1 and 3 5 4, the same reversal as in the face set.
void TQuelmarX3DIndexedTriangleSet::CollectCorners(std::vector<uint32_t>& ACorners, bool ACCW,
                                                   const std::vector<TPoint3D>&) const
{
  const size_t triangles = Index.size() / 3;
  ACorners.reserve(triangles * 3);
  for (size_t t = 0; t < triangles; ++t) {
    ACorners.push_back(uint32_t(3 * t));
    ACorners.push_back(uint32_t(ACCW ? 3 * t + 2 : 3 * t + 1));
    ACorners.push_back(uint32_t(ACCW ? 3 * t + 1 : 3 * t + 2));
  }
}

// ---- primitives ----------------------------------------------------------------------------------

void TQuelmarX3DBox::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DSpatialGeometry::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "size")
    Size = X3DText::Point3D(AAttr.rawText());
}

// The attribute itself is the only store: Radius reads it back, so there is no field to keep in
// step. The number is written with the document's format settings.
void TQuelmarX3DSphere::SetRadius(float AValue)
{
  setAttribute("radius", FloatToStr(AValue, document()->format()));
}

TPoint TQuelmarX3DSphere::Subdivision() const
{
  // Parsed anew on each call, so a change to the attribute shows at once. The 24 by 24 default
  // applies only when the attribute is absent, not when its text is empty.
  std::string_view text;
  if (!findAttributeText("subdivision", text))
    return TPoint::Create(24, 24);
  return X3DText::Point(text);
}

void TQuelmarX3DSphere::SetSubdivision(const TPoint& AValue)
{
  setAttributeRaw("subdivision", Format("%d, %d", AValue.X, AValue.Y));
}

void TQuelmarX3DPlane::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  // Unlike the sphere, the plane keeps parsed copies in fields. Attributes the element lacks leave
  // the zero defaults from the header.
  TQuelmarX3DSpatialGeometry::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "center")
    Center = X3DText::Point3D(AAttr.rawText());
  else if (ALowerName == "subdivision")
    Subdivision = X3DText::Point(AAttr.rawText());
  else if (ALowerName == "size")
    Size = X3DText::PointF(AAttr.rawText());
}
