/*
 * Wraps one FMOD system and keeps shared references to the sounds and channel groups made through
 * it. The three loaders create a sound on that system and pass it through Keep, which puts it in
 * the list that GetSound reads by index. Both PlaySound overloads end in the system's
 * PlaySoundWithChannel, and the channel goes back to the caller without being stored here. While
 * designing, neither library nor system exists, so calls that reach FSystem need a manager
 * constructed outside the designer.
 */
#include "lib/audio/Quelmar.Audio.FMOD.h"

#include "platform/Exceptions.h"

namespace {

constexpr std::uint32_t kFileMode = 0;          // defaults: the engine decides how to read the file
constexpr std::uint32_t kMemoryMode = 0x00000880; // a stream read from memory

} // namespace

TQuelmarFMODAudioManager::TQuelmarFMODAudioManager(TComponent* AOwner) : TComponent(AOwner)
{
  // A loaded sound is a new list entry every time, even for the same bytes.
  FSounds.Duplicates = TDuplicates::dupAccept;
  FChannelGroups.Duplicates = TDuplicates::dupAccept;
  if (ComponentState().Contains(csDesigning))
    return;
  FFMOD = LoadFMODLibrary(true);
  // The destructor does not run for an object whose constructor throws, so the library has to be
  // unloaded here before the exception goes on.
  try {
    FSystem = TQuelmarFMODSystem::Create();
  } catch (...) {
    UnloadFMODLibrary(FFMOD);
    FFMOD = nullptr;
    throw;
  }
}

TQuelmarFMODAudioManager::~TQuelmarFMODAudioManager()
{
  // Groups, then sounds, then the system, then the library: each still has what it calls into.
  ClearChannelGroups();
  ClearSounds();
  FSystem.reset();
  if (FFMOD != nullptr)
    UnloadFMODLibrary(FFMOD);
}

bool TQuelmarFMODAudioManager::IsPlaying() { return FSystem->GetChannelsPlaying().Channels > 0; }

void TQuelmarFMODAudioManager::Update() { FSystem->Update(); }

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODAudioManager::GetSound(std::int32_t AIndex)
{
  auto sounds = FSounds.Locked();
  // The negative test comes first because the cast to an unsigned size would turn -1 into a huge
  // index.
  if (AIndex < 0 || std::size_t(AIndex) >= sounds->size())
    return nullptr;
  return (*sounds)[std::size_t(AIndex)];
}

std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODAudioManager::GetChannelGroup(const std::string&)
{
  throw Exception("not implemented yet!");
}

void TQuelmarFMODAudioManager::ClearSounds() { FSounds.Clear(); }

// The list's reference keeps a sound alive after the caller drops its own, until ClearSounds. A
// loader that throws never gets here, so a failed load adds no entry and shifts no index.
std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODAudioManager::Keep(std::shared_ptr<IQuelmarFMODSound> ASound)
{
  FSounds.Add(ASound);
  return ASound;
}

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODAudioManager::LoadSoundFromFile(const std::string& AFilename)
{
  return Keep(TQuelmarFMODSound::CreateFromFile(FSystem, AFilename, kFileMode, nullptr));
}

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODAudioManager::LoadSoundFromStream(TStream& AStream)
{
  return Keep(TQuelmarFMODSound::CreateFromStream(FSystem, AStream, kMemoryMode, nullptr));
}

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODAudioManager::LoadSoundFromStream(TMemoryStream& AMemStream)
{
  return Keep(TQuelmarFMODSound::CreateFromStream(FSystem, AMemStream, kMemoryMode, nullptr));
}

std::shared_ptr<IQuelmarFMODChannel> TQuelmarFMODAudioManager::PlaySound(
    std::int32_t AIndex, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  // An index outside the list becomes a null sound, which the other overload answers with a null
  // channel.
  return PlaySound(GetSound(AIndex), AChannelGroup, APaused);
}

std::shared_ptr<IQuelmarFMODChannel> TQuelmarFMODAudioManager::PlaySound(
    const std::shared_ptr<IQuelmarFMODSound>& AHandle, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup,
    bool APaused)
{
  if (!AHandle)
    return nullptr;
  return FSystem->PlaySoundWithChannel(AHandle, AChannelGroup, APaused);
}

void TQuelmarFMODAudioManager::Stop(const std::shared_ptr<IQuelmarFMODChannel>& AChannel)
{
  if (AChannel)
    AChannel->Stop();
}

// Stopping the master group reaches the channels of the groups below it too.
void TQuelmarFMODAudioManager::StopAllChannels() { FSystem->GetMasterChannelGroup()->Stop(); }

void TQuelmarFMODAudioManager::Pause(const std::shared_ptr<IQuelmarFMODChannel>& AChannel)
{
  if (AChannel)
    AChannel->SetPaused(!AChannel->GetPaused());
}

void TQuelmarFMODAudioManager::Set3DListener(const TQuelmarFMOD3DListenerAttr& AAttr, std::int32_t AIndex)
{
  FSystem->Set3DListenerAttributes(AIndex, AAttr);
}

std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODAudioManager::AddChannelGroup(const std::string& AName)
{
  auto group = FSystem->CreateChannelGroup(AName);
  FChannelGroups.Add(group);
  return group;
}

// Drops only the manager's reference; a caller still holding the group keeps it alive.
void TQuelmarFMODAudioManager::RemoveChannelGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AHandle)
{
  if (AHandle)
    FChannelGroups.Remove(AHandle);
}

void TQuelmarFMODAudioManager::ClearChannelGroups() { FChannelGroups.Clear(); }
