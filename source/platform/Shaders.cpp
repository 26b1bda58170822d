/*
 * Keeps shaders by name in one process-wide registry behind a mutex, and gives up a shader's GPU
 * object when its sources change or it is freed. Registration hands back the existing object,
 * refills it in place or adds a new one, so a pointer stays valid until UnregisterShaders. Nothing
 * is compiled here: a shader only holds its sources and a handle that starts at 0. Replace and the
 * destructor both go through Finalize, which asks the default context class to delete the GPU
 * object.
 */
#include "platform/Shaders.h"

#include <mutex>
#include <unordered_map>

namespace {

struct TShaderRegistry {
  std::mutex Lock;
  std::vector<std::unique_ptr<TContextShader>> Shaders;   // in registration order
  std::unordered_map<std::string, TContextShader*> ByName;
};

// Built at the first call, so code that registers shaders during static initialisation finds it
// ready.
TShaderRegistry& Registry()
{
  static TShaderRegistry registry;
  return registry;
}

const TContextShaderSource& UndefinedSource()
{
  static const TContextShaderSource source;
  return source;
}

} // namespace

void TContextShaderSource::AddVariables(std::span<const TContextShaderVariable> AVariables)
{
  Variables.insert(Variables.end(), AVariables.begin(), AVariables.end());
}

// ShaderKind and TextureUnit are not compared, so lists that differ only there count as equal. The
// order of the variables matters.
bool TContextShaderSource::VariablesEqual(const std::vector<TContextShaderVariable>& A,
                                          const std::vector<TContextShaderVariable>& B)
{
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].Name != B[i].Name || A[i].Kind != B[i].Kind || A[i].Index != B[i].Index || A[i].Size != B[i].Size)
      return false;
  return true;
}

// ---------------------------------------------------------------------------------- TContextShader

TContextShader::TContextShader(std::string_view AName, TContextShaderKind AKind, std::string_view AOriginalSource,
                               std::vector<TContextShaderSource> ASources)
    : FName(AName), FKind(AKind), FOriginalSource(AOriginalSource), FSources(std::move(ASources))
{
}

TContextShader::~TContextShader()
{
  try {
    Finalize();
  } catch (...) {
    // A destructor must not raise; the context has logged its error already.
  }
}

const TContextShaderSource& TContextShader::GetSourceByArch(TContextShaderArch AArch) const
{
  for (const TContextShaderSource& source : FSources)
    if (source.Arch == AArch)
      return source;
  return UndefinedSource();
}

void TContextShader::Finalize()
{
  // Makes a second call harmless, for example the destructor after an explicit Finalize.
  if (FHandle == 0)
    return;
  if (TContextClass cls = TContextManager::DefaultContextClass())
    cls->FinalizeShader(this);
  FHandle = 0;
}

void TContextShader::Replace(std::string_view AOriginalSource, std::vector<TContextShaderSource> ASources)
{
  Finalize();
  FOriginalSource = AOriginalSource;
  FSources = std::move(ASources);
}

// ---------------------------------------------------------------------------------- TShaderManager

TContextShader* TShaderManager::RegisterShaderFromData(std::string_view AName, TContextShaderKind AKind,
                                                       std::string_view AOriginalSource,
                                                       std::span<const TContextShaderSource> ASources)
{
  TShaderRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  const auto it = r.ByName.find(std::string(AName));
  if (it != r.ByName.end()) {
    TContextShader* shader = it->second;
    // The four-iterator form also compares the lengths. AOriginalSource is not compared, so a new
    // text with equal sources leaves the stored one as it was.
    if (shader->FKind == AKind && std::equal(ASources.begin(), ASources.end(), shader->FSources.begin(),
                                             shader->FSources.end()))
      return shader;
    shader->FKind = AKind;
    // Replace may reach FinalizeShader while the lock is held; std::mutex is not recursive, so
    // that call must not come back to the manager.
    shader->Replace(AOriginalSource, std::vector<TContextShaderSource>(ASources.begin(), ASources.end()));
    return shader;
  }
  auto shader = std::make_unique<TContextShader>(AName, AKind, AOriginalSource,
                                                 std::vector<TContextShaderSource>(ASources.begin(), ASources.end()));
  TContextShader* result = shader.get();
  // Growth of the vector moves only the unique_ptrs, so result and the pointers in ByName keep
  // pointing at the same objects.
  r.Shaders.push_back(std::move(shader));
  r.ByName.emplace(result->Name(), result);
  return result;
}

TContextShader* TShaderManager::GetShader(std::string_view AName)
{
  TShaderRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  const auto it = r.ByName.find(std::string(AName));
  return it != r.ByName.end() ? it->second : nullptr;
}

int32_t TShaderManager::ShaderCount()
{
  TShaderRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  return static_cast<int32_t>(r.Shaders.size());
}

void TShaderManager::UnregisterShaders()
{
  TShaderRegistry& r = Registry();
  std::vector<std::unique_ptr<TContextShader>> shaders;
  {
    std::lock_guard guard(r.Lock);
    // After the swap lookups find nothing, and pointers handed out before are about to dangle.
    shaders.swap(r.Shaders);
    r.ByName.clear();
  }
  // Freed outside the lock, last registered first: each deletes its GPU object.
  while (!shaders.empty())
    shaders.pop_back();
}
