#pragma once
// The define sets the default material family and the render passes give its shaders, and the
// two texts of a set generated as a material does it (the samplers its texture pool would hold
// declared), for the suites that compile, validate and draw them.
#include <string>
#include <vector>

namespace shadervariants {

// Defines set on both builders (besides "CLIPPINGPLANE", which a material always sets), and
// defines set on the fragment builder only ("USE_TEXTURE0", "USE_COLORCLIP").
struct TDefineSet {
  std::vector<std::string> Both;
  std::vector<std::string> FragmentOnly;
};

struct TShaderPair {
  std::string Vertex;
  std::string Fragment;
};

// Each define alone, every combination of the material flags, every material variant lit and
// unlit with each render pass's defines, and the defines no component sets whose texts still
// compile once their names are declared. No set twice.
std::vector<TDefineSet> MaterialDefineSets();

// "LIGHTING USE_TEXTURE | USE_TEXTURE0" (fragment-only defines after the bar).
std::string Describe(const TDefineSet& ASet);

TShaderPair Generate(const TDefineSet& ASet);

} // namespace shadervariants
