/*
 * Maps the dialogue enums to and from their stored texts through name tables, copies the variable
 * map, and keeps one shared list of class descriptions for setting properties and calling methods
 * by name. SetObjectProperty and InvokeObjectMethod both start at FindRttiType, which picks the
 * deepest matching description under the registry lock. The name lookup and the call itself run
 * after that lock is released, so a description must stay alive and unchanged while calls may
 * still use it.
 */
#include "lib/gameplay/Quelmar.Utils.Dialogue.Types.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "platform/SysUtils.h"

namespace {

// The order must match the enum declarations, because positions are cast straight to enum values
// and back: "property" at index 6 is ObjProperty.
constexpr std::array<std::string_view, 5> ItemKindNames = {"none", "question", "answer", "flow", "reference"};
constexpr std::array<std::string_view, 10> EventKindNames = {"text",   "image",    "audio",    "video", "animation",
                                                             "method", "property", "redirect", "timer", "misc"};
constexpr std::array<std::string_view, 4> TriggerNames = {"undefined", "onBegin", "onEnd", "onTimeout"};

// The position of the lower-cased text among the names (compared lower-cased), or AOtherwise.
template <size_t N>
size_t IndexOfName(const std::array<std::string_view, N>& ANames, std::string_view AText, size_t AFirst, size_t ALast,
                   size_t AOtherwise)
{
  // Both sides are lowered because stored names such as "onBegin" hold capitals: "ONBEGIN" becomes
  // "onbegin" and matches at index 1.
  const std::string lower = AnsiLowerCase(AText);
  // ALast is inclusive and must stay below N, since the array access is unchecked.
  for (size_t i = AFirst; i <= ALast; ++i)
    if (LowerCase(ANames[i]) == lower)
      return i;
  return AOtherwise;
}

template <size_t N>
std::string NameAt(const std::array<std::string_view, N>& ANames, size_t AIndex, size_t AOtherwise)
{
  // A negative enum value turns into a huge size_t and takes the fallback too; AOtherwise itself
  // must be below N.
  return std::string(ANames[AIndex < N ? AIndex : AOtherwise]);
}

struct TRttiRegistry {
  // Guards Types for readers and writers alike.
  std::mutex Lock;
  std::vector<const TQuelmarRttiType*> Types;
};

TRttiRegistry& Registry()
{
  // Built on the first call, so descriptions can be registered from static initialisers in
  // whatever order those run.
  static TRttiRegistry registry;
  return registry;
}

} // namespace

TQuelmarDialogueItemKind StrToDialogueItemKind(std::string_view AText)
{
  // The search skips index 0 because "none" gives the fallback 0 anyway.
  return static_cast<TQuelmarDialogueItemKind>(IndexOfName(ItemKindNames, AText, 1, 4, 0));
}

TQuelmarDialogueEventKind StrToDialogueEventKind(std::string_view AText)
{
  // Stops at 8: "misc" is not found and gets the fallback 9, which is its own index.
  return static_cast<TQuelmarDialogueEventKind>(IndexOfName(EventKindNames, AText, 0, 8, 9));
}

TQuelmarDialogueEventTrigger StrToDialogueEventTrigger(std::string_view AText)
{
  return static_cast<TQuelmarDialogueEventTrigger>(IndexOfName(TriggerNames, AText, 1, 3, 0));
}

std::string DialogueItemKindToStr(TQuelmarDialogueItemKind AValue)
{
  return NameAt(ItemKindNames, static_cast<size_t>(AValue), 0);
}

std::string DialogueEventKindToStr(TQuelmarDialogueEventKind AValue)
{
  return NameAt(EventKindNames, static_cast<size_t>(AValue), 9);
}

std::string DialogueEventTriggerToStr(TQuelmarDialogueEventTrigger AValue)
{
  return NameAt(TriggerNames, static_cast<size_t>(AValue), 0);
}

void TQuelmarDialogueVariables::Assign(const TQuelmarDialogueVariables* ASource)
{
  // Without the self check, Clear would empty the source before anything was copied.
  if (!ASource || ASource == this)
    return;
  Clear();
  for (const auto& [name, object] : *ASource)
    AddOrSetValue(name, object);
}

// ---------------------------------------------------------------------------------------------
// Run-time type information

TQuelmarRttiType::TQuelmarRttiType(std::string_view AName, const TQuelmarRttiType* AParent,
                                   std::function<bool(const TObject*)> AIsInstance)
    : FName(AName), FParent(AParent), FDepth(AParent ? AParent->FDepth + 1 : 0), FIsInstance(std::move(AIsInstance))
{
}

TQuelmarRttiType& TQuelmarRttiType::AddProperty(std::string_view AName, TPropertySetter ASetter)
{
  // Adding a name again replaces the earlier setter.
  FProperties.AddOrSetValue(std::string(AName), std::move(ASetter));
  return *this;
}

TQuelmarRttiType& TQuelmarRttiType::AddMethod(std::string_view AName, TMethod AMethod)
{
  FMethods.AddOrSetValue(std::string(AName), std::move(AMethod));
  return *this;
}

const TQuelmarRttiType::TPropertySetter* TQuelmarRttiType::FindProperty(std::string_view AName) const
{
  const std::string name(AName);
  // Starting at the derived end lets a class override an ancestor's property of the same name.
  for (const TQuelmarRttiType* type = this; type; type = type->FParent)
    if (const TPropertySetter* setter = type->FProperties.Find(name))
      return setter;
  return nullptr;
}

const TQuelmarRttiType::TMethod* TQuelmarRttiType::FindMethod(std::string_view AName) const
{
  const std::string name(AName);
  for (const TQuelmarRttiType* type = this; type; type = type->FParent)
    if (const TMethod* method = type->FMethods.Find(name))
      return method;
  return nullptr;
}

void RegisterRttiType(const TQuelmarRttiType& AType)
{
  TRttiRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Descriptions are told apart by address, so registering one twice keeps a single entry, while a
  // copy elsewhere counts as another.
  if (std::find(registry.Types.begin(), registry.Types.end(), &AType) == registry.Types.end())
    registry.Types.push_back(&AType);
}

void UnRegisterRttiType(const TQuelmarRttiType& AType)
{
  TRttiRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  std::erase(registry.Types, &AType);
}

const TQuelmarRttiType* FindRttiType(const TObject* AObject)
{
  if (!AObject)
    return nullptr;
  TRttiRegistry& registry = Registry();
  // IsInstance runs while this lock is held, and std::mutex is not recursive, so an instance test
  // must not call back into the registry.
  std::lock_guard<std::mutex> guard(registry.Lock);
  const TQuelmarRttiType* best = nullptr;
  // Depth counts parent descriptions, not C++ bases. With a base at 0 and a derived class naming
  // it as parent at 1, a derived object matches both and gets the latter. On equal depth the first
  // registered stays.
  for (const TQuelmarRttiType* type : registry.Types)
    if (type->IsInstance(AObject) && (!best || type->Depth() > best->Depth()))
      best = type;
  return best;
}

void SetObjectProperty(TObject* AObject, std::string_view AName, const TValue& AValue)
{
  const TQuelmarRttiType* type = FindRttiType(AObject);
  if (!type)
    return;
  if (const TQuelmarRttiType::TPropertySetter* setter = type->FindProperty(AName))
    (*setter)(AObject, AValue);
}

bool InvokeObjectMethod(TObject* AObject, std::string_view AName, std::span<const TValue> AArguments, TValue* AResult)
{
  const TQuelmarRttiType* type = FindRttiType(AObject);
  const TQuelmarRttiType::TMethod* method = type ? type->FindMethod(AName) : nullptr;
  if (!method)
    return false;
  // The method runs whether or not a result is wanted; if it throws, *AResult keeps its old value.
  TValue result = (*method)(AObject, AArguments);
  if (AResult)
    *AResult = std::move(result);
  return true;
}
