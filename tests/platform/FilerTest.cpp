// Component streaming: a component's stored properties written by name and read back into a new
// component of its class (values of every kind, collections, binary properties, bitmaps), and
// streams that are cut or damaged, which fail with their message and leave nothing half made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "platform/Bitmap.h"
#include "platform/ClassRegistry.h"
#include "platform/Components.h"
#include "platform/Filer.h"

namespace {

using qvtest::MessageOf;

enum class TShade { Plain, Striped, Dotted };
const char* const ShadeNames[] = {"Plain", "Striped", "Dotted"};

// An item of a collection: a name and a picture.
class TPicture : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  std::string Label;
  TBitmap Bitmap;

  void DefineProperties(TFiler& AFiler) override
  {
    TCollectionItem::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "Label", [this](TReader& R) { Label = R.ReadString(); }, [this](TWriter& W) { W.WriteString(Label); }, true);
    AFiler.DefineProperty(
        "Bitmap", [this](TReader& R) { R.ReadBitmap(Bitmap); }, [this](TWriter& W) { W.WriteBitmap(Bitmap); }, true);
  }
};

// An item that holds items of its own kind.
class TNode : public TCollectionItem {
public:
  explicit TNode(TCollection* ACollection) : TCollectionItem(ACollection), Children(CollectionItemClassOf<TNode>()) {}
  TCollection Children;

  void DefineProperties(TFiler& AFiler) override
  {
    AFiler.DefineProperty(
        "Children", [this](TReader& R) { R.ReadCollection(Children); },
        [this](TWriter& W) { W.WriteCollection(Children); }, true);
  }
};

// A component storing a value of every kind, a collection and a binary property.
class TThing : public TComponent {
public:
  explicit TThing(TComponent* AOwner)
      : TComponent(AOwner), Pictures(CollectionItemClassOf<TPicture>(), this), Tree(CollectionItemClassOf<TNode>(), this)
  {
  }
  static const TMetaClass& StaticClass()
  {
    static const TMetaClass meta("Test.Filer.TThing", &TComponent::StaticClass(), TClassOf<TThing>());
    return meta;
  }

  std::string Caption;
  int64_t Count = 0;
  bool Visible = false;
  float Ratio = 0;
  double Precise = 0;
  TShade Shade = TShade::Plain;
  TPoint3D Place{0, 0, 0};
  TCollection Pictures;
  TCollection Tree;
  std::vector<uint8_t> Blob;
  bool HasBlob = false;
  std::vector<std::string> ReadOrder; // the properties in the order they were read
  int LoadedCalls = 0;

  void DefineProperties(TFiler& AFiler) override
  {
    TComponent::DefineProperties(AFiler);
    const auto note = [this](TReader& R) { ReadOrder.push_back(R.PropName()); };
    AFiler.DefineProperty(
        "Caption", [=, this](TReader& R) { note(R); Caption = R.ReadString(); },
        [this](TWriter& W) { W.WriteString(Caption); }, !Caption.empty());
    AFiler.DefineProperty(
        "Count", [=, this](TReader& R) { note(R); Count = R.ReadInt64(); }, [this](TWriter& W) { W.WriteInteger(Count); },
        true);
    AFiler.DefineProperty(
        "Visible", [=, this](TReader& R) { note(R); Visible = R.ReadBoolean(); },
        [this](TWriter& W) { W.WriteBoolean(Visible); }, true);
    AFiler.DefineProperty(
        "Ratio", [=, this](TReader& R) { note(R); Ratio = R.ReadSingle(); }, [this](TWriter& W) { W.WriteSingle(Ratio); },
        true);
    AFiler.DefineProperty(
        "Precise", [=, this](TReader& R) { note(R); Precise = R.ReadDouble(); },
        [this](TWriter& W) { W.WriteDouble(Precise); }, true);
    AFiler.DefineProperty(
        "Shade",
        [=, this](TReader& R) {
          note(R);
          const std::string ident = R.ReadIdent();
          for (int i = 0; i < 3; ++i)
            if (ident == ShadeNames[i])
              Shade = TShade(i);
        },
        [this](TWriter& W) { W.WriteIdent(ShadeNames[int(Shade)]); }, true);
    AFiler.DefineProperty(
        "Place", [=, this](TReader& R) { note(R); ReadPoint3DField(Place, R); },
        [this](TWriter& W) { WritePoint3DField(Place, W); }, true);
    AFiler.DefineProperty(
        "Pictures", [=, this](TReader& R) { note(R); R.ReadCollection(Pictures); },
        [this](TWriter& W) { W.WriteCollection(Pictures); }, Pictures.Count() > 0);
    AFiler.DefineProperty(
        "Tree", [this](TReader& R) { R.ReadCollection(Tree); }, [this](TWriter& W) { W.WriteCollection(Tree); },
        Tree.Count() > 0);
    AFiler.DefineBinaryProperty(
        "Blob",
        [this](TStream& S) {
          ReadOrder.push_back("Blob");
          Blob.resize(size_t(S.Size()));
          S.ReadBuffer(Blob.data(), S.Size());
        },
        [this](TStream& S) { S.WriteBuffer(Blob.data(), int64_t(Blob.size())); }, HasBlob);
  }
  void Loaded() override
  {
    TComponent::Loaded();
    ++LoadedCalls;
  }
};

struct TRegistered {
  TRegistered() { RegisterClass(TThing::StaticClass()); }
  ~TRegistered() { UnRegisterClass(TThing::StaticClass()); }
};

TAlphaColor PixelAt(int x, int y) { return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 30) << 8 | 0x55u; }

// A thing with a value in every property.
void Fill(TThing& AThing)
{
  AThing.Caption = "Grüße, \"quoted\"";
  AThing.Count = -5000000000;
  AThing.Visible = true;
  AThing.Ratio = 0.1f;
  AThing.Precise = 1.0 / 3;
  AThing.Shade = TShade::Dotted;
  AThing.Place = {1, 0.5f, -2};
  auto* picture = AThing.Pictures.Add<TPicture>();
  picture->Label = "stripes";
  picture->Bitmap.SetSize(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      picture->Bitmap.SetPixel(x, y, PixelAt(x, y));
  AThing.Pictures.Add<TPicture>()->Label = "empty";
  AThing.HasBlob = true;
  AThing.Blob.resize(3 * 1048576 + 17);
  for (size_t i = 0; i < AThing.Blob.size(); ++i)
    AThing.Blob[i] = uint8_t(i * 7 + i / 997);
}

std::string Stored(TThing& AThing)
{
  TStringStream stream;
  TWriter writer(stream);
  writer.WriteRootComponent(AThing);
  return stream.DataString();
}

} // namespace

TEST(Filer, AComponentReadBackHoldsEveryValueItStored)
{
  TRegistered registered;
  TComponent sources(nullptr), owner(nullptr);
  auto* thing = TComponent::Create<TThing>(&sources);
  thing->SetName("Source");
  Fill(*thing);
  TStringStream stream(Stored(*thing));

  TReader reader(stream);
  auto* copy = dynamic_cast<TThing*>(reader.ReadComponent(&owner));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(copy->Owner(), &owner);
  EXPECT_EQ(copy->Name(), "Source");
  // The stored name is taken where it is free; this owner holds it now.
  EXPECT_EQ(MessageOf<EComponentError>([&] {
              TStringStream again(Stored(*thing));
              TReader(again).ReadComponent(&owner);
            }),
            "A component named Source already exists");
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(copy->Caption, thing->Caption);
  EXPECT_EQ(copy->Count, -5000000000);
  EXPECT_TRUE(copy->Visible);
  EXPECT_EQ(copy->Ratio, 0.1f);
  EXPECT_EQ(copy->Precise, 1.0 / 3);
  EXPECT_EQ(copy->Shade, TShade::Dotted);
  EXPECT_EQ(copy->Place, TPoint3D(1, 0.5f, -2));
  ASSERT_EQ(copy->Pictures.Count(), 2);
  const auto* picture = static_cast<TPicture*>(copy->Pictures.Items(0));
  EXPECT_EQ(picture->Label, "stripes");
  ASSERT_EQ(picture->Bitmap.Width(), 5);
  ASSERT_EQ(picture->Bitmap.Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(picture->Bitmap.Pixel(x, y), PixelAt(x, y)) << x << "," << y;
  EXPECT_TRUE(static_cast<TPicture*>(copy->Pictures.Items(1))->Bitmap.IsEmpty());
  EXPECT_EQ(copy->Blob, thing->Blob);
  // In the order they were defined, once each, between Loading and one Loaded.
  EXPECT_EQ(copy->ReadOrder, (std::vector<std::string>{"Caption", "Count", "Visible", "Ratio", "Precise", "Shade",
                                                       "Place", "Pictures", "Blob"}));
  EXPECT_EQ(copy->LoadedCalls, 1);
  EXPECT_FALSE(copy->ComponentState().Contains(csLoading));
}

TEST(Filer, PropertiesWithoutDataAreNotStoredAndKeepTheirValueWhenRead)
{
  TRegistered registered;
  TComponent owner(nullptr);
  auto* thing = TComponent::Create<TThing>(&owner);
  thing->Count = 7;
  TStringStream stream(Stored(*thing));

  auto* target = TComponent::Create<TThing>(&owner);
  target->Caption = "kept";
  target->Blob = {1, 2, 3};
  TReader(stream).ReadRootComponent(*target);
  EXPECT_EQ(target->ReadOrder,
            (std::vector<std::string>{"Count", "Visible", "Ratio", "Precise", "Shade", "Place"}));
  EXPECT_EQ(target->Caption, "kept");
  EXPECT_EQ(target->Blob, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(target->Count, 7);
  EXPECT_EQ(target->Name(), ""); // a component read into keeps its own name
}

// Every cut of the stream, and streams whose lengths, kinds or names lie: each fails with its
// message, the component made for it is gone, nothing is read past the data.
TEST(Filer, DamagedStreamsFailWithTheirMessageAndLeaveNoComponent)
{
  TRegistered registered;
  TComponent sources(nullptr), owner(nullptr);
  auto* thing = TComponent::Create<TThing>(&sources);
  thing->SetName("Thing");
  Fill(*thing);
  thing->Blob.resize(40);
  const std::string good = Stored(*thing);

  const auto failure = [&](const std::string& ABytes) {
    TStringStream stream(ABytes);
    const int before = owner.ComponentCount();
    std::string message = MessageOf<Exception>([&] { TReader(stream).ReadComponent(&owner); });
    EXPECT_EQ(owner.ComponentCount(), before) << message;
    return message;
  };
  for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 64)
    EXPECT_NE(failure(good.substr(0, cut)), "") << "cut at " << cut;

  // Where the caption's value starts: its name, then its kind and 32-bit length.
  const size_t caption = good.find("Caption") + 7;
  const auto patched = [&](size_t AAt, std::string_view ABytes) {
    std::string bytes = good;
    bytes.replace(AAt, ABytes.size(), ABytes);
    return bytes;
  };
  EXPECT_EQ(failure(patched(caption + 1, "\xFF\xFF\xFF\x7F")), "Error reading Thing.Caption: Stream read error");
  EXPECT_EQ(failure(patched(caption, "\x09")), "Error reading Thing.Caption: Invalid property value");
  EXPECT_EQ(failure(patched(good.find("Caption"), "Kaption")), "Error reading Thing.Kaption: Property Kaption does not exist");
  EXPECT_EQ(failure(patched(0, "TPF1")), "Invalid stream format");
  EXPECT_EQ(failure(patched(5, "TThinx")), "Class TThinx not found");
  // A collection item with a property its class does not know.
  EXPECT_EQ(failure(patched(good.find("Label"), "Lable")), "Error reading Thing.Pictures: Property Lable does not exist");
  // A binary value longer than what follows.
  const size_t blob = good.find("Blob") + 5;
  EXPECT_EQ(failure(patched(blob, std::string("\x00\x00\x00\x10", 4))), "Error reading Thing.Blob: Stream read error");
  // A picture that is no picture.
  const size_t png = good.find("\x89PNG");
  ASSERT_NE(png, std::string::npos);
  EXPECT_EQ(failure(patched(png, "JUNK")), "Error reading Thing.Pictures: Loading bitmap failed: the bytes are not a BMP, GIF, JPEG, PNG or TIFF picture.");
  // A child component (never written) is refused.
  std::string child = good;
  child.insert(child.size() - 1, std::string("TPF0", 4));
  EXPECT_EQ(failure(child), "Invalid stream format: Thing holds child components");
}

TEST(Filer, ListsNestedTooDeepOrTooManyItemsAreRefused)
{
  TRegistered registered;
  TComponent owner(nullptr);
  // Items within items, as deep as the reader allows, read back; one level more is refused.
  const auto nested = [&](int ALevels) {
    TThing thing(nullptr);
    thing.SetName("Deep");
    TCollection* level = &thing.Tree; // the first of ALevels + 1
    for (int i = 0; i < ALevels; ++i)
      level = &level->Add<TNode>()->Children;
    return Stored(thing);
  };
  TStringStream deepest(nested(TReader::MaxListDepth - 1));
  auto* read = dynamic_cast<TThing*>(TReader(deepest).ReadComponent(&owner));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->Tree.Count(), 1);
  read->Free();
  TStringStream deeper(nested(TReader::MaxListDepth));
  EXPECT_EQ(MessageOf<EReadError>([&] { TReader(deeper).ReadComponent(&owner); }),
            "Error reading Deep.Tree: Invalid stream format: lists nested too deep");

  // A collection of empty items, one more than a collection may hold.
  TStringStream many;
  many.WriteString("TPF0");
  TWriter writer(many);
  writer.WriteStr("TThing");
  writer.WriteStr("Many");
  writer.WriteStr("Tree");
  many.WriteString("\x0E");
  for (int i = 0; i < 65537; ++i)
    many.WriteString(std::string("\x01\x00", 2));
  many.WriteString(std::string("\x00\x00\x00", 3));
  many.SetPosition(0);
  EXPECT_EQ(MessageOf<EReadError>([&] { TReader(many).ReadComponent(&owner); }),
            "Error reading Many.Tree: Invalid stream format: more than 65536 collection items");
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(Filer, ValuesOfEveryKindReadAsTheKindsTheyConvertTo)
{
  TStringStream stream;
  TWriter writer(stream);
  for (const int64_t value : {int64_t(0), int64_t(-128), int64_t(127), int64_t(-32768), int64_t(40000),
                              int64_t(INT32_MIN), int64_t(INT32_MAX), int64_t(INT32_MAX) + 1})
    writer.WriteInteger(value);
  writer.WriteSingle(2.5f);
  writer.WriteInteger(3);
  writer.WriteIdent("Striped");
  writer.WriteBoolean(false);
  stream.SetPosition(0);
  TReader reader(stream);
  // The smallest kind that holds each: one, two, four or eight bytes after the kind.
  EXPECT_EQ(stream.Size(), 2 + 2 + 2 + 3 + 5 + 5 + 5 + 9 + 5 + 2 + 9 + 1);
  for (const int32_t value : {0, -128, 127, -32768, 40000, INT32_MIN, INT32_MAX})
    EXPECT_EQ(reader.ReadInteger(), value);
  EXPECT_EQ(MessageOf<EReadError>([&] { reader.ReadInteger(); }), "Invalid property value");
  EXPECT_EQ(reader.ReadDouble(), 2.5);
  EXPECT_EQ(reader.ReadSingle(), 3.0f);
  EXPECT_EQ(reader.ReadIdent(), "Striped");
  EXPECT_EQ(reader.ReadIdent(), "False");
  EXPECT_EQ(MessageOf<EReadError>([&] { reader.NextValue(); }), "Stream read error");
}
