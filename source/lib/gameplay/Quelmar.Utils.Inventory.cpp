// The inventory's model, its lists and the inventory file. Collecting and manufacturing are in
// Quelmar.Utils.Inventory.Manufacturing.cpp.
#include "lib/gameplay/Quelmar.Utils.Inventory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/xml/Quelmar.Xml.Document.h"
#include "lib/xml/Quelmar.Xml.Node.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"
#include "platform/Threading.h"

namespace {

// Numbers and Booleans of attributes, read in the invariant form whatever the locale; a text that
// is none raises EConvertError.
int32_t IntAttribute(const TQx_XmlElement* ANode, std::string_view AName, int32_t ADefault)
{
  std::string text;
  // The default replaces a missing attribute. One that is present but unreadable raises and does
  // not fall back.
  return ReadRawAttribute(ANode, AName, text) ? StrToInt(text) : ADefault;
}

float FloatAttribute(const TQx_XmlElement* ANode, std::string_view AName, float ADefault)
{
  std::string text;
  if (!ReadRawAttribute(ANode, AName, text))
    return ADefault;
  // Weights are Singles: a number past their range would be kept as an infinity and saved as
  // "INF", which no reader takes back.
  const double value = StrToFloat(text);
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too. 1e39 is past the range of a Single and raises.
  if (!(std::fabs(value) <= double(std::numeric_limits<float>::max())))
    throw EConvertError("'" + text + "' is not a valid floating point value");
  return static_cast<float>(value);
}

bool BoolAttribute(const TQx_XmlElement* ANode, std::string_view AName, bool ADefault)
{
  std::string text;
  return ReadRawAttribute(ANode, AName, text) ? StrToBool(text) : ADefault;
}

// The general float text of a Single, as the file writes weights.
std::string FloatText(float AValue)
{
  return FloatToStr(AValue);
}

// Takes an item out of its collection and hands it over under its real type. The caller must have
// made sure that AItem is in ACollection; the removal methods below test that first.
template <class T, class C>
std::unique_ptr<T> ExtractAs(C* ACollection, T* AItem)
{
  return std::unique_ptr<T>(static_cast<T*>(ACollection->Extract(AItem).release()));
}

} // namespace

// =============================================================================================
// Supporting types

void TQuelmarInventoryParameters::ToXml(TQx_XmlElement* AParent) const
{
  for (const auto& [name, value] : *this) {
    TQx_XmlElement* param = AddXmlElement(AParent, "param");
    param->setAttributeRaw("id", name);
    // Numbers in the invariant form, whatever the locale.
    param->setRawValue(ParamValueToText(value));
  }
}

void TQuelmarInventoryParameters::FromXml(const TQx_XmlElement* ANode)
{
  // Cleared before the node is looked at, so a missing section leaves no parameters and not the
  // old ones.
  Clear();
  if (!ANode || !ANode->nodes())
    return;
  std::string name;
  // Entries without an id are skipped. When a name occurs twice, the later value replaces the
  // earlier one.
  for (const TQx_XmlElement* child : *ANode->nodes())
    if (child->kind() == qxDefault && child->name() == "param" && ReadRawAttribute(child, "id", name))
      AddOrSetValue(name, ParamTextToValue(child->getRawValue()));
}

// A link is written as the template's id. An entry whose template is unresolved gets no such
// attribute and therefore loads again as an entry without a template.
TQx_XmlElement* TQuelmarInventoryIngredient::ToXml(TQx_XmlElement* AParent) const
{
  TQx_XmlElement* element = AddXmlElement(AParent, "in");
  if (FTemplate)
    element->setAttributeRaw("template", FTemplate->Id());
  element->addAttribute("quantity", FQuantity);
  return element;
}

// The entry has no way to an inventory of its own, so the cache supplies it. A template may depend
// on one that stands further down in the file. Such an id is noted in the cache with this entry's
// address and set by Resolve.
void TQuelmarInventoryIngredient::FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache)
{
  std::string id;
  if (ReadRawAttribute(ANode, "template", id)) {
    TQuelmarInventory* inventory = ACache ? ACache->Inventory() : nullptr;
    FTemplate = inventory ? inventory->FindItemTemplate(id) : nullptr;
    if (!FTemplate && ACache)
      ACache->AddReference(this, id);
  }
  FQuantity = IntAttribute(ANode, "quantity", 1);
}

// Entries are allocated one by one, so their addresses stay the same while the vector grows. The
// returned pointer and the references kept by the loading cache depend on that.
TQuelmarInventoryIngredient* TQuelmarInventoryCustomIngredientList::Add(TQuelmarInventoryItemTemplate* ATemplate,
                                                                         int32_t AQuantity)
{
  FItems.push_back(std::make_unique<TQuelmarInventoryIngredient>(ATemplate, AQuantity));
  return FItems.back().get();
}

// Removes every entry of the template. A null would match the entries that have none.
void TQuelmarInventoryCustomIngredientList::Remove(const TQuelmarInventoryItemTemplate* ATemplate)
{
  std::erase_if(FItems, [ATemplate](const auto& entry) { return entry->Template() == ATemplate; });
}

void TQuelmarInventoryCustomIngredientList::Assign(const TQuelmarInventoryCustomIngredientList* ASource)
{
  // Assigning a list to itself would otherwise clear the source before it is copied.
  if (ASource == this)
    return;
  // A null source leaves the list empty. The new entries are separate objects but point to the
  // same templates as those of the source.
  FItems.clear();
  if (ASource)
    for (const auto& entry : ASource->FItems)
      Add(entry->Template(), entry->Quantity());
}

void TQuelmarInventoryCustomIngredientList::ToXml(TQx_XmlElement* AParent) const
{
  for (const auto& entry : FItems)
    entry->ToXml(AParent);
}

// Appends to what is there, unlike the collections, which clear first. The manufacturer's loading
// relies on this to keep a single result it has read before the list. Child elements are taken
// whatever their name.
void TQuelmarInventoryCustomIngredientList::FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache)
{
  if (!ANode || !ANode->nodes())
    return;
  for (const TQx_XmlElement* child : *ANode->nodes())
    if (child->kind() == qxDefault)
      Add(nullptr, 0)->FromXml(child, ACache);
}

// =============================================================================================
// Collections

TQuelmarInventoryCustomCollection::TQuelmarInventoryCustomCollection(TQuelmarInventory* AOwner,
                                                                     TCollectionItemClass AItemClass)
    : TOwnedCollection(AOwner, std::move(AItemClass))
{
}

TQuelmarInventory* TQuelmarInventoryCustomCollection::Inventory() const
{
  // The constructor accepts no owner but an inventory, so the cast holds.
  return static_cast<TQuelmarInventory*>(Owner());
}

void TQuelmarInventoryCustomCollection::ToXml(TQx_XmlElement* AParent) const
{
  for (int i = 0; i < Count(); ++i)
    static_cast<const TQuelmarInventoryCustomItem*>(TCollection::Items(i))->ToXml(AParent);
}

// The collection's item class decides which type Add creates, so this one loop loads groups,
// templates, manufacturers and collected items. The item enters the collection before it is read
// and so can already reach its inventory.
void TQuelmarInventoryCustomCollection::FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache)
{
  Clear();
  if (!ANode || !ANode->nodes())
    return;
  for (const TQx_XmlElement* child : *ANode->nodes())
    if (child->kind() == qxDefault)
      static_cast<TQuelmarInventoryCustomItem*>(Add())->FromXml(child, ACache);
}

TQuelmarInventoryItemCollection::TQuelmarInventoryItemCollection(TQuelmarInventory* AOwner)
    : TQuelmarInventoryCustomCollection(AOwner, CollectionItemClassOf<TQuelmarInventoryItemTemplate>())
{
}

// The cast rests on the item class given to the constructor, which is the type Add creates. The
// other typed collections follow the same pattern.
TQuelmarInventoryItemTemplate* TQuelmarInventoryItemCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarInventoryItemTemplate*>(TCollection::Items(AIndex));
}

TQuelmarInventoryCollectablesCollection::TQuelmarInventoryCollectablesCollection(TQuelmarInventory* AOwner)
    : TQuelmarInventoryCustomCollection(AOwner, CollectionItemClassOf<TQuelmarInventoryCollectable>())
{
}

TQuelmarInventoryCollectable* TQuelmarInventoryCollectablesCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarInventoryCollectable*>(TCollection::Items(AIndex));
}

// A copy of the pointers, not of the items. It can be walked while items are removed, but a
// pointer is good just as long as its item lives. The result fits the methods that look for a
// recipe.
TQuelmarInventoryCollectables TQuelmarInventoryCollectablesCollection::ToArray() const
{
  TQuelmarInventoryCollectables items;
  items.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i)
    items.push_back(Items(i));
  return items;
}

TQuelmarInventoryGroupCollection::TQuelmarInventoryGroupCollection(TQuelmarInventory* AOwner)
    : TQuelmarInventoryCustomCollection(AOwner, CollectionItemClassOf<TQuelmarInventoryGroup>())
{
}

TQuelmarInventoryGroup* TQuelmarInventoryGroupCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarInventoryGroup*>(TCollection::Items(AIndex));
}

TQuelmarInventoryManufacturerCollection::TQuelmarInventoryManufacturerCollection(TQuelmarInventory* AOwner)
    : TQuelmarInventoryCustomCollection(AOwner, CollectionItemClassOf<TQuelmarInventoryManufacturer>())
{
}

TQuelmarInventoryManufacturer* TQuelmarInventoryManufacturerCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarInventoryManufacturer*>(TCollection::Items(AIndex));
}

// =============================================================================================
// Items

TQuelmarInventoryCustomItem::TQuelmarInventoryCustomItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

// An item outside a collection, or in one of another kind, has no inventory and gives null.
// Callers pass that null on to TLock, which then locks nothing.
TQuelmarInventory* TQuelmarInventoryCustomItem::Inventory() const
{
  const auto* collection = dynamic_cast<const TQuelmarInventoryCustomCollection*>(Collection());
  return collection ? collection->Inventory() : nullptr;
}

std::string TQuelmarInventoryCustomItem::GetCurrentName() const
{
  const TQuelmarInventory* inventory = Inventory();
  // Without an inventory there is no current language to ask for, so the name for language id 0 is
  // used.
  return FName.Text(inventory ? inventory->GetCurrentLanguageName() : LanguageIdToName(0));
}

// Writes the part that is common to all items and returns the element, to which the derived
// classes add their own attributes and sections. FData is not written.
TQx_XmlElement* TQuelmarInventoryCustomItem::ToXml(TQx_XmlElement* AParent) const
{
  TQx_XmlElement* element = AddXmlElement(AParent, GetIdentifier());
  element->setAttributeRaw("id", FId);
  element->addAttribute("enabled", FEnabled);
  FName.ToXml(AddXmlElement(element, "name"));
  return element;
}

// Derived classes call this first, so the item has its id before its links are looked up. ANode
// must not be null.
void TQuelmarInventoryCustomItem::FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache*)
{
  FId = RawAttribute(ANode, "id");
  // An item without this attribute loads as disabled, and a disabled template cannot be collected.
  FEnabled = BoolAttribute(ANode, "enabled", false);
  if (const TQx_XmlElement* name = ANode->find("name"))
    FName.FromXml(name);
}

void TQuelmarInventoryCustomItem::Assign(const TPersistent* Source)
{
  const auto* source = dynamic_cast<const TQuelmarInventoryCustomItem*>(Source);
  // A source of another type goes to the base class, which decides what to do with it. Derived
  // versions copy their own fields first and end here.
  if (!source) {
    TCollectionItem::Assign(Source);
    return;
  }
  FId = source->FId;
  FName.Assign(&source->FName);
  FEnabled = source->FEnabled;
  FData = source->FData;
}

void TQuelmarInventoryCustomItem::GetDefinedProperties(TQuelmarDefinedProperties& AList) const
{
  AList.emplace_back("NameMap", MapToJSONText(FName));
}

// The result tells whether the name was recognised. A derived class handles its own names and
// passes the others on, so the chain ends here with false.
bool TQuelmarInventoryCustomItem::SetDefinedProperty(std::string_view AName, std::string_view AText)
{
  if (AName != "NameMap")
    return false;
  MapFromJSONText(FName, AText);
  return true;
}

void TQuelmarInventoryItem::Assign(const TPersistent* Source)
{
  if (const auto* source = dynamic_cast<const TQuelmarInventoryItem*>(Source))
    FParameters.Assign(&source->FParameters);
  TQuelmarInventoryCustomItem::Assign(Source);
}

void TQuelmarInventoryItem::GetDefinedProperties(TQuelmarDefinedProperties& AList) const
{
  // The base class adds its entry first, so the names stand before the parameters in the list.
  TQuelmarInventoryCustomItem::GetDefinedProperties(AList);
  AList.emplace_back("ParameterMap", MapToJSONText(FParameters));
}

bool TQuelmarInventoryItem::SetDefinedProperty(std::string_view AName, std::string_view AText)
{
  if (AName != "ParameterMap")
    return TQuelmarInventoryCustomItem::SetDefinedProperty(AName, AText);
  MapFromJSONText(FParameters, AText);
  return true;
}

// ---- templates ----

TQuelmarInventoryCollectable* TQuelmarInventoryItemTemplate::Build()
{
  // This makes no loose item: one piece is collected into the inventory, so limits and
  // dependencies apply, and the result belongs to the inventory. For a pooled template it may be
  // the existing item, grown by 1. Outside an inventory, or when refused, the result is null.
  TQuelmarInventory* inventory = Inventory();
  if (!inventory)
    return nullptr;
  TQuelmarInventory::TLock lock(inventory);
  TQuelmarInventoryCollectState state;
  TQuelmarInventoryCollectable* item = inventory->Collect(this, 1, state);
  return state == TQuelmarInventoryCollectState::Collected ? item : nullptr;
}

// Null means that the id is unknown or that the template is in no inventory; nothing has been
// added then.
TQuelmarInventoryIngredient* TQuelmarInventoryItemTemplate::AddDependency(std::string_view ATemplateId,
                                                                          int32_t AQuantity)
{
  TQuelmarInventory* inventory = Inventory();
  TQuelmarInventoryItemTemplate* dependency = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr;
  return dependency ? AddDependency(dependency, AQuantity) : nullptr;
}

// Stores the entry as given. IsCollectable later asks for the quantity to be held and passes over
// an entry without a template.
TQuelmarInventoryIngredient* TQuelmarInventoryItemTemplate::AddDependency(TQuelmarInventoryItemTemplate* ATemplate,
                                                                          int32_t AQuantity)
{
  TQuelmarInventory::TLock lock(Inventory());
  return FDependency.Add(ATemplate, AQuantity);
}

void TQuelmarInventoryItemTemplate::RemoveDependency(std::string_view ATemplateId)
{
  TQuelmarInventory* inventory = Inventory();
  // Stops at an unknown id, since a null would remove the entries whose template is unresolved.
  if (TQuelmarInventoryItemTemplate* dependency = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr)
    RemoveDependency(dependency);
}

void TQuelmarInventoryItemTemplate::RemoveDependency(const TQuelmarInventoryItemTemplate* ATemplate)
{
  TQuelmarInventory::TLock lock(Inventory());
  FDependency.Remove(ATemplate);
}

void TQuelmarInventoryItemTemplate::ClearDependencies()
{
  TQuelmarInventory::TLock lock(Inventory());
  FDependency.Clear();
}

// Group, upgrade and downgrade are written as ids, and just when they are set, so that a missing
// attribute means no link on loading.
TQx_XmlElement* TQuelmarInventoryItemTemplate::ToXml(TQx_XmlElement* AParent) const
{
  TQx_XmlElement* element = TQuelmarInventoryItem::ToXml(AParent);
  Parameters().ToXml(AddXmlElement(element, "params"));
  if (FGroup)
    element->setAttributeRaw("group", FGroup->Id());
  element->addAttribute("max-quantity", FMaxQuantity);
  element->setAttributeRaw("weight", FloatText(FWeight));
  element->setAttributeRaw("max-weight", FloatText(FMaxWeight));
  element->addAttribute("is-pooled", FIsPooled);
  FDependency.ToXml(AddXmlElement(element, "dependencies"));
  if (FUpgradeItem)
    element->setAttributeRaw("upgrade-item", FUpgradeItem->Id());
  if (FDowngradeItem)
    element->setAttributeRaw("downgrade-item", FDowngradeItem->Id());
  element->addAttribute("image-index", FImageIndex);
  return element;
}

void TQuelmarInventoryItemTemplate::FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache)
{
  TQuelmarInventoryItem::FromXml(ANode, ACache);
  Parameters().FromXml(ANode->find("params"));
  // During a load the cache names the inventory being filled. Otherwise the one that holds this
  // template is asked.
  TQuelmarInventory* inventory = ACache ? ACache->Inventory() : Inventory();
  // Looked up at once, with no entry in the cache, because LoadFromStream reads the groups before
  // the templates. A group that is not found leaves the link as it was.
  if (const std::string group = RawAttribute(ANode, "group"); !group.empty() && inventory)
    FGroup = inventory->FindGroup(group);
  FImageIndex = IntAttribute(ANode, "image-index", -1);
  // Written always; a missing limit means none, not the default of a new template.
  FMaxQuantity = IntAttribute(ANode, "max-quantity", 0);
  FIsPooled = BoolAttribute(ANode, "is-pooled", true);
  FMaxWeight = FloatAttribute(ANode, "max-weight", 0);
  FWeight = FloatAttribute(ANode, "weight", 0);
  FDependency.FromXml(ANode->find("dependencies"), ACache);
  std::string id;
  if (ReadRawAttribute(ANode, "upgrade-item", id)) {
    // The target may stand further down in the file and not exist yet. The id is then kept in the
    // cache and the link is set by Resolve.
    FUpgradeItem = inventory ? inventory->FindItemTemplate(id) : nullptr;
    if (!FUpgradeItem && ACache)
      ACache->AddUpgrade(this, id);
  }
  if (ReadRawAttribute(ANode, "downgrade-item", id)) {
    FDowngradeItem = inventory ? inventory->FindItemTemplate(id) : nullptr;
    if (!FDowngradeItem && ACache)
      ACache->AddDowngrade(this, id);
  }
}

// Group, upgrade and downgrade are copied as pointers, so source and copy share them. Between two
// inventories the copy would still point into the other one.
void TQuelmarInventoryItemTemplate::Assign(const TPersistent* Source)
{
  if (const auto* source = dynamic_cast<const TQuelmarInventoryItemTemplate*>(Source)) {
    FGroup = source->FGroup;
    FMaxQuantity = source->FMaxQuantity;
    FWeight = source->FWeight;
    FMaxWeight = source->FMaxWeight;
    FIsPooled = source->FIsPooled;
    FDependency.Assign(&source->FDependency);
    FUpgradeItem = source->FUpgradeItem;
    FDowngradeItem = source->FDowngradeItem;
    FImageIndex = source->FImageIndex;
  }
  TQuelmarInventoryItem::Assign(Source);
}

// ---- collected items ----

bool TQuelmarInventoryCollectable::IsUpgradable() const
{
  // The target must exist and be enabled. Whether the inventory has room for it is decided when
  // the process completes.
  return FTemplate && FTemplate->UpgradeItem() && FTemplate->UpgradeItem()->Enabled();
}

bool TQuelmarInventoryCollectable::IsDowngradable() const
{
  return FTemplate && FTemplate->DowngradeItem() && FTemplate->DowngradeItem()->Enabled();
}

std::string TQuelmarInventoryCollectable::GetCurrentName() const
{
  std::string name = TQuelmarInventoryItem::GetCurrentName();
  // Items made by collecting are given no name of their own, so they show that of their template.
  // A name set on the item itself takes precedence.
  if (name.empty() && FTemplate)
    name = FTemplate->GetCurrentName();
  return name;
}

// The quantity and the weight are the item's own, not the template's, so an item whose weight was
// changed keeps it in the file.
TQx_XmlElement* TQuelmarInventoryCollectable::ToXml(TQx_XmlElement* AParent) const
{
  TQx_XmlElement* element = TQuelmarInventoryItem::ToXml(AParent);
  Parameters().ToXml(AddXmlElement(element, "params"));
  if (FTemplate)
    element->setAttributeRaw("template", FTemplate->Id());
  element->addAttribute("quantity", FQuantity);
  element->setAttributeRaw("weight", FloatText(FWeight));
  return element;
}

void TQuelmarInventoryCollectable::FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache)
{
  TQuelmarInventoryItem::FromXml(ANode, ACache);
  Parameters().FromXml(ANode->find("params"));
  std::string id;
  if (ReadRawAttribute(ANode, "template", id)) {
    TQuelmarInventory* inventory = ACache ? ACache->Inventory() : Inventory();
    // Templates are loaded before collected items, so the lookup normally succeeds here. An id
    // that Resolve cannot find either leaves an item without a template, which counts toward no
    // template's quantity.
    FTemplate = inventory ? inventory->FindItemTemplate(id) : nullptr;
    if (!FTemplate && ACache)
      ACache->AddReference(this, id);
  }
  FQuantity = IntAttribute(ANode, "quantity", 1);
  FWeight = FloatAttribute(ANode, "weight", 0);
}

void TQuelmarInventoryCollectable::Assign(const TPersistent* Source)
{
  if (const auto* source = dynamic_cast<const TQuelmarInventoryCollectable*>(Source)) {
    FTemplate = source->FTemplate;
    FQuantity = source->FQuantity;
    FWeight = source->FWeight;
  }
  TQuelmarInventoryItem::Assign(Source);
}

// ---- groups ----

int TQuelmarInventoryGroup::CountCollectables() const
{
  const TQuelmarInventory* inventory = Inventory();
  if (!inventory)
    return 0;
  TQuelmarInventory::TLock lock(inventory);
  int count = 0;
  // Counts items and not pieces: a pool of 50 adds 1. The group is reached through the template,
  // so an item without one is not counted.
  for (int i = 0; i < inventory->CollectedItems()->Count(); ++i) {
    const TQuelmarInventoryItemTemplate* t = inventory->CollectedItems()->Items(i)->Template();
    if (t && t->Group() == this)
      ++count;
  }
  return count;
}

TQx_XmlElement* TQuelmarInventoryGroup::ToXml(TQx_XmlElement* AParent) const
{
  TQx_XmlElement* element = TQuelmarInventoryCustomItem::ToXml(AParent);
  element->addAttribute("max-quantity", FMaxQuantity);
  // Two decimals are kept here, so anything finer is rounded away when saving. Template and item
  // weights are written in full.
  element->setAttributeRaw("max-weight", FormatFloat("0.00", FMaxWeight));
  return element;
}

void TQuelmarInventoryGroup::FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache)
{
  TQuelmarInventoryCustomItem::FromXml(ANode, ACache);
  // A missing attribute reads as 0, which LimitOf takes as no limit from the group.
  FMaxQuantity = IntAttribute(ANode, "max-quantity", 0);
  FMaxWeight = FloatAttribute(ANode, "max-weight", 0);
}

void TQuelmarInventoryGroup::Assign(const TPersistent* Source)
{
  if (const auto* source = dynamic_cast<const TQuelmarInventoryGroup*>(Source)) {
    FMaxQuantity = source->FMaxQuantity;
    FMaxWeight = source->FMaxWeight;
  }
  TQuelmarInventoryCustomItem::Assign(Source);
}

// ---- manufacturers (their recipes; running them is in the manufacturing source) ----

TQx_XmlElement* TQuelmarInventoryManufacturer::ToXml(TQx_XmlElement* AParent) const
{
  // Just the recipe goes into the file. Running processes and what they have consumed are not
  // written.
  TQx_XmlElement* element = TQuelmarInventoryCustomItem::ToXml(AParent);
  element->addAttribute("time-needed", FTimeNeeded);
  FResultItems.ToXml(AddXmlElement(element, "results"));
  FDependency.ToXml(AddXmlElement(element, "dependencies"));
  FIngredients.ToXml(AddXmlElement(element, "ingredients"));
  return element;
}

void TQuelmarInventoryManufacturer::FromXml(const TQx_XmlElement* ANode, TQuelmarInventoryLoadingCache* ACache)
{
  TQuelmarInventoryCustomItem::FromXml(ANode, ACache);
  FTimeNeeded = IntAttribute(ANode, "time-needed", 3000);
  // The older form held a single result.
  if (const TQx_XmlElement* result = ANode->find("result"))
    if (const TQx_XmlElement* entry = result->find("in"))
      FResultItems.Add(nullptr, 0)->FromXml(entry, ACache);
  // Added to whatever the older form has given, because the list's loading appends. A file with
  // both forms would end up with both sets of results.
  FResultItems.FromXml(ANode->find("results"), ACache);
  FDependency.FromXml(ANode->find("dependencies"), ACache);
  FIngredients.FromXml(ANode->find("ingredients"), ACache);
}

// =============================================================================================
// Visual items and image lists

void TQuelmarInventoryVisualItem::SetDisplayName(const std::string& AValue)
{
  FDisplayName = AValue;
  TCollectionItem::SetDisplayName(AValue);
}

std::string TQuelmarInventoryVisualItem::GetResource(int AIndex) const
{
  // Indices 0 to 2 are the pictures for the three image sizes and 3 is the model file. Any other
  // index gives an empty text here and is ignored by SetResource.
  return AIndex >= 0 && AIndex < 4 ? FResources[static_cast<size_t>(AIndex)] : std::string();
}

void TQuelmarInventoryVisualItem::SetResource(int AIndex, const std::string& AValue)
{
  if (AIndex >= 0 && AIndex < 4)
    FResources[static_cast<size_t>(AIndex)] = AValue;
}

void TQuelmarInventoryVisualItem::Assign(const TPersistent* Source)
{
  const auto* source = dynamic_cast<const TQuelmarInventoryVisualItem*>(Source);
  if (!source) {
    TCollectionItem::Assign(Source);
    return;
  }
  FDisplayName = source->FDisplayName;
  FResources = source->FResources;
}

namespace {
// The position in this array is the resource index, and for the first three also the image list
// level. Reordering it would load existing files into the wrong places.
constexpr std::array<std::string_view, 4> ResourceElements = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
} // namespace

TQx_XmlElement* TQuelmarInventoryVisualItem::ToXml(TQx_XmlElement* AParent) const
{
  TQx_XmlElement* element = AddXmlElement(AParent, "view");
  element->setAttributeRaw("id", FDisplayName);
  // All four elements are written, also for resources that are empty.
  for (size_t i = 0; i < ResourceElements.size(); ++i)
    AddXmlElement(element, ResourceElements[i])->setRawValue(FResources[i]);
  return element;
}

void TQuelmarInventoryVisualItem::FromXml(const TQx_XmlElement* ANode)
{
  FDisplayName = RawAttribute(ANode, "id");
  // A missing element leaves that resource as it is, which is empty for an item just added.
  for (size_t i = 0; i < ResourceElements.size(); ++i)
    if (const TQx_XmlElement* child = ANode->find(ResourceElements[i]))
      FResources[i] = child->getRawValue();
}

TQuelmarInventoryVisualItemCollection::TQuelmarInventoryVisualItemCollection(TQuelmarInventory* AOwner)
    : TOwnedCollection(AOwner, CollectionItemClassOf<TQuelmarInventoryVisualItem>())
{
}

TQuelmarInventoryVisualItem* TQuelmarInventoryVisualItemCollection::Items(int AIndex) const
{
  return static_cast<TQuelmarInventoryVisualItem*>(TCollection::Items(AIndex));
}

TPoint TQuelmarInventoryVisualItemCollection::GetImageLODSize(int AIndex) const
{
  // The defaults are filled in on the first request, recognised by a first size of 0 by 0. An
  // index outside 0 to 2 gives such an empty size.
  if (FSizes[0] == TPoint())
    FSizes = {TPoint(24, 24), TPoint(64, 64), TPoint(128, 128)};
  return AIndex >= 0 && AIndex < 3 ? FSizes[static_cast<size_t>(AIndex)] : TPoint();
}

void TQuelmarInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue)
{
  if (AIndex >= 0 && AIndex < 3)
    FSizes[static_cast<size_t>(AIndex)] = AValue;
}

void TQuelmarInventoryVisualItemCollection::Exchange(int AIdx1, int AIdx2)
{
  if (AIdx1 == AIdx2)
    return;
  // Both items are fetched before either moves, since a move shifts those between. Exchanging 1
  // and 3 in A B C D first gives A C D B and then A D C B.
  TCollectionItem* first = TCollection::Items(AIdx1);
  TCollectionItem* second = TCollection::Items(AIdx2);
  first->SetIndex(AIdx2);
  second->SetIndex(AIdx1);
}

void TQuelmarInventoryVisualItemCollection::ToXml(TQx_XmlElement* AParent) const
{
  for (int i = 0; i < Count(); ++i)
    Items(i)->ToXml(AParent);
}

void TQuelmarInventoryVisualItemCollection::FromXml(const TQx_XmlElement* ANode)
{
  // Cleared first, so a missing section leaves no visual items.
  Clear();
  if (!ANode || !ANode->nodes())
    return;
  for (const TQx_XmlElement* child : *ANode->nodes())
    if (child->kind() == qxDefault)
      static_cast<TQuelmarInventoryVisualItem*>(Add())->FromXml(child);
}

// Each image is allocated on its own, so the returned reference stays good while further images
// are added. The bitmap has its size from the start, also when no picture is loaded into it later.
TBitmap& TQuelmarInventoryImageList::Add(const std::string& AName, int AWidth, int AHeight)
{
  auto image = std::make_unique<TImage>();
  image->Name = AName;
  image->Bitmap.SetSize(AWidth, AHeight);
  FImages.push_back(std::move(image));
  return FImages.back()->Bitmap;
}

// =============================================================================================
// Loading cache

void TQuelmarInventoryLoadingCache::AddReference(TObject* AObject, const std::string& AId)
{
  // The object is kept as a plain pointer and has to live until Resolve. LoadFromStream keeps to
  // that by resolving at the end of the same call.
  FReferences.emplace_back(AObject, AId);
}

void TQuelmarInventoryLoadingCache::AddUpgrade(TQuelmarInventoryItemTemplate* ATemplate, const std::string& AId)
{
  FUpgrade.emplace_back(ATemplate, AId);
}

void TQuelmarInventoryLoadingCache::AddDowngrade(TQuelmarInventoryItemTemplate* ATemplate, const std::string& AId)
{
  FDowngrade.emplace_back(ATemplate, AId);
}

// Runs after all sections are read, when any template the file holds can be found. If "axe"
// depends on "wood" and stands before it, the entry was noted on reading and gets its template
// here. Ids that are still unknown stay unresolved without an error.
void TQuelmarInventoryLoadingCache::Resolve()
{
  TQuelmarInventory::TLock lock(FInventory);
  for (const auto& [object, id] : FReferences) {
    TQuelmarInventoryItemTemplate* found = FInventory->FindItemTemplate(id);
    if (!found)
      continue;
    // The list mixes kinds of objects, so the type of each one decides which setter receives the
    // template.
    if (auto* item = dynamic_cast<TQuelmarInventoryCollectable*>(object))
      item->SetTemplate(found);
    else if (auto* entry = dynamic_cast<TQuelmarInventoryIngredient*>(object))
      entry->SetTemplate(found);
    else if (dynamic_cast<TQuelmarInventoryManufacturer*>(object))
      throw Exception("not supported anymore to resolve template class in manufacturer");
  }
  for (const auto& [item, id] : FUpgrade)
    if (TQuelmarInventoryItemTemplate* found = FInventory->FindItemTemplate(id))
      item->SetUpgradeItem(found);
  for (const auto& [item, id] : FDowngrade)
    if (TQuelmarInventoryItemTemplate* found = FInventory->FindItemTemplate(id))
      item->SetDowngradeItem(found);
}

// =============================================================================================
// TQuelmarInventory

TQuelmarInventory::TLock::TLock(const TQuelmarInventory* AInventory) : FInventory(AInventory)
{
  // A null inventory is accepted and locks nothing, so items that belong to no inventory can use
  // the same code. The lock is nested freely: a method holding it calls others that take it again.
  if (FInventory)
    TMonitor::Enter(FInventory);
}

TQuelmarInventory::TLock::~TLock()
{
  if (FInventory)
    TMonitor::Exit(FInventory);
}

TQuelmarInventory::TQuelmarInventory(TComponent* AOwner)
    : TComponent(AOwner), FItemTemplates(std::make_unique<TQuelmarInventoryItemCollection>(this)),
      FGroups(std::make_unique<TQuelmarInventoryGroupCollection>(this)),
      FManufacturers(std::make_unique<TQuelmarInventoryManufacturerCollection>(this)),
      FCollectedItems(std::make_unique<TQuelmarInventoryCollectablesCollection>(this)),
      FVisualItems(std::make_unique<TQuelmarInventoryVisualItemCollection>(this))
{
}

TQuelmarInventory::~TQuelmarInventory()
{
  TLock lock(this);
  // Manufacturers go first: their running processes report an abort on destruction and hold
  // consumed items that point to templates. Collected items follow, then the templates they point
  // to, and then the groups the templates point to.
  FManufacturers.reset();
  FCollectedItems.reset();
  FItemTemplates.reset();
  FGroups.reset();
  FVisualItems.reset();
  for (auto& list : FImageLists)
    list.reset();
}

void TQuelmarInventory::SetItemTemplates(const TQuelmarInventoryItemCollection* AValue)
{
  TLock lock(this);
  AssignCollection(*FItemTemplates, AValue);
}

void TQuelmarInventory::SetGroups(const TQuelmarInventoryGroupCollection* AValue)
{
  TLock lock(this);
  AssignCollection(*FGroups, AValue);
}

void TQuelmarInventory::SetManufacturers(const TQuelmarInventoryManufacturerCollection* AValue)
{
  TLock lock(this);
  AssignCollection(*FManufacturers, AValue);
}

void TQuelmarInventory::SetCollectedItems(const TQuelmarInventoryCollectablesCollection* AValue)
{
  TLock lock(this);
  AssignCollection(*FCollectedItems, AValue);
}

void TQuelmarInventory::SetVisualItems(const TQuelmarInventoryVisualItemCollection* AValue)
{
  TLock lock(this);
  AssignCollection(*FVisualItems, AValue);
  // The image lists are built from the visual items and would otherwise keep showing the old ones.
  SetImageListsModified();
}

// ---- image lists ----

void TQuelmarInventory::SetImageListsModified()
{
  // Marks without building anything. Each list is made anew the next time GetImageList asks for
  // it.
  FImageListModified = {true, true, true};
}

void TQuelmarInventory::UnsetImageListsModified()
{
  // Declares the present lists current without building them. A list that does not exist yet is
  // still built on request.
  FImageListModified = {false, false, false};
}

void TQuelmarInventory::SetImageListModified(int AIndex)
{
  if (AIndex >= 0 && AIndex < 3)
    FImageListModified[static_cast<size_t>(AIndex)] = true;
}

void TQuelmarInventory::UnsetImageListModified(int AIndex)
{
  if (AIndex >= 0 && AIndex < 3)
    FImageListModified[static_cast<size_t>(AIndex)] = false;
}

bool TQuelmarInventory::ImageListModified(int AIndex) const
{
  // An index outside 0 to 2 is reported as not modified, and the two setters above ignore it.
  return AIndex >= 0 && AIndex < 3 && FImageListModified[static_cast<size_t>(AIndex)];
}

// Builds the list for one image size on demand and keeps it until it is marked as modified. The
// pointer belongs to the inventory and becomes invalid with the next rebuild, so ask again and
// don't store it.
TQuelmarInventoryImageList* TQuelmarInventory::GetImageList(int AIndex)
{
  if (AIndex < 0 || AIndex > 2)
    return nullptr;
  const auto level = static_cast<size_t>(AIndex);
  if (FImageLists[level] && !FImageListModified[level])
    return FImageLists[level].get();
  auto list = std::make_unique<TQuelmarInventoryImageList>();
  const TPoint size = FVisualItems->GetImageLODSize(AIndex);
  for (int i = 0; i < FVisualItems->Count(); ++i) {
    TQuelmarInventoryVisualItem* item = FVisualItems->Items(i);
    // One image is added for each visual item, also when its picture turns out to be missing.
    // Image index and visual item index therefore stay equal.
    TBitmap& bitmap = list->Add(item->DisplayName(), size.X, size.Y);
    std::string path = item->GetResource(AIndex);
    // A host handler replaces the file loading altogether: neither the path search nor the
    // resizing nor the warning below happens then.
    if (OnLoadResource) {
      OnLoadResource(this, AIndex, path, item, bitmap);
      continue;
    }
    // Beside the file the inventory came from, when the path alone names nothing.
    if (!FileExists(path) && !FFileName.empty())
      path = IncludeTrailingPathDelimiter(ExtractFilePath(FFileName)) + path;
    bool loaded = false;
    if (FileExists(path)) {
      try {
        bitmap.LoadFromFile(path);
        // Pictures come in any size, but the list promises the size of its level.
        bitmap.Resize(size.X, size.Y);
        loaded = true;
      } catch (const Exception&) {
        // A picture that does not decode is reported as missing; the others still load.
        bitmap.SetSize(size.X, size.Y);
      }
    }
    if (!loaded)
      Log::d(Format("<WARNING> [LOD #%d] visual item #%d - image not found: %s", AIndex, i, path));
  }
  // The old list is replaced once the new one is complete. If the host's handler throws, the old
  // list and its mark are still there.
  FImageLists[level] = std::move(list);
  FImageListModified[level] = false;
  return FImageLists[level].get();
}

TQuelmarInventoryVisualItem* TQuelmarInventory::AddVisualItem(int AIndex, const std::string& AName,
                                                               const std::string& ALOD0, const std::string& ALOD1,
                                                               const std::string& ALOD2, const std::string& AModelFile)
{
  SetImageListsModified();
  auto* item = static_cast<TQuelmarInventoryVisualItem*>(FVisualItems->Add());
  item->SetDisplayName(AName);
  item->SetResource(0, ALOD0);
  item->SetResource(1, ALOD1);
  item->SetResource(2, ALOD2);
  item->SetResource(3, AModelFile);
  // A negative index leaves the item at the end. The count already includes the new item, so with
  // 5 items before it an index of 99 becomes 5, the last place.
  if (AIndex >= 0)
    item->SetIndex(std::min(AIndex, FVisualItems->Count() - 1));
  return item;
}

void TQuelmarInventory::RemoveVisualItem(const std::string& AName)
{
  SetImageListsModified();
  // Just the first item of that name goes. The lists are marked even when none is found, which
  // costs no more than a rebuild.
  if (TQuelmarInventoryVisualItem* item = GetVisualItemByName(AName))
    item->Free();
}

void TQuelmarInventory::ClearVisualItems()
{
  SetImageListsModified();
  FVisualItems->Clear();
}

TQuelmarInventoryVisualItem* TQuelmarInventory::GetVisualItemByName(std::string_view AName) const
{
  for (int i = 0; i < FVisualItems->Count(); ++i)
    if (FVisualItems->Items(i)->DisplayName() == AName)
      return FVisualItems->Items(i);
  return nullptr;
}

// ---- lists ----

TQuelmarInventoryItemTemplate* TQuelmarInventory::AddItemTemplate(const std::string& ATemplateId)
{
  TLock lock(this);
  // The id is not tested for duplicates. Searches return the first match, so a second template
  // with the same id stays hidden behind the first.
  auto* item = static_cast<TQuelmarInventoryItemTemplate*>(FItemTemplates->Add());
  item->SetId(ATemplateId);
  return item;
}

TQuelmarInventoryGroup* TQuelmarInventory::AddGroup(const std::string& AGroupId)
{
  TLock lock(this);
  auto* group = static_cast<TQuelmarInventoryGroup*>(FGroups->Add());
  group->SetId(AGroupId);
  return group;
}

TQuelmarInventoryManufacturer* TQuelmarInventory::AddManufacturer(const std::string& AManId)
{
  TLock lock(this);
  auto* manufacturer = static_cast<TQuelmarInventoryManufacturer*>(FManufacturers->Add());
  manufacturer->SetId(AManId);
  return manufacturer;
}

std::unique_ptr<TQuelmarInventoryItemTemplate> TQuelmarInventory::RemoveItemTemplate(std::string_view ATemplateId)
{
  TLock lock(this);
  TQuelmarInventoryItemTemplate* item = FindItemTemplate(ATemplateId);
  return item ? RemoveItemTemplate(item) : nullptr;
}

// Cuts every link to the template inside the inventory before handing it over: collected items,
// recipes, running processes, and other templates. Ignoring the result frees the template.
std::unique_ptr<TQuelmarInventoryItemTemplate> TQuelmarInventory::RemoveItemTemplate(
    TQuelmarInventoryItemTemplate* ATemplate)
{
  TLock lock(this);
  // A template of another inventory is refused before anything has been changed.
  if (!ATemplate || ATemplate->Collection() != FItemTemplates.get())
    return nullptr;
  // The dropped items are not kept, so they are freed at the end of this statement, after
  // OnItemNotify has reported each one.
  DropCollectedItem(ATemplate, true);
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TQuelmarInventoryManufacturer* manufacturer = FManufacturers->Items(i);
    // A recipe that loses its last ingredient this way stays in the list, but Verify no longer
    // accepts anything for it.
    manufacturer->RemoveIngredient(ATemplate);
    manufacturer->RemoveResultItem(ATemplate);
    manufacturer->RemoveDependency(ATemplate);
    for (const auto& process : manufacturer->FProcesses)
      process->ForgetTemplate(ATemplate);
  }
  // The template itself is still in the list and is visited too, which clears a link it has to
  // itself.
  for (int i = 0; i < FItemTemplates->Count(); ++i) {
    TQuelmarInventoryItemTemplate* other = FItemTemplates->Items(i);
    other->RemoveDependency(ATemplate);
    // The caller may free the template: no link to it may stay behind.
    if (other->UpgradeItem() == ATemplate)
      other->SetUpgradeItem(nullptr);
    if (other->DowngradeItem() == ATemplate)
      other->SetDowngradeItem(nullptr);
  }
  return ExtractAs(FItemTemplates.get(), ATemplate);
}

std::unique_ptr<TQuelmarInventoryGroup> TQuelmarInventory::RemoveGroup(std::string_view AGroupId)
{
  TLock lock(this);
  TQuelmarInventoryGroup* group = FindGroup(AGroupId);
  return group ? RemoveGroup(group) : nullptr;
}

std::unique_ptr<TQuelmarInventoryGroup> TQuelmarInventory::RemoveGroup(TQuelmarInventoryGroup* AGroup)
{
  TLock lock(this);
  if (!AGroup || AGroup->Collection() != FGroups.get())
    return nullptr;
  // The templates stay and merely lose their group, and with it the group's limit. A pointer left
  // behind would dangle once the caller frees the group.
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (FItemTemplates->Items(i)->Group() == AGroup)
      FItemTemplates->Items(i)->SetGroup(nullptr);
  return ExtractAs(FGroups.get(), AGroup);
}

std::unique_ptr<TQuelmarInventoryManufacturer> TQuelmarInventory::RemoveManufacturer(std::string_view AManId)
{
  TLock lock(this);
  TQuelmarInventoryManufacturer* manufacturer = FindManufacturer(AManId);
  return manufacturer ? RemoveManufacturer(manufacturer) : nullptr;
}

std::unique_ptr<TQuelmarInventoryManufacturer> TQuelmarInventory::RemoveManufacturer(TQuelmarInventoryManufacturer* AMan)
{
  TLock lock(this);
  // Accepts just a manufacturer of this inventory. Its processes belong to it and leave with it,
  // so no links have to be cleared as for templates and groups.
  if (!AMan || AMan->Collection() != FManufacturers.get())
    return nullptr;
  return ExtractAs(FManufacturers.get(), AMan);
}

void TQuelmarInventory::Clear()
{
  TLock lock(this);
  // Same order as in the destructor: whatever points to templates goes before the templates, and
  // these go before their groups. FFileName is kept, which loading from a file relies on.
  FManufacturers->Clear();
  FCollectedItems->Clear();
  FItemTemplates->Clear();
  FGroups->Clear();
  SetImageListsModified();
  FVisualItems->Clear();
}

// Compares ids exactly, from the front, and returns the first match or null. The pointer is
// borrowed: it ends when the template is removed and freed, so hold the lock while using it if
// other threads change the inventory.
TQuelmarInventoryItemTemplate* TQuelmarInventory::FindItemTemplate(std::string_view ATemplateId) const
{
  TLock lock(this);
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (FItemTemplates->Items(i)->Id() == ATemplateId)
      return FItemTemplates->Items(i);
  return nullptr;
}

TQuelmarInventoryGroup* TQuelmarInventory::FindGroup(std::string_view AGroupId) const
{
  TLock lock(this);
  for (int i = 0; i < FGroups->Count(); ++i)
    if (FGroups->Items(i)->Id() == AGroupId)
      return FGroups->Items(i);
  return nullptr;
}

TQuelmarInventoryManufacturer* TQuelmarInventory::FindManufacturer(std::string_view AId) const
{
  TLock lock(this);
  for (int i = 0; i < FManufacturers->Count(); ++i)
    if (FManufacturers->Items(i)->Id() == AId)
      return FManufacturers->Items(i);
  return nullptr;
}

// Compares the item's own id, not that of its template. The two are equal after collecting but can
// differ once SetId is called on the item.
TQuelmarInventoryCollectables TQuelmarInventory::FindCollectedItems(std::string_view AId) const
{
  TLock lock(this);
  TQuelmarInventoryCollectables items;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Id() == AId)
      items.push_back(FCollectedItems->Items(i));
  return items;
}

// A null template finds nothing. Without that test it would match the items that have no template.
TQuelmarInventoryCollectables TQuelmarInventory::FindCollectedItems(const TQuelmarInventoryItemTemplate* ATemplate) const
{
  TLock lock(this);
  TQuelmarInventoryCollectables items;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate && ATemplate)
      items.push_back(FCollectedItems->Items(i));
  return items;
}

TQuelmarInventoryCollectable* TQuelmarInventory::FindFirstCollectedItem(std::string_view AId) const
{
  TLock lock(this);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Id() == AId)
      return FCollectedItems->Items(i);
  return nullptr;
}

TQuelmarInventoryCollectable* TQuelmarInventory::FindFirstCollectedItem(const TQuelmarInventoryItemTemplate* ATemplate) const
{
  // For a pooled template this is the item that Collect lets grow, so its place at the front of
  // its kind matters.
  TLock lock(this);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate && ATemplate)
      return FCollectedItems->Items(i);
  return nullptr;
}

// ---- files ----

void TQuelmarInventory::BuildDocument(TQx_XmlDocument& ADocument) const
{
  // The inventory element is placed below the declaration, and loading looks for it there. The
  // caller holds the lock, so the sections describe one and the same moment.
  TQx_XmlElement* declaration = CreateXmlDeclaration(ADocument, false);
  TQx_XmlElement* root = AddXmlElement(declaration, "inventory");
  // Just the directory is written, for finding pictures given by a relative path.
  root->setAttributeRaw("path", ExtractFilePath(FFileName));
  FVisualItems->ToXml(AddXmlElement(root, "visual_items"));
  FGroups->ToXml(AddXmlElement(root, "groups"));
  FItemTemplates->ToXml(AddXmlElement(root, "templates"));
  FManufacturers->ToXml(AddXmlElement(root, "manufacturers"));
  FCollectedItems->ToXml(AddXmlElement(root, "items"));
}

// Building and writing happen under one lock, so no other thread can change the inventory halfway.
void TQuelmarInventory::SaveToStream(TStream& AStream)
{
  TLock lock(this);
  TQx_XmlDocument document;
  BuildDocument(document);
  document.saveToStream(AStream, true);
}

// FFileName is left alone: the path in the document is the directory of the file the inventory was
// loaded from, not that of AFilename.
void TQuelmarInventory::SaveToFile(const std::string& AFilename)
{
  TLock lock(this);
  TQx_XmlDocument document;
  BuildDocument(document);
  document.saveToFile(AFilename, true);
}

// Replaces the whole content. Sections are fetched by name in the order the links need, so their
// order in the file does not matter. A missing section leaves its list empty.
void TQuelmarInventory::LoadFromStream(TStream& AStream)
{
  TLock lock(this);
  // The old content is gone before the stream is read. A stream that cannot be read or lacks the
  // inventory element therefore leaves an empty inventory, and a bad value further on leaves a
  // partly filled one.
  Clear();
  TQuelmarInventoryLoadingCache cache(this);
  TQx_XmlDocument document;
  document.loadFromStream(AStream);
  const TQx_XmlElement* top = document.rootElement();
  const TQx_XmlElement* root = top ? top->find("inventory") : nullptr;
  if (!root || root->kind() != qxDefault)
    throw Exception("missing \"inventory\" tag in xml");
  // The stored directory replaces the name set by LoadFromFile, and pictures are then looked for
  // there. An empty or missing path keeps that name.
  if (const std::string path = RawAttribute(root, "path"); !path.empty())
    FFileName = path;
  if (const TQx_XmlElement* section = root->find("visual_items")) {
    FVisualItems->FromXml(section);
    SetImageListsModified();
  }
  // Groups come before templates, because a template looks up its group at once and cannot
  // postpone it. Links to templates may point forward, since the cache settles those at the end.
  FGroups->FromXml(root->find("groups"), &cache);
  FItemTemplates->FromXml(root->find("templates"), &cache);
  FManufacturers->FromXml(root->find("manufacturers"), &cache);
  FCollectedItems->FromXml(root->find("items"), &cache);
  cache.Resolve();
}

void TQuelmarInventory::LoadFromFile(const std::string& AFilename)
{
  // Opened before anything changes: a file that cannot be opened leaves name and content as they
  // were.
  TFileStream file(AFilename, fmOpenRead | fmShareDenyNone);
  // Set before loading so that the path in the file, if there is one, can still replace it.
  FFileName = AFilename;
  LoadFromStream(file);
}

// The copy is created under AOwner, and the returned pointer is for use, not for deletion by a
// smart pointer.
TQuelmarInventory* TQuelmarInventory::Clone(TComponent* AOwner) const
{
  TQuelmarInventory* copy = TComponent::Create<TQuelmarInventory>(AOwner);
  CopyInto(*copy);
  return copy;
}

// The copy has no owner component and belongs to the caller. Should the copying throw, the
// unique_ptr frees it.
std::unique_ptr<TQuelmarInventory> TQuelmarInventory::Clone() const
{
  auto copy = TComponent::CreateUnowned<TQuelmarInventory>();
  CopyInto(*copy);
  return copy;
}

// Copies by saving and loading in memory. Links travel as ids, so those of the copy lead to its
// own templates and groups. What the document does not hold, such as event handlers, running
// processes, FData and image sizes, is not carried over.
void TQuelmarInventory::CopyInto(TQuelmarInventory& ATarget) const
{
  TMemoryStream stream;
  {
    // Held just while the document is made. The target takes its own lock when loading, so this
    // method does not hold both at once and two opposite copies cannot block each other.
    TLock lock(this);
    TQx_XmlDocument document;
    BuildDocument(document);
    document.saveToStream(stream, false);
  }
  // Writing leaves the position at the end, where loading would find nothing to read.
  stream.SetPosition(0);
  ATarget.LoadFromStream(stream);
}
