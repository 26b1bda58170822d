#pragma once
// A small binary FBX writer for the tests and the benchmark: nodes with typed properties, arrays raw
// or zlib-compressed, in the 13-byte (7400) or the 25-byte (7500) record layout, with the end
// offsets, null records and footer a modelling tool writes.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Streams.h"
#include "platform/ZLib.h"

namespace fbxtest {

// One property: its type code and its bytes after the code, exactly as written.
struct TProp {
  char Code = 0;
  TBytes Payload;
};

template <class T>
void AppendLE(TBytes& AOut, T AValue)
{
  const size_t at = AOut.size();
  AOut.resize(at + sizeof(T));
  StoreLE<T>(AOut.data() + at, AValue);
}

inline void AppendBytes(TBytes& AOut, const void* AData, size_t ASize)
{
  if (ASize == 0)
    return;
  const size_t at = AOut.size();
  AOut.resize(at + ASize);
  std::memcpy(AOut.data() + at, AData, ASize);
}
inline TProp C(bool AValue) { return {'C', {uint8_t(AValue ? 1 : 0)}}; }
inline TProp Y(int16_t AValue) { TProp p{'Y', {}}; AppendLE(p.Payload, AValue); return p; }
inline TProp I(int32_t AValue) { TProp p{'I', {}}; AppendLE(p.Payload, AValue); return p; }
inline TProp F(float AValue) { TProp p{'F', {}}; AppendLE(p.Payload, AValue); return p; }
inline TProp D(double AValue) { TProp p{'D', {}}; AppendLE(p.Payload, AValue); return p; }
inline TProp L(int64_t AValue) { TProp p{'L', {}}; AppendLE(p.Payload, AValue); return p; }
inline TProp Blob(char ACode, std::string_view ABytes)
{
  TProp p{ACode, {}};
  AppendLE(p.Payload, uint32_t(ABytes.size()));
  AppendBytes(p.Payload, ABytes.data(), ABytes.size());
  return p;
}
inline TProp S(std::string_view AText) { return Blob('S', AText); }
inline TProp R(std::string_view ABytes) { return Blob('R', ABytes); }
// An object's name as files store it: the name, #0 #1, the class.
inline TProp ObjectName(std::string_view AName, std::string_view AClass)
{
  return S(std::string(AName) + std::string("\0\1", 2) + std::string(AClass));
}

// An array property of the elements' bytes, raw (Encoding 0) or as a zlib stream (Encoding 1).
template <class T>
TProp Array(char ACode, std::span<const T> AValues, bool ACompress = false)
{
  TBytes raw;
  raw.reserve(AValues.size() * sizeof(T));
  for (const T value : AValues) {
    if constexpr (std::is_same_v<T, bool>)
      raw.push_back(value ? 1 : 0);
    else
      AppendLE(raw, value);
  }
  TProp p{ACode, {}};
  AppendLE(p.Payload, uint32_t(AValues.size()));
  if (!ACompress) {
    AppendLE(p.Payload, uint32_t(0));
    AppendLE(p.Payload, uint32_t(raw.size()));
    AppendBytes(p.Payload, raw.data(), raw.size());
  } else {
    const TBytes packed = ZCompressBytes(raw.data(), raw.size(), zcDefault, ZWindowZLib);
    AppendLE(p.Payload, uint32_t(1));
    AppendLE(p.Payload, uint32_t(packed.size()));
    AppendBytes(p.Payload, packed.data(), packed.size());
  }
  return p;
}
inline TProp Bools(const std::vector<bool>& AValues, bool ACompress = false)
{
  std::vector<uint8_t> bytes(AValues.begin(), AValues.end());
  TProp p = Array<uint8_t>('b', bytes, ACompress);
  return p;
}
inline TProp Ints(const std::vector<int32_t>& AValues, bool ACompress = false) { return Array<int32_t>('i', AValues, ACompress); }
inline TProp Longs(const std::vector<int64_t>& AValues, bool ACompress = false) { return Array<int64_t>('l', AValues, ACompress); }
inline TProp Floats(const std::vector<float>& AValues, bool ACompress = false) { return Array<float>('f', AValues, ACompress); }
inline TProp Doubles(const std::vector<double>& AValues, bool ACompress = false) { return Array<double>('d', AValues, ACompress); }

struct TNode {
  std::string Name;
  std::vector<TProp> Props;
  std::vector<TNode> Children;
  // Whether a null record closes the children: by default when the node has children or no
  // properties, as modelling tools write it.
  int NullRecord = -1;

  TNode() = default;
  TNode(std::string AName, std::vector<TProp> AProps = {}) : Name(std::move(AName)), Props(std::move(AProps)) {}
  TNode& Add(TNode AChild)
  {
    Children.push_back(std::move(AChild));
    return Children.back();
  }
  TNode& Add(std::string AName, std::vector<TProp> AProps = {}) { return Add(TNode(std::move(AName), std::move(AProps))); }
  // A "P" entry of a "Properties70" node: name, type name, label, flags, then the values.
  TNode& P(std::string_view AName, std::string_view AType, std::vector<TProp> AValues = {})
  {
    std::vector<TProp> props{S(AName), S(AType), S(""), S("A")};
    for (TProp& value : AValues)
      props.push_back(std::move(value));
    return Add("P", std::move(props));
  }
};

// The bytes of a file: the 27-byte header with the version, the top-level nodes, the null record
// that closes them and a footer.
class TWriter {
public:
  explicit TWriter(uint32_t AVersion = 7400) : FVersion(AVersion), FLarge(AVersion >= 7500) {}

  TBytes Write(const std::vector<TNode>& ANodes)
  {
    TBytes out;
    const char magic[21] = "Kaydara FBX Binary  ";
    AppendBytes(out, magic, 21);
    out.push_back(0x1A);
    out.push_back(0x00);
    AppendLE(out, FVersion);
    for (const TNode& node : ANodes)
      WriteNode(out, node);
    out.resize(out.size() + FixedSize(), 0);
    // Footer: a 16-byte code, padding, the version, zeros and the closing magic; nobody reads it.
    const uint8_t code[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66, 0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};
    AppendBytes(out, code, 16);
    out.resize(out.size() + 4, 0);
    AppendLE(out, FVersion);
    out.resize(out.size() + 120, 0);
    return out;
  }
  std::string WriteString(const std::vector<TNode>& ANodes)
  {
    const TBytes bytes = Write(ANodes);
    return std::string(bytes.begin(), bytes.end());
  }
  size_t FixedSize() const { return FLarge ? 25 : 13; }

private:
  void WriteNode(TBytes& AOut, const TNode& ANode)
  {
    // The fixed part's numbers are filled in once the node's end is known; its last byte is the
    // name's length.
    const size_t at = AOut.size();
    AOut.resize(at + FixedSize() - 1, 0);
    AOut.push_back(uint8_t(ANode.Name.size()));
    AppendBytes(AOut, ANode.Name.data(), ANode.Name.size());
    const size_t propertiesAt = AOut.size();
    for (const TProp& prop : ANode.Props) {
      AOut.push_back(uint8_t(prop.Code));
      AppendBytes(AOut, prop.Payload.data(), prop.Payload.size());
    }
    const uint64_t propertyLength = AOut.size() - propertiesAt;
    for (const TNode& child : ANode.Children)
      WriteNode(AOut, child);
    const bool null = ANode.NullRecord >= 0 ? ANode.NullRecord != 0 : (!ANode.Children.empty() || ANode.Props.empty());
    if (null)
      AOut.resize(AOut.size() + FixedSize(), 0);
    uint8_t* fixed = AOut.data() + at;
    if (FLarge) {
      StoreLE<uint64_t>(fixed, AOut.size());
      StoreLE<uint64_t>(fixed + 8, ANode.Props.size());
      StoreLE<uint64_t>(fixed + 16, propertyLength);
    } else {
      StoreLE<uint32_t>(fixed, uint32_t(AOut.size()));
      StoreLE<uint32_t>(fixed + 4, uint32_t(ANode.Props.size()));
      StoreLE<uint32_t>(fixed + 8, uint32_t(propertyLength));
    }
  }

  uint32_t FVersion;
  bool FLarge;
};

} // namespace fbxtest
