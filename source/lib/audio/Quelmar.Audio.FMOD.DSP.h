// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// TQuelmarFMODDSP, TQuelmarFMODDSPConnection: the wrapper classes over the engine's DSP and DSPConnection objects.
#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.DSP.h"

// Wraps FMOD's DSP units and the connections between them in classes that callers hold through
// shared interface pointers. The two classes lead to each other: a DSP hands out connections when
// an input is added or looked up, and a connection hands back the DSPs at its two ends. Both keep
// the engine handle untyped in the shared base class and cast it back in a private accessor.
// Ownership is fixed at construction and defaults to true, so of several wrappers over one handle
// at most one may own it.
class TQuelmarFMODDSP final : public TQuelmarFMODObject<IQuelmarFMODDSP> {
public:
  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.
  explicit TQuelmarFMODDSP(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}
  // Overrides a virtual destructor, so dropping the last interface pointer runs this one too.
  ~TQuelmarFMODDSP() override;
  // Overridden here but not in TQuelmarFMODDSPConnection, which keeps the version it inherits.
  void* SystemObject() override;
  // Static because no DSP exists yet. This factory starts from a full description, CreateFromType
  // from a type number.
  static std::shared_ptr<IQuelmarFMODDSP> CreateFromDescription(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                 const FMOD_DSP_DESCRIPTION* ADescription);
  static std::shared_ptr<IQuelmarFMODDSP> CreateFromType(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                          std::int32_t AType);

  std::int32_t GetNumInputs() override;
  std::int32_t GetNumOutputs() override;
  bool GetActive() override;
  void SetActive(bool AValue) override;
  bool GetBypass() override;
  void SetBypass(bool AValue) override;
  TQuelmarFMODWetDryMix GetWetDryMix() override;
  void SetWetDryMix(const TQuelmarFMODWetDryMix& AValue) override;
  TQuelmarFMODChannelFormat GetChannelFormat() override;
  void SetChannelFormat(const TQuelmarFMODChannelFormat& AValue) override;
  std::int32_t GetNumParameters() override;
  std::int32_t GetDSPType() override;
  bool GetIdle() override;
  void* GetUserData() override;
  void SetUserData(void* AValue) override;
  void Play(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) override;
  // Takes the same arguments as Play but also returns the channel, so use it when playback must be
  // controlled afterwards.
  std::shared_ptr<IQuelmarFMODChannel> PlayWithChannel(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) override;
  // AConnection is a non-const reference to the pointer, so the caller gets the new link through
  // it. DisconnectFrom takes such a link as plain input.
  void AddInput(const std::shared_ptr<IQuelmarFMODDSP>& AInput, std::shared_ptr<IQuelmarFMODDSPConnection>& AConnection, std::int32_t AType) override;
  void DisconnectFrom(const std::shared_ptr<IQuelmarFMODDSP>& ATarget, const std::shared_ptr<IQuelmarFMODDSPConnection>& AConnection) override;
  void DisconnectAll(bool AInputs, bool AOutputs) override;
  // AIndex counts from 0, so a walk over all inputs stops at GetNumInputs() - 1. GetOutput pairs
  // with GetNumOutputs in the same way.
  void GetInput(std::int32_t AIndex, std::shared_ptr<IQuelmarFMODDSP>& AInput, std::shared_ptr<IQuelmarFMODDSPConnection>& AInputConnection) override;
  void GetOutput(std::int32_t AIndex, std::shared_ptr<IQuelmarFMODDSP>& AOutput, std::shared_ptr<IQuelmarFMODDSPConnection>& AOutputConnection) override;
  TQuelmarFMODChannelFormat GetOutputChannelFormat(std::uint32_t AInMask, std::int32_t AInChannels, std::int32_t AInSpeakerMode) override;
  TQuelmarFMODChannelFormat GetOutputChannelFormat(const TQuelmarFMODChannelFormat& AInputChannelFormat) override;
  void Reset() override;
  void SetParameterFloat(std::int32_t AIndex, float AValue) override;
  void SetParameterInt(std::int32_t AIndex, std::int32_t AValue) override;
  void SetParameterBool(std::int32_t AIndex, bool AValue) override;
  void SetParameterData(std::int32_t AIndex, void* AData, std::uint32_t ALength) override;
  // The value comes back twice, as a number and as text, so the caller supplies both variables.
  void GetParameterFloat(std::int32_t AIndex, float& AValue, std::string& AValueStr) override;
  void GetParameterInt(std::int32_t AIndex, std::int32_t& AValue, std::string& AValueStr) override;
  void GetParameterBool(std::int32_t AIndex, bool& AValue, std::string& AValueStr) override;
  void GetParameterData(std::int32_t AIndex, void*& AData, std::uint32_t& ALength, std::string& AValueStr) override;
  // ADesc is a reference to a pointer: the caller receives the address of a description and does
  // not supply a struct to fill.
  void GetParameterInfo(std::int32_t AIndex, FMOD_DSP_PARAMETER_DESC*& ADesc) override;
  std::int32_t GetDataParameterIndex(std::int32_t ADatatype) override;
  void ShowConfigDialog(void* AHWND, bool AShow) override;
  TQuelmarFMODDSPInfo GetInfo() override;
  void SetMeteringEnabled(bool AInputEnabled, bool AOutputEnabled) override;
  void GetMeteringEnabled(bool& AInputEnabled, bool& AOutputEnabled) override;
  void GetMeteringInfo(FMOD_DSP_METERING_INFO& AInputInfo, FMOD_DSP_METERING_INFO& AOutputInfo) override;

private:
  // The cast is unchecked, so the constructor must have been given an FMOD_DSP pointer.
  FMOD_DSP* Handle() const { return static_cast<FMOD_DSP*>(FHandle); }
};

// Has no factory of its own, unlike TQuelmarFMODDSP, because in FMOD a connection comes into being
// by joining two DSPs.
class TQuelmarFMODDSPConnection final : public TQuelmarFMODObject<IQuelmarFMODDSPConnection> {
public:
  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.
  explicit TQuelmarFMODDSPConnection(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}
  ~TQuelmarFMODDSPConnection() override;

  std::shared_ptr<IQuelmarFMODDSP> GetInput() override;
  std::shared_ptr<IQuelmarFMODDSP> GetOutput() override;
  float GetMix() override;
  void SetMix(float AValue) override;
  TQuelmarFMODMixMatrix GetMixMatrix() override;
  void SetMixMatrix(const TQuelmarFMODMixMatrix& AValue) override;
  std::int32_t GetConnectionType() override;
  void* GetUserData() override;
  void SetUserData(void* AValue) override;

private:
  // Unchecked as well: a handle of another kind would compile here and fail only inside the
  // engine.
  FMOD_DSPCONNECTION* Handle() const { return static_cast<FMOD_DSPCONNECTION*>(FHandle); }
};
