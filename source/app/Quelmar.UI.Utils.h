#pragma once
// The icon decoder of the package browser: its pictures are kept as hexadecimal text (two
// characters per byte) and turned into bitmaps at run time.
//
// The names live in their own namespace: the run-time layer's HexDigitValue answers -1 for a
// character that is no digit, this one raises.
#include <string_view>

class TBitmap;
class TStream;

namespace QuelmarUI {

// 0 to 15 for "0" to "9", "A" to "F" and "a" to "f"; any other character raises Exception
// "invalid hex character "<ch>"".
int HexDigitValue(char ch);

// Appends the bytes the text spells to the stream (nothing without a stream). A text of odd length
// raises Exception "Hexstring needs to be an even number of characters." before anything is
// written; a bad character raises after the bytes before it.
void HexStringToStream(std::string_view AText, TStream* AStream);

// Decodes the text and lets the bitmap load itself from the bytes (by content: PNG, BMP, ...);
// nothing without a bitmap.
void LoadBitmapFromHexString(TBitmap* ABitmap, std::string_view AText);

} // namespace QuelmarUI
