#include "lib/loaders/x3d/Quelmar.X3D.Types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace X3DText {

namespace {

inline bool IsSeparator(char c)
{
  return static_cast<unsigned char>(c) <= ' ' || c == ',';
}

// Calls AToken for every token of the text.
template <class F>
void ForEachToken(std::string_view AText, F&& AToken)
{
  const char* p = AText.data();
  const char* const end = p + AText.size();
  while (true) {
    while (p < end && IsSeparator(*p))
      ++p;
    if (p >= end)
      return;
    const char* start = p;
    while (p < end && !IsSeparator(*p))
      ++p;
    AToken(start, p);
  }
}

float ReadFloat(const char* AStart, const char* AEnd)
{
  // from_chars takes no leading '+', which some writers put in front of exponents' numbers too.
  if (AStart < AEnd && *AStart == '+')
    ++AStart;
  float value = 0;
  const auto [next, error] = std::from_chars(AStart, AEnd, value);
  if (error == std::errc::result_out_of_range) {
    double wide = 0;
    std::from_chars(AStart, AEnd, wide);
    return static_cast<float>(wide);
  }
  if (error != std::errc() || next != AEnd)
    return 0;
  return value;
}

int32_t ReadInt(const char* AStart, const char* AEnd)
{
  if (AStart < AEnd && *AStart == '+')
    ++AStart;
  int32_t value = 0;
  const auto [next, error] = std::from_chars(AStart, AEnd, value);
  if (error != std::errc() || next != AEnd)
    return 0;
  return value;
}

// The first AMax numbers of the text (fewer when it has fewer).
template <size_t AMax>
size_t FirstFloats(std::string_view AText, float (&AValues)[AMax])
{
  size_t count = 0;
  const char* p = AText.data();
  const char* const end = p + AText.size();
  while (count < AMax) {
    while (p < end && IsSeparator(*p))
      ++p;
    if (p >= end)
      break;
    const char* start = p;
    while (p < end && !IsSeparator(*p))
      ++p;
    AValues[count++] = ReadFloat(start, p);
  }
  return count;
}

} // namespace

void ParseFloats(std::string_view AText, std::vector<float>& AValues)
{
  // A number takes at least two characters with its separator: reserving for that avoids growing
  // the list of a large coordinate text again and again.
  AValues.reserve(AValues.size() + AText.size() / 8);
  ForEachToken(AText, [&](const char* s, const char* e) { AValues.push_back(ReadFloat(s, e)); });
}

void ParseInts(std::string_view AText, std::vector<int32_t>& AValues)
{
  AValues.reserve(AValues.size() + AText.size() / 4);
  ForEachToken(AText, [&](const char* s, const char* e) { AValues.push_back(ReadInt(s, e)); });
}

std::vector<float> Floats(std::string_view AText)
{
  std::vector<float> values;
  ParseFloats(AText, values);
  return values;
}

std::vector<int32_t> Ints(std::string_view AText)
{
  std::vector<int32_t> values;
  ParseInts(AText, values);
  return values;
}

TPoint3D Point3D(std::string_view AText)
{
  float v[3] = {0, 0, 0};
  FirstFloats(AText, v);
  return TPoint3D(v[0], v[1], v[2]);
}

TPointF PointF(std::string_view AText)
{
  float v[2] = {0, 0};
  FirstFloats(AText, v);
  return TPointF::Create(v[0], v[1]);
}

TPoint Point(std::string_view AText)
{
  float v[2] = {0, 0};
  FirstFloats(AText, v);
  // A file's number may be far past the range of int, or not a number at all.
  const auto whole = [](float AValue) {
    return std::isnan(AValue) ? 0 : static_cast<int32_t>(std::clamp(double(AValue), -2147483648.0, 2147483647.0));
  };
  return TPoint::Create(whole(v[0]), whole(v[1]));
}

TVector3D Vector3D(std::string_view AText)
{
  float v[4] = {0, 0, 0, 0};
  FirstFloats(AText, v);
  return TVector3D(v[0], v[1], v[2], v[3]);
}

TAlphaColorF Color(std::string_view AText)
{
  float v[4] = {0, 0, 0, 1};
  FirstFloats(AText, v);
  return TAlphaColorF(v[0], v[1], v[2], v[3]);
}

std::vector<TPoint3D> Point3DArray(std::string_view AText)
{
  const std::vector<float> v = Floats(AText);
  std::vector<TPoint3D> result(v.size() / 3);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = TPoint3D(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
  return result;
}

std::vector<TPointF> PointFArray(std::string_view AText)
{
  const std::vector<float> v = Floats(AText);
  std::vector<TPointF> result(v.size() / 2);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = TPointF::Create(v[2 * i], v[2 * i + 1]);
  return result;
}

std::vector<TVector3D> Vector3DArray(std::string_view AText)
{
  const std::vector<float> v = Floats(AText);
  std::vector<TVector3D> result(v.size() / 4);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = TVector3D(v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]);
  return result;
}

std::vector<TAlphaColorF> ColorArray(std::string_view AText)
{
  const std::vector<float> v = Floats(AText);
  std::vector<TAlphaColorF> result(v.size() / 3);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = TAlphaColorF(v[3 * i], v[3 * i + 1], v[3 * i + 2], 1);
  return result;
}

std::vector<TMatrix3D> Matrix3DArray(std::string_view AText)
{
  const std::vector<float> v = Floats(AText);
  std::vector<TMatrix3D> result(v.size() / 16);
  for (size_t i = 0; i < result.size(); ++i)
    for (int k = 0; k < 16; ++k)
      result[i][k] = v[16 * i + size_t(k)];
  return result;
}

std::vector<std::string> Strings(std::string_view AText)
{
  std::vector<std::string> result;
  size_t i = 0;
  while (i < AText.size()) {
    const char c = AText[i];
    if (static_cast<unsigned char>(c) <= ' ' || c == ',') {
      ++i;
      continue;
    }
    std::string entry;
    if (c == '"') {
      ++i;
      while (i < AText.size() && AText[i] != '"') {
        if (AText[i] == '\\' && i + 1 < AText.size())
          ++i;
        entry += AText[i++];
      }
      ++i; // the closing quote
    } else {
      while (i < AText.size() && static_cast<unsigned char>(AText[i]) > ' ')
        entry += AText[i++];
    }
    if (!entry.empty())
      result.push_back(std::move(entry));
  }
  return result;
}

} // namespace X3DText
