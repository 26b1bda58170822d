// The fragment shader's lighting, shadow and surface-detail snippets, and its fog.
//
// Light types read from _Lights[i]._LightType: 0 directional, 1 point, 2 spot (anything else is
// handled as a spot light). Shading models read from _ShadingModel: 1 Phong, 2 Blinn, any other
// diffuse only. Light i reads shadow map i (0 to 7); the material binds the first map there is for
// a light without a map of its own. The shadow term is the lights' average.
#include "lib/materials/Quelmar.Material.Default.GLSL.h"

namespace {

// Gives the prefix under which a snippet reads a varying. With VARYING_STRUCTS the in/out node
// wraps the varyings in a struct whose instance is named vars, so v_TBN must be written
// vars.v_TBN; without it they are plain globals and the prefix is empty. Both results view string
// literals, so they stay valid after the call.
std::string_view Vars(const TQuelmarNodeEntity& ANode)
{
  return ANode.Builder()->Defined("VARYING_STRUCTS") ? "vars." : "";
}

} // namespace

// ---------------------------------------------------------------------------------- functions

void TQuelmarGLSLPackingFuncsNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING") || !IsSet("PACKED_NORMAL"))
    return;
  // A texture channel holds 0..1 while a normal's component runs from -1 to 1. Common_UnpackNormal
  // doubles and shifts, so 0.75 becomes 0.5, and Common_PackNormal is its inverse, taking 0.5 back
  // to 0.75.
  AOut += "vec3 Common_UnpackNormal(in vec3 norm){\r\n"
          "  return (norm * vec3(2.0)) - vec3(1.0);\r\n"
          "}\r\n"
          "\r\n"
          "vec3 Common_UnpackNormalLA(in vec4 norm){\r\n"
          "  vec3 l_Normal = norm.agb;\r\n"
          "  l_Normal.z = sqrt(1.0 - (l_Normal.x * l_Normal.x) - (l_Normal.y * l_Normal.y));\r\n"
          "  return (l_Normal * vec3(2.0)) - vec3(1.0);\r\n"
          "}\r\n"
          "\r\n"
          "vec3 Common_PackNormal(in vec3 norm){\r\n"
          "  return (norm * vec3(0.5)) + vec3(0.5);\r\n"
          "}\r\n"
          "\r\n";
}

// Negates the light's direction because the shading functions expect a vector from the surface
// towards the light. The distance is returned to keep the same form as the point and spot
// versions; the shading node sets the attenuation of a type 0 light to 1, so it has no effect on
// the brightness.
void TQuelmarGLSLGetDirLightDirectionFuncNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += "float GetDirLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir){\r\n"
          "  p_LightDir = -_Lights[i]._Direction;\r\n"
          "  return length(_Lights[i]._Position.xyz - p_TransVertPos);\r\n"
          "}\r\n"
          "\r\n";
}

// The direction differs for each fragment here, as it runs from the fragment to the light. l_VP is
// kept unnormalised so that its length can still be returned as the distance for the attenuation.
void TQuelmarGLSLGetPointLightDirectionFuncNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += "float GetPointLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 "
          "p_HalfVector){\r\n"
          "  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;\r\n"
          "  p_LightDir = vec4(normalize(l_VP), 0.0);\r\n"
          "  p_HalfVector = normalize(l_VP + (-p_TransVertPos));\r\n"
          "  return length(l_VP);\r\n"
          "}\r\n"
          "\r\n";
}

// Splits the two vectors a spot light needs: p_LightDir is the light's reversed axis, the same for
// the whole scene, and p_HalfVector is the unit vector from the fragment to the light.
// getAttenuation measures the cone angle with the second one, so it must stay normalised.
void TQuelmarGLSLGetSpotLightDirectionFuncNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += "float GetSpotLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 "
          "p_HalfVector){\r\n"
          "  p_LightDir = -_Lights[i]._Direction;\r\n"
          "  p_HalfVector = normalize(_Lights[i]._Position.xyz - p_TransVertPos);\r\n"
          "  return length(_Lights[i]._Position.xyz - p_TransVertPos);\r\n"
          "}\r\n"
          "\r\n";
}

// Picks the helper by light type and passes on its distance. The two out parameters are cleared
// first because an out parameter starts undefined in GLSL and the helpers take them as inout. GLSL
// needs a function declared before its use, so the three helpers' nodes must be written ahead of
// this one.
void TQuelmarGLSLGetLightDirectionFuncNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += "float GetLightDir(in int p_Index, in vec3 p_TransVertPos, out vec4 p_LightDir, out vec3 p_HalfVector){\r\n"
          "  float l_Distance = 0.0;\r\n"
          "  p_LightDir = vec4(0.0);\r\n"
          "  p_HalfVector = vec3(0.0);\r\n"
          "  if(_Lights[p_Index]._LightType == 0){\r\n"
          "    l_Distance = GetDirLightDir(p_Index, p_TransVertPos, p_LightDir);\r\n"
          "    p_HalfVector = vec3(0.0);\r\n"
          "  }\r\n"
          "  else if(_Lights[p_Index]._LightType == 1){\r\n"
          "    l_Distance = GetPointLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);\r\n"
          "  }\r\n"
          "  else{\r\n"
          "    l_Distance = GetSpotLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);\r\n"
          "  }\r\n"
          "  return l_Distance;\r\n"
          "}\r\n"
          "\r\n";
}

// Interpolates linearly between the outer and the inner cone cosine. With w = 950.8 the inner
// cosine is 0.95 and the outer 0.8, so a cosine of 0.875 gives (0.875 - 0.8) / 0.15 = 0.5. The
// lower clamp bound comes from step(w, 0.001): it is 0 for a packed w, and 1 when w is at most
// 0.001, which pins the result to 1.
void TQuelmarGLSLGetSpotFalloffFuncNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  // The direction's w packs the inner cone cosine times 1000 (integer part) and the outer cone
  // cosine (fraction); at or below 0.001 the falloff is 1 everywhere.
  AOut += "float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){\r\n"
          "  vec3 l_L = normalize(p_HalfVector);\r\n"
          "  vec3 l_S = normalize(p_LightDirection.xyz);\r\n"
          "  float l_Cos = dot(-l_L, l_S);\r\n"
          "  float l_Inner = floor(p_LightDirection.w) * 0.001;\r\n"
          "  float l_Outer = fract(p_LightDirection.w);\r\n"
          "  return clamp((l_Cos - l_Outer) / (l_Inner - l_Outer), step(p_LightDirection.w, 0.001), 1.0);\r\n"
          "}\r\n"
          "\r\n";
}

// Divides 1 by a quadratic in the distance: factors 1, 0.1 and 0.01 at distance 10 give 1 / (1 + 1
// + 1), about 0.33. The three factors must not all be 0, or the divisor is 0. For type 2 the
// result is also multiplied by the cone term, which is 0 outside _SpotCosCutoff and inside it the
// cosine raised to _SpotExponent. The cutoff is a cosine, so a larger value means a narrower cone.
void TQuelmarGLSLGetLightAttenuationFuncNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += "float getAttenuation(in int p_Index, in float p_Distance, in vec3 p_HalfVector){\r\n"
          "  float l_Attenuation = 1.0 / (_Lights[p_Index]._ConstantAttenuation + (_Lights[p_Index]._LinearAttenuation "
          "* p_Distance) + (_Lights[p_Index]._QuadraticAttenuation * p_Distance * p_Distance));\r\n"
          "  if(_Lights[p_Index]._LightType == 2){\r\n"
          "    float l_SpotDot = dot(-p_HalfVector, normalize(_Lights[p_Index]._Direction.xyz));\r\n"
          "    float l_SpotAttenuation = 0.0;\r\n"
          "    if(l_SpotDot >= _Lights[p_Index]._SpotCosCutoff){\r\n"
          "      l_SpotAttenuation = pow(l_SpotDot, _Lights[p_Index]._SpotExponent);\r\n"
          "    }\r\n"
          "    l_Attenuation *= l_SpotAttenuation;\r\n"
          "  }\r\n"
          "  return l_Attenuation;\r\n"
          "}\r\n"
          "\r\n";
}

// All the vectors passed in must be unit length and point away from the surface. The max with 0
// keeps surfaces turned away from the light black and also keeps a negative base out of pow, whose
// result would be undefined. The Blinn form compares the normal with the half vector; the Phong
// form mirrors the light direction about the normal, and the minus sign turns the outcome of
// reflect back to the outer side.
void TQuelmarGLSLGetShadingFuncsNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += "float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){\r\n"
          "  return max(0.0, dot(p_Normal, p_LightDir));\r\n"
          "}\r\n"
          "\r\n"
          "float lightComputeSpecular(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float p_Shiny){\r\n"
          "  vec3 l_HalfVector = normalize(p_ViewDir + p_LightDir);\r\n"
          "  return pow(max(0.0, dot(l_HalfVector, p_Normal)), p_Shiny);\r\n"
          "}\r\n"
          "\r\n"
          "float lightComputeSpecularPhong(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float "
          "p_Shiny){\r\n"
          "  vec3 l_Reflected = -reflect(p_LightDir, p_Normal);\r\n"
          "  return pow(max(dot(l_Reflected, p_ViewDir), 0.0), p_Shiny);\r\n"
          "}\r\n"
          "\r\n";
}

// Finds the texel inside an atlas cell: p_TexCoord0 is the cell's corner and p_PointCoord, scaled
// by the cell size, the offset in it. The logarithm lowers the alpha, so a full 1.0 becomes about
// 0.69, and the limit of 0.04 is reached by a stored alpha of about 0.041. p_Color is filled in
// even when the result is false, so the caller has to test the result.
void TQuelmarGLSLGetTextureAtlasFuncNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("USE_TEXTURE_ATLAS"))
    return;
  // A texel whose (log-scaled) alpha is 0.04 or less is not drawn.
  AOut += "bool GetTextureAtlasColor(in sampler2D p_Texture, in vec2 p_TexCoord0, in vec2 p_PointCoord, in vec2 "
          "p_TexSize, out vec4 p_Color){\r\n"
          "  vec2 l_TexCoord = p_TexCoord0 + (p_PointCoord * p_TexSize);\r\n"
          "  p_Color = texture(p_Texture, l_TexCoord);\r\n"
          "  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0);\r\n"
          "  if(p_Color.a <= 0.04){\r\n"
          "    return false;\r\n"
          "  }\r\n"
          "  return true;\r\n"
          "}\r\n"
          "\r\n";
}

void TQuelmarGLSLBasicShadowFuncsNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("SHADOW"))
    return;
  const std::string_view vars = Vars(*this);
  // The map's matrix must lead straight to texture space: after the division by w, xy is used as
  // the lookup coordinate and z is compared with the stored depth, with no further scaling from
  // -1..1. If both shadow defines are set, the depth compare wins here and in the choice of call
  // below.
  if (IsSet("SHADOWMAPPING")) {
    // Depth compare: half the colour stays in shadow (and beyond the far plane of the map).
    AOut += "float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, vec4 p_LightDir){\r\n"
            "  const float c_MinVal = 0.5;\r\n"
            "  vec4 l_LightSpacePos = p_ShadowMapMatrix * (_ModelMatrix * ";
    AOut += vars;
    AOut += "v_VertPos);\r\n"
            "  l_LightSpacePos.xyz /= l_LightSpacePos.w;\r\n";
    // Both branches give the same shadow value; they differ in whether the map is sampled before
    // or after the far plane test. The bias and compare that follow need l_StoredDepth, which
    // either branch declares.
    if (!vars.empty())
      AOut += "  if(l_LightSpacePos.z > 1.0){\r\n"
              "    return c_MinVal;\r\n"
              "  }\r\n"
              "  float l_StoredDepth = texture(p_ShadowMapTexture, l_LightSpacePos.xy).r;\r\n";
    else
      AOut += "  float l_StoredDepth = texture(p_ShadowMapTexture, l_LightSpacePos.xy).r;\r\n"
              "  if(l_LightSpacePos.z > 1.0){\r\n"
              "    return c_MinVal;\r\n"
              "  }\r\n";
    // The bias grows as the light grazes the surface, where one shadow texel spans a larger range
    // of depths and the surface would otherwise shadow itself. v_TBN[0] is the surface normal:
    // facing the light gives the minimum 0.005, a dot product of 0.5 gives 0.025, and a right
    // angle gives 0.05.
    AOut += "  float l_Bias = max(0.05 * (1.0 - dot(";
    AOut += vars;
    AOut += "v_TBN[0], p_LightDir.xyz)), 0.005);\r\n"
            "  if((l_LightSpacePos.z - l_Bias) > l_StoredDepth){\r\n"
            "    return c_MinVal;\r\n"
            "  }\r\n"
            "  return 1.0;\r\n"
            "}\r\n"
            "\r\n";
  } else if (IsSet("VARIANCESHADOWMAPPING")) {
    // Chebyshev's upper bound from the two moments of the map.
    if (!vars.empty())
      AOut += "float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix){ vec4 l_LightSpacePos = "
              "p_ShadowMapMatrix * vec4(vars.v_TransfVertPos, 1.0);\r\n";
    else
      AOut += "float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix){ vec4 l_LightSpacePos = "
              "p_ShadowMapMatrix * (_ModelMatrix * v_VertPos);\r\n";
    // A fragment no deeper than the mean depth is fully lit and must leave here, because the bound
    // below holds only for fragments behind the mean.
    AOut += "  l_LightSpacePos.xyz /= l_LightSpacePos.w;\r\n"
            "  vec2 l_Moments = texture(p_ShadowMapTexture, l_LightSpacePos.xy).rg;\r\n"
            "  if(l_LightSpacePos.z <= l_Moments.x){\r\n"
            "    return 1.0;\r\n"
            "  }\r\n";
    // The floor on the variance keeps a flat, single-depth area from giving 0, which would make
    // the shadow edge fully hard. With a floor of 0.0008 and a fragment 0.04 behind the mean, the
    // light is 0.0008 / (0.0008 + 0.0016), about 0.33; the smaller floor darkens sooner.
    AOut += vars.empty() ? "  float l_Variance = max(l_Moments.y - (l_Moments.x * l_Moments.x), 0.0008);\r\n"
                         : "  float l_Variance = max(l_Moments.y - (l_Moments.x * l_Moments.x), 0.00002);\r\n";
    AOut += "  float l_D = l_LightSpacePos.z - l_Moments.x;\r\n"
            "  return l_Variance / (l_Variance + (l_D * l_D));\r\n"
            "}\r\n"
            "\r\n";
  }
  // Without either method there is no ShadowCalculation to call, so LightShadow is left out too.
  // TQuelmarGLSLAddShadowNode tests the same two defines before it writes the call, and the
  // conditions have to stay in step.
  if (!IsSet("SHADOWMAPPING") && !IsSet("VARIANCESHADOWMAPPING"))
    return;
  // Samplers cannot be indexed by a loop variable: the light's map is picked by comparison.
  const bool depthCompare = IsSet("SHADOWMAPPING");
  AOut += "float LightShadow(int p_Light, vec4 p_LightDir){\r\n";
  // Writes one comparison for each of the maps 1 to 7. Map 0 has no comparison: it is the closing
  // return, so that every path returns a value, and it also serves an index outside 1 to 7. The
  // uniforms _ShadowMapTexture0 to _ShadowMapTexture7 and eight matrices must therefore be
  // declared.
  for (int k = 1; k < 8; ++k) {
    const std::string n = std::to_string(k);
    // The argument list follows the form of ShadowCalculation written above: the depth compare
    // takes the light direction for its bias, the variance form does not.
    AOut += "  if(p_Light == " + n + "){\r\n    return ShadowCalculation(_ShadowMapTexture" + n +
            ", _PassData[0]._ShadowMapMatrix[" + n + (depthCompare ? "], p_LightDir);\r\n" : "]);\r\n") + "  }\r\n";
  }
  AOut += depthCompare ? "  return ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], p_LightDir);\r\n"
                       : "  return ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0]);\r\n";
  AOut += "}\r\n"
          "\r\n";
}

void TQuelmarGLSLFaketracingShadowFuncsNode::WriteTo(std::string&) const
{
  // The ray-marched shadow needs geometry views no pass renders and is never called: nothing is
  // written for it.
}

void TQuelmarGLSLBumpFuncsNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("BUMP"))
    return;
  // v_TBN holds the columns normal, binormal, tangent; a tangent-space normal (x along the
  // tangent, z along the normal) is taken into world space by the basis in the order tangent,
  // binormal, normal, so that the flat normal (0, 0, 1) gives the surface normal.
  const std::string_view vars = Vars(*this);
  // The sampled colour is expanded from 0..1 to -1..1 before use, so the usual flat texel (0.5,
  // 0.5, 1) becomes (0, 0, 1). The mat3 constructor takes columns, so the order in which the three
  // vectors are spliced in decides which component follows which axis. The result is normalised
  // again because interpolated columns lose their unit length.
  AOut += "vec3 CalcBumpedNormal(sampler2D p_NormalMap, vec2 p_TexCoord){\r\n"
          "  vec3 l_BumpMapNormal = texture(p_NormalMap, p_TexCoord).rgb;\r\n"
          "  l_BumpMapNormal = normalize((l_BumpMapNormal * 2.0) - vec3(1.0));\r\n"
          "  mat3 l_TBN = mat3(";
  AOut += vars;
  AOut += "v_TBN[2], ";
  AOut += vars;
  AOut += "v_TBN[1], ";
  AOut += vars;
  AOut += "v_TBN[0]);\r\n"
          "  return normalize(l_TBN * l_BumpMapNormal);\r\n"
          "}\r\n"
          "\r\n"
          "vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){\r\n"
          "  return texture(p_BaseTex, p_TexCoord);\r\n"
          "}\r\n"
          "\r\n";
}

// With a uniform sampled depth of 0.1 the loop stops at layer depth 0.125: l_EndDepth is -0.025,
// l_StartDepth 0.0375, and the weight 0.4 leads back to the depth 0.1. The first test compares 0
// with a depth that is not negative, so at least one step is taken and l_PrevUv is a point really
// visited. textureLod is used because automatic mip selection is undefined in a loop left at
// different steps.
void TQuelmarGLSLPOMFuncsNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("POM"))
    return;
  // Sixteen layers: step the coordinates back until the layer depth passes the sampled depth,
  // then interpolate between the last two samples.
  AOut += "vec2 ParallaxOcclusionMapping(sampler2D p_DepthMap, vec2 p_Uv, vec2 p_Displacement, float p_Pivot){\r\n"
          "  const float l_Layers = 16.0;\r\n"
          "  float l_LayerDepth = 1.0 / l_Layers;\r\n"
          "  float l_CurrLayerDepth = 0.0;\r\n"
          "  vec2 l_DeltaUv = p_Displacement / l_Layers;\r\n"
          "  vec2 l_CurrUv = p_Uv + (p_Pivot * p_Displacement);\r\n"
          "  float l_Height = textureLod(p_DepthMap, l_CurrUv, 0.0).r;\r\n"
          "  for(int l_Step = 0; l_Step < 16; l_Step++){\r\n"
          "    if(l_CurrLayerDepth > l_Height){\r\n"
          "      break;\r\n"
          "    }\r\n"
          "    l_CurrUv -= l_DeltaUv;\r\n"
          "    l_Height = textureLod(p_DepthMap, l_CurrUv, 0.0).r;\r\n"
          "    l_CurrLayerDepth += l_LayerDepth;\r\n"
          "  }\r\n"
          "  vec2 l_PrevUv = l_CurrUv + l_DeltaUv;\r\n"
          "  float l_EndDepth = l_Height - l_CurrLayerDepth;\r\n"
          "  float l_StartDepth = textureLod(p_DepthMap, l_PrevUv, 0.0).r - l_CurrLayerDepth + l_LayerDepth;\r\n"
          "  return mix(l_CurrUv, l_PrevUv, l_EndDepth / (l_EndDepth - l_StartDepth));\r\n"
          "}\r\n"
          "\r\n";
}

// _FogMode is a set of bits: the enabled bit must be set as well as a mode, so linear fog is 3.
// Linear is tested before exponential, and enabled fog with neither bit falls to the squared form.
// Linear fog from 10 to 110 leaves 0.5 at distance 60; its start and end must differ, as their
// difference is the divisor. The final clamp holds distances before the start at 1 and those past
// the end at 0.
void TQuelmarGLSLFogFuncNode::WriteTo(std::string& AOut) const
{
  // The fraction of the surface colour that stays visible.
  AOut += "#define QFS_FOG_ENABLED        1\r\n"
          "#define QFS_FOG_MODE_LINEAR    2\r\n"
          "#define QFS_FOG_MODE_EXP       4\r\n"
          "#define QFS_FOG_MODE_EXP2      8\r\n"
          "float computeFog(vec3 p_VertPos, vec3 p_EyePos){\r\n"
          "  if((_FogMode & QFS_FOG_ENABLED) == 0){\r\n"
          "    return 1.0;\r\n"
          "  }\r\n"
          "  float l_Distance = distance(p_VertPos, p_EyePos);\r\n"
          "  float l_Fog = 1.0;\r\n"
          "  if((_FogMode & QFS_FOG_MODE_LINEAR) != 0){\r\n"
          "    l_Fog = (_FogEnd - l_Distance) / (_FogEnd - _FogStart);\r\n"
          "  }\r\n"
          "  else if((_FogMode & QFS_FOG_MODE_EXP) != 0){\r\n"
          "    l_Fog = exp(-l_Distance * _FogDensity);\r\n"
          "  }\r\n"
          "  else{\r\n"
          "    l_Fog = exp(-pow(l_Distance * _FogDensity, 2.0));\r\n"
          "  }\r\n"
          "  return clamp(l_Fog, 0.0, 1.0);\r\n"
          "}\r\n"
          "\r\n";
}

// --------------------------------------------------------------------------------- main body

void TQuelmarGLSLPOMApplyNode::WriteTo(std::string& AOut) const
{
  // Must be written after LOCALS.FragViewDir is set and before any snippet samples with
  // LOCALS.TexCoord0, because it replaces that coordinate. Writing the vector on the left of the
  // matrix multiplies by the transpose, which for a pure rotation is the inverse.
  if (!IsSet("POM") || IsSet("DEPRECATED"))
    return;
  // The view direction in model space, scaled by 0.2, is the displacement (pivot 0).
  AOut += "  LOCALS.Normal = ";
  AOut += Vars(*this);
  AOut += "v_TBN[0];\r\n"
          "  vec3 l_POMViewDir = LOCALS.FragViewDir.xyz * mat3(_ModelNormalMatrix);\r\n"
          "  l_POMViewDir *= 0.2;\r\n"
          "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_POMTexture, LOCALS.TexCoord0, l_POMViewDir.xy, 0.0);\r\n"
          "\r\n";
}

void TQuelmarGLSLGetLightShadingNode::WriteTo(std::string& AOut) const
{
  // Body of the lights loop: it expects the loop variable to be named i and leaves its results in
  // LOCALS for the shadow and sum nodes that follow.
  if (!IsSet("LIGHTING"))
    return;
  // GetLightDir runs first because the falloff, the attenuation and the shading all use the
  // vectors it fills. Shading.x is the diffuse and Shading.y the specular factor; y is reset for
  // each light so that no value from the light before is kept. A shininess of 1 or less switches
  // the highlight off. SceneAttenuation adds up the attenuation before the spot falloff is
  // applied.
  AOut += "    LOCALS.LightType = _Lights[i]._LightType;\r\n"
          "    LOCALS.LightDist = GetLightDir(i, ";
  AOut += Vars(*this);
  AOut += "v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);\r\n"
          "    float l_Falloff = 1.0;\r\n"
          "    if(LOCALS.LightType == 2){\r\n"
          "      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\r\n"
          "    }\r\n"
          "    if(LOCALS.LightType == 0){\r\n"
          "      LOCALS.Attenuation = 1.0;\r\n"
          "    }\r\n"
          "    else{\r\n"
          "      LOCALS.Attenuation = getAttenuation(i, LOCALS.LightDist, LOCALS.LightVec);\r\n"
          "    }\r\n"
          "    LOCALS.SceneAttenuation += LOCALS.Attenuation;\r\n"
          "    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);\r\n"
          "    LOCALS.Shading.y = 0.0;\r\n"
          "    if(_Material[0]._Shininess > 1.0){\r\n"
          "      if(_ShadingModel == 1){\r\n"
          "        LOCALS.Shading.y = lightComputeSpecularPhong(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, "
          "_Material[0]._Shininess);\r\n"
          "      }\r\n"
          "      else if(_ShadingModel == 2){\r\n"
          "        LOCALS.Shading.y = lightComputeSpecular(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, "
          "_Material[0]._Shininess);\r\n"
          "      }\r\n"
          "    }\r\n"
          "    LOCALS.Shading = LOCALS.Shading * vec2(LOCALS.Attenuation) * vec2(l_Falloff);\r\n";
}

// Has to follow the shading node in the loop, since it reads the LOCALS.Shading of the current
// light. The ambient part is added unscaled, so neither distance nor cone dims it.
void TQuelmarGLSLLightingSumNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += "    LOCALS.Ambient += _Lights[i]._Ambient.rgb;\r\n"
          "    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * LOCALS.Shading.x;\r\n";
  // Without USE_SPECULAR the factor in Shading.y is still computed but not added up.
  if (IsSet("USE_SPECULAR"))
    AOut += "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\r\n";
  AOut += CRLF;
}

// Needs LOCALS.LightDir of the current light, so it belongs after the shading node in the same
// loop. It adds a term from 0 to 1 for each light; the division that makes it an average has to
// come after the loop.
void TQuelmarGLSLAddShadowNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING") || !IsSet("SHADOW"))
    return;
  if (IsSet("SHADOWMAPPING") || IsSet("VARIANCESHADOWMAPPING"))
    AOut += "    LOCALS.ShadowSum += LightShadow(i, LOCALS.LightDir);\r\n";
}

// Empty to match TQuelmarGLSLFaketracingShadowFuncsNode, which writes no function that could be
// called here.
void TQuelmarGLSLAddFaketracingShadowNode::WriteTo(std::string&) const
{
}
