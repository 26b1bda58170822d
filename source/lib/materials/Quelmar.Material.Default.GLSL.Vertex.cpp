// The default material's vertex shader: its tree, its TLocals and its snippets; and the texture
// lookup functions both shaders share.
#include "lib/materials/Quelmar.Material.Default.GLSL.h"

// ---------------------------------------------------------------------------------- the builder

void TQuelmarGLSLVertexShader::SetupDefines()
{
  // The base class goes first and adds the defines taken from the graphics context. The three
  // added here steer the nodes below: VERTEXSHADER marks the stage, VARYING_STRUCTS puts the
  // varyings behind the vars. prefix, and INOUTVARS selects the in and out keywords over attribute
  // and varying.
  TQuelmarGLSLNodeBuilder::SetupDefines();
  AddDefine("VERTEXSHADER");
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
}

void TQuelmarGLSLVertexShader::BuildNodes()
{
  // Nodes are added in the order the GLSL text needs: the version directive must come before any
  // other statement, and struct types before the uniform block that uses them.
  TQuelmarCompositeNode& root = *SourceCode();
  root.AddNew<TQuelmarGLSLPragma>();
  FGlobals = root.AddNew<TQuelmarGlobalsNode>();

  TQuelmarCompositeNode& types = *FGlobals->Types();
  types.AddNew<TQuelmarGLSLLightType>();
  types.AddNew<TQuelmarGLSLTextureType>();
  types.AddNew<TQuelmarGLSLMaterialType>();
  types.AddNew<TQuelmarGLSLPassDataType>();
  // The types branch owns this node; the pointer is kept so that the locals node in main can walk
  // the same member list.
  const auto* locals = types.AddNew<TQuelmarGLSLVertexShaderLocalsStructNode>();
  FGlobals->Attributes()->AddNew<TQuelmarGLSLAttributesNode>();
  FGlobals->Uniforms()->AddNew<TQuelmarGLSLUBOShaderData>();
  FGlobals->Varying()->AddNew<TQuelmarGLSLInOutNode>(TQuelmarGLSLInOutMode::VaryingOut);
  TQuelmarCompositeNode& functions = *FGlobals->Functions();
  functions.AddNew<TQuelmarGLSLTransformFuncsNode>();
  functions.AddNew<TQuelmarGLSLGetTextureFuncsNode>();
  functions.AddNew<TQuelmarVertexShaderFuncNode>();

  // The order of the main body is the order of its data: the position is read, displaced, then
  // transformed, and the point size needs the transformed w. A snippet placed before the one that
  // sets its LOCALS member would read an undefined value.
  FEntryPoint = root.AddNew<TQuelmarGLSLMainNode>();
  FEntryPoint->AddNew<TQuelmarGLSLVertexShaderLocalsNode>()->Struct = locals;
  FEntryPoint->AddNew<TQuelmarGLSLMatricesOutNode>();
  FEntryPoint->AddNew<TQuelmarGLSLGetVertexPositionNode>();
  FEntryPoint->AddNew<TQuelmarGLSLDisplacementMappingGetNode>();
  FEntryPoint->AddNew<TQuelmarGLSLDisplacementMappingApplyNode>();
  FEntryPoint->AddNew<TQuelmarGLSLClippingPlaneGetNode>();
  FEntryPoint->AddNew<TQuelmarGLSLVertexShaderOutputNode>();
  FEntryPoint->AddNew<TQuelmarGLSLAdjustPointSizeNode>();
  FSurfaceShader = FEntryPoint->AddNew<TQuelmarSurfaceShaderNode>();
  FSurfaceShader->AddNew<TQuelmarGLSLVertexShaderExec>();
  // Comes last because it copies LOCALS into the varyings and gl_Position; a change made to LOCALS
  // after it would not reach the fragment shader.
  FSurfaceShader->AddNew<TQuelmarGLSLVertexPositionOutputNode>();
}

TQuelmarGLSLVertexShaderLocalsStructNode::TQuelmarGLSLVertexShaderLocalsStructNode(TQuelmarNodeBuilder* ABuilder)
    : TQuelmarGLSLLocalsStructNode(ABuilder)
{
  using T = TQuelmarShaderNodeVariableType;
  // The table pairs a member with the extra define it depends on, or null for none. Displace and
  // ClippingPlane carry the defines their snippets test, so a member is declared whenever a
  // snippet uses it.
  const struct {
    const char* Name;
    T Type;
    const char* Condition;
  } members[] = {
      {"Position", T::stVec4, nullptr},     {"TransfVertexPos", T::stVec4, nullptr},
      {"WorldViewProjVertPos", T::stVec4, nullptr}, {"TexCoord0", T::stVec2, nullptr},
      {"Color0", T::stVec4, nullptr},       {"Normal", T::stVec3, nullptr},
      {"Tangent", T::stVec3, nullptr},      {"Binormal", T::stVec3, nullptr},
      {"Displace", T::stVec4, "DISPLACEMENT"}, {"ClippingPlane", T::stVec4, "CLIPPINGPLANE"},
  };
  for (const auto& m : members) {
    TQuelmarVariableNode* member = AddDeclaration(m.Name, m.Type);
    member->AddDefine("VERTEXSHADER");
    if (m.Condition != nullptr)
      member->AddDefine(m.Condition);
  }
}

// ------------------------------------------------------------------------------------- snippets

void TQuelmarGLSLTransformFuncsNode::WriteTo(std::string& AOut) const
{
  // The model matrix comes per instance (a_ModelMatrix); normals use the block's normal matrix.
  AOut += "vec4 TransformModel(vec4 position)\r\n"
          "{\r\n"
          "  return a_ModelMatrix * position;\r\n"
          "}\r\n"
          "\r\n"
          "vec4 TransformModelViewProjection(vec4 position)\r\n"
          "{\r\n"
          "  return _ProjectionMatrix * _ViewMatrix * a_ModelMatrix * position;\r\n"
          "}\r\n"
          "\r\n"
          "vec3 TransformModelNormal(vec3 normal) {\r\n"
          "  return normalize(mat3(_ModelNormalMatrix) * normal);\r\n"
          "}\r\n"
          "\r\n";
}

// The wrappers have the same names and parameters in both branches, so the snippets that call them
// need not know which GLSL dialect is in use.
void TQuelmarGLSLGetTextureFuncsNode::WriteTo(std::string& AOut) const
{
  // Every define whose text samples through these helpers brings them along, also without
  // texturing: an untextured material with reflections, refractions or an environment map samples
  // those maps through them.
  if (!IsSet("USE_TEXTURE") && !IsSet("DISPLACEMENT") && !IsSet("REFLECTION") && !IsSet("REFRACTION") &&
      !IsSet("ENVIRONMENT") && !IsSet("SPECULARMAP"))
    return;
  // The branches differ in the built-in functions called, and tex3d exists only in the first, so a
  // snippet that calls it must not be written under DEPRECATED.
  if (!IsSet("DEPRECATED")) {
    AOut += "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){\r\n"
            "  return texture(p_Texture, p_TexCoord);\r\n"
            "}\r\n"
            "\r\n"
            "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){\r\n"
            "  return textureProj(p_Texture, p_TexCoord);\r\n"
            "}\r\n"
            "\r\n"
            "vec4 tex3d(in sampler3D p_Texture, in vec3 p_TexCoord){\r\n"
            "  return texture(p_Texture, p_TexCoord);\r\n"
            "}\r\n"
            "\r\n"
            "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){\r\n"
            "  return texture(p_Texture, p_TexCoord);\r\n"
            "}\r\n"
            "\r\n";
  } else {
    AOut += "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){\r\n"
            "  return texture2D(p_Texture, p_TexCoord);\r\n"
            "}\r\n"
            "\r\n"
            "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){\r\n"
            "  return texture2DProj(p_Texture, p_TexCoord);\r\n"
            "}\r\n"
            "\r\n"
            "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){\r\n"
            "  return texture(p_Texture, p_TexCoord);\r\n"
            "}\r\n"
            "\r\n";
  }
  if (IsSet("PACKED_NORMAL"))
    AOut += "vec3 Texture_GetNormal(in sampler2D normalMap, in vec2 texCoord){\r\n"
            "  return Common_UnpackNormal( tex2D(normalMap, texCoord).rgb );\r\n"
            "}\r\n"
            "\r\n"
            "vec4 Texture_GetColor(in sampler2D colorMap, in vec2 texCoord){\r\n"
            "  return tex2D(colorMap, texCoord);\r\n"
            "}\r\n"
            "\r\n";
}

// Writes line breaks but no statement: one, and a second under SHADOW. It affects only the layout
// of the generated text.
void TQuelmarGLSLMatricesOutNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("VERTEXSHADER"))
    return;
  AOut += CRLF;
  if (IsSet("SHADOW"))
    AOut += CRLF;
}

void TQuelmarGLSLGetVertexPositionNode::WriteTo(std::string& AOut) const
{
  // The w of 1 makes this a point, so that the translation in the model matrix applies to it. All
  // later position steps start from this value.
  AOut += "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

// The second statement reads the texel stored by the first and overwrites it with the offset. A
// normal (0, 0, 1), a texel of 0.5 in each channel, scales of 1 and a strength w of 2 give (0, 0,
// 1, 0). The product is taken per component, so a zero component of the normal gives no offset on
// that axis.
void TQuelmarGLSLDisplacementMappingGetNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("DISPLACEMENT"))
    return;
  AOut += "  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);\r\n"
          "  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * "
          "vec4(_Material[0]._Displacement.xyz, 0.0));\r\n";
}

// Must come before the output node transforms LOCALS.Position, or the offset would be lost from
// the drawn vertex. The offset's w is 0, so the position keeps its w of 1.
void TQuelmarGLSLDisplacementMappingApplyNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("DISPLACEMENT"))
    return;
  AOut += "  LOCALS.Position += LOCALS.Displace;\r\n\r\n";
}

// Copies only the plane; the distance to it needs the transformed position and is worked out in
// TQuelmarGLSLVertexPositionOutputNode.
void TQuelmarGLSLClippingPlaneGetNode::WriteTo(std::string& AOut) const
{
  if (IsSet("CLIPPINGPLANE"))
    AOut += "  LOCALS.ClippingPlane = _ClippingPlane;\r\n";
}

// Fills LOCALS from the position, which must be final by now, and from the attributes. The
// varyings are mostly left to TQuelmarGLSLVertexPositionOutputNode, so snippets in between can
// still change the values.
void TQuelmarGLSLVertexShaderOutputNode::WriteTo(std::string& AOut) const
{
  const bool structs = IsSet("VARYING_STRUCTS");
  AOut += "  LOCALS.TransfVertexPos = TransformModel(LOCALS.Position);\r\n"
          "  LOCALS.TransfVertexPos.xyz = (LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w);\r\n";
  // v_ViewDir is declared by the in/out node only without VARYING_STRUCTS, so the assignment needs
  // the same condition.
  if (!structs)
    AOut += "  v_ViewDir = _ViewDir;\r\n";
  AOut += "  LOCALS.WorldViewProjVertPos = TransformModelViewProjection(LOCALS.Position);\r\n"
          "  LOCALS.TexCoord0 = a_TexCoord0;\r\n"
          "  LOCALS.Color0 = a_Color;\r\n";
  // Directions get a w of 0 so that the translation has no effect on them. Unlike the other
  // branch, this one does not normalise its three vectors, so a scaled model passes on scaled
  // axes.
  if (IsSet("POM") || IsSet("NORMALMAP")) {
    AOut += "  LOCALS.Normal = (_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\r\n";
    // T is a plain local variable in this case, and TQuelmarGLSLVertexPositionOutputNode reads it
    // under the same condition. Changing one condition alone would leave T undeclared or
    // LOCALS.Tangent unset.
    if (IsSet("POM") && !structs)
      AOut += "  vec3 T = (_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;\r\n";
    else
      AOut += "  LOCALS.Tangent = (_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;\r\n";
    // The cross product is taken before the transformation, from the raw normal and tangent, and
    // then carried over like the other two. The argument order sets the handedness, and v_TBN_UT
    // uses the same order.
    AOut += "  LOCALS.Binormal = cross(a_Normal, a_Tangent).xyz;\r\n"
            "  LOCALS.Binormal = (_ModelMatrix * vec4(LOCALS.Binormal, 0.0)).xyz;\r\n"
            "\r\n";
  } else {
    AOut += "  LOCALS.Normal = TransformModelNormal(a_Normal).xyz;\r\n"
            "  LOCALS.Tangent = TransformModelNormal(a_Tangent).xyz;\r\n"
            "  LOCALS.Binormal = cross(a_Normal, a_Tangent).xyz;\r\n"
            "  LOCALS.Binormal = TransformModelNormal(LOCALS.Binormal).xyz;\r\n"
            "\r\n";
  }
  if (IsSet("REFLECTION"))
    AOut += structs ? "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * _ModelMatrix) * "
                      "LOCALS.Position;\r\n"
                    : "  v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * _ModelMatrix) * "
                      "LOCALS.Position;\r\n";
}

// Needs LOCALS.WorldViewProjVertPos, so it must follow the output node. Dividing by w shrinks
// distant sprites, and the replacement of 0 avoids a division by zero. A size of 100, a view of
// 1600 by 800 and a w of 10 give 100 * 2 * 2 / 10 * 2 = 80. The binormal used for lighting comes
// from a cross product, which leaves a_Binormal free for the size.
void TQuelmarGLSLAdjustPointSizeNode::WriteTo(std::string& AOut) const
{
  if (!IsSet("USE_POINTSPRITE"))
    return;
  // The sprite size travels in a_Binormal.x.
  AOut += "  const float SIZE_MULTIPLIER = 2.0;\r\n"
          "  float l_SpriteDist = LOCALS.WorldViewProjVertPos.w;\r\n"
          "  if(l_SpriteDist == 0.0){ l_SpriteDist = 0.00001; }\r\n"
          "  gl_PointSize = (((a_Binormal.x * SIZE_MULTIPLIER * (_ViewSize.x / _ViewSize.y)) / l_SpriteDist) * "
          "(_ViewSize.x / _ViewSize.y));\r\n"
          "\r\n";
}

void TQuelmarGLSLVertexPositionOutputNode::WriteTo(std::string& AOut) const
{
  const std::string_view vars = IsSet("VARYING_STRUCTS") ? "vars." : "";
  // Builds one indented assignment to a varying, with the prefix where the varyings sit in a
  // struct. The text passed in must therefore start with the name of the varying.
  const auto line = [&](std::string_view AText) {
    AOut += "  ";
    AOut += vars;
    AOut += AText;
    AOut += CRLF;
  };
  // The dot product is the signed distance to the plane when the plane's xyz has unit length:
  // positive on the side the plane's normal points to, negative behind it.
  if (IsSet("CLIPPINGPLANE"))
    line("v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);");
  if (IsSet("POM") && vars.empty())
    line("v_TBN = mat3(LOCALS.Normal, LOCALS.Binormal, T);");
  else
    line("v_TBN = mat3(LOCALS.Normal, LOCALS.Binormal, LOCALS.Tangent);");
  // The basis from the raw attributes, before the model matrix, with the columns in the reverse
  // order: tangent, binormal, normal.
  line("v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);");
  AOut += CRLF;
  // v_VertPos stays in model space, displacement included, while v_TransfVertPos has been through
  // the model matrix. The lighting functions take the second one, so light positions must be in
  // that same space.
  line("v_VertPos = LOCALS.Position;");
  line("v_TransfVertPos = LOCALS.TransfVertexPos.xyz;");
  line("v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;");
  AOut += CRLF;
  line("v_TexCoord0 = LOCALS.TexCoord0;");
  line("v_Color0 = LOCALS.Color0;");
  AOut += CRLF;
  // Written without the line helper because gl_Position is a built-in and must not get the vars.
  // prefix.
  AOut += "  gl_Position = LOCALS.WorldViewProjVertPos;\r\n";
}
