#pragma once
// TQuelmarFMODAudioManager: the component through which the program plays audio. Creating it loads the
// engine library (its logging build) and creates one audio system; it keeps the sounds it loaded and
// the channel groups it made in two locked lists.
#include <memory>
#include <string>

#include "lib/audio/Quelmar.Audio.FMOD.Channel.h"
#include "lib/audio/Quelmar.Audio.FMOD.ChannelGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.Sound.h"
#include "lib/audio/Quelmar.Audio.FMOD.System.h"
#include "platform/Components.h"
#include "platform/Generics.h"

class TQuelmarFMODAudioManager : public TComponent {
public:
  // Loads the library and creates the system, unless designing; raises what either raises.
  explicit TQuelmarFMODAudioManager(TComponent* AOwner);
  ~TQuelmarFMODAudioManager() override;

  std::shared_ptr<IQuelmarFMODSystem> SystemObject() const { return FSystem; }
  // Whether any channel of the system plays.
  bool IsPlaying();

  void Update();
  // The sound at AIndex in load order, nil outside the list.
  std::shared_ptr<IQuelmarFMODSound> GetSound(std::int32_t AIndex);
  // Always raises "not implemented yet!".
  std::shared_ptr<IQuelmarFMODChannelGroup> GetChannelGroup(const std::string& AIndex);
  void ClearSounds();

  virtual std::shared_ptr<IQuelmarFMODSound> LoadSoundFromFile(const std::string& AFilename);
  virtual std::shared_ptr<IQuelmarFMODSound> LoadSoundFromStream(TStream& AStream);
  virtual std::shared_ptr<IQuelmarFMODSound> LoadSoundFromStream(TMemoryStream& AMemStream);

  // Plays the sound at AIndex (nil and nothing played outside the list) or the given sound (nil for
  // nil); a nil group plays on the master group.
  std::shared_ptr<IQuelmarFMODChannel> PlaySound(std::int32_t AIndex,
                                                 const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup,
                                                 bool APaused);
  std::shared_ptr<IQuelmarFMODChannel> PlaySound(const std::shared_ptr<IQuelmarFMODSound>& AHandle,
                                                 const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup,
                                                 bool APaused);
  void Stop(const std::shared_ptr<IQuelmarFMODChannel>& AChannel);
  void StopAllChannels();
  // Toggles the channel's pause.
  void Pause(const std::shared_ptr<IQuelmarFMODChannel>& AChannel);
  void Set3DListener(const TQuelmarFMOD3DListenerAttr& AAttr, std::int32_t AIndex);

  std::shared_ptr<IQuelmarFMODChannelGroup> AddChannelGroup(const std::string& AName);
  void RemoveChannelGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AHandle);
  void ClearChannelGroups();

private:
  std::shared_ptr<IQuelmarFMODSound> Keep(std::shared_ptr<IQuelmarFMODSound> ASound);

  TFMODModule FFMOD = nullptr;
  std::shared_ptr<IQuelmarFMODSystem> FSystem;
  TThreadList<std::shared_ptr<IQuelmarFMODSound>> FSounds;
  TThreadList<std::shared_ptr<IQuelmarFMODChannelGroup>> FChannelGroups;
};
