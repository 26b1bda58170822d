#pragma once
// The base interface of the audio wrapper family and the declarations every interface module shares.
// Wrappers are held through std::shared_ptr of their interface: a wrapper lives as long as someone
// holds it, and its last reference releases the engine object it owns.
#include <memory>

#include "lib/audio/Quelmar.Audio.FMOD.Lib.Functions.h"
#include "platform/Types3D.h"

class IQuelmarFMODInterface {
public:
  virtual ~IQuelmarFMODInterface() = default;
  // The engine's handle of the wrapped object.
  virtual void* InternalHandle() const = 0;
  // The engine system the object belongs to (nil for kinds that cannot tell).
  virtual void* SystemObject() = 0;
};

class TStream;
class TMemoryStream;

class IQuelmarFMODChannelGroup;
class IQuelmarFMODSoundGroup;
class IQuelmarFMODChannel;
class IQuelmarFMODSound;
class IQuelmarFMODDSP;
class IQuelmarFMODDSPConnection;
class IQuelmarFMODReverb3D;
class IQuelmarFMODGeometry;
class IQuelmarFMODSystem;
