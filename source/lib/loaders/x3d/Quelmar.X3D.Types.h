#pragma once
// The value texts of X3D attributes. X3D writers separate numbers by blanks, by commas or by both
// ("0 1 0, 1 0 0" and "0,1,0" are common, over many lines in long lists), so every list reader
// here splits at any run of blanks and commas. A token that is no number reads as 0 and keeps its
// place, so one bad token never shifts the values behind it. Numbers are always read in the
// invariant form ('.' as decimal separator), whatever the user's locale.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types3D.h"

namespace X3DText {

// Every number of the text, in order.
void ParseFloats(std::string_view AText, std::vector<float>& AValues);
// Every integer of the text, in order; a token that is no integer (or does not fit 32 bits)
// reads as 0.
void ParseInts(std::string_view AText, std::vector<int32_t>& AValues);
std::vector<float> Floats(std::string_view AText);
std::vector<int32_t> Ints(std::string_view AText);

// Fixed-size values from the first numbers of the text; missing numbers are 0.
TPoint3D Point3D(std::string_view AText);
TPointF PointF(std::string_view AText);
TPoint Point(std::string_view AText);
TVector3D Vector3D(std::string_view AText);
// Red, green, blue and alpha from the first four numbers; alpha 1 when the text has only three.
TAlphaColorF Color(std::string_view AText);

// Lists of values made of consecutive groups of numbers; an incomplete last group is dropped.
std::vector<TPoint3D> Point3DArray(std::string_view AText);
std::vector<TPointF> PointFArray(std::string_view AText);
std::vector<TVector3D> Vector3DArray(std::string_view AText);
// Three numbers a colour, alpha 1.
std::vector<TAlphaColorF> ColorArray(std::string_view AText);
// Sixteen numbers a matrix, row by row.
std::vector<TMatrix3D> Matrix3DArray(std::string_view AText);

// The entries of an MFString ("a.png" "textures/a.png"): quoted entries stay whole (a backslash
// escapes the next character), unquoted ones end at a blank; empty entries are dropped.
std::vector<std::string> Strings(std::string_view AText);

} // namespace X3DText
