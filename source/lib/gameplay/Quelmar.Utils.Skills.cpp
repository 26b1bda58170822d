/*
 * Keeps a tree of skill groups, skills and follow-up skills, stores it as XML, and raises skills
 * over time. StartLevelingUp queues a process; a worker thread starts it, notices when its time is
 * over and has the main thread apply it, which sets the new level and value and may pass
 * activation on to the destination skill. Processes point to skills without owning them, so skills
 * leaving a collection take their processes along, and the thread ends before the groups do. When
 * a file is read, groups have to come before processes, which find their skills by GUID.
 */
#include "lib/gameplay/Quelmar.Utils.Skills.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>

#include "lib/gameplay/Quelmar.Utils.Gameplay.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "lib/xml/Quelmar.Xml.Node.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

// The position of a name is the ordinal of its enumeration value, and the skill files store the
// name. A renamed entry would make existing files read as LinearInterpolation.
constexpr std::array<std::string_view, 4> InterpolationNames = {
    "LinearInterpolation", "LogarithmicInterpolation", "ExponentialInterpolation", "ExponentialMinus1Interpolation"};

// The typed value of a text of the skill file: numbers in the invariant form (64-bit integers and
// exponents included, so every value written reads back), Booleans, else the text.
TValue TextValue(const std::string& AText)
{
  return ParamTextToValue(AText);
}

// The typed value of an attribute; false when it is absent.
bool AttributeValue(const TQx_XmlElement* ANode, std::string_view AName, TValue& AValue)
{
  std::string text;
  // An absent attribute leaves AValue untouched, so one variable can serve several calls as long
  // as it is used only after a true result.
  if (!ReadRawAttribute(ANode, AName, text))
    return false;
  AValue = TextValue(text);
  return true;
}

// The text written is the form TextValue takes apart again when the file is read.
TQx_XmlElement* AddValueChild(TQx_XmlElement* AParent, std::string_view AName, const TValue& AValue)
{
  TQx_XmlElement* child = AddXmlElement(AParent, AName);
  child->setRawValue(ParamValueToText(AValue));
  return child;
}

// The skills of an entity and, below them, their follow-up skills.
void CollectSkills(const TQuelmarCustomSkillEntity* AEntity, std::vector<const TQuelmarSkill*>& ASkills)
{
  if (const auto* skill = dynamic_cast<const TQuelmarSkill*>(AEntity))
    ASkills.push_back(skill);
  // A skill is itself a group, so this cast succeeds for it too and the recursion reaches
  // follow-ups at any depth. For skill A with follow-up B the list becomes A, B; a plain group
  // adds its skills but not itself.
  if (const auto* group = dynamic_cast<const TQuelmarSkillGroup*>(AEntity))
    for (int i = 0; i < group->Skills()->Count(); ++i)
      CollectSkills(group->Skills()->Items(i), ASkills);
}

} // namespace

// The parameter just selects the overload; its value is not used.
const TEnumTypeInfo& GetEnumTypeInfo(TQuelmarSkillLevelInterpolation)
{
  static const TEnumTypeInfo info{"TQuelmarSkillLevelInterpolation", InterpolationNames};
  return info;
}

std::string SkillLevelInterpolationToStr(TQuelmarSkillLevelInterpolation AValue)
{
  // A value outside the enumeration gives the first name; a negative one turns into a huge index
  // here and is caught by the same test.
  const auto i = static_cast<size_t>(AValue);
  return std::string(i < InterpolationNames.size() ? InterpolationNames[i] : InterpolationNames[0]);
}

// Compared exactly, case included; an unknown text gives LinearInterpolation instead of an error.
TQuelmarSkillLevelInterpolation StrToSkillLevelInterpolation(std::string_view AText)
{
  for (size_t i = 0; i < InterpolationNames.size(); ++i)
    if (InterpolationNames[i] == AText)
      return static_cast<TQuelmarSkillLevelInterpolation>(i);
  return LinearInterpolation;
}

// ---------------------------------------------------------------------------------------------
// Collections

TQuelmarCustomSkillCollection::TQuelmarCustomSkillCollection(TPersistent* AOwner, TCollectionItemClass AItemClass)
    : TOwnedCollection(AOwner, std::move(AItemClass))
{
}

// Adds to the items already present rather than replacing them. The tag name of a child is not
// checked: any element becomes one item of the collection's item class.
void TQuelmarCustomSkillCollection::FromXml(const TQx_XmlElement* ANode)
{
  if (!ANode || !ANode->nodes())
    return;
  for (const TQx_XmlElement* child : *ANode->nodes()) {
    // Comments and CDATA sections are no items.
    if (child->kind() != qxDefault)
      continue;
    static_cast<TQuelmarCustomSkillEntity*>(Add())->FromXml(child);
  }
}

void TQuelmarCustomSkillCollection::ToXml(TQx_XmlElement* AParent) const
{
  for (int i = 0; i < Count(); ++i)
    static_cast<const TQuelmarCustomSkillEntity*>(TCollection::Items(i))->ToXml(AParent);
}

// Drops the levellings that start from or lead to a leaving skill. Without this, a process would
// keep a pointer to a skill that may be gone by the time it is applied.
void TQuelmarCustomSkillCollection::Notify(TCollectionItem* Item, TCollectionItemNotification Action)
{
  TOwnedCollection::Notify(Item, Action);
  if (Action != TCollectionItemNotification::cnExtracting)
    return;
  const TQuelmarSkillSystem* system = SkillSystem();
  if (!system || !system->Leveling())
    return;
  std::vector<const TQuelmarSkill*> skills;
  // The item must still be intact here, since its type and its follow-up skills are read. Taking
  // out a group with skill A and follow-up B drops the processes of both.
  CollectSkills(static_cast<const TQuelmarCustomSkillEntity*>(Item), skills);
  if (!skills.empty())
    system->Leveling()->RemoveProcessesOf(skills);
}

TQuelmarSkillGroupCollection::TQuelmarSkillGroupCollection(TQuelmarSkillSystem* AOwner)
    : TQuelmarCustomSkillCollection(AOwner, CollectionItemClassOf<TQuelmarSkillGroup>())
{
}

TQuelmarSkillSystem* TQuelmarSkillGroupCollection::SkillSystem() const
{
  return static_cast<TQuelmarSkillSystem*>(Owner());
}

TQuelmarSkillGroup* TQuelmarSkillGroupCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarSkillGroup*>(TCollection::Items(AIndex));
}

TQuelmarSkillCollection::TQuelmarSkillCollection(TQuelmarSkillGroup* AOwner)
    : TQuelmarCustomSkillCollection(AOwner, CollectionItemClassOf<TQuelmarSkill>())
{
}

// Climbs the tree: the owning group asks its own collection, and so on through nested skills until
// a group collection answers with its owner. Any gap in that chain gives nullptr.
TQuelmarSkillSystem* TQuelmarSkillCollection::SkillSystem() const
{
  const auto* owner = static_cast<const TQuelmarSkillGroup*>(Owner());
  return owner ? owner->SkillSystem() : nullptr;
}

TQuelmarSkill* TQuelmarSkillCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarSkill*>(TCollection::Items(AIndex));
}

// ---------------------------------------------------------------------------------------------
// TQuelmarCustomSkillEntity

TQuelmarCustomSkillEntity::TQuelmarCustomSkillEntity(TCollection* ACollection)
    : TCollectionItem(ACollection), FGUID(TGUID::NewGuid())
{
}

// An entity outside a collection has no system, so callers must be ready for nullptr.
TQuelmarSkillSystem* TQuelmarCustomSkillEntity::SkillSystem() const
{
  const auto* collection = dynamic_cast<const TQuelmarCustomSkillCollection*>(Collection());
  return collection ? collection->SkillSystem() : nullptr;
}

// Without a system the language is that of id 0, "en-us".
std::string TQuelmarCustomSkillEntity::CurrentLanguageCode() const
{
  const TQuelmarSkillSystem* system = SkillSystem();
  return system ? system->GetCurrentLanguageId() : LanguageIdToName(0);
}

std::string TQuelmarCustomSkillEntity::Name() const
{
  return FName.Text(CurrentLanguageCode());
}

// Changes the text of the current language and leaves the other translations alone. After a change
// of the system's language, Name can therefore be empty although another language has a text.
void TQuelmarCustomSkillEntity::SetName(const std::string& AValue)
{
  FName.AddOrSetValue(CurrentLanguageCode(), AValue);
}

std::string TQuelmarCustomSkillEntity::Names(const std::string& ACode) const
{
  return FName.Text(ACode);
}

void TQuelmarCustomSkillEntity::SetNames(const std::string& ACode, const std::string& AText)
{
  // Empty text removes the entry, so no "lang" element is written for that code.
  if (AText.empty())
    FName.Remove(ACode);
  else
    FName.AddOrSetValue(ACode, AText);
}

// An entity without a name in the current language shows its class name. FindSkillByName and
// GetActivatedSkills work with this text, so their results depend on the language as well.
std::string TQuelmarCustomSkillEntity::GetDisplayName() const
{
  std::string name = Name();
  return name.empty() ? ClassName() : name;
}

void TQuelmarCustomSkillEntity::SetDisplayName(const std::string& AValue)
{
  TCollectionItem::SetDisplayName(AValue);
}

void TQuelmarCustomSkillEntity::Assign(const TPersistent* Source)
{
  const auto* source = dynamic_cast<const TQuelmarCustomSkillEntity*>(Source);
  if (!source) {
    TCollectionItem::Assign(Source);
    return;
  }
  // The copy takes over the identity of its source instead of keeping its own GUID, so two
  // entities with the same GUID can exist, and a search by GUID returns the one it meets first.
  FGUID = source->FGUID;
  FEnabled = source->FEnabled;
  FName.Assign(&source->FName);
  FIcon = source->FIcon;
  FPosition = source->FPosition;
}

// Attributes that are absent leave their fields as they are. Child elements go to the virtual
// ReadXmlChild, where a derived class picks out its own and passes the rest up.
void TQuelmarCustomSkillEntity::FromXml(const TQx_XmlElement* ANode)
{
  if (!ANode)
    return;
  std::string text;
  TValue value;
  if (ReadRawAttribute(ANode, "guid", text))
    FGUID = StringToGUID(text);
  if (ReadRawAttribute(ANode, "id", text))
    SetDisplayName(text);
  if (AttributeValue(ANode, "enabled", value))
    FEnabled = value.AsType<bool>();
  if (AttributeValue(ANode, "icon", value))
    FIcon = value.AsType<int32_t>();
  if (ReadRawAttribute(ANode, "position", text))
    FPosition = StrToPosition(text);
  if (const TQx_XmlNodes* children = ANode->nodes())
    for (const TQx_XmlElement* child : *children)
      if (child->kind() == qxDefault)
        ReadXmlChild(child);
}

void TQuelmarCustomSkillEntity::ReadXmlChild(const TQx_XmlElement* AChild)
{
  if (AChild->name() == "name")
    FName.FromXml(AChild);
}

// Fixes the shape shared by groups and skills: element, attributes, then children. A derived class
// adds content through WriteXmlChildren, which has to mirror its ReadXmlChild.
TQx_XmlElement* TQuelmarCustomSkillEntity::ToXml(TQx_XmlElement* AParent) const
{
  TQx_XmlElement* element = AddXmlElement(AParent, GetIdentifier());
  element->setAttributeRaw("guid", GUIDToString(FGUID));
  element->setAttributeRaw("id", GetDisplayName());
  element->addAttribute("enabled", FEnabled);
  element->addAttribute("icon", FIcon);
  element->setAttributeRaw("position", PositionToStr(FPosition));
  WriteXmlChildren(element);
  return element;
}

void TQuelmarCustomSkillEntity::WriteXmlChildren(TQx_XmlElement* AElement) const
{
  // The wrapper is written for an entity without names too. Reading it empties the map and so also
  // removes the random name given by the constructor.
  FName.ToXml("name", true, AElement);
}

// ---------------------------------------------------------------------------------------------
// TQuelmarSkillGroup

TQuelmarSkillGroup::TQuelmarSkillGroup(TCollection* ACollection)
    : TQuelmarCustomSkillEntity(ACollection), FSkills(std::make_unique<TQuelmarSkillCollection>(this))
{
  SetName(RandomIdentifier("Group", '-'));
}

TQuelmarSkillGroup::~TQuelmarSkillGroup() = default;

void TQuelmarSkillGroup::SetSkills(const TQuelmarSkillCollection* AValue)
{
  AssignCollection(*FSkills, AValue);
}

// The cast relies on the collection having been built with TQuelmarSkill as its item class.
TQuelmarSkill* TQuelmarSkillGroup::AddSkill()
{
  return static_cast<TQuelmarSkill*>(FSkills->Add());
}

// Searches the direct skills and not their follow-ups; with equal names the first one wins.
TQuelmarSkill* TQuelmarSkillGroup::FindSkillByName(std::string_view ASkillName) const
{
  for (int i = 0; i < FSkills->Count(); ++i)
    if (FSkills->Items(i)->GetDisplayName() == ASkillName)
      return FSkills->Items(i);
  return nullptr;
}

// Runs over all direct skills before going deeper, so a direct skill is preferred to a follow-up
// with the same GUID. Returns nullptr when the whole branch has no match.
TQuelmarSkill* TQuelmarSkillGroup::FindSkillByGUID(const TGUID& AGUID) const
{
  for (int i = 0; i < FSkills->Count(); ++i)
    if (FSkills->Items(i)->GUID() == AGUID)
      return FSkills->Items(i);
  // Follow-up skills too: a levelling towards one must be found again when its file is read.
  for (int i = 0; i < FSkills->Count(); ++i)
    if (TQuelmarSkill* found = FSkills->Items(i)->FindSkillByGUID(AGUID))
      return found;
  return nullptr;
}

// Adds to AMap without clearing it, and covers direct skills alone. Skills sharing a display name
// overwrite each other, leaving the last. The pointers stay owned by the collection.
void TQuelmarSkillGroup::GetActivatedSkills(TOrderedDictionary<std::string, TQuelmarSkill*>& AMap) const
{
  for (int i = 0; i < FSkills->Count(); ++i) {
    TQuelmarSkill* skill = FSkills->Items(i);
    if (skill->Activated())
      AMap.AddOrSetValue(skill->GetDisplayName(), skill);
  }
}

void TQuelmarSkillGroup::Assign(const TPersistent* Source)
{
  TQuelmarCustomSkillEntity::Assign(Source);
  // A source that is not a group has no skills to give, so the present ones stay.
  if (const auto* source = dynamic_cast<const TQuelmarSkillGroup*>(Source))
    FSkills->Assign(source->FSkills.get());
}

void TQuelmarSkillGroup::ReadXmlChild(const TQx_XmlElement* AChild)
{
  TQuelmarCustomSkillEntity::ReadXmlChild(AChild);
  if (AChild->name() == "skills")
    FSkills->FromXml(AChild);
}

void TQuelmarSkillGroup::WriteXmlChildren(TQx_XmlElement* AElement) const
{
  TQuelmarCustomSkillEntity::WriteXmlChildren(AElement);
  // Written for skills too, as they derive from the group; this is how follow-up skills nest in
  // the file.
  FSkills->ToXml(AddXmlElement(AElement, "skills"));
}

// ---------------------------------------------------------------------------------------------
// TQuelmarSkill

TQuelmarSkill::TQuelmarSkill(TCollection* ACollection) : TQuelmarSkillGroup(ACollection)
{
  // Replaces the "Group" name that the base constructor has just stored under the same language
  // code.
  SetName(RandomIdentifier("Skill", '-'));
}

// For a follow-up skill this is the skill it hangs below, since a skill is a group as well.
TQuelmarSkillGroup* TQuelmarSkill::Group() const
{
  const TCollection* collection = Collection();
  return collection ? dynamic_cast<TQuelmarSkillGroup*>(collection->Owner()) : nullptr;
}

bool TQuelmarSkill::CanPassActivation(const TQuelmarSkill* ADest) const
{
  // A maximum of 0 counts as reached at any level, a negative one is never reached. With a maximum
  // of 3, level 2 does not pass and level 3 does.
  const bool maxReached = FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel);
  return maxReached && ADest && ADest->Enabled();
}

bool TQuelmarSkill::ApplyLevel(int32_t ALevel, float AValue, TQuelmarSkill* ADest)
{
  // Value and level have to be stored first, because CanPassActivation judges the new level:
  // reaching level 3 of 3 hands over in this same call.
  FValue = AValue;
  FLevel = ALevel;
  if (!CanPassActivation(ADest))
    return false;
  // Activation moves from this skill to the destination, and true reports that move. It does not
  // depend on this skill having been active before.
  FActivated = false;
  ADest->FActivated = true;
  return true;
}

void TQuelmarSkill::ApplyProcess(const TQuelmarSkillProcess* AProcess)
{
  ApplyLevel(AProcess->ToLevel(), AProcess->NewValue(), AProcess->Destination());
}

// With level 2 and factor 1.5, x is 3: the linear form turns a value of 10 into 13, the
// exponential one gives about 20.09 and the minus-1 form about 19.09. For level 4 and factor 2 the
// logarithm gives 3. AValue counts in the linear form alone; the others depend on level and
// factor.
float TQuelmarSkill::ComputeLevelValue(int32_t ALevel, float AValue, float AFactor) const
{
  const double x = static_cast<double>(ALevel) * static_cast<double>(AFactor);
  switch (FInterpolation) {
  case LogarithmicInterpolation:
    // The curve starts at level 0 with 0: there is no logarithm of 0 or below.
    return x > 0 ? static_cast<float>(std::log2(x)) : 0.0f;
  case ExponentialInterpolation:
    return static_cast<float>(std::exp(x));
  case ExponentialMinus1Interpolation:
    return static_cast<float>(std::exp(x) - 1.0);
  default:
    return static_cast<float>(static_cast<double>(AValue) + x);
  }
}

// The first follow-up skill is the default destination. With none the level still rises, but
// activation is not passed on.
TQuelmarSkillProcess* TQuelmarSkill::StartLevelingUp()
{
  return StartLevelingUp(Skills()->Count() > 0 ? Skills()->Items(0) : nullptr);
}

TQuelmarSkillProcess* TQuelmarSkill::StartLevelingUp(TQuelmarSkill* ADest)
{
  // At the maximum there is nothing left to wait for: activation moves at once, level and value
  // stay, and no process is made. A nullptr result can thus mean that the hand-over is already
  // done.
  if (CanPassActivation(ADest)) {
    ApplyLevel(FLevel, FValue, ADest);
    return nullptr;
  }
  TQuelmarSkillSystem* system = SkillSystem();
  if (!system || !system->Leveling())
    return nullptr;
  // Computed from the level before the rise. At level 2 with value 10 and factor 1.5, the process
  // carries level 3 and value 13, fixed now, so later changes to the factor do not affect it.
  const float next = ComputeLevelValue(FLevel, FValue, FFactor);
  // The thread owns the process. The returned pointer is good until the process is applied,
  // cleared or dropped with one of its skills, so it should not be kept for long.
  return system->Leveling()->AddProcess(
      std::make_unique<TQuelmarSkillProcess>(this, ADest, FLevelingTime, FLevel + 1, next));
}

void TQuelmarSkill::Assign(const TPersistent* Source)
{
  // Brings over identity, names and follow-up skills. Running levellings belong to the thread and
  // are not copied.
  TQuelmarSkillGroup::Assign(Source);
  if (const auto* source = dynamic_cast<const TQuelmarSkill*>(Source)) {
    FActivated = source->FActivated;
    FValue = source->FValue;
    FFactor = source->FFactor;
    FInterpolation = source->FInterpolation;
    FLevel = source->FLevel;
    FMaxLevel = source->FMaxLevel;
    FLevelingTime = source->FLevelingTime;
    FData = source->FData;
  }
}

void TQuelmarSkill::ReadXmlChild(const TQx_XmlElement* AChild)
{
  // The tags of a skill's own fields are matched without regard to case. Other children go up with
  // their original name, where "name" and "skills" are compared exactly.
  const std::string name = LowerCase(AChild->name());
  const std::string& text = AChild->getRawValue();
  if (name == "activated")
    FActivated = TextValue(text).AsType<bool>();
  else if (name == "value")
    FValue = TextValue(text).AsType<float>();
  else if (name == "factor")
    FFactor = TextValue(text).AsType<float>();
  else if (name == "interpolation")
    FInterpolation = StrToSkillLevelInterpolation(text);
  else if (name == "level")
    FLevel = TextValue(text).AsType<int32_t>();
  else if (name == "max-level")
    FMaxLevel = TextValue(text).AsType<int32_t>();
  else if (name == "leveling-time")
    FLevelingTime = TextValue(text).AsType<int32_t>();
  else if (name == "data")
    // Files of earlier versions wrote "(empty)" for a skill without data.
    FData = text == "(empty)" ? TValue() : TextValue(text);
  else
    TQuelmarSkillGroup::ReadXmlChild(AChild);
}

void TQuelmarSkill::WriteXmlChildren(TQx_XmlElement* AElement) const
{
  TQuelmarSkillGroup::WriteXmlChildren(AElement);
  AddValueChild(AElement, "activated", TValue::FromBoolean(FActivated));
  AddValueChild(AElement, "value", TValue::FromSingle(FValue));
  AddValueChild(AElement, "factor", TValue::FromSingle(FFactor));
  AddXmlElement(AElement, "interpolation")->setRawValue(SkillLevelInterpolationToStr(FInterpolation));
  AddValueChild(AElement, "level", TValue::FromInteger(FLevel));
  AddValueChild(AElement, "max-level", TValue::FromInteger(FMaxLevel));
  AddValueChild(AElement, "leveling-time", TValue::FromInteger(FLevelingTime));
  AddValueChild(AElement, "data", FData);
}

// ---------------------------------------------------------------------------------------------
// TQuelmarSkillProcess

TQuelmarSkillProcess::TQuelmarSkillProcess(TQuelmarSkill* ASkill, TQuelmarSkill* ADestination, int32_t ATotalTime,
                                           int32_t AToLevel, float ANewValue)
    : FSkill(ASkill), FDestination(ADestination), FToLevel(AToLevel), FNewValue(ANewValue), FTotalTime(ATotalTime)
{
}

// A process that has not started is never elapsed, whatever its total time. A total time of 0 is
// over as soon as it has started.
bool TQuelmarSkillProcess::IsElapsed() const
{
  return FStarted && static_cast<int64_t>(TThread::GetTickCount64()) - FStartTime >= FTotalTime;
}

// Milliseconds since the start, not capped at the total time.
int64_t TQuelmarSkillProcess::Progress() const
{
  return FStarted ? static_cast<int64_t>(TThread::GetTickCount64()) - FStartTime : 0;
}

void TQuelmarSkillProcess::Start()
{
  // A second call must not reset the clock, which for a process read from a file already contains
  // the time that ran before saving.
  if (FStarted)
    return;
  FStartTime = static_cast<int64_t>(TThread::GetTickCount64());
  FStarted = true;
}

// Fields whose attribute is absent keep the values given to the constructor. ASkillSystem has to
// hold the skills already, or the lookups below raise an exception.
void TQuelmarSkillProcess::FromXml(const TQuelmarSkillSystem* ASkillSystem, const TQx_XmlElement* ANode)
{
  if (!ANode)
    return;
  std::string text;
  TValue value;
  if (ReadRawAttribute(ANode, "skill", text)) {
    FSkill = ASkillSystem->FindSkillByGUID(StringToGUID(text));
    if (!FSkill)
      throw Exception("failed to load leveling process - skill not found");
  }
  if (ReadRawAttribute(ANode, "dest", text)) {
    FDestination = ASkillSystem->FindSkillByGUID(StringToGUID(text));
    if (!FDestination)
      throw Exception("failed to load leveling process - destination not found");
  }
  if (AttributeValue(ANode, "to-level", value))
    FToLevel = value.AsType<int32_t>();
  if (AttributeValue(ANode, "new-value", value))
    FNewValue = value.AsType<float>();
  if (AttributeValue(ANode, "total-time", value))
    FTotalTime = value.AsType<int32_t>();
  // With a total time of 5000 and a progress of 2000, the process ends 3000 ms from now. The start
  // may fall below zero when the tick count is smaller than the progress, so the times are kept
  // signed.
  if (AttributeValue(ANode, "progress", value)) {
    // The clock is set back by what had run, so the process completes after the rest.
    FStartTime = static_cast<int64_t>(TThread::GetTickCount64()) - value.AsType<int64_t>();
    FStarted = true;
  }
}

TQx_XmlElement* TQuelmarSkillProcess::ToXml(TQx_XmlElement* AParent) const
{
  TQx_XmlElement* element = AddXmlElement(AParent, "process");
  if (FSkill)
    element->setAttributeRaw("skill", GUIDToString(FSkill->GUID()));
  // A levelling without destination has no "dest" attribute, which FromXml reads as no destination
  // rather than as an error.
  if (FDestination)
    element->setAttributeRaw("dest", GUIDToString(FDestination->GUID()));
  element->addAttribute("to-level", FToLevel);
  element->setAttributeRaw("new-value", ParamValueToText(TValue::FromSingle(FNewValue)));
  element->addAttribute("total-time", FTotalTime);
  // A process not started yet has run for no time at all.
  element->setAttributeRaw("progress", IntToStr(Progress()));
  return element;
}

// ---------------------------------------------------------------------------------------------
// TQuelmarSkillProcessThread

TQuelmarSkillProcessThread::TQuelmarSkillProcessThread() = default;

TQuelmarSkillProcessThread::~TQuelmarSkillProcessThread()
{
  // Execute uses the members below: stop it before they go.
  TerminateAndWait();
  ClearProcesses();
}

// The thread is started here, after construction has finished, so Execute cannot run on a
// half-built object.
std::unique_ptr<TQuelmarSkillProcessThread> TQuelmarSkillProcessThread::Create(bool ASuspended)
{
  auto thread = std::make_unique<TQuelmarSkillProcessThread>();
  if (!ASuspended)
    thread->Start();
  return thread;
}

// The lock is held as long as the returned object lives, and it blocks the worker's passes
// meanwhile, so keep it briefly. The mutex is recursive: the holder may still call Count or
// AddProcess.
TQuelmarSkillProcessThread::TLockedProcesses TQuelmarSkillProcessThread::LockProcesses()
{
  return TLockedProcesses(std::unique_lock<std::recursive_mutex>(FLock), FProcesses);
}

// Never waits: nullopt means that another thread holds the list, not that the list is empty.
std::optional<TQuelmarSkillProcessThread::TLockedProcesses> TQuelmarSkillProcessThread::TryLockProcesses()
{
  std::unique_lock<std::recursive_mutex> lock(FLock, std::try_to_lock);
  if (!lock.owns_lock())
    return std::nullopt;
  return TLockedProcesses(std::move(lock), FProcesses);
}

// The number can be out of date on return unless the caller holds the lock from LockProcesses.
int TQuelmarSkillProcessThread::Count()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int>(FProcesses.size());
}

TQuelmarSkillProcess* TQuelmarSkillProcessThread::AddProcess(std::unique_ptr<TQuelmarSkillProcess> AProcess)
{
  if (!AProcess)
    return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Given out under the lock, so no two processes of this thread share a serial. Unlike an
  // address, it is not reused after a process is gone.
  AProcess->FSerial = FNextSerial++;
  FProcesses.push_back(std::move(AProcess));
  return FProcesses.back().get();
}

void TQuelmarSkillProcessThread::ClearProcesses()
{
  // Declared outside the locked block so that the processes are destroyed after the lock has been
  // released.
  TQuelmarSkillProcessList dropped;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    dropped.swap(FProcesses);
  }
}

void TQuelmarSkillProcessThread::RemoveProcessesOf(const std::vector<const TQuelmarSkill*>& ASkills)
{
  // A process without destination holds nullptr there, which must not count as a match.
  auto refersTo = [&](const TQuelmarSkill* skill) {
    return skill && std::find(ASkills.begin(), ASkills.end(), skill) != ASkills.end();
  };
  std::lock_guard<std::recursive_mutex> guard(FLock);
  std::erase_if(FProcesses, [&](const std::unique_ptr<TQuelmarSkillProcess>& p) {
    return refersTo(p->Skill()) || refersTo(p->Destination());
  });
}

void TQuelmarSkillProcessThread::ProcessPass()
{
  // Serials instead of pointers, because the main thread may delete a process between the release
  // of the lock and its turn below.
  std::vector<uint64_t> finished;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto& process : FProcesses) {
      // A new process is started in one pass and checked from the next one on, so even a total
      // time of 0 needs two passes.
      if (!process->IsStarted())
        process->Start();
      else if (process->IsElapsed())
        finished.push_back(process->FSerial);
    }
  }
  // Applying changes skills, which only the main thread does; the lock is free meanwhile, so the
  // main thread can add and save processes while this thread waits for it.
  for (uint64_t serial : finished) {
    // Checked before each hand-over, so that a thread told to stop does not queue more work for
    // the main thread.
    if (Terminated())
      break;
    TThread::Synchronize([this, serial] { ApplyFinished(serial); });
  }
  // Counted after the finished processes have been handed over, so a waiter that sees the number
  // rise can rely on their turn being past. A pass left by an exception is not counted.
  FPasses.fetch_add(1, std::memory_order_acq_rel);
  TThread::SignalMainThread(); // for whoever waits for a pass
}

void TQuelmarSkillProcessThread::ApplyFinished(uint64_t ASerial)
{
  // A system on its way out applies nothing more.
  if (Terminated())
    return;
  std::unique_ptr<TQuelmarSkillProcess> process;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    auto it = std::find_if(FProcesses.begin(), FProcesses.end(),
                           [ASerial](const auto& p) { return p->FSerial == ASerial; });
    if (it == FProcesses.end())
      return; // cleared or dropped with its skill meanwhile
    // Taken out of the list before it is applied: it cannot be applied twice, the skill changes
    // without the lock held, and the process is destroyed on return.
    process = std::move(*it);
    FProcesses.erase(it);
  }
  if (process->Skill())
    process->Skill()->ApplyProcess(process.get());
}

void TQuelmarSkillProcessThread::Wake()
{
  {
    // The flag is set under the lock so that a worker not yet waiting finds it when it gets there.
    // Several calls before that lead to one extra pass.
    std::lock_guard<std::mutex> guard(FWakeLock);
    FWakeRequested = true;
  }
  FWakeSignal.notify_all();
}

void TQuelmarSkillProcessThread::TerminatedSet()
{
  // Taking the lock orders this with a wait that is about to begin, so no wake-up is lost.
  { std::lock_guard<std::mutex> guard(FWakeLock); }
  FWakeSignal.notify_all();
}

void TQuelmarSkillProcessThread::Execute()
{
  while (!Terminated()) {
    // An exception ends the current pass but not the thread. Finished processes still in the list
    // are collected again by the next pass.
    try {
      ProcessPass();
    } catch (const std::exception& e) {
      Log::d(std::string("<ERROR> skill levelling failed: ") + e.what());
    }
    std::unique_lock<std::mutex> lock(FWakeLock);
    // The condition is tested before sleeping and after every wake-up, so an earlier request is
    // not slept through and a spurious wake-up starts no pass. Without a request the next pass
    // follows after PassInterval milliseconds.
    FWakeSignal.wait_for(lock, std::chrono::milliseconds(PassInterval),
                         [this] { return FWakeRequested || Terminated(); });
    // Cleared while the lock is still held, so a request arriving later counts for the next wait.
    FWakeRequested = false;
  }
}

// ---------------------------------------------------------------------------------------------
// TQuelmarSkillSystem

namespace {

std::atomic<bool> GLevelingHeld{false};

} // namespace

// Read once in the constructor of a system: systems that exist already keep their running or
// suspended thread.
void TQuelmarSkillSystem::HoldLevelingForTesting(bool AHeld)
{
  GLevelingHeld.store(AHeld, std::memory_order_relaxed);
}

TQuelmarSkillSystem::TQuelmarSkillSystem(TComponent* AOwner)
    : TComponent(AOwner), FGroups(std::make_unique<TQuelmarSkillGroupCollection>(this))
{
  // A random name, drawn again where a sibling has it already.
  std::string name = RandomIdentifier("SkillSystem");
  // Draws at most 100 further names and then keeps the last one, taken or not. Without an owner
  // there are no siblings to compare with.
  for (int attempt = 0; attempt < 100 && AOwner && AOwner->FindComponent(name); ++attempt)
    name = RandomIdentifier("SkillSystem");
  SetName(name);
  // Comes last, when the groups already exist, because the worker may run from here on.
  FLeveling = TQuelmarSkillProcessThread::Create(GLevelingHeld.load(std::memory_order_relaxed));
}

TQuelmarSkillSystem::~TQuelmarSkillSystem()
{
  // The thread goes first, since its processes point to skills that the groups own.
  if (FLeveling) {
    FLeveling->TerminateAndWait();
    FLeveling.reset();
  }
  FGroups.reset();
}

void TQuelmarSkillSystem::SetGroups(const TQuelmarSkillGroupCollection* AValue)
{
  AssignCollection(*FGroups, AValue);
}

// A number from a file that the table does not have gives "en-us"; FLanguage itself keeps it.
std::string TQuelmarSkillSystem::GetCurrentLanguageId() const
{
  return LanguageIdToName(FLanguage);
}

TQuelmarSkillGroup* TQuelmarSkillSystem::AddGroup()
{
  return static_cast<TQuelmarSkillGroup*>(FGroups->Add());
}

// Takes the group out of the system and hands it to the caller, who must keep or destroy it.
// AGroup has to belong to this system.
std::unique_ptr<TQuelmarSkillGroup> TQuelmarSkillSystem::RemoveGroup(TQuelmarSkillGroup* AGroup)
{
  if (!AGroup)
    return nullptr;
  std::unique_ptr<TCollectionItem> item = FGroups->Extract(AGroup);
  return std::unique_ptr<TQuelmarSkillGroup>(static_cast<TQuelmarSkillGroup*>(item.release()));
}

TQuelmarSkill* TQuelmarSkillSystem::FindSkillByGUID(const TGUID& AGUID) const
{
  for (int i = 0; i < FGroups->Count(); ++i)
    if (TQuelmarSkill* skill = FGroups->Items(i)->FindSkillByGUID(AGUID))
      return skill;
  return nullptr;
}

void TQuelmarSkillSystem::BuildDocument(TQx_XmlDocument& ADocument)
{
  TQx_XmlElement* declaration = CreateXmlDeclaration(ADocument, true);
  // The system element sits below the declaration, which is why LoadFromStream searches the
  // children of the document's root element.
  TQx_XmlElement* root = AddXmlElement(declaration, "skillsystem");
  root->setAttributeRaw("id", Name());
  root->setAttributeRaw("position", PositionToStr(FPosition));
  AddValueChild(root, "language", TValue::FromInteger(FLanguage));
  // Groups have to be written before processes: the reader goes through the children in file order
  // and needs the skills to resolve the GUIDs of a process.
  FGroups->ToXml(AddXmlElement(root, "groups"));
  TQx_XmlElement* processes = AddXmlElement(root, "processes");
  if (FLeveling) {
    // Locked for the whole loop, so no process is finished or removed while it is being written.
    TQuelmarSkillProcessThread::TLockedProcesses list = FLeveling->LockProcesses();
    for (const auto& process : list.List())
      process->ToXml(processes);
  }
}

void TQuelmarSkillSystem::SaveToStream(TStream& AStream)
{
  TQx_XmlDocument document;
  BuildDocument(document);
  document.saveToStream(AStream, true);
}

void TQuelmarSkillSystem::SaveToFile(const std::string& AFilename)
{
  TQx_XmlDocument document;
  BuildDocument(document);
  document.saveToFile(AFilename, true);
}

// Adds the groups and processes of the file to what the system already holds. An exception part of
// the way leaves in place what was read before it.
void TQuelmarSkillSystem::LoadFromStream(TStream& AStream)
{
  TQx_XmlDocument document;
  document.loadFromStream(AStream);
  const TQx_XmlElement* root = nullptr;
  if (const TQx_XmlElement* top = document.rootElement(); top && top->nodes())
    for (const TQx_XmlElement* child : *top->nodes())
      if (child->kind() == qxDefault && child->name() == "skillsystem") {
        root = child;
        break;
      }
  if (!root)
    throw Exception("root node \"skillsystem\" not found!");

  std::string text;
  ReadRawAttribute(root, "id", text);
  SetName(text);
  ReadRawAttribute(root, "position", text);
  FPosition = StrToPosition(text);
  if (!root->nodes() || root->nodes()->IsEmpty())
    throw Exception("skill groups not found!");
  for (const TQx_XmlElement* child : *root->nodes()) {
    if (child->kind() != qxDefault)
      continue;
    if (child->name() == "language") {
      FLanguage = TextValue(child->getRawValue()).AsType<int32_t>();
    } else if (child->name() == "groups") {
      FGroups->FromXml(child);
    } else if (child->name() == "processes" && child->nodes()) {
      for (const TQx_XmlElement* node : *child->nodes()) {
        if (node->kind() != qxDefault || node->name() != "process")
          continue;
        // Empty values that FromXml fills. The process joins the thread's list only once it is
        // complete, so the worker never sees it half read.
        auto process = std::make_unique<TQuelmarSkillProcess>(nullptr, nullptr, 0, 0, 0.0f);
        process->FromXml(this, node);
        FLeveling->AddProcess(std::move(process));
      }
    }
  }
}

void TQuelmarSkillSystem::LoadFromFile(const std::string& AFilename)
{
  // A missing file is no error and leaves the system unchanged.
  if (!FileExists(AFilename))
    return;
  TFileStream file(AFilename, fmOpenRead | fmShareDenyNone);
  LoadFromStream(file);
}
