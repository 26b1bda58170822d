#include "app/Quelmar.UI.JSONViewer.h"

#include <memory>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "app/Quelmar.Utils.Dialogs.h"
#include "app/UIServices.h"
#include "platform/QtChildren.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

// Nesting deeper than this is refused like malformed text: freeing a tree item frees its children
// recursively, so a hostile document must not make the tree arbitrarily deep.
constexpr size_t MaxNesting = 1024;

// Builds the outline from the events of a parse (numbers arrive as their text) or of a walk over a
// parsed value (numbers arrive as values), and writes the compact text beside it. Containers get
// their text at their end, when the element count is known.
class TJSONOutline {
public:
  TJSONOutline() : FRoot(std::make_unique<QTreeWidgetItem>(QStringList{QStringLiteral("JSON")})), FWriter(FBuffer) {}

  std::unique_ptr<QTreeWidgetItem> TakeRoot() { return std::move(FRoot); }
  std::string_view CompactText() const { return {FBuffer.GetString(), FBuffer.GetSize()}; }

  bool Null() { return Leaf(QStringLiteral("null"), QStringLiteral("unknown")) && FWriter.Null(); }
  bool Bool(bool b)
  {
    return Leaf(b ? QStringLiteral("true") : QStringLiteral("false"), QStringLiteral("bool")) && FWriter.Bool(b);
  }
  bool Int(int i) { return Number(QString::number(i)) && FWriter.Int(i); }
  bool Uint(unsigned u) { return Number(QString::number(u)) && FWriter.Uint(u); }
  bool Int64(int64_t i) { return Number(QString::number(i)) && FWriter.Int64(i); }
  bool Uint64(uint64_t u) { return Number(QString::number(u)) && FWriter.Uint64(u); }
  bool Double(double d)
  {
    const std::string text = FloatToStr(d);
    return Number(QString::fromStdString(text)) && FWriter.RawValue(text.data(), text.size(), rapidjson::kNumberType);
  }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool)
  {
    // The writer's RawNumber would quote it: a number's text goes out as a raw value.
    return Number(QString::fromUtf8(str, length)) && FWriter.RawValue(str, length, rapidjson::kNumberType);
  }
  bool String(const char* str, rapidjson::SizeType length, bool)
  {
    return Leaf(QString::fromUtf8(str, length), QStringLiteral("string")) && FWriter.String(str, length);
  }
  bool Key(const char* str, rapidjson::SizeType length, bool)
  {
    FKey = QString::fromUtf8(str, length);
    return FWriter.Key(str, length);
  }
  bool StartObject() { return Open(true) && FWriter.StartObject(); }
  bool EndObject(rapidjson::SizeType count)
  {
    return Close(QStringLiteral("object"), count) && FWriter.EndObject(count);
  }
  bool StartArray() { return Open(false) && FWriter.StartArray(); }
  bool EndArray(rapidjson::SizeType count) { return Close(QStringLiteral("array"), count) && FWriter.EndArray(count); }

private:
  struct TLevel {
    QTreeWidgetItem* Item;
    QString Prefix;
    bool IsObject;
  };

  QTreeWidgetItem* Parent() const { return FLevels.empty() ? FRoot.get() : FLevels.back().Item; }

  // The member name and ": " inside an object, nothing elsewhere.
  QString TakePrefix()
  {
    if (FLevels.empty() || !FLevels.back().IsObject)
      return {};
    return FKey + QStringLiteral(": ");
  }

  bool Leaf(const QString& AValue, const QString& AKind)
  {
    QTreeWidgetItem* item = NewChild<QTreeWidgetItem>(Parent());
    item->setText(0, TakePrefix() + AValue + QStringLiteral(" (") + AKind + u')');
    return true;
  }

  bool Number(const QString& AText) { return Leaf(AText, QStringLiteral("number")); }

  bool Open(bool AIsObject)
  {
    if (FLevels.size() >= MaxNesting)
      return false;
    QString prefix = TakePrefix();
    QTreeWidgetItem* item = NewChild<QTreeWidgetItem>(Parent());
    FLevels.push_back({item, std::move(prefix), AIsObject});
    return true;
  }

  bool Close(const QString& AKind, rapidjson::SizeType ACount)
  {
    const TLevel& level = FLevels.back();
    level.Item->setText(0, level.Prefix + AKind + u'[' + QString::number(ACount) + u']');
    FLevels.pop_back();
    return true;
  }

  std::unique_ptr<QTreeWidgetItem> FRoot;
  std::vector<TLevel> FLevels;
  QString FKey;
  // The JSON documents' heap, which raises std::bad_alloc rather than give RapidJSON a null block.
  rapidjson::GenericStringBuffer<rapidjson::UTF8<>, TJSONHeap> FBuffer;
  rapidjson::Writer<decltype(FBuffer), rapidjson::UTF8<>, rapidjson::UTF8<>, TJSONHeap> FWriter;
};

TJSONViewerFrame::TJSONViewerFrame(TUIServices& AUI, QWidget* AParent) : TTextOutlineView(AUI, AParent) {}

void TJSONViewerFrame::ClearAll()
{
  clear();
  FText.clear();
}

void TJSONViewerFrame::DisplayJSON(TStream& AStream)
{
  ClearAll();
  if (AStream.Size() == 0)
    return;
  try {
    if (const auto* text = dynamic_cast<TStringStream*>(&AStream)) {
      DisplayJSON(text->DataString());
      return;
    }
    const TBytes bytes = AStream.ReadBytes(AStream.Size());
    DisplayParsed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    TProgressForm::ShowMessage(FUI, "Failed to display JSON: " + ExceptionMessage(e));
  }
}

void TJSONViewerFrame::DisplayJSON(std::string_view AText)
{
  ClearAll();
  try {
    DisplayParsed(AText);
  } catch (const std::exception& e) {
    TProgressForm::ShowMessage(FUI, "Failed to display JSON: " + ExceptionMessage(e));
  }
}

void TJSONViewerFrame::DisplayParsed(std::string_view AText)
{
  if (AText.substr(0, 3) == "\xEF\xBB\xBF")
    AText.remove_prefix(3);
  TJSONOutline outline;
  rapidjson::MemoryStream memory(AText.data(), AText.size());
  TJSONReader reader;
  // Numbers as their text, so that a tree shows 1.50 as written; iterative, so that nesting costs
  // no stack.
  constexpr unsigned flags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  if (reader.Parse<flags>(memory, outline).IsError())
    return; // malformed text shows nothing
  ClearAll();
  Show(outline);
}

void TJSONViewerFrame::Show(TJSONOutline& AOutline)
{
  const std::string_view compact = AOutline.CompactText();
  if (compact.empty())
    return;
  FText = QStringList{QString::fromUtf8(compact.data(), qsizetype(compact.size()))};
  addTopLevelItem(AOutline.TakeRoot().release());
  expandAll();
}

void TJSONViewerFrame::DisplayJSON(const TJSONValue* AValue)
{
  ClearAll();
  if (!AValue)
    return;
  try {
    TJSONOutline outline;
    if (AValue->Accept(outline))
      Show(outline);
  } catch (const std::exception& e) {
    TProgressForm::ShowMessage(FUI, "Failed to display JSON: " + ExceptionMessage(e));
  }
}
