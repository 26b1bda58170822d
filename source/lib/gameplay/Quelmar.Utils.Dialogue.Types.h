#pragma once
// The dialogue system's value types: the kinds of items and events and their triggers with the
// texts files store them as, the variables (host objects events can address by name), the item
// parameters, and the run-time type information through which events set properties of host
// objects and call their methods by name.
//
// Run-time type information: a host describes a class once (TQuelmarRttiType: its properties'
// setters and its methods by name, its parent's description) and registers the description at
// start-up; an object is then served by the description of the most derived registered class it
// belongs to, searching that class first and then its ancestors. Names compare ignoring ASCII
// case, as the platform's run-time type information does.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/gameplay/Quelmar.Utils.Parameters.h"
#include "platform/ClassRegistry.h"
#include "platform/Exceptions.h"
#include "platform/Generics.h"
#include "platform/Value.h"

// A method called with the wrong number of arguments ("Parameter count mismatch").
QV_DECLARE_EXCEPTION(EInvocationError, Exception);

enum class TQuelmarDialogueItemKind { None, Question, Answer, Flow, Reference };
enum class TQuelmarDialogueEventKind { Text, Image, Audio, Video, Animation, Method, ObjProperty, Redirect, Timer, Misc };
enum class TQuelmarDialogueEventTrigger { Undefined, OnBegin, OnEnd, OnTimeout };

// Text to value: lower-cased, then compared with the stored names; anything else (the empty text
// included) gives None, Misc and Undefined.
TQuelmarDialogueItemKind StrToDialogueItemKind(std::string_view AText);
TQuelmarDialogueEventKind StrToDialogueEventKind(std::string_view AText);
TQuelmarDialogueEventTrigger StrToDialogueEventTrigger(std::string_view AText);
// Value to text: "none" "question" "answer" "flow" "reference"; "text" "image" "audio" "video"
// "animation" "method" "property" "redirect" "timer" "misc"; "undefined" "onBegin" "onEnd"
// "onTimeout". Values out of range give "none", "misc" and "undefined".
std::string DialogueItemKindToStr(TQuelmarDialogueItemKind AValue);
std::string DialogueEventKindToStr(TQuelmarDialogueEventKind AValue);
std::string DialogueEventTriggerToStr(TQuelmarDialogueEventTrigger AValue);

// Name to host object, case-sensitive, in insertion order; the objects are not owned.
class TQuelmarDialogueVariables : public TObject, public TOrderedDictionary<std::string, TObject*> {
public:
  // Nothing for nullptr; otherwise empties the map and copies every pair.
  void Assign(const TQuelmarDialogueVariables* ASource);
};

// The named typed values of items, events and characters.
class TQuelmarDialogueParameters : public TQuelmarParametersMap {};

// ---------------------------------------------------------------------------------------------
// Run-time type information

class TQuelmarRttiType {
public:
  using TPropertySetter = std::function<void(TObject* AInstance, const TValue& AValue)>;
  using TMethod = std::function<TValue(TObject* AInstance, std::span<const TValue> AArguments)>;

  // AIsInstance tells whether an object belongs to the described class.
  TQuelmarRttiType(std::string_view AName, const TQuelmarRttiType* AParent,
                   std::function<bool(const TObject*)> AIsInstance);
  // The description of the C++ class T.
  template <class T>
  static TQuelmarRttiType Of(std::string_view AName, const TQuelmarRttiType* AParent = nullptr)
  {
    static_assert(std::is_base_of_v<TObject, T>, "described classes derive from TObject");
    return TQuelmarRttiType(AName, AParent, [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; });
  }

  const std::string& Name() const { return FName; }
  const TQuelmarRttiType* Parent() const { return FParent; }
  int Depth() const { return FDepth; }
  bool IsInstance(const TObject* AObject) const { return AObject && FIsInstance(AObject); }

  TQuelmarRttiType& AddProperty(std::string_view AName, TPropertySetter ASetter);
  TQuelmarRttiType& AddMethod(std::string_view AName, TMethod AMethod);
  // A property through its setter: the value is converted to the setter's parameter type
  // (EInvalidCast when it does not convert).
  template <class T, class V>
  TQuelmarRttiType& AddProperty(std::string_view AName, void (T::*ASetter)(V))
  {
    return AddProperty(AName, [ASetter](TObject* o, const TValue& v) {
      (static_cast<T*>(o)->*ASetter)(v.AsType<std::remove_cvref_t<V>>());
    });
  }
  // A method: the arguments are converted to its parameter types; a call with another number of
  // arguments raises EInvocationError "Parameter count mismatch". Its result comes back as a value.
  template <class T, class R, class... A>
  TQuelmarRttiType& AddMethod(std::string_view AName, R (T::*AMethod)(A...))
  {
    return AddMethod(AName, [AMethod](TObject* o, std::span<const TValue> args) -> TValue {
      if (args.size() != sizeof...(A))
        throw EInvocationError("Parameter count mismatch");
      return Call<T, R, A...>(static_cast<T*>(o), AMethod, args, std::index_sequence_for<A...>());
    });
  }

  // Searches this class, then its ancestors; nullptr when none has the name.
  const TPropertySetter* FindProperty(std::string_view AName) const;
  const TMethod* FindMethod(std::string_view AName) const;

private:
  template <class T, class R, class... A, size_t... I>
  static TValue Call(T* AObject, R (T::*AMethod)(A...), std::span<const TValue> AArgs, std::index_sequence<I...>)
  {
    if constexpr (std::is_void_v<R>) {
      (AObject->*AMethod)(AArgs[I].AsType<std::remove_cvref_t<A>>()...);
      return TValue();
    } else {
      return TValue::From((AObject->*AMethod)(AArgs[I].AsType<std::remove_cvref_t<A>>()...));
    }
  }

  std::string FName;
  const TQuelmarRttiType* FParent;
  int FDepth;
  std::function<bool(const TObject*)> FIsInstance;
  TCaseInsensitiveDictionary<TPropertySetter> FProperties;
  TCaseInsensitiveDictionary<TMethod> FMethods;
};

// The registry of descriptions (thread-safe). A description must outlive its registration.
void RegisterRttiType(const TQuelmarRttiType& AType);
void UnRegisterRttiType(const TQuelmarRttiType& AType);
// The description of the most derived registered class AObject belongs to, or nullptr.
const TQuelmarRttiType* FindRttiType(const TObject* AObject);

// Sets the property AName of AObject (declared by its class or an ancestor) to AValue; an object
// without such a property is left alone. Conversion and setter errors propagate.
void SetObjectProperty(TObject* AObject, std::string_view AName, const TValue& AValue);
// Calls the method AName of AObject with the arguments; false (nothing called) when it has none.
bool InvokeObjectMethod(TObject* AObject, std::string_view AName, std::span<const TValue> AArguments,
                        TValue* AResult = nullptr);
