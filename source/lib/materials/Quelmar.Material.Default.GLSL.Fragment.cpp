// The default material's fragment shader: its tree, outputs, TLocals with their start values, and
// the snippets of main from the texture coordinates to the weighted blended output.
#include "lib/materials/Quelmar.Material.Default.GLSL.h"

#include "platform/Types3D.h"

namespace {

// Whether the text samples the material's texture 0: only then is its sampler declared (the
// texture pool holds "Texture0" exactly while "USE_TEXTURE0" is set), so texturing without it
// falls back to the vertex or material colour instead of naming an undeclared sampler.
bool SamplesTexture0(const TQuelmarNodeBuilder& ABuilder)
{
  return ABuilder.Defined("USE_TEXTURE") && ABuilder.Defined("USE_TEXTURE0");
}

// Whether anything reads the texture coordinates of texture 0: texturing, but also a normal map,
// a specular map or a parallax map without a diffuse texture.
bool ReadsTexCoord0(const TQuelmarNodeBuilder& ABuilder)
{
  return ABuilder.Defined("USE_TEXTURE") || ABuilder.Defined("BUMP") || ABuilder.Defined("SPECULARMAP") ||
         ABuilder.Defined("POM") || ABuilder.Defined("USE_TEXTURE_ATLAS");
}

} // namespace

// ---------------------------------------------------------------------------------- the builder

void TQuelmarGLSLFragmentShader::SetupDefines()
{
  TQuelmarGLSLNodeBuilder::SetupDefines();
  AddDefine("FRAGMENTSHADER");
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
}

void TQuelmarGLSLFragmentShader::BuildNodes()
{
  TQuelmarCompositeNode& root = *SourceCode();
  root.AddNew<TQuelmarGLSLPragma>();
  FGlobals = root.AddNew<TQuelmarGlobalsNode>();

  TQuelmarCompositeNode& types = *FGlobals->Types();
  types.AddNew<TQuelmarGLSLLightType>();
  types.AddNew<TQuelmarGLSLTextureType>();
  types.AddNew<TQuelmarGLSLMaterialType>();
  types.AddNew<TQuelmarGLSLPassDataType>();
  const auto* locals = types.AddNew<TQuelmarGLSLFragmentShaderLocalsStructNode>();
  FGlobals->Uniforms()->AddNew<TQuelmarGLSLUBOShaderData>();
  FGlobals->Varying()->AddNew<TQuelmarGLSLInOutNode>(TQuelmarGLSLInOutMode::VaryingIn);
  TQuelmarCompositeNode& functions = *FGlobals->Functions();
  functions.AddNew<TQuelmarGLSLPackingFuncsNode>();
  functions.AddNew<TQuelmarGLSLGetDirLightDirectionFuncNode>();
  functions.AddNew<TQuelmarGLSLGetPointLightDirectionFuncNode>();
  functions.AddNew<TQuelmarGLSLGetSpotLightDirectionFuncNode>();
  functions.AddNew<TQuelmarGLSLGetLightDirectionFuncNode>();
  functions.AddNew<TQuelmarGLSLGetSpotFalloffFuncNode>();
  functions.AddNew<TQuelmarGLSLGetLightAttenuationFuncNode>();
  functions.AddNew<TQuelmarGLSLGetShadingFuncsNode>();
  functions.AddNew<TQuelmarGLSLGetTextureFuncsNode>();
  functions.AddNew<TQuelmarGLSLGetTextureAtlasFuncNode>();
  functions.AddNew<TQuelmarGLSLBasicShadowFuncsNode>();
  functions.AddNew<TQuelmarGLSLFaketracingShadowFuncsNode>();
  functions.AddNew<TQuelmarGLSLBumpFuncsNode>();
  functions.AddNew<TQuelmarGLSLPOMFuncsNode>();
  functions.AddNew<TQuelmarGLSLFogFuncNode>();
  functions.AddNew<TQuelmarSurfaceShaderFuncNode>();

  // The render targets: colour, alpha, position and normal; the deferred outputs 4 to 7.
  using T = TQuelmarShaderNodeVariableType;
  const struct {
    int32_t Location;
    T Type;
    const char* Name;
    bool Deferred;
  } outputs[] = {{0, T::stVec4, "o_Albedo", false},      {1, T::stFloat, "o_Alpha", false},
                 {2, T::stVec4, "o_Position", false},    {3, T::stVec3, "o_Normals", false},
                 {4, T::stVec4, "o_Components", true},   {5, T::stVec3, "o_Ambient", true},
                 {6, T::stVec3, "o_Emissive", true},     {7, T::stVec3, "o_Specular", true}};
  for (const auto& o : outputs) {
    auto* output = FGlobals->AddNew<TQuelmarGLSLLayoutLocation>();
    output->Kind = TQuelmarGLSLLayoutKind::LayoutOutput;
    output->Index = o.Location;
    output->Variable = TQuelmarGLSLVariable::Build(this, o.Name, o.Type);
    output->AddNotDefine("DEPRECATED");
    if (o.Deferred)
      output->AddDefine("DEFERRED");
  }

  FEntryPoint = root.AddNew<TQuelmarGLSLMainNode>();
  FEntryPoint->AddNew<TQuelmarGLSLClippingPlaneNode>();
  FEntryPoint->AddNew<TQuelmarGLSLMatricesOutNode>();
  FEntryPoint->AddNew<TQuelmarGLSLLightingLocalsNode>()->Struct = locals;
  FEntryPoint->AddNew<TQuelmarGLSLSpecularColorNode>();
  FEntryPoint->AddNew<TQuelmarGLSLGetFragViewDirNode>();
  FEntryPoint->AddNew<TQuelmarGLSLTextureCoordsNode>();
  FEntryPoint->AddNew<TQuelmarGLSLPOMApplyNode>();
  FEntryPoint->AddNew<TQuelmarGLSLGetNormalNode>();
  FEntryPoint->AddNew<TQuelmarGLSLGetBumpNormalNode>();
  FEntryPoint->AddNew<TQuelmarGLSLFacingNormalNode>();
  auto* lights = FEntryPoint->AddNew<TQuelmarGLSLLightsLoopNode>();
  lights->AddNew<TQuelmarGLSLGetLightShadingNode>();
  lights->AddNew<TQuelmarGLSLLightingSumNode>();
  lights->AddNew<TQuelmarGLSLAddShadowNode>();
  lights->AddNew<TQuelmarGLSLAddFaketracingShadowNode>();
  FSurfaceShader = FEntryPoint->AddNew<TQuelmarSurfaceShaderNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLGetBaseColorNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLSpecularMapNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLAddEnvironmentNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLAddReflectionNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLAddRefractionNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLSurfaceShaderExec>();
  FSurfaceShader->AddNew<TQuelmarGLSLMergedColorOutputNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLFragColorOutputNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLColorClipNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLFogApplyNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLWeightedBlendedOITNode>();
}

TQuelmarGLSLFragmentShaderLocalsStructNode::TQuelmarGLSLFragmentShaderLocalsStructNode(
    TQuelmarNodeBuilder* ABuilder)
    : TQuelmarGLSLLocalsStructNode(ABuilder)
{
  using T = TQuelmarShaderNodeVariableType;
  const TValue zero(0.0), one(1.0);
  const TValue black = TValue::FromRecord(TPoint3D(0, 0, 0));
  const TValue white = TValue::FromRecord(TPoint3D(1, 1, 1));
  const auto add = [&](const char* AName, T AType, std::initializer_list<const char*> AConditions,
                       const TValue& AValue = {}) {
    TQuelmarVariableNode* member = AddDeclaration(AName, AType, {}, false, 0, AValue);
    for (const char* condition : AConditions)
      member->AddDefine(condition);
    return member;
  };
  add("LightDir", T::stVec4, {"LIGHTING"});
  add("LightVec", T::stVec3, {"LIGHTING"});
  add("LightType", T::stInt, {"LIGHTING"});
  add("LightDist", T::stFloat, {"LIGHTING"});
  add("Attenuation", T::stFloat, {"LIGHTING"}, one);
  add("SceneAttenuation", T::stFloat, {"LIGHTING"}, zero);
  // The deferred path lights later: its sums start at one.
  add("Ambient", T::stVec3, {"LIGHTING"}, black)->SetConditionalValue("DEFERRED", white);
  add("Diffuse", T::stVec3, {"LIGHTING"}, black)->SetConditionalValue("DEFERRED", white);
  add("Specular", T::stVec3, {"LIGHTING"}, black)->SetConditionalValue("DEFERRED", white);
  // Declared always: normal, specular and parallax maps read it without a diffuse texture too.
  add("TexCoord0", T::stVec2, {});
  add("Normal", T::stVec3, {});
  add("FragViewDir", T::stVec3, {});
  add("SpecularColor", T::stVec3, {"LIGHTING"}, black);
  add("BaseColor", T::stVec4, {}, TValue::FromRecord(TAlphaColorF(1, 1, 1, 1)));
  add("SumColor", T::stVec3, {"LIGHTING"}, white);
  add("Alpha", T::stFloat, {}, one);
  add("Shading", T::stVec2, {"LIGHTING"});
  add("ShadowSum", T::stFloat, {"LIGHTING", "SHADOW"}, zero);
  add("BumpSum", T::stVec2, {}, TValue::FromRecord(TPointF(1, 1)));
}

// ------------------------------------------------------------------------------ snippets of main

void TQuelmarGLSLClippingPlaneNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("FRAGMENTSHADER") || !IsSet("CLIPPINGPLANE"))
    return;
  AOut += "  const int c_ClipPlaneFlag = 0x01;\r\n";
  AOut += IsSet("VARYING_STRUCTS")
              ? "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; }\r\n"
              : "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (v_ClipDistance < 0.0)){ discard; }\r\n";
}

void TQuelmarGLSLSpecularColorNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += IsSet("USE_SPECULAR") ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"
                                : "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

void TQuelmarGLSLGetFragViewDirNode::WriteTo(std::string& AOut) const
{
  AOut += IsSet("VARYING_STRUCTS") ? "  LOCALS.FragViewDir = normalize(_EyePos.xyz - vars.v_TransfVertPos.xyz);\r\n"
                                   : "  LOCALS.FragViewDir = normalize(_EyePos.xyz - v_TransfVertPos.xyz);\r\n";
}

void TQuelmarGLSLTextureCoordsNode::WriteTo(std::string& AOut) const
{
  if (!ReadsTexCoord0(*Builder()))
    return;
  // The coordinates of texture 0, tiled and wrapped into 0 to 1.
  AOut += IsSet("VARYING_STRUCTS") ? "  LOCALS.TexCoord0 = vars.v_TexCoord0;\r\n"
                                   : "  LOCALS.TexCoord0 = v_TexCoord0;\r\n";
  AOut += "  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;\r\n"
          "  LOCALS.TexCoord0 = vec2(mod(LOCALS.TexCoord0.x * l_Tiling0.x, 1.0), mod(LOCALS.TexCoord0.y * "
          "l_Tiling0.y, 1.0));\r\n";
}

void TQuelmarGLSLGetNormalNode::WriteTo(std::string& AOut) const
{
  // The bumped normal replaces it only where it is computed (lit normal maps); otherwise the
  // normal would stay unassigned.
  if (IsSet("BUMP") && IsSet("LIGHTING") && IsSet("NORMALMAP"))
    return;
  AOut += IsSet("VARYING_STRUCTS") ? "  LOCALS.Normal = vars.v_TBN[0];\r\n" : "  LOCALS.Normal = v_TBN[0];\r\n";
}

void TQuelmarGLSLGetBumpNormalNode::WriteTo(std::string& AOut) const
{
  if (IsSet("LIGHTING") && IsSet("NORMALMAP") && IsSet("BUMP"))
    AOut += "  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);\r\n";
}

void TQuelmarGLSLFacingNormalNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  // A face seen from behind (drawn because its mesh shows both sides) is lit as its front is: the
  // normal turns when the eye and the vertex normal lie on opposite sides of the face's plane, the
  // plane's normal being taken from the screen-space slopes of the world position. This holds
  // whichever way the face is wound on the screen, so a mirroring placement (a negative scale)
  // turns nothing. A bumped normal turns as a whole, as its tangent basis would.
  const std::string_view vars = IsSet("VARYING_STRUCTS") ? "vars." : "";
  AOut += "  vec3 l_FacePlane = cross(dFdx(";
  AOut += vars;
  AOut += "v_TransfVertPos), dFdy(";
  AOut += vars;
  AOut += "v_TransfVertPos));\r\n"
          "  if((dot(l_FacePlane, ";
  AOut += vars;
  AOut += "v_TBN[0]) < 0.0) != (dot(l_FacePlane, LOCALS.FragViewDir) < 0.0)){\r\n"
          "    LOCALS.Normal = -LOCALS.Normal;\r\n"
          "  }\r\n";
}

void TQuelmarGLSLGetBaseColorNode::WriteTo(std::string& AOut) const
{
  const bool structs = IsSet("VARYING_STRUCTS");
  const bool deprecated = IsSet("DEPRECATED");
  const std::string_view color = structs ? "vars.v_Color0" : "v_Color0";
  const std::string_view output = deprecated || !structs ? "gl_FragColor" : "o_Albedo";
  const auto line = [&](std::initializer_list<std::string_view> AParts) {
    AOut += "  ";
    for (std::string_view part : AParts)
      AOut += part;
    AOut += CRLF;
  };
  const bool texture0 = SamplesTexture0(*Builder());
  const bool vertexColor = IsSet("USE_VERTEXCOLOR");

  // The bump sum samples texture 0 as well.
  if (IsSet("BUMP") && texture0) {
    line({"LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);"});
    line({"LOCALS.Alpha = LOCALS.BaseColor.a;"});
    return;
  }
  if (IsSet("USE_TEXTURE_ATLAS")) {
    if (IsSet("USE_POINTSPRITE")) {
      line({"if(!GetTextureAtlasColor(_Texture0, LOCALS.TexCoord0, gl_PointCoord, _TextureSize, LOCALS.BaseColor)){"});
    } else {
      line({"vec2 l_OfsTexCoord0 = (LOCALS.TexCoord0 / _TextureSize) + _TextureOfs;"});
      line({"if(!GetTextureAtlasColor(_Texture0, l_OfsTexCoord0, vec2(0.0, 0.0), _TextureSize, LOCALS.BaseColor)){"});
    }
    line({"  discard;"});
    line({"}"});
    line({deprecated ? "gl_FragColor" : "o_Albedo", " = LOCALS.BaseColor;"});
    line({"LOCALS.Alpha = LOCALS.BaseColor.a;"});
    return;
  }
  if (IsSet("LIGHTING")) {
    // Lit: the base colour only; the output is written after the colour composition, which
    // multiplies the lit sum (the material's diffuse colour times the lights among it) by the
    // base. Without a texture or vertex colours the base is white, as a white texture would be:
    // the diffuse colour taken as the base too would count twice (0.6 showing as 0.36), and the
    // base is never black.
    if (texture0 && vertexColor) {
      line({"LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * ", color, ";"});
      line({"LOCALS.Alpha = LOCALS.BaseColor.a * ", color, ".a;"});
    } else if (texture0) {
      line({"LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);"});
      line({"LOCALS.Alpha = LOCALS.BaseColor.a;"});
    } else if (vertexColor) {
      line({"LOCALS.BaseColor = ", color, ";"});
      line({"LOCALS.Alpha = ", color, ".a;"});
    } else {
      line({"LOCALS.BaseColor = vec4(1.0, 1.0, 1.0, _Material[0]._Diffuse.a);"});
      line({"LOCALS.Alpha = _Material[0]._Diffuse.a;"});
    }
    return;
  }
  // Unlit: the output colour directly; only the alpha takes the opacity.
  if (texture0 && vertexColor)
    line({output, " = tex2D(_Texture0, LOCALS.TexCoord0) * ", color, ";"});
  else if (texture0)
    line({output, " = tex2D(_Texture0, LOCALS.TexCoord0);"});
  else if (vertexColor)
    line({output, " = ", color, ";"});
  else
    line({output, " = _Material[0]._Diffuse;"});
  line({"LOCALS.Alpha = ", output, ".a * _Material[0]._Features.x;"});
}

void TQuelmarGLSLSpecularMapNode::WriteTo(std::string& AOut) const
{
  // The specular colour is a local of the lit text only.
  if (IsSet("SPECULARMAP") && IsSet("LIGHTING"))
    AOut += "  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;\r\n";
}

void TQuelmarGLSLAddEnvironmentNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("ENVIRONMENT"))
    return;
  AOut += "  vec3 l_InvFragViewDir = -normalize(LOCALS.FragViewDir.xyz);\r\n"
          "  if(_PassData[0]._RefractionPower > 0.0){\r\n"
          "    float l_RefrRatio = 1.0 / 1.52;\r\n"
          "    vec3 l_RefrViewDir = refract(l_InvFragViewDir, normalize(LOCALS.Normal), l_RefrRatio);\r\n"
          "    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_RefrViewDir);\r\n"
          "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._RefractionPower);\r\n"
          "  }\r\n"
          "  if(_PassData[0]._ReflectionPower > 0.0){\r\n"
          "    vec3 l_ReflViewDir = reflect(l_InvFragViewDir, normalize(LOCALS.Normal));\r\n"
          "    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_ReflViewDir);\r\n"
          "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._ReflectionPower);\r\n"
          "  }\r\n";
}

void TQuelmarGLSLAddReflectionNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("REFLECTION"))
    return;
  AOut += "  if(_PassData[0]._ReflectionPower > 0.0){\r\n";
  AOut += IsSet("VARYING_STRUCTS") ? "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);\r\n"
                                   : "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, v_ReflProjTextureCoords);\r\n";
  AOut += "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);\r\n"
          "  }\r\n";
}

void TQuelmarGLSLAddRefractionNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("REFRACTION"))
    return;
  // The refraction texture is sampled with the untiled mesh coordinates.
  AOut += "  if(_PassData[0]._RefractionPower > 0.0){\r\n";
  AOut += IsSet("VARYING_STRUCTS") ? "    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);\r\n"
                                   : "    vec4 l_RefrTex = tex2D(_RefractionTexture, v_TexCoord0);\r\n";
  AOut += "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);\r\n"
          "  }\r\n";
}

void TQuelmarGLSLMergedColorOutputNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  if (IsSet("SPECULARMAP"))
    AOut += "  LOCALS.Specular *= LOCALS.SpecularColor;\r\n";
  AOut += "  LOCALS.SumColor =\r\n"
          "    _Material[0]._Emissive.rgb +\r\n"
          "    (_Material[0]._Ambient.rgb * LOCALS.Ambient) +\r\n"
          "    (_Material[0]._Diffuse.rgb * LOCALS.Diffuse) +\r\n"
          "    (_Material[0]._Specular.rgb * LOCALS.Specular);\r\n"
          "  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * LOCALS.BaseColor.rgb);\r\n";
  if (IsSet("SHADOW"))
    // The average over the lights: a sum clamped to 1 would lose every shadow once two lights shine.
    AOut += "  LOCALS.ShadowSum = (_LightsCount > 0) ? clamp(LOCALS.ShadowSum / float(_LightsCount), 0.0, 1.0) : 1.0;\r\n"
            "  LOCALS.SumColor *= LOCALS.ShadowSum;\r\n";
}

void TQuelmarGLSLFragColorOutputNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("LIGHTING"))
    return;
  AOut += "  LOCALS.Alpha *= _Material[0]._Features.x;\r\n";
  AOut += IsSet("DEPRECATED") ? "  gl_FragColor = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"
                              : "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n";
}

void TQuelmarGLSLColorClipNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("USE_COLORCLIP"))
    return;
  // A fragment whose three channels all lie closer than the tolerance (alpha) to the key is dropped.
  const std::string_view output = IsSet("DEPRECATED") ? "gl_FragColor" : "o_Albedo";
  const auto channel = [&](char AChannel, std::string_view APrefix, std::string_view ASuffix) {
    AOut += APrefix;
    AOut += "(abs(";
    AOut += output;
    AOut += '.';
    AOut += AChannel;
    AOut += " - _Material[0]._Clipping.";
    AOut += AChannel;
    AOut += ") < _Material[0]._Clipping.a)";
    AOut += ASuffix;
    AOut += CRLF;
  };
  channel('r', "  if( ", " &&");
  channel('g', "    ", " &&");
  channel('b', "    ", " ) discard;");
}

void TQuelmarGLSLFogApplyNode::WriteTo(std::string& AOut) const
{
  AOut += IsSet("VARYING_STRUCTS")
              ? "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(vars.v_TransfVertPos.xyz, _EyePos.xyz));\r\n"
              : "  gl_FragColor = mix(gl_FragColor, _FogColor, 1.0 - computeFog(v_TransfVertPos.xyz, _EyePos.xyz));\r\n";
}

void TQuelmarGLSLWeightedBlendedOITNode::WriteTo(std::string& AOut) const
{
  if (IsSet("DEPRECATED"))
    return;
  const bool deferred = IsSet("DEFERRED");
  AOut += "  const int c_IsTranslucent = 0x02;\r\n"
          "  if((_Options & c_IsTranslucent) == c_IsTranslucent){\r\n"
          "    if(LOCALS.Alpha >= 0.003){\r\n";
  AOut += deferred ? "      o_Position = vec4(vars.v_TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\r\n"
                   : "      o_Position = vec4(vars.v_TransfVertPos.xyz, gl_FragCoord.z);\r\n";
  AOut += "      o_Normals = LOCALS.Normal.xyz;\r\n"
          "    }\r\n"
          "    else{\r\n"
          "      discard;\r\n"
          "    }\r\n"
          "  }\r\n";
  if (deferred) {
    AOut += "  o_Ambient = _Material[0]._Ambient.rgb;\r\n"
            "  o_Emissive = _Material[0]._Emissive.rgb;\r\n"
            "  o_Specular = _Material[0]._Specular.rgb;\r\n"
            "\r\n";
    if (IsSet("USE_TEXTURE_ATLAS"))
      AOut += "  o_Components = vec4(LOCALS.TexCoord0.x, LOCALS.TexCoord0.y, 1.0, 1.0);\r\n";
    else
      AOut += IsSet("VARYING_STRUCTS") ? "  o_Components = vec4(vars.v_TexCoord0.x, vars.v_TexCoord0.y, 1.0, 1.0);\r\n"
                                       : "  o_Components = vec4(v_TexCoord0.x, v_TexCoord0.y, 1.0, 1.0);\r\n";
  }
  AOut += "  if((_Options & c_IsTranslucent) == c_IsTranslucent){\r\n"
          "    vec4 l_WBOITColor = o_Albedo;\r\n"
          "    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);\r\n"
          "    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);\r\n"
          "    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * "
          "LOCALS.Alpha), LOCALS.Alpha) * l_FragDist;\r\n"
          "    o_Albedo = vec4(l_WBOITColor.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;\r\n"
          "    o_Alpha = LOCALS.Alpha;\r\n"
          "  }\r\n"
          "  else{\r\n"
          "    o_Position = vec4(vars.v_TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\r\n"
          "    o_Normals = LOCALS.Normal.xyz;\r\n"
          "    o_Alpha = 1.0;\r\n"
          "  }\r\n"
          "\r\n";
}
