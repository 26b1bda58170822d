#pragma once
// Helpers of the definition suites: JSON text in and out, the BSON round trip, and exact messages.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "lib/formats/Quelmar.BSON.Writer.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/Quelmar.JSON.BSON.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace deftest {

inline TJSONDocument Parse(std::string_view AText)
{
  TJSONDocument doc;
  EXPECT_TRUE(ParseJSONText(AText, doc)) << AText;
  return doc;
}

// The compact text of a definition's JSON object.
inline std::string TextOf(const TCustomDef& ADef)
{
  TJSONDocument doc;
  return JSONToText(ADef.ToJSON(doc.GetAllocator()));
}

// The text of one member of a definition's JSON object ("<none>" when it has none).
inline std::string Member(const TCustomDef& ADef, const char* AName)
{
  TJSONDocument doc;
  const TJSONValue object = ADef.ToJSON(doc.GetAllocator());
  const TJSONValue* member = FindJSONMember(object, AName);
  return member ? JSONToText(*member) : "<none>";
}

// The document a model's object becomes after a trip through BSON (every number a double).
inline TJSONDocument ThroughBson(const TCustomDef& ADef)
{
  TJSONDocument source;
  const TJSONValue object = ADef.ToJSON(source.GetAllocator());
  TBytesStream stream;
  TQuelmarBSONWriter writer(stream);
  writer.WriteJsonObject(object);
  stream.SetPosition(0);
  TJSONDocument back;
  EXPECT_TRUE(ReadBsonToJSON(stream, back));
  return back;
}

// Runs AAction, which must raise E with exactly AMessage.
template <class E, class F>
void ExpectError(F&& AAction, const std::string& AMessage)
{
  try {
    AAction();
    ADD_FAILURE() << "no exception, expected: " << AMessage;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), AMessage);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what() << ", expected: " << AMessage;
  }
}

// Long texts compare by their first difference, shown with some context.
inline ::testing::AssertionResult SameText(const std::string& AActual, const std::string& AExpected)
{
  if (AActual == AExpected)
    return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < AActual.size() && at < AExpected.size() && AActual[at] == AExpected[at])
    ++at;
  const size_t from = at > 60 ? at - 60 : 0;
  return ::testing::AssertionFailure() << "texts differ at " << at << "\n  actual:   ..." << AActual.substr(from, 160)
                                       << "\n  expected: ..." << AExpected.substr(from, 160);
}

// The members of a JSON object by name, in order (names may repeat).
inline std::vector<std::string> MemberNames(const TJSONValue& AObject)
{
  std::vector<std::string> names;
  for (auto it = AObject.MemberBegin(); it != AObject.MemberEnd(); ++it)
    names.emplace_back(it->name.GetString(), it->name.GetStringLength());
  return names;
}

} // namespace deftest
