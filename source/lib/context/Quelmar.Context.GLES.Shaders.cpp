// The shader operations of the OpenGL context: compiling shaders, the process-wide cache of linked
// programs, and setting shader variables on the program in use.
#include <epoxy/gl.h>

#include <algorithm>
#include <unordered_map>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "lib/context/Quelmar.Context.Texturing.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// Every linked program, in the order they were made, and an index by the pair of shader names:
// a draw finds its program in constant time however many materials exist.
struct TProgramCache {
  // Owns the programs. Each one sits behind a unique_ptr, so a growing vector moves the pointers
  // and not the programs, and the raw pointers held in ByShaders and CurrentProgram stay good
  // until the program is removed.
  std::vector<std::unique_ptr<TShaderProgram>> Programs;
  // Borrowed pointers into Programs, keyed by PairKey. An entry has to go together with its
  // program, or a later lookup would return freed memory.
  std::unordered_map<uint64_t, TShaderProgram*> ByShaders;
};

// Returns the slot by reference so that callers can fill it or empty it. The slot is null until
// AcquireProgram has linked a first program and again after ClearProgramCache, so each user has to
// treat null as an empty cache.
std::unique_ptr<TProgramCache>& Cache()
{
  static std::unique_ptr<TProgramCache> cache;
  return cache;
}

// Borrowed from the cache, never owned. DoSetShaders sets it, the variable setters write to it,
// and removing the program or clearing the cache resets it to null.
TShaderProgram* CurrentProgram = nullptr;

// Packs two 32-bit GL names into one key, the vertex shader in the upper half. Names 3 and 5 give
// (3 << 32) | 5 = 12884901893, while 5 and 3 give 21474836483, so the order of the pair matters.
uint64_t PairKey(uintptr_t AVertexShader, uintptr_t APixelShader)
{
  return (uint64_t(uint32_t(AVertexShader)) << 32) | uint32_t(APixelShader);
}

// Handle 0 means that no GL shader exists, because GL never gives out 0 as a shader name. Such a
// shader can be neither linked nor looked up.
bool HasHandles(const TContextShader* AVertexShader, const TContextShader* APixelShader)
{
  return AVertexShader != nullptr && APixelShader != nullptr && AVertexShader->Handle() != 0 &&
         APixelShader->Handle() != 0;
}

// For the static functions, which have no class object at hand. The dynamic_cast yields null both
// for a missing default class and for one that is not an OpenGL class, and both count as
// unavailable.
bool ContextAvailable()
{
  auto* cls = dynamic_cast<const TCustomContextOpenGLClass*>(TContextManager::DefaultContextClass());
  return cls != nullptr && cls->IsContextAvailable();
}

} // namespace

// ------------------------------------------------------------------------------ compiling shaders

void TCustomContextOpenGLClass::InitializeShader(TContextShader* AShader) const
{
  if (!Valid())
    throw Exception("TCustomContextOpenGL.CreateFromTexture failed - invalid context");
  if (!IsContextAvailable() || AShader == nullptr)
    return;
  // A pointer rather than a reference, so that it can be moved to the plain GLSL source when the
  // shader has none for the current architecture.
  const TContextShaderSource* source = &AShader->GetSourceByArch(GetShaderArch());
  if (!source->IsDefined())
    source = &AShader->GetSourceByArch(TContextShaderArch::GLSL);
  // With neither source defined the handle stays as it was. If that is 0, HasHandles later refuses
  // the shader and DoSetShaders leaves the program in use alone.
  if (!source->IsDefined())
    return;
  AShader->SetHandle(CompileShaderSource(
      AShader->Kind() == TContextShaderKind::PixelShader ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER, source->Code));
}

uint32_t TCustomContextOpenGLClass::CompileShaderSource(uint32_t AType, const std::vector<uint8_t>& ACode) const
{
  if (!Valid())
    throw Exception("TCustomContextOpenGL.CreateFromTexture failed - invalid context");
  if (!IsContextAvailable())
    return 0;
  // The platform's codes may end with a 0 byte; GL is given the text without it.
  size_t length = ACode.size();
  // Strips every trailing 0 byte, not just one: the bytes 'a', 'b', 0, 0 give length 2. A block of
  // zeros alone gives an empty text.
  while (length > 0 && ACode[length - 1] == 0)
    --length;
  const std::string text(reinterpret_cast<const char*>(ACode.data()), length);
  const GLuint shader = glCreateShader(AType);
  const GLchar* code = text.c_str();
  // The length is passed explicitly, so GL does not look for a terminator in the text.
  const GLint codeLength = static_cast<GLint>(text.size());
  glShaderSource(shader, 1, &code, &codeLength);
  glCompileShader(shader);
  // Counts attempts: a shader that fails to compile below has been counted too.
  ++TCustomContextOpenGL::MutableCounters().ShadersCompiled;
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  GLint logLength = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
  if (compiled == GL_FALSE && logLength > 0) {
    std::string log(size_t(logLength), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, logLength, &written, log.data());
    // GL's log length includes the terminating 0, while written excludes it. A reported length of
    // 21 therefore leaves 20 characters, and the cut keeps the 0 out of the message.
    log.resize(size_t(std::max(written, 0)));
    Log::d(log);
    RaiseShaderCompileException(nullptr, DesignTimeMode,
                                AType == GL_VERTEX_SHADER ? "Cannot create Vertex-Shader for '%s':\r\n%s"
                                                          : "Cannot create Fragment-Shader for '%s':\r\n%s",
                                ClassName(), log, text);
  }
  // A failed compile sets the compile status and not a GL error, so this separate check is what
  // notices errors from the GL calls themselves, such as an invalid shader type.
  if (DrainGLErrors() != 0)
    RaiseShaderCompileException(nullptr, DesignTimeMode, SCannotCreateShader, ClassName(), "", text);
  return shader;
}

// Takes the handle off the shader before deleting the GL object, so a second call does nothing and
// a raised error leaves no stale name behind. To drop a program by its shader pair, call
// RemoveProgram first: it needs both handles still set.
void TCustomContextOpenGLClass::FinalizeShader(TContextShader* AShader) const
{
  if (AShader == nullptr)
    return;
  const GLuint name = static_cast<GLuint>(AShader->Handle());
  AShader->SetHandle(0);
  // Without a context the name is forgotten with no GL call. GL itself delays the deletion of a
  // shader while it is still attached to a program.
  if (name != 0 && IsContextAvailable()) {
    glDeleteShader(name);
    if (DrainGLErrors() != 0)
      RaiseContextException(nullptr, SContextError, "DoFinalizeShader");
  }
}

// ----------------------------------------------------------------------------------- program cache

TShaderProgram* TCustomContextOpenGLClass::AcquireProgram(TContextShader* AVertexShader,
                                                          TContextShader* APixelShader) const
{
  if (!IsContextAvailable() || !HasHandles(AVertexShader, APixelShader))
    return nullptr;
  // Must be a reference to the shared slot: the make_unique below has to fill the slot itself.
  std::unique_ptr<TProgramCache>& cache = Cache();
  const uint64_t key = PairKey(AVertexShader->Handle(), APixelShader->Handle());
  if (cache) {
    const auto it = cache->ByShaders.find(key);
    if (it != cache->ByShaders.end())
      return it->second;
  }
  // A link failure raises here and caches nothing.
  std::unique_ptr<TShaderProgram> program = TShaderProgram::Create(*this, AVertexShader, APixelShader);
  // Made only once linking has succeeded, so a failed first link leaves the slot null.
  if (!cache)
    cache = std::make_unique<TProgramCache>();
  // Taken before the move, which leaves program empty.
  TShaderProgram* result = program.get();
  cache->Programs.push_back(std::move(program));
  cache->ByShaders.emplace(key, result);
  if (DrainGLErrors() != 0)
    RaiseContextException(nullptr, SCannotActivateShaderProgram, ClassName());
  return result;
}

// Pure lookup: unlike AcquireProgram it never links, so a pair that has not been drawn with yet
// gives nullptr.
TShaderProgram* TCustomContextOpenGL::GetProgram(TContextShader* AVertexShader, TContextShader* APixelShader)
{
  const std::unique_ptr<TProgramCache>& cache = Cache();
  if (!cache || !HasHandles(AVertexShader, APixelShader) || !ContextAvailable())
    return nullptr;
  const auto it = cache->ByShaders.find(PairKey(AVertexShader->Handle(), APixelShader->Handle()));
  return it != cache->ByShaders.end() ? it->second : nullptr;
}

void TCustomContextOpenGL::RemoveProgram(TShaderProgram* AProgram)
{
  std::unique_ptr<TProgramCache>& cache = Cache();
  if (!cache || AProgram == nullptr)
    return;
  // Until it is found, AProgram is compared but not dereferenced, so a pointer the cache does not
  // hold is ignored.
  const auto it = std::find_if(cache->Programs.begin(), cache->Programs.end(),
                               [AProgram](const auto& program) { return program.get() == AProgram; });
  if (it == cache->Programs.end())
    return;
  // The key is rebuilt from the program's own shader names, so this must happen while the program
  // is still alive.
  cache->ByShaders.erase(PairKey(AProgram->VS(), AProgram->PS()));
  // The current program must never point at a freed one.
  if (CurrentProgram == AProgram)
    CurrentProgram = nullptr;
  // The program is held here until the function returns. Its destructor thus runs when the list,
  // the index and CurrentProgram have all let go of it.
  std::unique_ptr<TShaderProgram> removed = std::move(*it);
  cache->Programs.erase(it);
}

void TCustomContextOpenGL::RemoveProgram(TContextShader* AVertexShader, TContextShader* APixelShader)
{
  if (TShaderProgram* program = GetProgram(AVertexShader, APixelShader))
    RemoveProgram(program);
}

// The pointer is borrowed: do not keep it across RemoveProgram or ClearProgramCache.
TShaderProgram* TCustomContextOpenGL::GetCurrentProgram()
{
  return CurrentProgram;
}

int32_t TCustomContextOpenGL::ProgramCount()
{
  const std::unique_ptr<TProgramCache>& cache = Cache();
  return cache ? static_cast<int32_t>(cache->Programs.size()) : 0;
}

void TCustomContextOpenGL::ClearProgramCache()
{
  CurrentProgram = nullptr;
  // Moving the cache out leaves the shared slot null before any program is destroyed, so a lookup
  // made meanwhile finds an empty cache. The next AcquireProgram starts a new one.
  std::unique_ptr<TProgramCache> cache = std::move(Cache());
  // Last made first.
  if (cache)
    while (!cache->Programs.empty())
      cache->Programs.pop_back();
}

// --------------------------------------------------------------------------------------- shaders

void TCustomContextOpenGL::DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader)
{
  // A pair without handles leaves the previous program in use and current.
  if (!GLClass().IsContextAvailable() || !HasHandles(AVertexShader, APixelShader))
    return;
  if (TShaderProgram* program = GLClass().AcquireProgram(AVertexShader, APixelShader)) {
    // Reached only when AcquireProgram returns normally. If linking raises, CurrentProgram keeps
    // its former value.
    CurrentProgram = program;
    program->Use();
  } else {
    CurrentProgram = nullptr;
    TShaderProgram::ActivateDefault();
  }
}

namespace {

// The variable of the current program, or nullptr (then nothing is set).
const TContextShaderVariable* CurrentVariable(std::string_view AName)
{
  return CurrentProgram != nullptr ? CurrentProgram->FindVariable(AName) : nullptr;
}

} // namespace

// Writes to the current program, so DoSetShaders has to come first. Without a program, or with an
// unknown name or empty data, nothing is set.
void TCustomContextOpenGL::DoSetShaderVariable(std::string_view AName, std::span<const TVector3D> AData)
{
  if (!GLClass().IsContextAvailable())
    return;
  if (const TContextShaderVariable* variable = CurrentVariable(AName); variable != nullptr && !AData.empty()) {
    const TVector3D& first = AData.front();
    switch (variable->Kind) {
    case TContextShaderVariableKind::Float: glUniform1f(variable->Index, first.X); break;
    case TContextShaderVariableKind::Float2: glUniform2f(variable->Index, first.X, first.Y); break;
    case TContextShaderVariableKind::Float3: glUniform3f(variable->Index, first.X, first.Y, first.Z); break;
    default:
      // The cast below hands the vectors to GL as plain floats, which is right only if each one is
      // exactly four packed floats.
      static_assert(sizeof(TVector3D) == 4 * sizeof(GLfloat));
      // The smaller count wins: 10 vectors for a variable of size 4 send 4, and 2 vectors send 2
      // and leave the other elements unchanged.
      glUniform4fv(variable->Index, std::min<GLsizei>(GLsizei(AData.size()), variable->Size),
                   reinterpret_cast<const GLfloat*>(AData.data()));
      break;
    }
  }
  if (GLCheckEveryCall() && GLHasAnyErrors())
    RaiseContextException(this, SShaderVariableNotFound, AName);
}

void TCustomContextOpenGL::DoSetShaderVariable(std::string_view AName, TTexture* ATexture)
{
  if (!GLClass().IsContextAvailable() || ATexture == nullptr)
    return;
  const TContextShaderVariable* variable = CurrentVariable(AName);
  if (variable == nullptr)
    return;
  try {
    const int32_t unit = variable->TextureUnit;
    GLenum target = GL_TEXTURE_2D;
    if (auto* texture = dynamic_cast<TQuelmarTexture*>(ATexture)) {
      texture->SetTextureUnit(unit);
      if (texture->Kind() == TQuelmarTextureKind::Texture3D)
        target = GL_TEXTURE_3D;
      else if (texture->Kind() == TQuelmarTextureKind::CubeMap)
        target = GL_TEXTURE_CUBE_MAP;
    }
    // The unit must be made active before the bind, since glBindTexture acts on the active unit.
    glActiveTexture(TCustomContextOpenGLClass::GetOpenGLTextureByTextureIndex(unit));
    glBindTexture(target, static_cast<GLuint>(ATexture->Handle()));
    // A sampler takes the plain unit number, not the GL_TEXTURE constant or the texture's name:
    // for unit 2 the active texture is GL_TEXTURE2 and the uniform is 2.
    glUniform1i(variable->Index, unit);
  } catch (const Exception& e) {
    RaiseContextException(this, "Failed to initialize texture: %s", e.Message());
  }
  if (GLCheckEveryCall() && GLHasAnyErrors())
    RaiseContextException(this, SShaderVariableNotFound, AName);
}

void TCustomContextOpenGL::SetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix, bool AAsMat4)
{
  if (!AAsMat4) {
    TContext3D::SetShaderVariable(AName, AMatrix);
    return;
  }
  if (!GLClass().IsContextAvailable())
    return;
  // The elements go out in memory order from m11. With GL_FALSE nothing is transposed, so GL reads
  // each run of four as one column.
  if (const TContextShaderVariable* variable = CurrentVariable(AName))
    glUniformMatrix4fv(variable->Index, variable->Size, GL_FALSE, &AMatrix.m11);
  if (GLCheckEveryCall() && GLHasAnyErrors())
    RaiseContextException(this, SShaderVariableNotFound, AName);
}

void TCustomContextOpenGL::SetShaderVariableInt(std::string_view AName, std::span<const int32_t> AValue)
{
  if (!GLClass().IsContextAvailable())
    return;
  if (const TContextShaderVariable* variable = CurrentVariable(AName); variable != nullptr && !AValue.empty()) {
    // Variables of other kinds are left alone, as glUniform1i raises a GL error on a float
    // uniform.
    if (variable->Kind == TContextShaderVariableKind::Integer)
      glUniform1i(variable->Index, AValue.front());
    else if (variable->Kind == TContextShaderVariableKind::IntegerArray)
      glUniform1iv(variable->Index, GLsizei(AValue.size()), AValue.data());
  }
  if (GLCheckEveryCall() && GLHasAnyErrors())
    RaiseContextException(this, SShaderVariableNotFound, AName);
}
