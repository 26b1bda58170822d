// Texture coordinate sources of the vertex cache: every entry point flips V to 1 - v when asked
// to convert to UV, and leaves it alone otherwise; a strided source takes the first two values of
// each complete stride.
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

TEST(VertexCacheTextureSource, EveryEntryPointFlipsVOnlyWhenConvertingToUV)
{
  struct Case {
    std::string name;
    std::function<void(TVertexCache&, bool)> fill; // fills texture set 1
    std::vector<TPointF> plain;                     // the coordinates without conversion
  } cases[] = {
      {"add values", [](TVertexCache& c, bool uv) { c.AddTextureSource(1, std::vector<float>{0.25f, 0.2f}, uv); },
       {{0.25f, 0.2f}}},
      {"add point", [](TVertexCache& c, bool uv) { c.AddTextureSource(1, TPointF(0.75f, 0.125f), uv); },
       {{0.75f, 0.125f}}},
      {"set with stride 2",
       [](TVertexCache& c, bool uv) { c.SetTextureSource(1, std::vector<float>{0, 0, 0.5f, 1, 1, 0.25f}, uv, 2); },
       {{0, 0}, {0.5f, 1}, {1, 0.25f}}},
      {"set with stride 3",
       [](TVertexCache& c, bool uv) { c.SetTextureSource(1, std::vector<float>{0.1f, 0.3f, 9, 0.6f, 0.75f, 9}, uv, 3); },
       {{0.1f, 0.3f}, {0.6f, 0.75f}}},
      // An incomplete last stride is left out.
      {"set with a short last stride",
       [](TVertexCache& c, bool uv) { c.SetTextureSource(1, std::vector<float>{0.5f, 0.5f, 9, 0.25f, 0.75f}, uv, 3); },
       {{0.5f, 0.5f}}},
  };
  for (const Case& c : cases) {
    for (bool uv : {false, true}) {
      SCOPED_TRACE(c.name + (uv ? ", to UV" : ", as given"));
      TVertexCache cache;
      c.fill(cache, uv);
      std::vector<TPointF> expected = c.plain;
      if (uv)
        for (TPointF& p : expected)
          p.Y = 1 - p.Y;
      ASSERT_NE(cache.GetTextureSourceArray(1), nullptr);
      EXPECT_EQ(*cache.GetTextureSourceArray(1), expected);
    }
  }
}

TEST(VertexCacheTextureSource, SettingReplacesWhatTheSetHeld)
{
  TVertexCache cache;
  cache.AddTextureSource(0, TPointF(0.5f, 0.5f), false);
  cache.SetTextureSource(0, std::vector<float>{1, 0.25f}, true, 2);
  EXPECT_EQ(*cache.GetTextureSourceArray(0), std::vector<TPointF>{TPointF(1, 0.75f)});
}
