#pragma once
// The value streams of component streaming: a writer puts typed values into a stream one after
// another, a reader takes them back in the same order. Each value starts with a byte naming its
// kind (the platform's value types); lengths are little-endian. Components store the extra
// values they define (text forms of points, colours, planes) through these.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Streams.h"

enum class TValueType : uint8_t {
  vaNull = 0,
  vaString = 6,      // length byte, then the bytes
  vaLString = 12,    // 32-bit length, then the bytes
  vaUTF8String = 20, // 32-bit length, then UTF-8
};

class TWriter {
public:
  explicit TWriter(TStream& AStream) : FStream(AStream) {}
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  // Text as UTF-8.
  void WriteString(std::string_view AValue);

private:
  TStream& FStream;
};

class TReader {
public:
  explicit TReader(TStream& AStream) : FStream(AStream) {}
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // The kind of the next value, without taking it.
  TValueType NextValue();
  // Text of any of the string kinds. Raises EReadError "Invalid property value" for a value of
  // another kind, and "Stream read error" when the stream ends inside the value.
  std::string ReadString();

private:
  TStream& FStream;
};
