#pragma once
// The STL reader: stereolithography files, binary and ASCII, into a model of one mesh.
//
// The whole file is read and its triangles go into the vertex cache before the load frame makes a
// definition, so a damaged file fails before the package changes. Binary files are little-endian:
// an 80-byte header, a triangle count, then 50 bytes per triangle (facet normal, three corners,
// an attribute word that is not read). A file is binary when its size is exactly what its count
// says, else when it does not begin with the word "solid" followed by "facet" within 1024 bytes,
// so binary files whose header begins with "solid" still read as binary. ASCII files may hold
// several solids; keywords are read in any letter case. A file cut short is refused: a binary one
// by its triangle count, an ASCII one when it ends within a facet (an "endsolid" is not required).
//
// Every triangle is stored with its corners in the order first, third, second. Corners at one
// place share a vertex, numbered in the order the corners first meet it; the facets' own normals
// are read over, and the load frame gives the vertices their normals from the faces, as for a PLY
// file (faces that bend by 10 degrees or more keep their own vertices and normals), so an STL file
// makes the same mesh as the same model in PLY. The mesh's material "default" is a light grey
// colour material.
#include <cstddef>
#include <cstdint>

#include "lib/loaders/simple/Quelmar.Loader.Simple.h"

class TSTLCache : public TSingleMeshCache {
public:
  // "default", mkColor, diffuse (211, 211, 211) of 255.
  TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override;
};

class TQuelmarLoaderSTL : public TQuelmarLoader {
public:
  TQuelmarLoaderSTL();

  // True for the bytes of a binary file (see above); ABodyStart is where ASCII reading begins
  // (just after "solid"), 0 for binary.
  static bool IsBinary(const uint8_t* AData, size_t ASize, size_t& ABodyStart);
  // Add the file's triangles to the cache. Binary: a file shorter than 84 bytes or than its count
  // says raises EReadError naming AFile and what is wrong: empty, truncated (the triangles declared
  // and the bytes held), or text that is no STL (another format under the extension). ASCII:
  // "unknown token: <word>" for a word
  // beginning with e, f, n or o that is no keyword, "invalid number of vertices for triangle" for
  // a facet without exactly three corners, "invalid number string found: \"<text>\"" for a number
  // that does not read; a text that ends within a facet (before its "endfacet") raises EReadError
  // "STL file \"<file>\" is truncated: it ends within facet 3, before its \"endfacet\"". Reading
  // stops quietly at any other word between facets, and refuses one within a facet (whose end is
  // then missing). A missing "endsolid" is not refused.
  // The cache gets the finished mesh (TSingleMeshCache::SetMesh).
  static void ReadBinary(const uint8_t* AData, size_t ASize, TSTLCache& ACache, std::string_view AFile);
  static void ReadAscii(std::string_view AText, TSTLCache& ACache, std::string_view AFile);

protected:
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Registers one STL loader under ".stl" when none is registered there.
void RegisterSTLLoader();
