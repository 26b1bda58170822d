#pragma once
// Small glTF documents for the reader tests: binary data appended to one buffer, views and
// accessors over it, and the document text around the test's own members.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/NetEncoding.h"
#include "platform/SysUtils.h"

namespace gltftest {

enum : int { Byte = 5120, UByte = 5121, Short = 5122, UShort = 5123, UInt = 5125, Float = 5126 };

class TBuilder {
public:
  // Appends the bytes (4-aligned) as one view; its index.
  int View(const void* AData, size_t ASize, int AStride = 0)
  {
    while (Bin.size() % 4)
      Bin.push_back(0);
    const size_t offset = Bin.size();
    Bin.insert(Bin.end(), static_cast<const uint8_t*>(AData), static_cast<const uint8_t*>(AData) + ASize);
    std::string view = Format("{\"buffer\":0,\"byteOffset\":%d,\"byteLength\":%d", int64_t(offset), int64_t(ASize));
    if (AStride)
      view += Format(",\"byteStride\":%d", int64_t(AStride));
    Views.push_back(view + "}");
    return int(Views.size()) - 1;
  }
  int Accessor(int AView, int AComponent, int64_t ACount, const std::string& AType, int AOffset = 0,
               const std::string& AExtra = "")
  {
    Accessors.push_back(Format("{\"bufferView\":%d,\"byteOffset\":%d,\"componentType\":%d,\"count\":%d,\"type\":\"%s\"%s}",
                               int64_t(AView), int64_t(AOffset), int64_t(AComponent), ACount, AType, AExtra));
    return int(Accessors.size()) - 1;
  }
  template <class T>
  int Data(const std::vector<T>& AValues, int AComponent, int AComponents, const std::string& AType,
           const std::string& AExtra = "")
  {
    const int view = View(AValues.data(), AValues.size() * sizeof(T));
    return Accessor(view, AComponent, int64_t(AValues.size() / size_t(AComponents)), AType, 0, AExtra);
  }
  int Floats(const std::vector<float>& AValues, int AComponents, const std::string& AType)
  {
    return Data(AValues, Float, AComponents, AType);
  }

  // The buffer as a data uri of the media type.
  std::string DataURI(const std::string& AMedia = "application/gltf-buffer") const
  {
    return "data:" + AMedia + ";base64," + TNetEncoding::Base64String.EncodeBytesToString(Bin);
  }
  // The document: the buffer under AURI (the data uri when empty), the views and accessors, then
  // AMembers (text of further members, without braces).
  std::string Document(const std::string& AMembers, const std::string& AURI = "") const
  {
    std::string text = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(Bin.size()) +
                       ",\"uri\":\"" + (AURI.empty() ? DataURI() : AURI) + "\"}],\"bufferViews\":[";
    for (size_t i = 0; i < Views.size(); ++i)
      text += (i ? "," : "") + Views[i];
    text += "],\"accessors\":[";
    for (size_t i = 0; i < Accessors.size(); ++i)
      text += (i ? "," : "") + Accessors[i];
    text += "]";
    if (!AMembers.empty())
      text += "," + AMembers;
    return text + "}";
  }

  std::vector<uint8_t> Bin;
  std::vector<std::string> Views;
  std::vector<std::string> Accessors;
};

} // namespace gltftest
