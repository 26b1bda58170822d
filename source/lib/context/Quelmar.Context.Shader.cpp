/*
 * Links a vertex and a pixel shader into one GL program, records where each declared variable
 * landed, and manages the uniform buffers that feed the program's blocks. Create runs LinkProgram,
 * which fills the variable table that FindVariable searches; Use then makes the program current.
 * Registered uniform buffers live in a list whose order sets their binding points, and
 * PushUniformBuffers links and uploads them. That list is guarded by one lock, and a modified flag
 * tells the next push that positions may have changed. GL work needs a context current on the
 * calling thread.
 */
#include "lib/context/Quelmar.Context.Shader.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

// Puts an underscore in front of the name and after each dot, so "Light.Pos" becomes
// "_Light._Pos". The four extra reserved characters cover the leading underscore and up to three
// dots.
std::string ShaderUniformName(std::string_view AName)
{
  std::string name;
  name.reserve(AName.size() + 4);
  name += '_';
  for (char c : AName) {
    name += c;
    if (c == '.')
      name += '_';
  }
  return name;
}

// Unbinds the binding point before the buffer object goes. Data is just forgotten, not freed: it
// belongs to whoever registered it.
void TUniformBufferStruct::Free()
{
  if (Binding >= 0 && GLContextIsCurrent())
    glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(Binding), 0);
  Buffer.reset();
  Name.clear();
  Binding = -1;
  Data = nullptr;
  Size = 0;
}

// ---------------------------------------------------------------------------------- TShaderProgram

std::unique_ptr<TShaderProgram> TShaderProgram::Create(const TContext3DClass& AContextClass,
                                                       TContextShader* AVertexShader, TContextShader* APixelShader)
{
  std::unique_ptr<TShaderProgram> program(new TShaderProgram(AContextClass));
  program->LinkProgram(AVertexShader, APixelShader);
  return program;
}

TShaderProgram::~TShaderProgram()
{
  ClearUniformBuffers();
  // With no context current on this thread the GL calls are left out and only the stored name is
  // cleared.
  if (FProg != 0 && GLContextIsCurrent()) {
    // A deleted program that is still current stays alive in GL until another one is made
    // current: it must not be left in use.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (GLuint(current) == FProg)
      glUseProgram(0);
    glDeleteProgram(FProg);
  }
  FProg = 0;
}

// Either completes with a filled variable table or throws. Both shaders must already have GL
// handles, since these are attached here and kept for Available.
void TShaderProgram::LinkProgram(TContextShader* AVertexShader, TContextShader* APixelShader)
{
  FProg = glCreateProgram();
  try {
    glAttachShader(FProg, static_cast<GLuint>(AVertexShader->Handle()));
    glAttachShader(FProg, static_cast<GLuint>(APixelShader->Handle()));
    // Attribute locations take effect at the next link, so they are bound before glLinkProgram.
    // Each attribute's location is its index in ShaderAttributeNames.
    for (size_t location = 0; location < ShaderAttributeNames.size(); ++location)
      glBindAttribLocation(FProg, static_cast<GLuint>(location), ShaderAttributeNames[location]);
    glLinkProgram(FProg);
    ++TCustomContextOpenGL::MutableCounters().ProgramsLinked;
    GLint linked = GL_FALSE;
    glGetProgramiv(FProg, GL_LINK_STATUS, &linked);
    if (linked == GL_FALSE) {
      GLint length = 0;
      glGetProgramiv(FProg, GL_INFO_LOG_LENGTH, &length);
      std::string log;
      if (length > 0) {
        // The reported length includes the terminating zero while written does not, so the second
        // resize trims it from the text.
        log.resize(size_t(length));
        GLsizei written = 0;
        glGetProgramInfoLog(FProg, length, &written, log.data());
        log.resize(size_t(std::max(written, 0)));
      }
      Log::d(log);
      RaiseContextException(nullptr, "cannot create shader program: %s - %s", "TShaderProgram", log);
    }

    // Texture samplers take units 1, 2, ... across both shaders; unit 0 stays free.
    int32_t textureUnit = 1;
    const TContextShaderArch arch = FContextClass->GetShaderArch();
    const std::pair<TContextShader*, TContextShaderKind> shaders[2] = {
        {AVertexShader, TContextShaderKind::VertexShader}, {APixelShader, TContextShaderKind::PixelShader}};
    for (const auto& [shader, kind] : shaders) {
      // Prefers the source for the context class's own architecture and falls back to GLSL; a
      // shader with neither adds no variables.
      const TContextShaderSource* source = &shader->GetSourceByArch(arch);
      if (!source->IsDefined())
        source = &shader->GetSourceByArch(TContextShaderArch::GLSL);
      if (!source->IsDefined())
        continue;
      for (const TContextShaderVariable& declared : source->Variables) {
        TContextShaderVariable variable = declared;
        const std::string uniform = ShaderUniformName(variable.Name);
        variable.Index = glGetUniformLocation(FProg, uniform.c_str());
        // A texture whose uniform is not active has Index -1 and uses up no unit. With one active
        // texture in the vertex shader and two in the pixel shader, the units are 1, then 2 and 3.
        if (variable.Kind == TContextShaderVariableKind::Texture && variable.Index >= 0)
          variable.TextureUnit = textureUnit++;
        if (variable.Kind == TContextShaderVariableKind::Matrix) {
          int32_t size = ActiveUniformSize(uniform);
          // GL usually reports an array uniform under its name with "[0]" appended, so the plain
          // name finding nothing is not yet conclusive.
          if (size == 0)
            size = ActiveUniformSize(uniform + "[0]");
          // The size GL reports replaces the declared one; 0 means the uniform is not active, and
          // the declaration then stands.
          if (size > 0 && size != variable.Size)
            variable.Size = size;
        }
        variable.ShaderKind = kind;
        // Both shaders share one table, so a name declared in each of them fails the whole link.
        if (!FVariables.emplace(variable.Name, variable).second)
          throw EDuplicateKeyError("Duplicates not allowed");
      }
    }
  } catch (...) {
    glDeleteProgram(FProg);
    // Create's unwinding still runs the destructor; a zero FProg keeps it from deleting the same
    // program again.
    FProg = 0;
    FVariables.clear();
    throw;
  }
  FVS = static_cast<uint32_t>(AVertexShader->Handle());
  FPS = static_cast<uint32_t>(APixelShader->Handle());
  if (DrainGLErrors() != 0)
    RaiseContextException(nullptr, "cannot activated created shader program");
}

// Walks the program's active uniforms and returns the element count GL gives for the match, 1 for
// a non-array. 0 means not found, which no active uniform reports.
int32_t TShaderProgram::ActiveUniformSize(std::string_view AName) const
{
  GLint count = 0;
  glGetProgramiv(FProg, GL_ACTIVE_UNIFORMS, &count);
  char name[100];
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(FProg, GLuint(i), sizeof name, &length, &size, &type, name);
    const std::string_view found(name, size_t(std::max(length, 0)));
    if (found == AName || CompareText(found, AName) == 0)
      return size;
  }
  return 0;
}

const TContextShaderVariable* TShaderProgram::FindVariable(std::string_view AName) const
{
  const auto it = FVariables.find(AName);
  return it != FVariables.end() ? &it->second : nullptr;
}

bool TShaderProgram::Available() const
{
  // The program object is deleted only by this object's destructor: a name that was linked is a
  // program GL still has, which asking GL on every use would only confirm.
  return FProg != 0 && FVS != 0 && FPS != 0 && GLContextIsCurrent();
}

// Does nothing when the program is unavailable, so the previously current program stays in use;
// callers that must know ask Available first.
void TShaderProgram::Use()
{
  if (!Available())
    return;
  glUseProgram(FProg);
  if (GLCheckEveryCall() && DrainGLErrors() != 0)
    RaiseContextException(nullptr, "cannot use shader program");
}

void TShaderProgram::ActivateDefault()
{
  if (!GLContextIsCurrent())
    return;
  glUseProgram(0);
  if (GLCheckEveryCall() && DrainGLErrors() != 0)
    throw Exception("failed to switch shader program to default");
}

// ---- uniform blocks ------------------------------------------------------------------------------

TUniformBufferStruct* TShaderProgram::RegisterUniformBuffer(std::string_view AName, const void* AData, int64_t ASize)
{
  if (TUniformBufferStruct* existing = GetUniformBufferByName(AName))
    return existing;
  const int32_t count = UniformBufferCount();
  const int32_t maxVertex = TCustomContextOpenGL::MaxVertexShaderUniformBlocks();
  if (maxVertex <= 1)
    return nullptr;
  // The count is taken before adding: with a limit of 14, counts 0 to 13 pass and the fifteenth
  // buffer is refused.
  if (count >= maxVertex)
    throw Exception("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
  const int32_t maxFragment = TCustomContextOpenGL::MaxFragmentShaderUniformBlocks();
  if (maxFragment <= 1)
    return nullptr;
  if (count >= maxFragment)
    throw Exception("failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
  if (TCustomContextOpenGL::MaxUniformBlockSize() < ASize)
    throw Exception("failed to register uniform buffer - maximum uniform block size exceeded");

  auto entry = std::make_unique<TUniformBufferStruct>();
  entry->Name = AName;
  entry->Data = AData;
  entry->Size = ASize;
  entry->Buffer = std::make_unique<TBufferObject>(GL_DYNAMIC_DRAW, GL_UNIFORM_BUFFER);
  TUniformBufferStruct* result = entry.get();
  std::lock_guard guard(FUniformBuffersLock);
  // The new entry's binding is its index, so the size is read before push_back.
  result->Binding = static_cast<int32_t>(FUniformBuffers.size());
  FUniformBuffers.push_back(std::move(entry));
  TBufferObject& buffer = *result->Buffer;
  buffer.Bind();
  try {
    buffer.Push(AData, ASize);
  } catch (...) {
    buffer.Unbind();
    throw;
  }
  buffer.Unbind();
  FUniformBuffersModified = true;
  return result;
}

void TShaderProgram::UnregisterUniformBufferByName(std::string_view AName)
{
  // IndexOfUniformBuffer and UnregisterUniformBufferByIdx lock again on the same thread, so the
  // mutex has to be recursive. Holding it here keeps the index valid between the two calls.
  std::lock_guard guard(FUniformBuffersLock);
  const int32_t index = IndexOfUniformBuffer(AName);
  if (index >= 0)
    UnregisterUniformBufferByIdx(index);
}

// Ignores an index out of range. Later entries move down one place: removing 1 of 0, 1, 2 puts the
// old 2 at 1, and the modified flag makes the next push relink it. Pointers to the removed entry
// dangle, while those to other entries stay valid because the list holds unique_ptrs.
void TShaderProgram::UnregisterUniformBufferByIdx(int32_t AIdx)
{
  std::lock_guard guard(FUniformBuffersLock);
  if (AIdx < 0 || AIdx >= static_cast<int32_t>(FUniformBuffers.size()))
    return;
  FUniformBuffers[size_t(AIdx)]->Free();
  FUniformBuffers.erase(FUniformBuffers.begin() + AIdx);
  FUniformBuffersModified = true;
}

void TShaderProgram::ClearUniformBuffers()
{
  std::lock_guard guard(FUniformBuffersLock);
  for (auto& entry : FUniformBuffers)
    entry->Free();
  FUniformBuffers.clear();
  FUniformBuffersModified = true;
}

int32_t TShaderProgram::IndexOfUniformBuffer(std::string_view AName) const
{
  std::lock_guard guard(FUniformBuffersLock);
  for (size_t i = 0; i < FUniformBuffers.size(); ++i)
    if (FUniformBuffers[i]->Name == AName)
      return static_cast<int32_t>(i);
  return -1;
}

// The pointer is owned by the list and outlives the lock, so it must not be used after the entry
// is unregistered.
TUniformBufferStruct* TShaderProgram::GetUniformBufferByName(std::string_view AName)
{
  std::lock_guard guard(FUniformBuffersLock);
  const int32_t index = IndexOfUniformBuffer(AName);
  return index >= 0 ? FUniformBuffers[size_t(index)].get() : nullptr;
}

int32_t TShaderProgram::UniformBufferCount() const
{
  std::lock_guard guard(FUniformBuffersLock);
  return static_cast<int32_t>(FUniformBuffers.size());
}

// Uploads every registered buffer again from its caller's memory, so changes made there since the
// last push reach the shader.
void TShaderProgram::PushUniformBuffers()
{
  std::lock_guard guard(FUniformBuffersLock);
  for (size_t i = 0; i < FUniformBuffers.size(); ++i) {
    TUniformBufferStruct& entry = *FUniformBuffers[i];
    if (!entry.Buffer)
      continue;
    TBufferObject& buffer = *entry.Buffer;
    // Binding point i is the list index: after an earlier entry went, the block is linked anew.
    if (FUniformBuffersModified)
      buffer.Unlink();
    buffer.LinkWithBindingPoint(static_cast<uint32_t>(i), false);
    buffer.LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
    buffer.Bind();
    try {
      buffer.Push(entry.Data, entry.Size);
    } catch (...) {
      // Unbinds before rethrowing so that the failed buffer does not stay bound.
      buffer.Unbind();
      throw;
    }
    buffer.Unbind();
  }
  // Cleared only after the whole loop: if an upload throws, the flag stays set and the next push
  // relinks all entries.
  FUniformBuffersModified = false;
}
