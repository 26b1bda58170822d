#include "platform/Filer.h"

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"

#include <cstdint>

void TWriter::WriteString(std::string_view AValue)
{
  if (AValue.size() > static_cast<size_t>(INT32_MAX))
    throw EWriteError("Stream write error");
  uint8_t header[5] = {static_cast<uint8_t>(TValueType::vaUTF8String)};
  StoreLE<uint32_t>(header + 1, static_cast<uint32_t>(AValue.size()));
  FStream.WriteBuffer(header, sizeof header);
  FStream.WriteBuffer(AValue);
}

TValueType TReader::NextValue()
{
  uint8_t tag = 0;
  FStream.ReadBuffer(&tag, 1);
  FStream.Seek(-1, soCurrent);
  return static_cast<TValueType>(tag);
}

std::string TReader::ReadString()
{
  uint8_t tag = 0;
  FStream.ReadBuffer(&tag, 1);
  uint32_t length = 0;
  switch (static_cast<TValueType>(tag)) {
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
    throw EReadError("Invalid property value");
  }
  // No allocation beyond what the stream still holds.
  const int64_t left = FStream.Size() - FStream.Position();
  if (static_cast<int64_t>(length) > left || length > static_cast<uint32_t>(INT32_MAX))
    throw EReadError("Stream read error");
  std::string text(length, '\0');
  if (length > 0)
    FStream.ReadBuffer(text.data(), length);
  return text;
}
