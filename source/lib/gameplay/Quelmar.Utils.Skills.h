#pragma once
// The skill system: a game's skill tree of groups and skills, each skill with a value that grows
// level by level, follow-up skills nested in it, multilingual names, and the levelling processes
// under way; stored in the skill file (".ssf", XML, root element "skillsystem").
//
// Levelling takes time: StartLevelingUp computes a skill's next value and queues a process that
// the system's levelling thread applies once the skill's LevelingTime has passed. The thread wakes
// every 500 ms, starts new processes and hands finished ones to the main thread, never holding
// its list lock while it waits there (the main thread takes that lock to add processes and to
// save). Times are the platform's millisecond tick count (TThread::GetTickCount64), which tests
// replace through SetClockForTesting; Wake() runs the next pass at once.
//
// Groups and skills are items of owned collections: a system owns its groups, a group or skill
// owns its skills. A process refers to its skills; when a skill leaves its system (its group is
// deleted or removed), the processes that refer to it are dropped with it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/gameplay/Quelmar.Utils.Language.h"
#include "platform/Components.h"
#include "platform/Generics.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/Threading.h"
#include "platform/Types3D.h"
#include "platform/Value.h"

class TQx_XmlDocument;
class TQx_XmlElement;
class TQuelmarSkillSystem;
class TQuelmarSkillGroup;
class TQuelmarSkill;
class TQuelmarSkillProcess;

enum TQuelmarSkillLevelInterpolation : int32_t {
  LinearInterpolation,
  LogarithmicInterpolation,
  ExponentialInterpolation,
  ExponentialMinus1Interpolation
};
const TEnumTypeInfo& GetEnumTypeInfo(TQuelmarSkillLevelInterpolation);
// The enumeration's name ("ExponentialInterpolation").
std::string SkillLevelInterpolationToStr(TQuelmarSkillLevelInterpolation AValue);
// The member of that name (exact); LinearInterpolation for any other text.
TQuelmarSkillLevelInterpolation StrToSkillLevelInterpolation(std::string_view AText);

// ---------------------------------------------------------------------------------------------
// Collections

class TQuelmarCustomSkillCollection : public TOwnedCollection {
public:
  TQuelmarCustomSkillCollection(TPersistent* AOwner, TCollectionItemClass AItemClass);

  // The system this collection belongs to (through its owner chain), or nullptr.
  virtual TQuelmarSkillSystem* SkillSystem() const = 0;
  // Appends one item per element child of ANode, whatever its name, each read from that child.
  virtual void FromXml(const TQx_XmlElement* ANode);
  // Writes every item's element into AParent, in order.
  virtual void ToXml(TQx_XmlElement* AParent) const;

protected:
  // An item leaving the collection takes the levelling processes of its skills with it.
  void Notify(TCollectionItem* Item, TCollectionItemNotification Action) override;
};

class TQuelmarSkillGroupCollection : public TQuelmarCustomSkillCollection {
public:
  explicit TQuelmarSkillGroupCollection(TQuelmarSkillSystem* AOwner);
  TQuelmarSkillSystem* SkillSystem() const override;
  TQuelmarSkillGroup* Items(int AIndex) const;
};

class TQuelmarSkillCollection : public TQuelmarCustomSkillCollection {
public:
  // AOwner: the group or skill whose skills these are.
  explicit TQuelmarSkillCollection(TQuelmarSkillGroup* AOwner);
  TQuelmarSkillSystem* SkillSystem() const override;
  TQuelmarSkill* Items(int AIndex) const;
};

// ---------------------------------------------------------------------------------------------
// Groups and skills

class TQuelmarCustomSkillEntity : public TCollectionItem {
public:
  explicit TQuelmarCustomSkillEntity(TCollection* ACollection);

  const TGUID& GUID() const { return FGUID; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  TQuelmarLanguageMap& NameMap() { return FName; }
  const TQuelmarLanguageMap& NameMap() const { return FName; }
  int32_t Icon() const { return FIcon; }
  void SetIcon(int32_t AValue) { FIcon = AValue; }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }

  // The name in the system's current language (empty when there is none); the setter writes that
  // entry. Without a system the language is "en-us".
  virtual std::string Name() const;
  virtual void SetName(const std::string& AValue);
  // The name in a given language; an empty text removes that language.
  virtual std::string Names(const std::string& ACode) const;
  virtual void SetNames(const std::string& ACode, const std::string& AText);
  virtual TQuelmarSkillSystem* SkillSystem() const;

  // The name, or the class name when the entity has none in the current language. Lookups by
  // name and the "id" attribute of the file use it.
  std::string GetDisplayName() const override;
  // Keeps nothing: the name lives in the name map.
  void SetDisplayName(const std::string& AValue) override;
  void Assign(const TPersistent* Source) override;

  // The element name in the skill file.
  virtual std::string GetIdentifier() const = 0;
  virtual void FromXml(const TQx_XmlElement* ANode);
  virtual TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const;

protected:
  // Reads one child element of the entity's element.
  virtual void ReadXmlChild(const TQx_XmlElement* AChild);
  // Writes the child elements, in file order.
  virtual void WriteXmlChildren(TQx_XmlElement* AElement) const;
  std::string CurrentLanguageCode() const;

private:
  TGUID FGUID;
  bool FEnabled = true;
  TQuelmarLanguageMap FName;
  int32_t FIcon = -1;
  TPointF FPosition;
};

class TQuelmarSkillGroup : public TQuelmarCustomSkillEntity {
public:
  explicit TQuelmarSkillGroup(TCollection* ACollection);
  ~TQuelmarSkillGroup() override;

  TQuelmarSkillCollection* Skills() const { return FSkills.get(); }
  // Copies the given collection's skills.
  void SetSkills(const TQuelmarSkillCollection* AValue);

  virtual TQuelmarSkill* AddSkill();
  // The first skill of Skills with that name (see GetDisplayName), case-sensitive; nullptr when
  // none.
  virtual TQuelmarSkill* FindSkillByName(std::string_view ASkillName) const;
  // The first skill with that GUID in Skills and, below them, in their follow-up skills.
  virtual TQuelmarSkill* FindSkillByGUID(const TGUID& AGUID) const;
  // Adds (or replaces) an entry for every activated skill of Skills, under its name.
  virtual void GetActivatedSkills(TOrderedDictionary<std::string, TQuelmarSkill*>& AMap) const;

  std::string GetIdentifier() const override { return "group"; }
  void Assign(const TPersistent* Source) override;

protected:
  void ReadXmlChild(const TQx_XmlElement* AChild) override;
  void WriteXmlChildren(TQx_XmlElement* AElement) const override;

private:
  std::unique_ptr<TQuelmarSkillCollection> FSkills;
};

class TQuelmarSkill : public TQuelmarSkillGroup {
public:
  explicit TQuelmarSkill(TCollection* ACollection);

  bool Activated() const { return FActivated; }
  void SetActivated(bool AValue) { FActivated = AValue; }
  float Value() const { return FValue; }
  void SetValue(float AValue) { FValue = AValue; }
  float Factor() const { return FFactor; }
  void SetFactor(float AValue) { FFactor = AValue; }
  TQuelmarSkillLevelInterpolation Interpolation() const { return FInterpolation; }
  void SetInterpolation(TQuelmarSkillLevelInterpolation AValue) { FInterpolation = AValue; }
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t AValue) { FLevel = AValue; }
  int32_t MaxLevel() const { return FMaxLevel; }
  void SetMaxLevel(int32_t AValue) { FMaxLevel = AValue; }
  // Milliseconds a levelling takes.
  int32_t LevelingTime() const { return FLevelingTime; }
  void SetLevelingTime(int32_t AValue) { FLevelingTime = AValue; }
  const TValue& Data() const { return FData; }
  void SetData(const TValue& AValue) { FData = AValue; }
  // The group or skill whose Skills hold this skill.
  TQuelmarSkillGroup* Group() const;

  // True when the maximum level counts as reached (MaxLevel 0, or Level >= MaxLevel > 0) and
  // ADest is set and enabled.
  bool CanPassActivation(const TQuelmarSkill* ADest) const;
  // Sets Value and Level; when the activation can pass to ADest, moves it there and returns true.
  virtual bool ApplyLevel(int32_t ALevel, float AValue, TQuelmarSkill* ADest);
  virtual void ApplyProcess(const TQuelmarSkillProcess* AProcess);
  // The value at ALevel by the skill's interpolation, x = ALevel * AFactor: linear AValue + x,
  // logarithmic log2(x) (0 where x <= 0, which has no logarithm), exponential e^x, exponential
  // minus one e^x - 1.
  virtual float ComputeLevelValue(int32_t ALevel, float AValue, float AFactor) const;
  // StartLevelingUp towards the first follow-up skill (nullptr when there is none).
  virtual TQuelmarSkillProcess* StartLevelingUp();
  // When the activation can pass to ADest, passes it at once and returns nullptr. Otherwise
  // queues a process to Level + 1 with the next value in the system's levelling thread, which
  // owns it, and returns it (nullptr for a skill outside a system).
  virtual TQuelmarSkillProcess* StartLevelingUp(TQuelmarSkill* ADest);

  std::string GetIdentifier() const override { return "skill"; }
  void Assign(const TPersistent* Source) override;

protected:
  void ReadXmlChild(const TQx_XmlElement* AChild) override;
  void WriteXmlChildren(TQx_XmlElement* AElement) const override;

private:
  bool FActivated = false;
  float FValue = 1.0f;
  float FFactor = 1.0f;
  TQuelmarSkillLevelInterpolation FInterpolation = LinearInterpolation;
  int32_t FLevel = 0;
  int32_t FMaxLevel = 0;
  int32_t FLevelingTime = 1000;
  TValue FData;
};

// ---------------------------------------------------------------------------------------------
// Levelling

// One levelling under way: applies ToLevel and NewValue to its skill once TotalTime has passed
// since it started.
class TQuelmarSkillProcess : public TObject {
public:
  TQuelmarSkillProcess(TQuelmarSkill* ASkill, TQuelmarSkill* ADestination, int32_t ATotalTime, int32_t AToLevel,
                       float ANewValue);

  TQuelmarSkill* Skill() const { return FSkill; }
  TQuelmarSkill* Destination() const { return FDestination; }
  int32_t ToLevel() const { return FToLevel; }
  float NewValue() const { return FNewValue; }
  // The tick count (ms) at which the process started; meaningful once IsStarted.
  int64_t StartTime() const { return FStartTime; }
  int32_t TotalTime() const { return FTotalTime; }
  bool IsStarted() const { return FStarted; }
  bool IsElapsed() const;
  // Milliseconds run so far; 0 while not started.
  int64_t Progress() const;

  // Starts the clock unless it runs already.
  virtual void Start();
  // Reads the "process" element: "skill" and "dest" are GUIDs looked up in ASkillSystem (raising
  // "failed to load leveling process - skill not found" / "... - destination not found"),
  // "to-level", "new-value", "total-time", and "progress", the milliseconds already run.
  virtual void FromXml(const TQuelmarSkillSystem* ASkillSystem, const TQx_XmlElement* ANode);
  virtual TQx_XmlElement* ToXml(TQx_XmlElement* AParent) const;

private:
  friend class TQuelmarSkillProcessThread;
  TQuelmarSkill* FSkill;
  TQuelmarSkill* FDestination;
  int32_t FToLevel;
  float FNewValue;
  int64_t FStartTime = 0;
  int32_t FTotalTime;
  bool FStarted = false;
  uint64_t FSerial = 0; // identity in the thread's list, never reused
};

using TQuelmarSkillProcessList = std::vector<std::unique_ptr<TQuelmarSkillProcess>>;

// The thread that runs a system's processes. It owns them: a process leaves the list only to be
// applied or freed.
class TQuelmarSkillProcessThread : public TThread {
public:
  static constexpr int PassInterval = 500; // ms between passes

  // Suspended; Start() runs it (or use Create).
  TQuelmarSkillProcessThread();
  ~TQuelmarSkillProcessThread() override;
  static std::unique_ptr<TQuelmarSkillProcessThread> Create(bool ASuspended);

  // The process list held under its lock for the guard's life.
  class TLockedProcesses {
  public:
    explicit TLockedProcesses(std::unique_lock<std::recursive_mutex> ALock, const TQuelmarSkillProcessList& AList)
        : FLock(std::move(ALock)), FList(&AList)
    {
    }
    const TQuelmarSkillProcessList& List() const { return *FList; }
    const TQuelmarSkillProcessList* operator->() const { return FList; }

  private:
    std::unique_lock<std::recursive_mutex> FLock;
    const TQuelmarSkillProcessList* FList;
  };
  TLockedProcesses LockProcesses();
  // The locked list, or nothing when another thread holds the lock.
  std::optional<TLockedProcesses> TryLockProcesses();
  int Count();

  // Appends the process (the list owns it from now on) and returns it.
  TQuelmarSkillProcess* AddProcess(std::unique_ptr<TQuelmarSkillProcess> AProcess);
  // Frees every process; no skill changes.
  void ClearProcesses();
  // Frees the processes whose skill or destination is one of ASkills.
  void RemoveProcessesOf(const std::vector<const TQuelmarSkill*>& ASkills);

  // One pass on the calling thread: starts the processes not started yet and applies, on the main
  // thread, those whose time has run out.
  void ProcessPass();
  // Ends the current wait: the next pass runs now.
  void Wake();
  // Passes run so far; each one ends with TThread::SignalMainThread, so that a thread can wait for
  // a pass with TThread::WaitForSignal.
  uint64_t Passes() const { return FPasses.load(std::memory_order_acquire); }

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  // On the main thread: takes the process out of the list when it is still there, then applies it.
  void ApplyFinished(uint64_t ASerial);

  std::recursive_mutex FLock;
  TQuelmarSkillProcessList FProcesses;
  uint64_t FNextSerial = 1;
  std::mutex FWakeLock;
  std::condition_variable FWakeSignal;
  bool FWakeRequested = false;
  std::atomic<uint64_t> FPasses{0};
};

// ---------------------------------------------------------------------------------------------
// The system

class TQuelmarSkillSystem : public TComponent {
public:
  // Named "SkillSystem_" and a random number; its levelling thread runs from the start.
  explicit TQuelmarSkillSystem(TComponent* AOwner);
  // Stops the levelling thread (applying nothing more) and frees it with its processes, then the
  // groups.
  ~TQuelmarSkillSystem() override;

  // An id of the language table (0 "en-us").
  int32_t Language() const { return FLanguage; }
  void SetLanguage(int32_t AValue) { FLanguage = AValue; }
  TQuelmarSkillGroupCollection* Groups() const { return FGroups.get(); }
  // Copies the given collection's groups.
  void SetGroups(const TQuelmarSkillGroupCollection* AValue);
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }
  TQuelmarSkillProcessThread* Leveling() const { return FLeveling.get(); }
  // Fuzz targets only: the systems made from now on leave their levelling thread unstarted (AHeld
  // true), so that nothing runs beside the caller: a thread's passes start at times of their own,
  // and a fuzz run must take one road whatever the timing. Leveling()->Start() starts one.
  static void HoldLevelingForTesting(bool AHeld);

  // Writes the skill file (UTF-8, indented); the processes are written under the list lock.
  virtual void SaveToStream(TStream& AStream);
  // Writes the file; when building the text fails, an existing file is left as it was.
  virtual void SaveToFile(const std::string& AFilename);
  // Reads a skill file, adding its groups and processes to those present; the component name
  // becomes the file's "id". Raises "root node "skillsystem" not found!" and "skill groups not
  // found!", and the toolkit's and the values' errors.
  virtual void LoadFromStream(TStream& AStream);
  // A missing file does nothing.
  virtual void LoadFromFile(const std::string& AFilename);
  // The code of Language ("en-us" for an id the table lacks).
  virtual std::string GetCurrentLanguageId() const;
  virtual TQuelmarSkillGroup* AddGroup();
  // Takes the group out of Groups without freeing it (its processes are dropped); the caller owns
  // it. nullptr does nothing.
  virtual std::unique_ptr<TQuelmarSkillGroup> RemoveGroup(TQuelmarSkillGroup* AGroup);
  // The first skill with that GUID, follow-up skills included; nullptr when none.
  virtual TQuelmarSkill* FindSkillByGUID(const TGUID& AGUID) const;

private:
  void BuildDocument(TQx_XmlDocument& ADocument);

  int32_t FLanguage = 0;
  std::unique_ptr<TQuelmarSkillGroupCollection> FGroups;
  TPointF FPosition;
  std::unique_ptr<TQuelmarSkillProcessThread> FLeveling;
};
