/*
 * Stores objects in a tagged binary stream and reads them back. An object names its properties in
 * DefineProperties, which serves both directions: TWriter emits each name and value it is offered,
 * while TReader takes a name from the stream and runs DefineProperties to find the property that
 * answers to it. Values carry a one-byte tag and lists close with vaNull, so collections can nest
 * inside properties. Both sides move back and forth in the stream, which must therefore be able to
 * seek. The functions at the end keep small records as text such as "(1,2,3)" inside an ordinary
 * string value.
 */
#include "platform/Filer.h"

#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
#include "platform/ClassRegistry.h"
#include "platform/Components.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr char Signature[4] = {'T', 'P', 'F', '0'};
// More items than this in one collection are refused: an item costs two bytes of stream and a
// few hundred bytes of memory, so the count, not the stream's size, bounds what a stream can ask
// for. The collections stored (texture caches, bitmap pools) hold a few dozen.
constexpr int MaxCollectionItems = 65536;

// Being noreturn, it can close the default branch of the readers' switches without a value to
// return.
[[noreturn]] void InvalidValue()
{
  throw EReadError("Invalid property value");
}

[[noreturn]] void ReadErrorAtEnd()
{
  throw EReadError("Stream read error");
}

// The bytes [AStart, AStart + ASize) of another stream as a stream of their own, read-only: a
// binary value handed to its reader without a copy.
class TWindowStream final : public TStream {
public:
  // The base stream is borrowed, so the window must not outlive it; ReadBinary keeps it only for
  // the length of one callback.
  TWindowStream(TStream& ABase, int64_t AStart, int64_t ASize) : FBase(ABase), FStart(AStart), FSize(ASize) {}

  int64_t Read(void* ABuffer, int64_t ACount) override
  {
    // The request is cut to what the window has left, and a negative one counts as 0: with FSize
    // 10 and FPosition 8, a request for 5 yields 2 bytes.
    const int64_t count = std::clamp<int64_t>(FSize - FPosition, 0, std::max<int64_t>(ACount, 0));
    if (count == 0)
      return 0;
    // Seek moves only FPosition, so the base has to be placed anew before each read.
    FBase.SetPosition(FStart + FPosition);
    FBase.ReadBuffer(ABuffer, count);
    FPosition += count;
    return count;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override
  {
    const int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
    // A target outside the window lands on the nearer end: in a window of 10 bytes, 20 back from
    // the end gives position 0.
    FPosition = std::clamp<int64_t>(base + AOffset, 0, FSize);
    return FPosition;
  }
  int64_t Size() override { return FSize; }

private:
  TStream& FBase;
  int64_t FStart;
  int64_t FSize;
  int64_t FPosition = 0;
};

// Fixed settings let a file written under one regional format be read under another; a decimal
// comma would also be taken for the comma between two fields.
std::string Number(double AValue)
{
  return FloatToStr(AValue, TFormatSettings::Invariant());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TWriter

void TWriter::WriteValue(TValueType AType)
{
  const auto tag = static_cast<uint8_t>(AType);
  FStream.WriteBuffer(&tag, 1);
}

// The short form used for class, component and property names: one length byte and the text, with
// no tag. The single byte is what sets the limit of 255.
void TWriter::WriteStr(std::string_view AValue)
{
  if (AValue.size() > 255)
    throw EWriteError("Stream write error: a name longer than 255 bytes");
  const auto length = static_cast<uint8_t>(AValue.size());
  FStream.WriteBuffer(&length, 1);
  FStream.WriteBuffer(AValue);
}

void TWriter::WriteString(std::string_view AValue)
{
  if (AValue.size() > static_cast<size_t>(INT32_MAX))
    throw EWriteError("Stream write error");
  // Tag, then the length in four little-endian bytes, then the text: "abc" becomes the tag, 03 00
  // 00 00 and the three letters.
  uint8_t header[5] = {static_cast<uint8_t>(TValueType::vaUTF8String)};
  StoreLE<uint32_t>(header + 1, static_cast<uint32_t>(AValue.size()));
  FStream.WriteBuffer(header, sizeof header);
  FStream.WriteBuffer(AValue);
}

// Takes the narrowest form that holds the value: 127 needs 2 bytes with its tag, 128 needs 3, and
// 40000, being above 32767, needs 5. ReadInt64 accepts each width, so the choice affects only the
// size of the stream.
void TWriter::WriteInteger(int64_t AValue)
{
  uint8_t bytes[9];
  size_t size;
  if (AValue >= INT8_MIN && AValue <= INT8_MAX) {
    bytes[0] = static_cast<uint8_t>(TValueType::vaInt8);
    bytes[1] = static_cast<uint8_t>(static_cast<int8_t>(AValue));
    size = 2;
  } else if (AValue >= INT16_MIN && AValue <= INT16_MAX) {
    bytes[0] = static_cast<uint8_t>(TValueType::vaInt16);
    StoreLE<int16_t>(bytes + 1, static_cast<int16_t>(AValue));
    size = 3;
  } else if (AValue >= INT32_MIN && AValue <= INT32_MAX) {
    bytes[0] = static_cast<uint8_t>(TValueType::vaInt32);
    StoreLE<int32_t>(bytes + 1, static_cast<int32_t>(AValue));
    size = 5;
  } else {
    bytes[0] = static_cast<uint8_t>(TValueType::vaInt64);
    StoreLE<int64_t>(bytes + 1, AValue);
    size = 9;
  }
  FStream.WriteBuffer(bytes, static_cast<int64_t>(size));
}

void TWriter::WriteBoolean(bool AValue)
{
  WriteValue(AValue ? TValueType::vaTrue : TValueType::vaFalse);
}

void TWriter::WriteSingle(float AValue)
{
  uint8_t bytes[5] = {static_cast<uint8_t>(TValueType::vaSingle)};
  StoreLE<float>(bytes + 1, AValue);
  FStream.WriteBuffer(bytes, sizeof bytes);
}

void TWriter::WriteDouble(double AValue)
{
  uint8_t bytes[9] = {static_cast<uint8_t>(TValueType::vaDouble)};
  StoreLE<double>(bytes + 1, AValue);
  FStream.WriteBuffer(bytes, sizeof bytes);
}

void TWriter::WriteIdent(std::string_view AValue)
{
  WriteValue(TValueType::vaIdent);
  WriteStr(AValue);
}

void TWriter::WriteListBegin()
{
  WriteValue(TValueType::vaList);
}

void TWriter::WriteListEnd()
{
  WriteValue(TValueType::vaNull);
}

void TWriter::WriteBinary(const TStreamProc& AWrite)
{
  WriteValue(TValueType::vaBinary);
  // The length goes in front of the bytes once they are written.
  const int64_t at = FStream.Position();
  // Four zero bytes hold the place of the length, which is unknown until AWrite has run.
  uint8_t length[4] = {0, 0, 0, 0};
  FStream.WriteBuffer(length, 4);
  if (AWrite)
    AWrite(FStream);
  // The position after the callback is taken as the end of the value, so AWrite must leave the
  // stream just behind its last byte.
  const int64_t end = FStream.Position();
  // The length does not count its own four bytes: a value begun at 100 and ended at 164 has size
  // 60.
  const int64_t size = end - at - 4;
  if (size < 0 || size > static_cast<int64_t>(UINT32_MAX))
    throw EWriteError("Stream write error: a binary value of more than 4 GiB");
  StoreLE<uint32_t>(length, static_cast<uint32_t>(size));
  FStream.SetPosition(at);
  FStream.WriteBuffer(length, 4);
  // Without the return to the end, the next value would overwrite the bytes just written.
  FStream.SetPosition(end);
}

void TWriter::WriteBitmap(const TBitmap& ABitmap)
{
  WriteBinary([&ABitmap](TStream& AStream) {
    // An empty bitmap is stored as a binary value of length 0, which ReadBitmap recognises by its
    // size.
    if (!ABitmap.IsEmpty())
      ABitmap.SaveToStream(AStream, ".png");
  });
}

// Each item is a list of its own, vaList to vaNull, and one more vaNull closes the collection. The
// reader can thus tell after each item whether another follows.
void TWriter::WriteCollection(const TCollection& ACollection)
{
  WriteValue(TValueType::vaCollection);
  for (int i = 0; i < ACollection.Count(); ++i) {
    WriteListBegin();
    WriteProperties(*ACollection.Items(i));
    WriteListEnd();
  }
  WriteListEnd();
}

// The read callback is ignored here. A property without data leaves not even its name in the
// stream, so on reading its field is not touched.
void TWriter::DefineProperty(std::string_view AName, const TReaderProc&, const TWriterProc& AWrite, bool AHasData)
{
  if (!AHasData || !AWrite)
    return;
  WriteStr(AName);
  AWrite(*this);
}

void TWriter::DefineBinaryProperty(std::string_view AName, const TStreamProc&, const TStreamProc& AWrite, bool AHasData)
{
  if (!AHasData || !AWrite)
    return;
  WriteStr(AName);
  WriteBinary(AWrite);
}

void TWriter::WriteProperties(TPersistent& AInstance)
{
  AInstance.DefineProperties(*this);
}

void TWriter::WriteRootComponent(TComponent& ARoot)
{
  FStream.WriteBuffer(Signature, sizeof Signature);
  WriteStr(ARoot.ClassName());
  WriteStr(ARoot.Name());
  WriteProperties(ARoot);
  // This closes the property list; the next one closes the list of children, which is always
  // empty. ReadComponentBody expects both, in this order.
  WriteListEnd();
  // No child components: what a component builds is built again when it is read.
  WriteListEnd();
}

// ---------------------------------------------------------------------------------------------
// TReader

void TReader::CheckAvailable(int64_t ACount)
{
  // Comparing with the remaining bytes avoids adding ACount to the position, a sum that could
  // overflow.
  if (ACount < 0 || ACount > FStream.Size() - FStream.Position())
    ReadErrorAtEnd();
}

// Looks at the next tag without consuming it, by stepping back one byte after the read.
TValueType TReader::NextValue()
{
  uint8_t tag = 0;
  FStream.ReadBuffer(&tag, 1);
  FStream.Seek(-1, soCurrent);
  return static_cast<TValueType>(tag);
}

TValueType TReader::ReadValue()
{
  uint8_t tag = 0;
  FStream.ReadBuffer(&tag, 1);
  return static_cast<TValueType>(tag);
}

void TReader::CheckValue(TValueType AType)
{
  if (ReadValue() != AType)
    InvalidValue();
}

std::string TReader::ReadStr()
{
  uint8_t length = 0;
  FStream.ReadBuffer(&length, 1);
  CheckAvailable(length);
  std::string text(length, '\0');
  if (length > 0)
    FStream.ReadBuffer(text.data(), length);
  return text;
}

// Accepts the one-byte length of vaString as well as the four-byte length of vaLString and
// vaUTF8String, though TWriter produces only the last. The bytes are returned as they stand,
// without conversion.
std::string TReader::ReadString()
{
  uint32_t length = 0;
  switch (ReadValue()) {
  case TValueType::vaString: {
    uint8_t b = 0;
    FStream.ReadBuffer(&b, 1);
    length = b;
    break;
  }
  case TValueType::vaLString:
  case TValueType::vaUTF8String: {
    uint8_t b[4];
    FStream.ReadBuffer(b, 4);
    length = LoadLE<uint32_t>(b);
    break;
  }
  default:
    InvalidValue();
  }
  // No allocation beyond what the stream still holds.
  CheckAvailable(length);
  std::string text(length, '\0');
  if (length > 0)
    FStream.ReadBuffer(text.data(), length);
  return text;
}

int64_t TReader::ReadInt64()
{
  uint8_t b[8];
  switch (ReadValue()) {
  case TValueType::vaInt8:
    FStream.ReadBuffer(b, 1);
    // The signed cast carries the sign into the wider result: the byte 0xFF comes back as -1, not
    // 255.
    return static_cast<int8_t>(b[0]);
  case TValueType::vaInt16:
    FStream.ReadBuffer(b, 2);
    return LoadLE<int16_t>(b);
  case TValueType::vaInt32:
    FStream.ReadBuffer(b, 4);
    return LoadLE<int32_t>(b);
  case TValueType::vaInt64:
    FStream.ReadBuffer(b, 8);
    return LoadLE<int64_t>(b);
  default:
    InvalidValue();
  }
}

// The value decides, not the width it was stored in: 5 stored as vaInt64 is accepted, while
// 2147483648 is refused.
int32_t TReader::ReadInteger()
{
  const int64_t value = ReadInt64();
  if (value < INT32_MIN || value > INT32_MAX)
    InvalidValue();
  return static_cast<int32_t>(value);
}

bool TReader::ReadBoolean()
{
  switch (ReadValue()) {
  case TValueType::vaTrue:
    return true;
  case TValueType::vaFalse:
    return false;
  default:
    InvalidValue();
  }
}

double TReader::ReadDouble()
{
  uint8_t b[8];
  // The tag is only peeked at, because the integer forms are passed on to ReadInt64, which reads
  // the tag itself. The other branches must consume it first.
  switch (NextValue()) {
  case TValueType::vaSingle:
    ReadValue();
    FStream.ReadBuffer(b, 4);
    return LoadLE<float>(b);
  case TValueType::vaDouble:
    ReadValue();
    FStream.ReadBuffer(b, 8);
    return LoadLE<double>(b);
  case TValueType::vaInt8:
  case TValueType::vaInt16:
  case TValueType::vaInt32:
  case TValueType::vaInt64:
    return static_cast<double>(ReadInt64());
  default:
    ReadValue();
    InvalidValue();
  }
}

float TReader::ReadSingle()
{
  return static_cast<float>(ReadDouble());
}

// Some identifiers are stored as a bare tag with no text behind it; these branches supply the word
// for them.
std::string TReader::ReadIdent()
{
  switch (ReadValue()) {
  case TValueType::vaIdent:
    return ReadStr();
  case TValueType::vaFalse:
    return "False";
  case TValueType::vaTrue:
    return "True";
  case TValueType::vaNil:
    return "nil";
  case TValueType::vaNull:
    return "Null";
  default:
    InvalidValue();
  }
}

void TReader::ReadListBegin()
{
  CheckValue(TValueType::vaList);
}

void TReader::ReadListEnd()
{
  CheckValue(TValueType::vaNull);
}

void TReader::ReadBinary(const TStreamProc& AReadProc)
{
  CheckValue(TValueType::vaBinary);
  uint8_t b[4];
  FStream.ReadBuffer(b, 4);
  // Held in 64 bits so that a length above 2 GiB does not turn negative.
  const int64_t size = LoadLE<uint32_t>(b);
  CheckAvailable(size);
  const int64_t start = FStream.Position();
  if (AReadProc) {
    TWindowStream window(FStream, start, size);
    AReadProc(window);
  }
  // Moves to the end of the value however much the callback consumed, or when there was none, so
  // the next read starts on a value's first byte.
  FStream.SetPosition(start + size);
}

void TReader::ReadBitmap(TBitmap& ABitmap, const std::string& AName)
{
  ReadBinary([&](TStream& AStream) {
    if (AStream.Size() == 0)
      ABitmap.Assign(nullptr);
    else
      ABitmap.LoadFromStream(AStream, AName);
  });
}

void TReader::ReadCollection(TCollection& ACollection)
{
  CheckValue(TValueType::vaCollection);
  if (FListDepth >= MaxListDepth)
    throw EReadError("Invalid stream format: lists nested too deep");
  // The depth limits how far nested collections can recurse, and also tells ReadProperty whether
  // it is at the top level. An exception leaves it raised; ReadComponentBody sets it back to 0
  // before the next component.
  ++FListDepth;
  int items = 0;
  while (!EndOfList()) {
    // Counted before Add, so the item over the limit is never created.
    if (++items > MaxCollectionItems)
      throw EReadError(Format("Invalid stream format: more than %d collection items", MaxCollectionItems));
    ReadListBegin();
    ReadProperties(*ACollection.Add());
    ReadListEnd();
  }
  ReadListEnd();
  --FListDepth;
}

// Called for each property the object offers; only the one whose name was just read from the
// stream runs its callback. Once one has answered, FPropHandled makes the rest of the pass do
// nothing, so the first match wins.
void TReader::DefineProperty(std::string_view AName, const TReaderProc& ARead, const TWriterProc&, bool)
{
  if (FPropHandled || !ARead || !SameText(AName, FPropName))
    return;
  FPropHandled = true;
  ARead(*this);
}

void TReader::DefineBinaryProperty(std::string_view AName, const TStreamProc& ARead, const TStreamProc&, bool)
{
  if (FPropHandled || !ARead || !SameText(AName, FPropName))
    return;
  FPropHandled = true;
  ReadBinary(ARead);
}

// Reads one name and lets the object's DefineProperties look for it. The whole set of definitions
// is gone through for each stored property, so the order in the stream need not match the order in
// the code.
void TReader::ReadProperty(TPersistent& AInstance)
{
  // A collection's items are read inside a property: the outer property's state comes back after.
  const std::string outerName = std::move(FPropName);
  const bool outerHandled = FPropHandled;
  FPropName = ReadStr();
  FPropHandled = false;
  // A nested read that throws leaves FPropName at the inner property, so the error message needs
  // its own copy of this name.
  const std::string name = FPropName;
  // Noted before the value is read, since a failure inside a collection leaves FListDepth raised
  // when the handler runs.
  const bool topLevel = FListDepth == 0;
  try {
    AInstance.DefineProperties(*this);
    // A name that no definition answers to ends the read; its value is not skipped.
    if (!FPropHandled)
      throw EReadError("Property " + name + " does not exist");
  } catch (const Exception& e) {
    if (!topLevel)
      throw;
    // Only the outermost property adds the context, so the message gets it once: a bad item in
    // property Items of Main reads "Error reading Main.Items: ...". Whatever Exception was caught,
    // callers receive an EReadError.
    throw EReadError("Error reading " + FComponentName + "." + name + ": " + e.Message());
  }
  FPropName = outerName;
  FPropHandled = outerHandled;
}

// Stops in front of the closing vaNull, which the caller consumes with ReadListEnd.
void TReader::ReadProperties(TPersistent& AInstance)
{
  while (!EndOfList())
    ReadProperty(AInstance);
}

// Checks the four signature bytes and returns the class name, leaving the stream at the stored
// component name.
std::string TReader::ReadHeader()
{
  char signature[sizeof Signature];
  CheckAvailable(sizeof signature);
  FStream.ReadBuffer(signature, sizeof signature);
  if (std::memcmp(signature, Signature, sizeof Signature) != 0)
    throw EReadError("Invalid stream format");
  return ReadStr();
}

void TReader::ReadComponentBody(TComponent& ARoot, const std::string& AClassName)
{
  // Used in error messages only; an unnamed component goes by its class name.
  FComponentName = ARoot.Name().empty() ? AClassName : ARoot.Name();
  FListDepth = 0;
  ARoot.Loading();
  try {
    ReadProperties(ARoot);
    ReadListEnd();
    // Child components are never stored.
    if (!EndOfList())
      throw EReadError("Invalid stream format: " + FComponentName + " holds child components");
    ReadListEnd();
  } catch (...) {
    // The qualified call runs TComponent's own Loaded and no override, so derived code is not told
    // that a half-read component is complete.
    ARoot.TComponent::Loaded();
    throw;
  }
  ARoot.Loaded();
}

void TReader::ReadRootComponent(TComponent& ARoot)
{
  const std::string className = ReadHeader();
  // Compared before any property is read, so a stream of another class leaves ARoot unchanged.
  if (!SameText(className, ARoot.ClassName()))
    throw EReadError("Invalid stream format: a " + className + " cannot be read into a " + ARoot.ClassName());
  ReadStr(); // the stored name; the component keeps its own
  ReadComponentBody(ARoot, className);
}

TComponent* TReader::ReadComponent(TComponent* AOwner)
{
  if (AOwner == nullptr)
    throw EArgumentNilException("TReader.ReadComponent needs an owner");
  const std::string className = ReadHeader();
  const TMetaClass* cls = GetClass(className);
  if (cls == nullptr)
    throw EClassNotFound("Class " + className + " not found");
  // Checked before creation: a registered class need not descend from TComponent, and
  // CreateComponent is meant for those that do.
  if (!cls->InheritsFrom(TComponent::StaticClass()))
    throw EReadError("Invalid stream format: " + className + " is no component");
  const std::string name = ReadStr();
  TComponent* component = TComponent::CreateComponent(*cls, AOwner);
  try {
    // The name is set before the body is read so that errors in the body can quote it.
    component->SetName(name);
    ReadComponentBody(*component, className);
  } catch (...) {
    // On failure the new component is freed here, and the caller sees only the exception.
    component->Free();
    throw;
  }
  return component;
}

// ---------------------------------------------------------------------------------------------
// Text forms of small record values

void WriteFieldText(std::initializer_list<std::string> APieces, TWriter& AWriter)
{
  std::string text = "(";
  for (const std::string& piece : APieces) {
    // Longer than the opening bracket means a piece is already there, so {"3", "4"} becomes
    // "(3,4)".
    if (text.size() > 1)
      text += ',';
    text += piece;
  }
  text += ')';
  AWriter.WriteString(text);
}

// Hands the pieces between delimiters to ATake, one by one. For "(1,2)" the first delimiter is at
// 0, the piece "1" ends at 2 and the piece "2" ends at 4. Text too short for ACount raises no
// error: the loop ends when the delimiters run out or ATake returns false, and later fields are
// not visited.
void ReadFieldText(TReader& AReader, int ACount, const std::function<bool(int, std::string_view)>& ATake)
{
  const std::string text = AReader.ReadString();
  size_t at = text.find_first_of(",()");
  for (int index = 0; index < ACount; ++index) {
    if (at == std::string::npos)
      return;
    // A closing bracket counts as a delimiter too, so asking "(1,2)" for a third piece yields the
    // empty text behind the bracket.
    const size_t start = at + 1;
    at = text.find_first_of(",()", start);
    const std::string_view piece =
        std::string_view(text).substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!ATake(index, piece))
      return;
  }
}

void WriteSinglesField(std::initializer_list<float> AValues, TWriter& AWriter)
{
  std::string text = "(";
  for (const float value : AValues) {
    if (text.size() > 1)
      text += ',';
    text += Number(value);
  }
  text += ')';
  AWriter.WriteString(text);
}

void ReadSinglesField(std::initializer_list<float*> AFields, TReader& AReader)
{
  ReadFieldText(AReader, static_cast<int>(AFields.size()), [&](int AIndex, std::string_view APiece) {
    // Converted into a local first, so a piece that is no number leaves its field as it was and
    // ends the reading; fields before it keep their new values.
    float value = 0;
    if (!TryStrToFloat(APiece, value, TFormatSettings::Invariant()))
      return false;
    *AFields.begin()[AIndex] = value;
    return true;
  });
}

void ReadPointField(TPoint& AField, TReader& AReader)
{
  int32_t* fields[2] = {&AField.X, &AField.Y};
  ReadFieldText(AReader, 2, [&](int AIndex, std::string_view APiece) { return TryStrToInt(APiece, *fields[AIndex]); });
}

void WritePointField(const TPoint& AField, TWriter& AWriter)
{
  WriteFieldText({IntToStr(AField.X), IntToStr(AField.Y)}, AWriter);
}

void ReadPointFField(TPointF& AField, TReader& AReader)
{
  ReadSinglesField({&AField.X, &AField.Y}, AReader);
}

void WritePointFField(const TPointF& AField, TWriter& AWriter)
{
  WriteSinglesField({AField.X, AField.Y}, AWriter);
}

void ReadPoint3DField(TPoint3D& AField, TReader& AReader)
{
  ReadSinglesField({&AField.X, &AField.Y, &AField.Z}, AReader);
}

void WritePoint3DField(const TPoint3D& AField, TWriter& AWriter)
{
  WriteSinglesField({AField.X, AField.Y, AField.Z}, AWriter);
}

// Both callbacks refer to AField itself, so it must live until the filer has run them. The final
// true writes the point whatever its value, zeros included.
void DefinePoint3DProperty(TFiler& AFiler, std::string_view AName, TPoint3D& AField)
{
  AFiler.DefineProperty(
      AName, [&AField](TReader& AReader) { ReadPoint3DField(AField, AReader); },
      [&AField](TWriter& AWriter) { WritePoint3DField(AField, AWriter); }, true);
}

void ReadVector3DField(TVector3D& AField, TReader& AReader)
{
  ReadSinglesField({&AField.X, &AField.Y, &AField.Z, &AField.W}, AReader);
}

void WriteVector3DField(const TVector3D& AField, TWriter& AWriter)
{
  WriteSinglesField({AField.X, AField.Y, AField.Z, AField.W}, AWriter);
}

void ReadQuaternionField(TQuaternion3D& AField, TReader& AReader)
{
  ReadSinglesField({&AField.X, &AField.Y, &AField.Z, &AField.W}, AReader);
}

void WriteQuaternionField(const TQuaternion3D& AField, TWriter& AWriter)
{
  WriteSinglesField({AField.X, AField.Y, AField.Z, AField.W}, AWriter);
}

void ReadAlphaColorFField(TAlphaColorF& AField, TReader& AReader)
{
  ReadSinglesField({&AField.R, &AField.G, &AField.B, &AField.A}, AReader);
}

void WriteAlphaColorFField(const TAlphaColorF& AField, TWriter& AWriter)
{
  // The text holds no field names, so this order, with alpha last, must stay the same as in
  // ReadAlphaColorFField; the other record pairs depend on their order in the same way.
  WriteSinglesField({AField.R, AField.G, AField.B, AField.A}, AWriter);
}
