// The element view the reader walks documents through: what a document lacks reads as empty,
// children by name or all of them, and lists that refuse an index they do not have.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/collada/Quelmar.DAE.Schema.h"

TEST(DAESchemaTest, ElementsAttributesTextAndLists)
{
  const std::string text = "<COLLADA version=\"1.4.1\"><asset><up_axis>\n  Z_UP\n</up_axis></asset>"
                           "<library_images><!-- note --><image id=\"a\"/>text<image id=\"b\"/><extra/><image id=\"c\">"
                           "<init_from>wood &amp; stone.png</init_from><init_from><![CDATA[ last.png ]]></init_from>"
                           "</image></library_images></COLLADA>";
  TDAEDocument document;
  document.Parse(text.data(), text.size());
  const TDAEElement root = document.Root();
  EXPECT_EQ(root.Name(), "COLLADA");
  EXPECT_EQ(root.Attr("version"), "1.4.1");
  EXPECT_EQ(root.Child("asset").Child("up_axis").Text(), "Z_UP");

  // Nothing of a missing part is there, and asking costs no check.
  const TDAEElement missing = root.Child("library_lights").Child("light").Child("technique_common");
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(missing.Text(), "");
  EXPECT_EQ(missing.Attr("id"), "");
  EXPECT_FALSE(missing.HasAttr("id"));
  EXPECT_FALSE(missing.HasElements());
  EXPECT_TRUE(missing.Children("light").Empty());
  EXPECT_EQ(missing.Elements().Count(), 0u);

  const TDAEElement images = root.Child("library_images");
  std::string ids;
  for (TDAEElement image : images.Children("image"))
    ids += std::string(image.Attr("id"));
  EXPECT_EQ(ids, "abc");
  std::string names;
  for (TDAEElement element : images.Elements())
    names += std::string(element.Name()) + " ";
  EXPECT_EQ(names, "image image extra image ");
  EXPECT_EQ(images.Children("image").Count(), 3u);
  EXPECT_EQ(images.Children("image")[2].Attr("id"), "c");
  EXPECT_EQ(qvtest::MessageOf<EListError>([&] { images.Children("image")[3]; }), "List index out of bounds (3)");
  const TDAEElement last = images.Children("image")[2];
  EXPECT_EQ(last.Child("init_from").Text(), "wood & stone.png");
  EXPECT_EQ(last.LastChild("init_from").Text(), "last.png");
  EXPECT_EQ(last.FirstElement().Name(), "init_from");
}

// Integer and name lists: words at runs of white space; every integer word a 32-bit integer.
TEST(DAESchemaTest, IntegerAndNameLists)
{
  EXPECT_EQ(DAEIntegers(" 1\t-2\r\n+3  007 0 -0\n2147483647 -2147483648 00000000000012 "),
            (std::vector<int32_t>{1, -2, 3, 7, 0, 0, 2147483647, INT32_MIN, 12}));
  EXPECT_EQ(DAEIntegers(""), std::vector<int32_t>{});
  for (const char* word : {"2147483648", "-2147483649", "12345678901", "1e3", "1.5", "-", "+", "0x10", "7a"})
    EXPECT_EQ(qvtest::MessageOf<EConvertError>([&] { DAEIntegers(std::string("1 ") + word + " 2"); }),
              std::string("'") + word + "' is not a valid integer value")
        << word;
  EXPECT_EQ(DAENames("\n   Hips\n   Spine  Neck\tHead\n "), (std::vector<std::string>{"Hips", "Spine", "Neck", "Head"}));
  EXPECT_EQ(DAERequiredInteger(" 12 ", true, "accessor"), 12);
  EXPECT_EQ(qvtest::MessageOf<EConvertError>([&] { DAERequiredInteger("", false, "triangles of geometry \"G\""); }),
            "triangles of geometry \"G\": '' is not a valid integer value");
}
