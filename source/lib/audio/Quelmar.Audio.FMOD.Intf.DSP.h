// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// The IQuelmarFMODDSP and IQuelmarFMODDSPConnection interfaces of the audio wrapper family and the value records their operations use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.ChannelGroup.h"

// Lays down the abstract contract for a processing unit in the audio engine's DSP graph and for
// the link between two units. AddInput joins units and hands the new link back through a
// reference; from a link, GetInput and GetOutput lead to the units at its ends, so the graph can
// be walked either way. The small records group values that belong together, so one getter or
// setter moves them as a set. Nothing here holds state or checks arguments: the operations are
// pure virtual and left to the implementing classes.
struct TQuelmarFMODWetDryMix {
  float PreWet = 0;
  float PostWet = 0;
  float Dry = 0;
};

// One record serves as both argument and result of GetOutputChannelFormat, so the answer for one
// unit can be fed straight into the question for the next.
struct TQuelmarFMODChannelFormat {
  std::uint32_t ChannelMask = 0;
  std::int32_t NumChannels = 0;
  std::int32_t Source_Speakermode = 0;
};

struct TQuelmarFMODDSPInfo {
  std::string Name;
  std::uint32_t Version = 0;
  std::int32_t Channels = 0;
  std::int32_t ConfigWidth = 0;
  std::int32_t ConfigHeight = 0;
};

// The link class is defined further down, so its name must already be declared by an included
// header for the shared_ptr parameters here to compile.
class IQuelmarFMODDSP : public IQuelmarFMODInterface {
public:
  virtual std::int32_t GetNumInputs() = 0;
  virtual std::int32_t GetNumOutputs() = 0;
  virtual bool GetActive() = 0;
  virtual void SetActive(bool AValue) = 0;
  virtual bool GetBypass() = 0;
  virtual void SetBypass(bool AValue) = 0;
  virtual TQuelmarFMODWetDryMix GetWetDryMix() = 0;
  // Replaces the levels together. A fresh record holds zeros, so setting only Dry to 1 also sends
  // 0 for PreWet and PostWet; to change one level, read the record with GetWetDryMix, alter it and
  // write it back.
  virtual void SetWetDryMix(const TQuelmarFMODWetDryMix& AValue) = 0;
  virtual TQuelmarFMODChannelFormat GetChannelFormat() = 0;
  virtual void SetChannelFormat(const TQuelmarFMODChannelFormat& AValue) = 0;
  virtual std::int32_t GetNumParameters() = 0;
  virtual std::int32_t GetDSPType() = 0;
  virtual bool GetIdle() = 0;
  virtual void* GetUserData() = 0;
  virtual void SetUserData(void* AValue) = 0;
  virtual void Play(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
  virtual std::shared_ptr<IQuelmarFMODChannel> PlayWithChannel(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
  // Sound flows from AInput into this unit. AConnection is purely a result, so a link the caller
  // kept in that variable may be replaced.
  virtual void AddInput(const std::shared_ptr<IQuelmarFMODDSP>& AInput, std::shared_ptr<IQuelmarFMODDSPConnection>& AConnection, std::int32_t AType) = 0;
  // Takes the link as well as the unit because two units can be joined by more than one link.
  virtual void DisconnectFrom(const std::shared_ptr<IQuelmarFMODDSP>& ATarget, const std::shared_ptr<IQuelmarFMODDSPConnection>& AConnection) = 0;
  virtual void DisconnectAll(bool AInputs, bool AOutputs) = 0;
  // Valid indices run from 0 to GetNumInputs() - 1, and adding or removing links can shift them.
  virtual void GetInput(std::int32_t AIndex, std::shared_ptr<IQuelmarFMODDSP>& AInput, std::shared_ptr<IQuelmarFMODDSPConnection>& AInputConnection) = 0;
  virtual void GetOutput(std::int32_t AIndex, std::shared_ptr<IQuelmarFMODDSP>& AOutput, std::shared_ptr<IQuelmarFMODDSPConnection>& AOutputConnection) = 0;
  virtual TQuelmarFMODChannelFormat GetOutputChannelFormat(std::uint32_t AInMask, std::int32_t AInChannels, std::int32_t AInSpeakerMode) = 0;
  virtual TQuelmarFMODChannelFormat GetOutputChannelFormat(const TQuelmarFMODChannelFormat& AInputChannelFormat) = 0;
  virtual void Reset() = 0;
  // Parameters are typed: the setter has to match the type the unit declares for that index, which
  // GetParameterInfo reports.
  virtual void SetParameterFloat(std::int32_t AIndex, float AValue) = 0;
  virtual void SetParameterInt(std::int32_t AIndex, std::int32_t AValue) = 0;
  virtual void SetParameterBool(std::int32_t AIndex, bool AValue) = 0;
  virtual void SetParameterData(std::int32_t AIndex, void* AData, std::uint32_t ALength) = 0;
  virtual void GetParameterFloat(std::int32_t AIndex, float& AValue, std::string& AValueStr) = 0;
  virtual void GetParameterInt(std::int32_t AIndex, std::int32_t& AValue, std::string& AValueStr) = 0;
  virtual void GetParameterBool(std::int32_t AIndex, bool& AValue, std::string& AValueStr) = 0;
  // Hands back a pointer and its length in bytes instead of filling a buffer of the caller's, so
  // the caller must not free it.
  virtual void GetParameterData(std::int32_t AIndex, void*& AData, std::uint32_t& ALength, std::string& AValueStr) = 0;
  virtual void GetParameterInfo(std::int32_t AIndex, FMOD_DSP_PARAMETER_DESC*& ADesc) = 0;
  // Finds a data parameter by its kind, giving the index that SetParameterData and
  // GetParameterData expect.
  virtual std::int32_t GetDataParameterIndex(std::int32_t ADatatype) = 0;
  virtual void ShowConfigDialog(void* AHWND, bool AShow) = 0;
  virtual TQuelmarFMODDSPInfo GetInfo() = 0;
  virtual void SetMeteringEnabled(bool AInputEnabled, bool AOutputEnabled) = 0;
  virtual void GetMeteringEnabled(bool& AInputEnabled, bool& AOutputEnabled) = 0;
  // The engine measures a side only while metering is on for it, so SetMeteringEnabled has to come
  // first.
  virtual void GetMeteringInfo(FMOD_DSP_METERING_INFO& AInputInfo, FMOD_DSP_METERING_INFO& AOutputInfo) = 0;
};

class IQuelmarFMODDSPConnection : public IQuelmarFMODInterface {
public:
  virtual std::shared_ptr<IQuelmarFMODDSP> GetInput() = 0;
  virtual std::shared_ptr<IQuelmarFMODDSP> GetOutput() = 0;
  virtual float GetMix() = 0;
  virtual void SetMix(float AValue) = 0;
  virtual TQuelmarFMODMixMatrix GetMixMatrix() = 0;
  virtual void SetMixMatrix(const TQuelmarFMODMixMatrix& AValue) = 0;
  virtual std::int32_t GetConnectionType() = 0;
  virtual void* GetUserData() = 0;
  virtual void SetUserData(void* AValue) = 0;
};
