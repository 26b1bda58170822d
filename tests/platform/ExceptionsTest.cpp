/*
 * Throws platform exceptions and catches them as their base classes, which checks the family
 * relations along with the text from Message() and what().
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"

TEST(Exceptions, CarryTheirMessageAndFamily)
{
  try {
    throw EFOpenError("Cannot open file \"x\"");
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"x\"");
    EXPECT_STREQ(e.what(), "Cannot open file \"x\"");
  }
  EXPECT_THROW(Assert(false, "bad"), EAssertionFailed);
  EXPECT_NO_THROW(Assert(true, "bad"));
  EXPECT_THROW(throw EDuplicateKeyError("Duplicates not allowed"), EListError);
}
