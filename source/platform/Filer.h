#pragma once
// Component streaming: a component's stored properties written into a stream by name and read
// back into a component of the same class, the form storage of the class library.
//
// A stream holds typed values one after another. Each value starts with a byte naming its kind
// (TValueType); numbers and lengths are little-endian. A component is stored as
//     "TPF0", class name, component name, { property name, value }, end of list, end of list
// where names are short strings (a length byte, then the bytes) and the second end of list closes
// the (always empty) list of child components: what a scene object builds from its definition is
// never stored, it is built again.
//
// A class names the properties it stores in DefineProperties (TPersistent), ancestors first, each
// with a procedure that writes its value and one that reads it. A writer asks every property
// whose HasData is true for its value; a reader takes the properties in the order the stream holds
// them and hands each to the procedure of that name (names compare ignoring ASCII case). Binary
// properties write and read a stream of bytes; collections store their items' properties the same
// way, item by item; a bitmap is stored as the bytes of a PNG file.
//
// The stream is outside input: every length is checked against the bytes the stream still holds
// before anything is allocated for it, lists nest at most MaxListDepth deep, and a value of
// another kind than the one asked for fails with EReadError "Invalid property value". A failure
// inside a property reads "Error reading <component>.<property>: <message>".
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/Streams.h"
#include "platform/Types3D.h"

class TBitmap;
class TCollection;
class TComponent;
class TPersistent;
class TReader;
class TWriter;

enum class TValueType : uint8_t {
  vaNull = 0,       // end of a list
  vaList = 1,       // a list of values up to vaNull (a collection item's properties)
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,   // not written; refused when read
  vaString = 6,     // length byte, then the bytes
  vaIdent = 7,      // length byte, then the bytes of an identifier (an enumeration's value)
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,    // 32-bit length, then the bytes
  vaSet = 11,
  vaLString = 12,   // 32-bit length, then the bytes
  vaNil = 13,
  vaCollection = 14, // items, each a vaList of properties, up to vaNull
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20, // 32-bit length, then UTF-8
  vaDouble = 21,
};

// What a class's DefineProperties sees: the writer or the reader at work.
class TFiler {
public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  explicit TFiler(TStream& AStream) : FStream(AStream) {}
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;
  virtual ~TFiler() = default;

  // A property of the value the procedures write and read (AHasData: whether it is written).
  virtual void DefineProperty(std::string_view AName, const TReaderProc& ARead, const TWriterProc& AWrite,
                              bool AHasData) = 0;
  // A property of raw bytes: the write procedure writes them into the stream it is given, the read
  // procedure reads them from a stream that holds exactly them.
  virtual void DefineBinaryProperty(std::string_view AName, const TStreamProc& ARead, const TStreamProc& AWrite,
                                    bool AHasData) = 0;
  TStream& Stream() const { return FStream; }

protected:
  TStream& FStream;
};

class TWriter : public TFiler {
public:
  explicit TWriter(TStream& AStream) : TFiler(AStream) {}

  void DefineProperty(std::string_view AName, const TReaderProc& ARead, const TWriterProc& AWrite,
                      bool AHasData) override;
  void DefineBinaryProperty(std::string_view AName, const TStreamProc& ARead, const TStreamProc& AWrite,
                            bool AHasData) override;

  // The component with its stored properties (see the header comment).
  void WriteRootComponent(TComponent& ARoot);
  // Every stored property of AInstance, by name (no end of list).
  void WriteProperties(TPersistent& AInstance);

  // Text as UTF-8.
  void WriteString(std::string_view AValue);
  // In the smallest integer kind that holds it.
  void WriteInteger(int64_t AValue);
  void WriteBoolean(bool AValue);
  void WriteSingle(float AValue);
  void WriteDouble(double AValue);
  // An identifier (an enumeration's value); at most 255 bytes.
  void WriteIdent(std::string_view AValue);
  // The items of the collection, each with its stored properties.
  void WriteCollection(const TCollection& ACollection);
  // The bytes AWrite writes into the stream (a binary value).
  void WriteBinary(const TStreamProc& AWrite);
  // The bitmap as a PNG file in a binary value; an empty bitmap as no bytes.
  void WriteBitmap(const TBitmap& ABitmap);
  void WriteListBegin();
  void WriteListEnd();
  // A short string: a length byte, then at most 255 bytes (names).
  void WriteStr(std::string_view AValue);

private:
  void WriteValue(TValueType AType);
};

class TReader : public TFiler {
public:
  // Lists (collections, their items) nest at most this deep.
  static constexpr int MaxListDepth = 32;

  explicit TReader(TStream& AStream) : TFiler(AStream) {}

  void DefineProperty(std::string_view AName, const TReaderProc& ARead, const TWriterProc& AWrite,
                      bool AHasData) override;
  void DefineBinaryProperty(std::string_view AName, const TStreamProc& ARead, const TStreamProc& AWrite,
                            bool AHasData) override;

  // Reads the stored properties into ARoot, a component of the class the stream names, between
  // Loading and Loaded; the component keeps its name. When reading fails the component is left as
  // its properties' readers left it, no longer loading (Loaded is not called), and the error goes
  // on.
  void ReadRootComponent(TComponent& ARoot);
  // A new component of the class the stream names (which must be registered), owned by AOwner (not
  // null) and named as the stream says (free of collisions where the class sees to it). When
  // reading fails it is freed and the error goes on.
  TComponent* ReadComponent(TComponent* AOwner);
  // Properties up to the end of their list, into AInstance (the end of list is not taken).
  void ReadProperties(TPersistent& AInstance);

  // The kind of the next value, without taking it ("Stream read error" at the end of the stream).
  TValueType NextValue();
  bool EndOfList() { return NextValue() == TValueType::vaNull; }
  // Text of any of the string kinds.
  std::string ReadString();
  // Any integer kind; an Int64 outside the 32-bit range is refused.
  int32_t ReadInteger();
  int64_t ReadInt64();
  bool ReadBoolean();
  // vaSingle, vaDouble or an integer kind.
  float ReadSingle();
  double ReadDouble();
  // vaIdent, or the idents of vaFalse, vaTrue, vaNil and vaNull ("False", "True", "nil", "Null").
  std::string ReadIdent();
  // The items the stream holds are added to the collection (which is not emptied first).
  void ReadCollection(TCollection& ACollection);
  // A binary value: AReadProc reads its bytes from a stream that holds exactly them; the reader
  // then stands behind the value however much the procedure read.
  void ReadBinary(const TStreamProc& AReadProc);
  // A bitmap written by WriteBitmap (an empty value empties the bitmap). AName names the picture
  // when it does not decode (the file it was made from, when the stream tells it).
  void ReadBitmap(TBitmap& ABitmap, const std::string& AName = {});
  void ReadListBegin();
  void ReadListEnd();
  std::string ReadStr();

  // The property being read, while its procedure runs.
  const std::string& PropName() const { return FPropName; }

private:
  TValueType ReadValue();
  // Raises "Invalid property value" unless the next value is of kind AType (which is taken).
  void CheckValue(TValueType AType);
  // Bytes the stream still holds; ACount beyond them raises "Stream read error".
  void CheckAvailable(int64_t ACount);
  void ReadProperty(TPersistent& AInstance);
  void ReadComponentBody(TComponent& ARoot, const std::string& AClassName);
  std::string ReadHeader();

  std::string FPropName;
  bool FPropHandled = false;
  int FListDepth = 0;
  // Whom a failed property names: the component being read.
  std::string FComponentName;
};

// ---------------------------------------------------------------------------------------------
// Text forms of small record values in a component stream.
//
// A record is written as one string: its numbers between "(" and ")", separated by "," without
// blanks; numbers in the invariant general form (up to 15 significant digits, "." as decimal
// point) whatever the locale. Singles are widened to double first (0.1 gives 0.100000001490116).
// A reader reads one string, splits it at every ",", "(" and ")", drops the piece before the first
// of them and takes the pieces after it as the record's numbers in order; a piece that is no
// number ends the reading without an error: the numbers before it are set, the rest keep their
// values.

// The pieces of the text as numbers; the general form for the writers below.
void WriteFieldText(std::initializer_list<std::string> APieces, TWriter& AWriter);
// Hands the pieces in order to ATake(index, piece) until it refuses one or ACount are taken.
void ReadFieldText(TReader& AReader, int ACount, const std::function<bool(int, std::string_view)>& ATake);
void WriteSinglesField(std::initializer_list<float> AValues, TWriter& AWriter);
void ReadSinglesField(std::initializer_list<float*> AFields, TReader& AReader);

void ReadPointField(TPoint& AField, TReader& AReader);
void WritePointField(const TPoint& AField, TWriter& AWriter);
void ReadPointFField(TPointF& AField, TReader& AReader);
void WritePointFField(const TPointF& AField, TWriter& AWriter);
void ReadPoint3DField(TPoint3D& AField, TReader& AReader);
void WritePoint3DField(const TPoint3D& AField, TWriter& AWriter);
// A property of a point field in its text form (always stored).
void DefinePoint3DProperty(TFiler& AFiler, std::string_view AName, TPoint3D& AField);
void ReadVector3DField(TVector3D& AField, TReader& AReader);
void WriteVector3DField(const TVector3D& AField, TWriter& AWriter);
// X, Y, Z, then the real part W.
void ReadQuaternionField(TQuaternion3D& AField, TReader& AReader);
void WriteQuaternionField(const TQuaternion3D& AField, TWriter& AWriter);
void ReadAlphaColorFField(TAlphaColorF& AField, TReader& AReader);
void WriteAlphaColorFField(const TAlphaColorF& AField, TWriter& AWriter);
