#pragma once
// Named typed values of dialogue items, characters and inventory items (for example the arguments
// of a method a dialogue event calls), with a JSON form that keeps each value's type, including
// the platform's geometric records.
#include <memory>
#include <string>

#include "lib/formats/Quelmar.JSON.h"
#include "platform/ClassRegistry.h"
#include "platform/Generics.h"
#include "platform/Value.h"

// Parameter name to value; names compare case-sensitively and enumerate in the order they were
// added (the order of a method's arguments). The map's object monitor guards Assign.
class TQuelmarParametersMap : public TObject, public TOrderedDictionary<std::string, TValue> {
public:

  // The value of a name, or the empty value.
  TValue Value(const std::string& AName) const;

  // Empties the map, then copies every entry of ASource (nullptr leaves it empty).
  virtual void Assign(const TQuelmarParametersMap* ASource);

  // {"Values": [{"Key": name, "Value": value}, ...]}: integers, floats and the ordinals of
  // enumerations as numbers, Booleans as true/false, characters and strings as strings, the
  // records TPoint, TPointF, TPoint3D, TVector3D, TQuaternion3D, TMatrix, TMatrix3D and
  // TAlphaColorF as {"Class": name, "FloatArrayValue": [numbers]}, anything else as null.
  // The caller owns the document.
  std::unique_ptr<TJSONDocument> ToJSON() const;
  // Empties the map and reads that form. A number with a point or an exponent becomes a Double,
  // other numbers an Integer (an Int64 or UInt64 where 32 bits do not hold them); true/false a
  // Boolean; a string its text; a record object with a known "Class" and enough numbers that
  // record; anything else, null included, the empty value. Entries without a string "Key" or
  // without "Value" are skipped. A non-number in "FloatArrayValue" raises EInvalidCast, keeping
  // the entries read before it. nullptr only empties.
  void FromJSON(const TJSONValue* AData);
};
