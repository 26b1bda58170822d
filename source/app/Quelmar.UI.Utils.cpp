/*
 * Decodes hexadecimal text in one pass, two digits to a byte, collecting the bytes before a single
 * write to the stream, from which the bitmap then loads itself.
 */
#include "app/Quelmar.UI.Utils.h"

#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace QuelmarUI {

int HexDigitValue(char ch)
{
  // The leading :: reaches the run-time layer's function; without it this one would call itself
  // endlessly.
  const int value = ::HexDigitValue(ch);
  if (value < 0)
    throw Exception(Format("invalid hex character \"%s\"", std::string(1, ch)));
  return value;
}

void HexStringToStream(std::string_view AText, TStream* AStream)
{
  if (!AStream)
    return;
  if (AText.size() % 2 != 0)
    throw Exception("Hexstring needs to be an even number of characters.");
  std::vector<uint8_t> bytes;
  bytes.reserve(AText.size() / 2);
  try {
    // The first digit is the high half: "4F" gives 16 * 4 + 15 = 79.
    for (size_t i = 0; i < AText.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(16 * HexDigitValue(AText[i]) + HexDigitValue(AText[i + 1])));
  } catch (...) {
    // The bytes before a bad pair are written, as a byte-by-byte decoder would have done.
    if (!bytes.empty())
      AStream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    throw;
  }
  if (!bytes.empty())
    AStream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void LoadBitmapFromHexString(TBitmap* ABitmap, std::string_view AText)
{
  if (!ABitmap)
    return;
  TBytesStream stream;
  HexStringToStream(AText, &stream);
  // Writing leaves the position after the last byte, so loading without this rewind would start at
  // the end.
  stream.SetPosition(0);
  ABitmap->LoadFromStream(stream);
}

} // namespace QuelmarUI
