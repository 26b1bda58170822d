/*
 * Lists the define combinations that material shaders are generated under and turns one
 * combination into a vertex and a fragment shader text. A set holds the defines of both stages
 * apart from those of the fragment stage alone. MaterialDefineSets gathers sets from several
 * sources, sorts each one and uses its description as a key to drop repeats. Generate fills one
 * builder per stage with the defines, then declares the uniforms those defines read, and asks for
 * the text last.
 */
#include "ShaderVariants.h"

#include <algorithm>
#include <set>

#include "lib/materials/Quelmar.Material.Default.GLSL.h"

namespace shadervariants {
namespace {

// Compares whole names with case, by text and not by pointer.
bool Has(const std::vector<std::string>& ADefines, const char* AName)
{
  return std::find(ADefines.begin(), ADefines.end(), AName) != ADefines.end();
}

// Works on its own copy, so the caller's set keeps its order. The lists are treated separately: a
// name present in both stays in both.
TDefineSet Normalised(TDefineSet ASet)
{
  for (auto* list : {&ASet.Both, &ASet.FragmentOnly}) {
    // Sorting comes first because unique drops only neighbouring repeats. LIGHTING, USE_TEXTURE,
    // SHADOW, SHADOWMAPPING, USE_TEXTURE becomes LIGHTING, SHADOW, SHADOWMAPPING, USE_TEXTURE.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return ASet;
}

// Adds a sampler uniform to the builder's texture block. The builder must already have its
// globals, uniforms and textures nodes, since the chain is followed without a check.
void Declare(TQuelmarNodeBuilder& ABuilder, const char* AName, TQuelmarTextureKind AKind = TQuelmarTextureKind::Texture2D)
{
  auto* node = ABuilder.Globals()->Uniforms()->Textures()->AddNew<TQuelmarGLSLTextureUniformNode>();
  node->SetId(AName);
  node->TextureKind = AKind;
}

} // namespace

std::vector<TDefineSet> MaterialDefineSets()
{
  std::vector<TDefineSet> sets;
  const auto add = [&](std::vector<std::string> ABoth, std::vector<std::string> AFragment = {}) {
    sets.push_back({std::move(ABoth), std::move(AFragment)});
  };

  // Each define alone.
  for (const char* define : {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_VERTEXCOLOR", "SHADOW", "SHADOWMAPPING",
                             "VARIANCESHADOWMAPPING", "REFLECTION", "REFRACTION", "ENVIRONMENT", "DISPLACEMENT",
                             "NORMALMAP", "BUMP", "SPECULARMAP"})
    add({define});
  add({}, {"USE_TEXTURE0"});
  add({}, {"USE_COLORCLIP"});

  // Every combination of the flags a custom material definition sets.
  for (int bits = 0; bits < 64; ++bits) {
    // Bits 0 to 3 pick the shared flags and bits 4 and 5 the fragment ones. For example 21 is 16 +
    // 4 + 1: LIGHTING and USE_TEXTURE for both stages, USE_TEXTURE0 for the fragment stage. Zero
    // gives the empty set.
    TDefineSet set;
    const char* both[] = {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_VERTEXCOLOR"};
    for (int i = 0; i < 4; ++i)
      if (bits & (1 << i))
        set.Both.push_back(both[i]);
    if (bits & 16)
      set.FragmentOnly.push_back("USE_TEXTURE0");
    if (bits & 32)
      set.FragmentOnly.push_back("USE_COLORCLIP");
    sets.push_back(set);
  }

  // The variants (as made and as the factory leaves them), lit and unlit, under each pass.
  const TDefineSet variants[] = {
      {{"LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR"}, {}},                                  // vertex colour
      {{"LIGHTING", "USE_TEXTURE"}, {"USE_TEXTURE0"}},                                       // Lambert
      {{"LIGHTING"}, {}},                                                                    // colour definition
      {{"LIGHTING", "USE_SPECULAR", "USE_TEXTURE"}, {"USE_TEXTURE0"}},                       // Phong, Blinn
      {{"LIGHTING", "USE_SPECULAR"}, {}},                                                    // grid
      {{"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP"}, {"USE_TEXTURE0"}},
      {{"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP"}, {}}, // no diffuse map
      {{"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP"},
       {"USE_TEXTURE0"}},                                                                    // bump map
      {{"LIGHTING", "USE_SPECULAR", "DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP"}, {}}, // no diffuse map
  };
  // The empty pass keeps the variant as it is. Some passes repeat a USE_TEXTURE the variant
  // already has; normalising removes the repeat later.
  const std::vector<std::string> passes[] = {
      {},
      {"SHADOW", "SHADOWMAPPING", "USE_TEXTURE"},
      {"SHADOW", "VARIANCESHADOWMAPPING", "USE_TEXTURE"},
      {"REFLECTION"},
      {"REFRACTION"},
      {"ENVIRONMENT"},
      {"REFLECTION", "REFRACTION", "ENVIRONMENT", "SHADOW", "SHADOWMAPPING", "USE_TEXTURE"},
  };
  // Nine variants, lit and unlit, under seven passes give 126 sets before repeats are dropped.
  for (const TDefineSet& variant : variants)
    for (bool lit : {true, false})
      for (const auto& pass : passes) {
        TDefineSet set = variant;
        if (!lit)
          std::erase(set.Both, "LIGHTING");
        set.Both.insert(set.Both.end(), pass.begin(), pass.end());
        sets.push_back(set);
      }

  // Defines no component sets: their texts compile once the caller declares what they read.
  add({"LIGHTING", "DEFERRED"});
  add({"LIGHTING", "USE_TEXTURE", "DEFERRED"}, {"USE_TEXTURE0"});
  add({"LIGHTING", "POM", "USE_TEXTURE"}, {"USE_TEXTURE0"});
  add({"LIGHTING", "USE_TEXTURE", "USE_TEXTURE_ATLAS"}, {"USE_TEXTURE0"});
  add({"USE_TEXTURE", "USE_TEXTURE_ATLAS", "USE_POINTSPRITE"}, {"USE_TEXTURE0"});

  // One of each.
  std::vector<TDefineSet> unique;
  // LIGHTING alone arises from the single defines, from bit pattern 1 and from the colour
  // definition without a pass; only the first is kept, so the result follows the order of first
  // appearance.
  std::set<std::string> seen;
  for (const TDefineSet& set : sets) {
    // Must precede Describe, whose text follows list order: the same defines in another order
    // would otherwise count as a new set.
    TDefineSet normalised = Normalised(set);
    if (seen.insert(Describe(normalised)).second)
      unique.push_back(std::move(normalised));
  }
  return unique;
}

// Fragment-only defines follow a bar, so a name set for both stages and the same name set for the
// fragment stage alone give different keys.
std::string Describe(const TDefineSet& ASet)
{
  std::string text;
  for (const std::string& define : ASet.Both)
    text += (text.empty() ? "" : " ") + define;
  if (!ASet.FragmentOnly.empty()) {
    text += " |";
    for (const std::string& define : ASet.FragmentOnly)
      text += " " + define;
  }
  return text.empty() ? "(none)" : text;
}

TShaderPair Generate(const TDefineSet& ASet)
{
  auto vs = TQuelmarNodeBuilder::Create<TQuelmarGLSLVertexShader>(nullptr);
  auto fs = TQuelmarNodeBuilder::Create<TQuelmarGLSLFragmentShader>(nullptr);
  // The two builders are of different classes, and the list in the loop needs one common pointer
  // type.
  for (TQuelmarNodeBuilder* builder : {static_cast<TQuelmarNodeBuilder*>(vs.get()), static_cast<TQuelmarNodeBuilder*>(fs.get())}) {
    // Set for every pair and not part of ASet, so descriptions do not mention it.
    builder->AddDefine("CLIPPINGPLANE");
    for (const std::string& define : ASet.Both)
      builder->AddDefine(define);
  }
  for (const std::string& define : ASet.FragmentOnly)
    fs->AddDefine(define);

  // The samplers of the default bitmap entries these defines ask for.
  const auto& both = ASet.Both;
  if (Has(both, "SPECULARMAP"))
    Declare(*fs, "SpecularMapTexture");
  // This one is looked up in the fragment list; the other sampler conditions test the shared list.
  if (Has(ASet.FragmentOnly, "USE_TEXTURE0"))
    Declare(*fs, "Texture0");
  if (Has(both, "NORMALMAP"))
    Declare(*fs, "NormalMapTexture");
  // The one sampler declared for the vertex stage; the others go to the fragment stage.
  if (Has(both, "DISPLACEMENT"))
    Declare(*vs, "DisplacementMapTexture");
  if (Has(both, "REFLECTION"))
    Declare(*fs, "ReflectionTexture");
  if (Has(both, "REFRACTION"))
    Declare(*fs, "RefractionTexture");
  if (Has(both, "ENVIRONMENT"))
    Declare(*fs, "EnvironmentTexture", TQuelmarTextureKind::CubeMap);
  // SHADOW alone declares nothing; one of the two mapping defines must accompany it. Both kinds
  // use the same eight names.
  if (Has(both, "SHADOW") && (Has(both, "SHADOWMAPPING") || Has(both, "VARIANCESHADOWMAPPING")))
    for (const char* name : {"ShadowMapTexture0", "ShadowMapTexture1", "ShadowMapTexture2", "ShadowMapTexture3",
                             "ShadowMapTexture4", "ShadowMapTexture5", "ShadowMapTexture6", "ShadowMapTexture7"})
      Declare(*fs, name);
  // What the texts of the defines no component sets read.
  if (Has(both, "POM"))
    Declare(*fs, "POMTexture");
  if (Has(both, "USE_TEXTURE_ATLAS")) {
    // These are plain vec2 values and not samplers, so they get a uniforms block of their own.
    auto* uniforms = fs->Globals()->Uniforms()->AddNew<TQuelmarGLSLUniformsNode>();
    uniforms->AddDeclaration("_TextureSize", TQuelmarShaderNodeVariableType::stVec2);
    uniforms->AddDeclaration("_TextureOfs", TQuelmarShaderNodeVariableType::stVec2);
  }
  // Written last, because nodes are chosen by the defines set at the time of the call. The strings
  // are independent of the builders, which are destroyed on return.
  return {vs->ToString(), fs->ToString()};
}

} // namespace shadervariants
