#pragma once
// TQuelmarFMODObject, the base of every audio wrapper, and the small conversions the wrappers share.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.API.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Errors.h"

// Holds one engine handle for the interface TIntf. A wrapper owns its handle when it made the object
// (or was given it as made for it); a wrapper around a handle an engine query returned (a channel's
// current sound, a group's parent, the master groups, ...) owns nothing and releases nothing, since
// the object belongs to whoever made it.
template <class TIntf>
class TQuelmarFMODObject : public TIntf, public std::enable_shared_from_this<TQuelmarFMODObject<TIntf>> {
public:
  explicit TQuelmarFMODObject(void* AHandle, bool AOwnsHandle = true) : FHandle(AHandle), FOwnsHandle(AOwnsHandle) {}
  TQuelmarFMODObject(const TQuelmarFMODObject&) = delete;
  TQuelmarFMODObject& operator=(const TQuelmarFMODObject&) = delete;

  void* InternalHandle() const override { return FHandle; }
  void* SystemObject() override { return nullptr; }
  bool OwnsHandle() const { return FOwnsHandle; }

protected:
  void* FHandle;
  bool FOwnsHandle;

private:
  // Keeps the engine library loaded while the wrapper may still call it (its destructor releases).
  std::shared_ptr<void> FLibrary = FMODLibraryHold();
};

// A new wrapper of class T around a handle, or nil for a nil handle.
template <class T>
std::shared_ptr<T> Wrap(void* AHandle, bool AOwnsHandle)
{
  return AHandle != nullptr ? std::make_shared<T>(AHandle, AOwnsHandle) : nullptr;
}

// The engine handle behind an interface; raises for an unassigned one, which the engine must never see.
template <class THandle, class TIntf>
THandle* HandleOf(const std::shared_ptr<TIntf>& AObject)
{
  if (!AObject)
    return nullptr;
  return static_cast<THandle*>(AObject->InternalHandle());
}

inline FMOD_VECTOR ToVector(const TPoint3D& APoint) { return FMOD_VECTOR{APoint.X, APoint.Y, APoint.Z}; }
inline TPoint3D ToPoint3D(const FMOD_VECTOR& AVector) { return TPoint3D{AVector.x, AVector.y, AVector.z}; }

// Text the engine wrote into a zero-filled buffer: up to its terminator, without leading and trailing
// characters up to U+0020.
std::string TrimmedText(const char* ABuffer, std::size_t ASize);

// A name read through a zero-filled 512-byte buffer (group, sound and system names).
template <class F>
std::string ReadName(F&& ARead)
{
  std::array<char, 512> buffer{};
  CheckFMODResult(ARead(buffer.data(), int(buffer.size())));
  return TrimmedText(buffer.data(), buffer.size());
}

// Calls a one-argument entry point (a release or close) for its result, never raising: a library that
// lacks the entry point answers FMOD_ERR_UNSUPPORTED. For destructors.
template <class THandle>
FMOD_RESULT CallQuietly(TFMODEntry AEntry, THandle* AHandle) noexcept
{
  try {
    return FMODFunction<FMOD_RESULT(THandle*)>(AEntry)(AHandle);
  } catch (...) {
    return FMOD_ERR_UNSUPPORTED;
  }
}

template <class THandle>
void ReleaseQuietly(TFMODEntry AEntry, THandle* AHandle) noexcept
{
  (void)CallQuietly(AEntry, AHandle);
}

// Writes a failed call's text to the debug log (destructors report failures there).
void LogFailure(const char* ACall, FMOD_RESULT AResult) noexcept;

// CheckFMODResult, but the listed codes count as success: a channel that ended (invalid handle) or
// was taken over (channel stolen) reads as not playing, not paused, at position 0.
void CheckAccepting(FMOD_RESULT AResult, std::initializer_list<FMOD_RESULT> AAccepted);
