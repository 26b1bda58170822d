// The GLSL image filters: their registration and descriptions, the 3 x 3 matrix operations, the
// output sizes and fold geometry computed on the CPU, and every filter applied on the shared
// OpenGL context to small known pictures, read back pixel by pixel.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "common/TestSupport.h"
#include "lib/materials/Quelmar.Filter.Custom.h"
#include "platform/Context3D.h"
#include "platform/Filters.h"

namespace {

using gltest::GLTest;

constexpr TAlphaColor Transparent = 0x00000000;
constexpr TAlphaColor Red = 0xFFFF0000;
constexpr TAlphaColor Green = 0xFF00FF00;
constexpr TAlphaColor Blue = 0xFF0000FF;
constexpr TAlphaColor White = 0xFFFFFFFF;

int Alpha(TAlphaColor c) { return int(c >> 24); }
int Channel(TAlphaColor c, int shift) { return int((c >> shift) & 0xFF); }

std::unique_ptr<TBitmap> MakePicture(int AWidth, int AHeight, const std::function<TAlphaColor(int, int)>& AColor)
{
  auto picture = std::make_unique<TBitmap>(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      picture->SetPixel(x, y, AColor(x, y));
  return picture;
}

// An opaque colour of its own for every pixel of a picture up to 40 x 40.
TAlphaColor Unique(int x, int y)
{
  return 0xFF000000u | TAlphaColor(x * 6 + 3) << 16 | TAlphaColor(y * 6 + 5) << 8 | TAlphaColor((x * 5 + y * 3) & 0xFF);
}

// Every channel within the tolerance.
::testing::AssertionResult Near(TAlphaColor AActual, TAlphaColor AExpected, int ATolerance = 1)
{
  for (int shift : {0, 8, 16, 24})
    if (std::abs(Channel(AActual, shift) - Channel(AExpected, shift)) > ATolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << AActual << " is not 0x" << AExpected;
  return ::testing::AssertionSuccess();
}

std::unique_ptr<TFilter> Make(const TFilterClass& AClass)
{
  return AClass.Create();
}

template <class T>
T& As(TFilter& AFilter)
{
  return dynamic_cast<T&>(AFilter);
}

std::unique_ptr<TBitmap> Filtered(TFilter& AFilter, const TBitmap& AInput)
{
  AFilter.SetInput(&AInput);
  return AFilter.Apply();
}

void SetCorners(TFilter& AFilter, TPointF ATopLeft, TPointF ATopRight, TPointF ABottomRight, TPointF ABottomLeft)
{
  AFilter.SetValuesAsPoint("TopLeft", ATopLeft);
  AFilter.SetValuesAsPoint("TopRight", ATopRight);
  AFilter.SetValuesAsPoint("BottomRight", ABottomRight);
  AFilter.SetValuesAsPoint("BottomLeft", ABottomLeft);
}

// Where a point of the input picture (pixels, origin top left) lands in the output by the
// filter's forward matrix, in output pixels.
TPointF Forward(const TQuelmarAffineFilter& AFilter, TPointF APoint, int AWidth, int AHeight, int AOutWidth,
                int AOutHeight)
{
  const TPointF unit = AffineTransformPoint(TPointF(APoint.X / AWidth, APoint.Y / AHeight), AFilter.Matrix());
  return TPointF(unit.X * AOutWidth, unit.Y * AOutHeight);
}

// (x, y, 1) x M divided by its third component: a projective map whatever m33 holds.
TPointF Project(const TAffineMatrix& M, TPointF P)
{
  const double x = P.X * double(M.m11) + P.Y * double(M.m21) + M.m31;
  const double y = P.X * double(M.m12) + P.Y * double(M.m22) + M.m32;
  const double w = P.X * double(M.m13) + P.Y * double(M.m23) + M.m33;
  return TPointF(float(x / w), float(y / w));
}

// -------------------------------------------------------------------------------- registration

class TDummyFilter : public TFilter {
public:
  static const TFilterClass& MetaClass()
  {
    static const TFilterClassOf<TDummyFilter> metaClass("TDummyFilter");
    return metaClass;
  }
  static TFilterRec FilterAttr() { return {"Dummy", "A filter registered before.", {}}; }
};

TEST(FilterRegistry, ReregisteringDropsEarlierFiltersAndListsTheEightByCategory)
{
  TFilterManager::RegisterFilter("Other", TDummyFilter::MetaClass());
  TFilterManagerHack::ReregisterFilters();
  EXPECT_EQ(TFilterManager::FilterClassByName("Dummy"), nullptr);
  EXPECT_EQ(TFilterManager::FilterCount(), 8);
  EXPECT_EQ(TFilterManager::Categories(), (std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}));
  const auto names = [](std::string_view ACategory) {
    std::vector<std::string> result;
    for (const TFilterClass* filterClass : TFilterManager::FiltersInCategory(ACategory))
      result.push_back(filterClass->FilterAttr().Name);
    return result;
  };
  EXPECT_EQ(names("Geometry"), (std::vector<std::string>{"AffineTransform", "PerspectiveTransform", "Crop"}));
  EXPECT_EQ(names("Blur"), (std::vector<std::string>{"GaussianBlur"}));
  EXPECT_EQ(names("Style"), (std::vector<std::string>{"GlowFilter", "InnerGlowFilter", "ReflectionFilter"}));
  EXPECT_EQ(names("Transition"), (std::vector<std::string>{"SwipeTransition"}));

  // Made by name, whatever the case; filters registered later join.
  const std::unique_ptr<TFilter> blur = TFilterManager::FilterByName("gaussianblur");
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ(blur->ClassName(), "TQuelmarGaussianBlurFilter");
  EXPECT_EQ(blur->Name(), "GaussianBlur");
  EXPECT_EQ(TFilterManager::FilterByName("NoSuchFilter"), nullptr);
  TFilterManager::RegisterFilter("Other", TDummyFilter::MetaClass());
  EXPECT_EQ(TFilterManager::FilterCount(), 9);
  TFilterManager::UnInitialize();
  EXPECT_EQ(TFilterManager::FilterCount(), 0);
}

// A line per value: name, type, default, minimum, maximum, description.
std::string Describe(const TFilterRec& ARec)
{
  std::string text = ARec.Name + ": " + ARec.Desc + "\n";
  const auto value = [](const TFilterValue& AValue) -> std::string {
    if (const float* f = std::get_if<float>(&AValue))
      return Format("%g", *f);
    if (const TPointF* p = std::get_if<TPointF>(&AValue))
      return Format("(%g,%g)", p->X, p->Y);
    if (const TAlphaColor* c = std::get_if<TAlphaColor>(&AValue))
      return Format("$%x", *c);
    return "-";
  };
  static const char* const types[] = {"Float", "Point", "Color", "Bitmap"};
  for (const TFilterValueRec& v : ARec.Values)
    text += "  " + v.Name + " " + types[int(v.ValueType)] + " " + value(v.Value) + " " + value(v.Min) + " " +
            value(v.Max) + " " + v.Desc + "\n";
  return text;
}

TEST(FilterRegistry, DescriptionsListEveryValueWithItsTypeDefaultAndRange)
{
  std::string all;
  for (const TFilterClass* filterClass :
       {&TQuelmarAffineFilter::MetaClass(), &TQuelmarPerspectiveFilter::MetaClass(), &TQuelmarCropFilter::MetaClass(),
        &TQuelmarGaussianBlurFilter::MetaClass(), &TQuelmarGlowFilter::MetaClass(),
        &TQuelmarInnerGlowFilter::MetaClass(), &TQuelmarReflectionFilter::MetaClass(),
        &TQuelmarSwipeFilter::MetaClass()})
    all += Describe(filterClass->FilterAttr());
  EXPECT_EQ(all,
            "AffineTransform: Applies an affine transform to an image.\n"
            "  Center Point (150,150) (0,0) (65535,65535) The center point of the rotation.\n"
            "  Rotation Float 0 -180 180 Rotation angle in degrees.\n"
            "  Scale Float 1 0.0500000007450581 4 Scale value as floating.\n"
            "PerspectiveTransform: Applies an perspective transform to an image.\n"
            "  TopLeft Point (0,0) (0,0) (65535,65535) Top left point of result transformation.\n"
            "  TopRight Point (300,0) (0,0) (65535,65535) Top right point of result transformation.\n"
            "  BottomRight Point (350,300) (0,0) (65535,65535) Bottom right point of result transformation.\n"
            "  BottomLeft Point (0,300) (0,0) (65535,65535) Bottom left point of result transformation.\n"
            "Crop: The size and shape of the cropped image depend on the rectangle you specify.\n"
            "  LeftTop Point (0,0) (0,0) (65535,65535) Left-top corner of cropping rect\n"
            "  RightBottom Point (150,150) (0,0) (65535,65535) Right-bottom corner of cropping rect\n"
            "GaussianBlur: An effect that GaussianBlurs.\n"
            "  BlurAmount Float 1 0.00999999977648258 10 The GaussianBlur factor.\n"
            "GlowFilter: An effect that add glow.\n"
            "  BlurAmount Float 0.699999988079071 0.00999999977648258 10 The blur factor.\n"
            "  Color Color $FFFFD700 $0 $0 The glow color.\n"
            "InnerGlowFilter: An effect that add glow.\n"
            "  BlurAmount Float 0.699999988079071 0.00999999977648258 10 The blur factor.\n"
            "  Color Color $FFFFD700 $0 $0 The glow color.\n"
            "ReflectionFilter: An reflection effect.\n"
            "  Opacity Float 1 0 1 The opacity of result image.\n"
            "  Length Float 0.5 0 1 The length of reflection.\n"
            "SwipeTransition: A swipe transition effect.\n"
            "  MousePoint Point (5,5) (0,0) (65535,65535) The point of coursor\n"
            "  CornerPoint Point (0,0) (0,0) (65535,65535) The point of corner\n"
            "  Deep Float 50 0 100 The deep of fold\n"
            "  Target Bitmap - - - Target desription\n"
            "  Back Bitmap - - - Back page texture\n");
}

TEST(FilterValues, StartAtTheirDefaultsAndRefuseUnknownNamesAndOtherTypes)
{
  const std::unique_ptr<TFilter> glow = Make(TQuelmarGlowFilter::MetaClass());
  EXPECT_FLOAT_EQ(glow->ValuesAsFloat("BlurAmount"), 0.7f);
  EXPECT_EQ(glow->ValuesAsColor("Color"), 0xFFFFD700u);
  glow->SetValuesAsFloat("BlurAmount", 20.0f);   // not limited to the range
  EXPECT_EQ(glow->ValuesAsFloat("BlurAmount"), 20.0f);
  EXPECT_EQ(qvtest::MessageOf<EFilterException>([&] { glow->ValuesAsFloat("Radius"); }),
            "Filter GlowFilter has no value \"Radius\"");
  EXPECT_EQ(qvtest::MessageOf<EFilterException>([&] { glow->SetValuesAsPoint("Color", TPointF(1, 2)); }),
            "Filter value \"Color\" of GlowFilter is a Color value, not a Point value");

  // A bitmap value is a copy: later changes of the source do not reach it.
  const std::unique_ptr<TFilter> swipe = Make(TQuelmarSwipeFilter::MetaClass());
  EXPECT_EQ(swipe->ValuesAsBitmap("Target"), nullptr);
  TBitmap target(2, 2);
  target.Clear(Green);
  swipe->SetValuesAsBitmap("Target", &target);
  target.Clear(Red);
  ASSERT_NE(swipe->ValuesAsBitmap("Target"), nullptr);
  EXPECT_EQ(swipe->ValuesAsBitmap("Target")->Pixel(1, 1), Green);
  swipe->SetValuesAsBitmap("Target", nullptr);
  EXPECT_EQ(swipe->ValuesAsBitmap("Target"), nullptr);
}

// ------------------------------------------------------------------------------------- matrices

TEST(AffineMatrix, OperationsComputeInDoubleAndStoreSingles)
{
  const TAffineMatrix a{1, 2, 0, 3, 4, 0, 5, 6, 1};
  const TAffineMatrix b{0, 1, 0, -1, 0, 0, 2, 3, 1};
  // A x B: A applies first, so the product's rows are A's rows through B.
  EXPECT_EQ(AffineMultiply(a, b), (TAffineMatrix{-2, 1, 0, -4, 3, 0, -4, 8, 1}));
  EXPECT_EQ(AffineMultiply(b, a), (TAffineMatrix{3, 4, 0, -1, -2, 0, 16, 22, 1}));

  const TAffineMatrix r = AffineRotation(M_PI / 6);
  EXPECT_EQ(r.m11, float(std::cos(M_PI / 6)));
  EXPECT_EQ(r.m12, 0.5f);
  EXPECT_EQ(r.m21, -0.5f);
  EXPECT_EQ(r.m33, 1.0f);

  // The divisor w is x m13 + y m23 + 1; 0 and 1 divide nothing.
  const TAffineMatrix projective{2, 0, 0.5f, 0, 2, 0, 1, 1, 7};
  EXPECT_EQ(AffineTransformPoint(TPointF(1, 1), projective), TPointF(2.0f, 2.0f));
  EXPECT_EQ(AffineTransformPoint(TPointF(0, 3), projective), TPointF(1, 7));
  EXPECT_EQ(AffineTransformPoint(TPointF(-2, 0), projective), TPointF(-3, 1));

  EXPECT_EQ(AffineDeterminant(a), -2.0);
  TAffineMatrix adjugate = a;
  AffineAdjoint(adjugate);
  EXPECT_EQ(AffineMultiply(a, adjugate), (TAffineMatrix{-2, 0, 0, 0, -2, 0, 0, 0, -2}));
  TAffineMatrix scaled = a;
  AffineScaleMatrix(scaled, 0.5);
  EXPECT_EQ(scaled, (TAffineMatrix{0.5f, 1, 0, 1.5f, 2, 0, 2.5f, 3, 0.5f}));

  TAffineMatrix inverse = a;
  AffineInvert(inverse);
  EXPECT_EQ(AffineMultiply(a, inverse), AffineIdentity);
  TAffineMatrix singular{1, 2, 0, 2, 4, 0, 0, 0, 1};
  AffineInvert(singular);
  EXPECT_EQ(singular, AffineIdentity);
}

// ---------------------------------------------------------------------------------- output sizes

TPoint OutputSizeOf(TFilter& AFilter, int AWidth, int AHeight)
{
  TBitmap input(AWidth, AHeight);
  AFilter.SetInput(&input);
  return AFilter.OutputSize();
}

TEST(GeometryFilters, AffineOutputIsTheBoundingBoxOfTheTransformedPicture)
{
  struct TCase {
    int Width, Height;
    TPointF Center;
    float Rotation, Scale;
    TPoint Size;
  };
  const TCase cases[] = {
      {300, 300, {150, 150}, 0, 1, {300, 300}},
      {200, 100, {100, 50}, 90, 1, {100, 200}},
      {100, 100, {0, 0}, 0, 2, {200, 200}},
      {100, 100, {50, 50}, 45, 1, {141, 141}},
      // Far away from the picture: the size is still the picture's own.
      {100, 100, {65535, 65535}, 180, 1, {100, 100}},
  };
  for (const TCase& c : cases) {
    const std::unique_ptr<TFilter> filter = Make(TQuelmarAffineFilter::MetaClass());
    filter->SetValuesAsPoint("Center", c.Center);
    filter->SetValuesAsFloat("Rotation", c.Rotation);
    filter->SetValuesAsFloat("Scale", c.Scale);
    const TPoint size = OutputSizeOf(*filter, c.Width, c.Height);
    EXPECT_EQ(size, c.Size) << c.Width << "x" << c.Height << " rotation " << c.Rotation << " scale " << c.Scale;
    // The picture's corners map into the output, within the half pixel the rounding of its size
    // leaves.
    const auto& affine = As<TQuelmarAffineFilter>(*filter);
    const float slackX = 0.5f / float(size.X), slackY = 0.5f / float(size.Y);
    for (TPointF corner : {TPointF(0, 0), TPointF(1, 0), TPointF(1, 1), TPointF(0, 1)}) {
      const TPointF mapped = AffineTransformPoint(corner, affine.Matrix());
      EXPECT_GE(mapped.X, -slackX);
      EXPECT_LE(mapped.X, 1.0f + slackX);
      EXPECT_GE(mapped.Y, -slackY);
      EXPECT_LE(mapped.Y, 1.0f + slackY);
    }
  }
  // The default values on a 300 x 300 picture map it onto itself.
  const std::unique_ptr<TFilter> identity = Make(TQuelmarAffineFilter::MetaClass());
  OutputSizeOf(*identity, 300, 300);
  const TAffineMatrix& m = As<TQuelmarAffineFilter>(*identity).Matrix();
  for (float element : {m.m11 - 1, m.m12, m.m13, m.m21, m.m22 - 1, m.m23, m.m31, m.m32, m.m33 - 1})
    EXPECT_NEAR(element, 0.0f, 1e-6f);
}

TEST(GeometryFilters, PerspectiveAndCropSizesAndTheirEmptyCases)
{
  const std::unique_ptr<TFilter> perspective = Make(TQuelmarPerspectiveFilter::MetaClass());
  EXPECT_EQ(OutputSizeOf(*perspective, 300, 300), TPoint(350, 300));
  // Four points on one line: no transform, nothing to draw.
  SetCorners(*perspective, {0, 0}, {10, 10}, {20, 20}, {30, 30});
  EXPECT_EQ(OutputSizeOf(*perspective, 300, 300), TPoint(0, 0));
  EXPECT_EQ(As<TQuelmarAffineFilter>(*perspective).Matrix(), (TAffineMatrix{0, 0, 0, 0, 0, 0, 0, 0, 0}));

  struct TCase {
    TPointF LeftTop, RightBottom;
    TPoint Size;
  };
  const TCase cases[] = {
      {{10, 20}, {110, 70}, {100, 50}},
      {{0, 0}, {150, 150}, {150, 150}},
      {{0.4f, 0}, {10, 2.5f}, {10, 2}},   // rounded, halves to even
      {{110, 20}, {10, 70}, {0, 50}},     // a corner beyond the other is empty, never negative
      {{10, 70}, {110, 20}, {100, 0}},
      {{50, 50}, {10, 10}, {0, 0}},
  };
  for (const TCase& c : cases) {
    const std::unique_ptr<TFilter> crop = Make(TQuelmarCropFilter::MetaClass());
    crop->SetValuesAsPoint("LeftTop", c.LeftTop);
    crop->SetValuesAsPoint("RightBottom", c.RightBottom);
    EXPECT_EQ(OutputSizeOf(*crop, 64, 48), c.Size) << c.LeftTop.X << "," << c.LeftTop.Y;
  }
}

// ------------------------------------------------------------------------------ swipe geometry

// The swipe's fold for a picture of W x H, the mouse and the corner point.
std::unique_ptr<TFilter> Swipe(int AWidth, int AHeight, TPointF AMouse, TPointF ACorner, float ADeep = 50)
{
  std::unique_ptr<TFilter> filter = Make(TQuelmarSwipeFilter::MetaClass());
  filter->SetValuesAsPoint("MousePoint", AMouse);
  filter->SetValuesAsPoint("CornerPoint", ACorner);
  filter->SetValuesAsFloat("Deep", ADeep);
  EXPECT_EQ(OutputSizeOf(*filter, AWidth, AHeight), TPoint(AWidth, AHeight));
  return filter;
}

TPointF Pixels(TPointF AUnit, int AWidth, int AHeight)
{
  return TPointF(AUnit.X * AWidth, AUnit.Y * AHeight);
}

TEST(SwipeGeometry, TheCornerSnapsTheMouseLeavesTheEdgesAndTheFoldBisectsThem)
{
  {
    const auto filter = Swipe(200, 100, {50, 100}, {190, 90});
    const auto& swipe = As<TQuelmarSwipeFilter>(*filter);
    EXPECT_EQ(Pixels(swipe.A1Point(), 200, 100), TPointF(200, 100));
    EXPECT_NEAR(swipe.APoint().X * 200, 50, 1e-4);
    EXPECT_NEAR(swipe.APoint().Y * 100, 99.9, 1e-4);
    EXPECT_FLOAT_EQ(swipe.K(), 2.0f);
    EXPECT_FLOAT_EQ(swipe.Length(), 0.25f);
  }
  {
    const auto filter = Swipe(200, 100, {0, 30}, {10, 10});
    const auto& swipe = As<TQuelmarSwipeFilter>(*filter);
    EXPECT_EQ(Pixels(swipe.A1Point(), 200, 100), TPointF(0, 0));
    EXPECT_NEAR(swipe.APoint().X * 200, 0.1, 1e-5);
  }
  // Whatever the corner and the mouse, B lies on the corner's vertical edge and C on its horizontal
  // one, both as far from the mouse as from the corner; AB1 is "Deep" pixels from AB, nearer the
  // mouse. The last two fold over the adjacent corner (the mouse is beyond the picture).
  struct TCase {
    TPointF Mouse, Corner;
  };
  const TCase cases[] = {{{50, 100}, {190, 90}}, {{120, 20}, {0, 0}},   {{30, 60}, {200, 0}},
                         {{100, 50}, {0, 100}},  {{300, 50}, {200, 100}}, {{-40, 30}, {0, 0}}};
  for (const TCase& c : cases) {
    const auto filter = Swipe(200, 100, c.Mouse, c.Corner, 20);
    const auto& swipe = As<TQuelmarSwipeFilter>(*filter);
    const TPointF a = Pixels(swipe.APoint(), 200, 100), a1 = Pixels(swipe.A1Point(), 200, 100);
    const TPointF b = Pixels(swipe.BPoint(), 200, 100), cc = Pixels(swipe.CPoint(), 200, 100);
    SCOPED_TRACE(Format("mouse (%g, %g), corner (%g, %g)", c.Mouse.X, c.Mouse.Y, c.Corner.X, c.Corner.Y));
    EXPECT_FLOAT_EQ(b.X, a1.X);
    EXPECT_FLOAT_EQ(cc.Y, a1.Y);
    EXPECT_NEAR(b.Distance(a) / b.Distance(a1), 1.0, 1e-4);
    EXPECT_NEAR(cc.Distance(a) / cc.Distance(a1), 1.0, 1e-4);
    // Both lines have the slope of the bisector; in pixels they lie Deep apart.
    const double k = swipe.LineAB().X * 100.0 / 200.0;
    EXPECT_FLOAT_EQ(swipe.LineAB().X, swipe.LineAB1().X);
    const double gap = std::abs(swipe.LineAB1().Y - swipe.LineAB().Y) * 100.0 / std::sqrt(1 + k * k);
    EXPECT_NEAR(gap, 20.0, 1e-2);
    const auto sideOf = [&](TPointF APoint, TPointF ALine) {
      return APoint.Y - (ALine.X * 100.0 / 200.0 * APoint.X + ALine.Y * 100.0);
    };
    EXPECT_GT(sideOf(a, swipe.LineAB()) * sideOf(a, swipe.LineAB1()), 0.0);   // A beyond AB1
    EXPECT_LT(sideOf(a1, swipe.LineAB()) * sideOf(a, swipe.LineAB()), 0.0);   // AB between A and the corner
  }
}

TEST(SwipeGeometry, DegenerateFoldsStopWithNoFoldLeft)
{
  // The mouse a hair right of the corner's edge and far below: the midpoint of mouse and corner
  // lies straight below the corner (the sum rounds), and the fold line would need a division by
  // zero. Likewise a hair below the corner and far to the right.
  const float justRight = std::nextafter(40.0f, 100.0f);
  const float justBelow = std::nextafter(20.0f, 100.0f);
  for (TPointF mouse : {TPointF(justRight, 60), TPointF(120, justBelow)}) {
    const auto filter = Swipe(40, 20, TPointF(30, 10), TPointF(40, 20));   // a fold first
    filter->SetValuesAsPoint("MousePoint", mouse);
    EXPECT_EQ(filter->OutputSize(), TPoint(40, 20));
    const auto& swipe = As<TQuelmarSwipeFilter>(*filter);
    SCOPED_TRACE(Format("mouse (%g, %g)", mouse.X, mouse.Y));
    for (TPointF p : {swipe.APoint(), swipe.A1Point(), swipe.BPoint(), swipe.CPoint(), swipe.LineAB(), swipe.LineAB1()}) {
      EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
    }
    // Points in pixels as far as the computation got; nothing of the earlier fold.
    EXPECT_EQ(swipe.A1Point(), TPointF(40, 20));
    EXPECT_EQ(swipe.APoint(), mouse);
    EXPECT_EQ(swipe.BPoint(), TPointF());
    EXPECT_EQ(swipe.CPoint(), TPointF());
    EXPECT_EQ(swipe.LineAB(), TPointF());
    EXPECT_EQ(swipe.LineAB1(), TPointF());
    EXPECT_EQ(swipe.Length(), 50.0f);
  }
}

// ----------------------------------------------------------------------------- geometry pictures

TEST_F(GLTest, AffineIdentityAndQuarterTurnsMovePixelsWhereTheMatrixSays)
{
  const auto input = MakePicture(6, 4, Unique);
  const std::unique_ptr<TFilter> filter = Make(TQuelmarAffineFilter::MetaClass());
  filter->SetValuesAsPoint("Center", TPointF(3, 2));
  const auto same = Filtered(*filter, *input);
  ASSERT_EQ(same->Width(), 6);
  ASSERT_EQ(same->Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_TRUE(Near(same->Pixel(x, y), input->Pixel(x, y), 0)) << x << "," << y;

  for (float rotation : {90.0f, -90.0f, 180.0f}) {
    filter->SetValuesAsFloat("Rotation", rotation);
    const auto turned = Filtered(*filter, *input);
    const bool quarter = rotation != 180.0f;
    ASSERT_EQ(turned->Width(), quarter ? 4 : 6);
    ASSERT_EQ(turned->Height(), quarter ? 6 : 4);
    const auto& affine = As<TQuelmarAffineFilter>(*filter);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const TPointF to = Forward(affine, TPointF(x + 0.5f, y + 0.5f), 6, 4, turned->Width(), turned->Height());
        EXPECT_TRUE(Near(turned->Pixel(int(std::floor(to.X)), int(std::floor(to.Y))), input->Pixel(x, y), 0))
            << "rotation " << rotation << " pixel " << x << "," << y;
      }
  }
  // A positive angle turns clockwise on the screen: the top-left pixel goes to the top right.
  filter->SetValuesAsFloat("Rotation", 90);
  EXPECT_EQ(Filtered(*filter, *input)->Pixel(3, 0), input->Pixel(0, 0));
}

// 5 x 5 blocks of colour around each mark (so that a sample within two pixels of the mark reads
// its colour unblended); elsewhere transparent.
struct TMark {
  int X, Y;
  TAlphaColor Color;
};

std::unique_ptr<TBitmap> MarkedPicture(int AWidth, int AHeight, const std::vector<TMark>& AMarks)
{
  return MakePicture(AWidth, AHeight, [&](int x, int y) {
    for (const TMark& mark : AMarks)
      if (std::abs(x - mark.X) <= 2 && std::abs(y - mark.Y) <= 2)
        return mark.Color;
    return Transparent;
  });
}

TEST_F(GLTest, TransformFiltersSendMarksWhereTheirMatrixSays)
{
  const std::vector<TMark> marks = {{5, 5, Red}, {34, 6, Green}, {20, 15, Blue}, {8, 24, White}};
  const auto input = MarkedPicture(40, 30, marks);
  struct TCase {
    const TFilterClass* Class;
    std::function<void(TFilter&)> Set;
    int MinOutside;   // pixels of the output outside the transformed picture
  };
  const TCase cases[] = {
      {&TQuelmarAffineFilter::MetaClass(),
       [](TFilter& f) {
         f.SetValuesAsPoint("Center", TPointF(20, 15));
         f.SetValuesAsFloat("Rotation", 30);
       },
       800},
      {&TQuelmarAffineFilter::MetaClass(),
       [](TFilter& f) {
         f.SetValuesAsPoint("Center", TPointF(0, 0));
         f.SetValuesAsFloat("Scale", 2);
       },
       0},
      // A trapezoid narrower at the top, and one leaning: the top-left corner lands at TopLeft.
      {&TQuelmarPerspectiveFilter::MetaClass(),
       [](TFilter& f) { SetCorners(f, {10, 0}, {30, 0}, {40, 30}, {0, 30}); },
       200},
      {&TQuelmarPerspectiveFilter::MetaClass(),
       [](TFilter& f) { SetCorners(f, {0, 10}, {50, 0}, {60, 45}, {5, 30}); },
       500},
  };
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(Format("case %d", index++));
    const std::unique_ptr<TFilter> filter = Make(*c.Class);
    c.Set(*filter);
    const auto output = Filtered(*filter, *input);
    ASSERT_FALSE(output->IsEmpty());
    const auto& transform = As<TQuelmarAffineFilter>(*filter);
    for (const TMark& mark : marks) {
      const TPointF to = Forward(transform, TPointF(mark.X + 0.5f, mark.Y + 0.5f), 40, 30, output->Width(),
                                 output->Height());
      EXPECT_TRUE(Near(output->Pixel(int(std::floor(to.X)), int(std::floor(to.Y))), mark.Color, 2))
          << "mark at " << mark.X << "," << mark.Y << " expected at " << to.X << "," << to.Y;
    }
    // Outside the transformed picture nothing is drawn.
    int outside = 0;
    for (int y = 0; y < output->Height(); ++y)
      for (int x = 0; x < output->Width(); ++x) {
        const TPointF back =
            Project(transform.InvMatrix(), TPointF((x + 0.5f) / output->Width(), (y + 0.5f) / output->Height()));
        if (back.X < -0.05f || back.X > 1.05f || back.Y < -0.05f || back.Y > 1.05f) {
          ++outside;
          EXPECT_EQ(output->Pixel(x, y), Transparent) << x << "," << y;
        }
      }
    EXPECT_GE(outside, c.MinOutside);
  }
}

TEST_F(GLTest, PerspectiveOntoTheInputsOwnCornersKeepsEveryPixel)
{
  const auto input = MakePicture(7, 5, Unique);
  const std::unique_ptr<TFilter> filter = Make(TQuelmarPerspectiveFilter::MetaClass());
  SetCorners(*filter, {0, 0}, {7, 0}, {7, 5}, {0, 5});
  const auto output = Filtered(*filter, *input);
  ASSERT_EQ(output->Width(), 7);
  ASSERT_EQ(output->Height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_TRUE(Near(output->Pixel(x, y), input->Pixel(x, y), 0)) << x << "," << y;

  // Collinear corners: an empty picture, nothing drawn.
  SetCorners(*filter, {0, 0}, {1, 1}, {2, 2}, {3, 3});
  EXPECT_TRUE(Filtered(*filter, *input)->IsEmpty());
}

TEST_F(GLTest, CropCopiesItsRectangleAndLeavesWhatLiesBeyondTheInputTransparent)
{
  const auto input = MakePicture(10, 8, Unique);
  const std::unique_ptr<TFilter> filter = Make(TQuelmarCropFilter::MetaClass());
  filter->SetValuesAsPoint("LeftTop", TPointF(2, 3));
  filter->SetValuesAsPoint("RightBottom", TPointF(13, 7));
  const auto output = Filtered(*filter, *input);
  ASSERT_EQ(output->Width(), 11);
  ASSERT_EQ(output->Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 11; ++x) {
      const TAlphaColor expected = x + 2 < 10 ? input->Pixel(x + 2, y + 3) : Transparent;
      EXPECT_TRUE(Near(output->Pixel(x, y), expected, 0)) << x << "," << y;
    }

  // A negative size: an empty result, no error.
  filter->SetValuesAsPoint("RightBottom", TPointF(1, 7));
  EXPECT_TRUE(Filtered(*filter, *input)->IsEmpty());

  // An output no texture can hold is refused before anything is made.
  filter->SetValuesAsPoint("LeftTop", TPointF(0, 0));
  filter->SetValuesAsPoint("RightBottom", TPointF(65535, 65535));
  const int32_t largest = TContextManager::DefaultContextClass()->MaxTextureSize();
  ASSERT_LT(largest, 65535);
  EXPECT_EQ(qvtest::MessageOf<EFilterException>([&] { filter->Apply(); }),
            Format("Filter Crop: an output of 65535 x 65535 pixels exceeds the largest texture (%d)", largest));
}

TEST_F(GLTest, FiltersKeepStraightAlphaThroughThePremultipliedPasses)
{
  const auto input = MakePicture(4, 3, [](int x, int y) {
    static const TAlphaColor colours[] = {0x80C86432, 0x40FF0000, 0x00123456, 0xFF0080FF, 0x0180FF00, 0xC0204060};
    return colours[(x + y * 4) % 6];
  });
  const std::unique_ptr<TFilter> filter = Make(TQuelmarAffineFilter::MetaClass());
  filter->SetValuesAsPoint("Center", TPointF(2, 1.5f));
  const auto output = Filtered(*filter, *input);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const TAlphaColor expected = input->Pixel(x, y);
      const int alpha = Alpha(expected);
      // The colour keeps what premultiplying at this alpha can keep; nothing at all at alpha 0.
      EXPECT_EQ(Alpha(output->Pixel(x, y)), alpha);
      if (alpha == 0) {
        EXPECT_EQ(output->Pixel(x, y), Transparent);
      } else if (alpha >= 64) {
        EXPECT_TRUE(Near(output->Pixel(x, y), expected, 255 / alpha + 1)) << x << "," << y;
      }
    }
}

// -------------------------------------------------------------------------------- blur and glow

// The alpha along a row and down a column through (AX, AY).
std::vector<int> RowAlpha(const TBitmap& APicture, int AY)
{
  std::vector<int> row;
  for (int x = 0; x < APicture.Width(); ++x)
    row.push_back(Alpha(APicture.Pixel(x, AY)));
  return row;
}

std::vector<int> ColumnAlpha(const TBitmap& APicture, int AX)
{
  std::vector<int> column;
  for (int y = 0; y < APicture.Height(); ++y)
    column.push_back(Alpha(APicture.Pixel(AX, y)));
  return column;
}

TEST_F(GLTest, GaussianBlurKeepsAUniformColourAndSpreadsSymmetricallyByBlurAmount)
{
  const std::unique_ptr<TFilter> blur = Make(TQuelmarGaussianBlurFilter::MetaClass());
  const auto uniform = MakePicture(8, 8, [](int, int) { return 0xFF3C78B4; });
  const auto blurred = Filtered(*blur, *uniform);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_TRUE(Near(blurred->Pixel(x, y), 0xFF3C78B4, 1)) << x << "," << y;

  // A vertical line spreads sideways only, a horizontal one up and down only; the picture is not
  // square, so each pass must step by its own axis. Taps lie BlurAmount pixels apart, nine on
  // either side.
  constexpr int W = 61, H = 51, X0 = 30, Y0 = 25;
  const auto vertical = MakePicture(W, H, [](int x, int) { return x == X0 ? White : Transparent; });
  const auto horizontal = MakePicture(W, H, [](int, int y) { return y == Y0 ? White : Transparent; });
  for (float amount : {1.0f, 2.0f}) {
    SCOPED_TRACE(Format("BlurAmount %g", amount));
    blur->SetValuesAsFloat("BlurAmount", amount);
    const int step = int(amount);
    const auto across = RowAlpha(*Filtered(*blur, *vertical), Y0);
    const auto down = ColumnAlpha(*Filtered(*blur, *horizontal), X0);
    for (const auto* profile : {&across, &down}) {
      const int centre = profile == &across ? X0 : Y0;
      for (int d = 0; d <= 20; ++d) {
        EXPECT_EQ((*profile)[size_t(centre - d)], (*profile)[size_t(centre + d)]) << "distance " << d;
        const bool tap = d % step == 0 && d / step <= 9;
        if (tap)
          EXPECT_GE((*profile)[size_t(centre + d)], 9) << "distance " << d;
        else
          EXPECT_EQ((*profile)[size_t(centre + d)], 0) << "distance " << d;
      }
    }
  }
}

TEST_F(GLTest, GlowReadsOnlyAlphaSpreadsSymmetricallyAndTakesItsColour)
{
  constexpr int W = 41, H = 31, X0 = 20;
  const auto shape = [](int x, int y) { return x >= 18 && x <= 22 && y >= 5 && y <= 25; };
  const auto red = MakePicture(W, H, [&](int x, int y) { return shape(x, y) ? Red : 0x00FF0000; });
  const auto mixed = MakePicture(W, H, [&](int x, int y) { return shape(x, y) ? 0xFF102030 + TAlphaColor(x) : 0x00FFFFFF; });
  for (const TFilterClass* filterClass : {&TQuelmarGlowFilter::MetaClass(), &TQuelmarInnerGlowFilter::MetaClass()}) {
    const std::unique_ptr<TFilter> glow = Make(*filterClass);
    SCOPED_TRACE(glow->Name());
    glow->SetValuesAsFloat("BlurAmount", 1.0f / 1.5f);   // taps one pixel apart
    const auto fromRed = Filtered(*glow, *red);
    const auto fromMixed = Filtered(*glow, *mixed);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        ASSERT_EQ(fromRed->Pixel(x, y), fromMixed->Pixel(x, y)) << x << "," << y;
    const auto row = RowAlpha(*fromRed, 15);
    for (int d = 0; d <= X0; ++d)
      EXPECT_EQ(row[size_t(X0 - d)], row[size_t(X0 + d)]) << "distance " << d;
    for (int x = 0; x < W; ++x) {
      const TAlphaColor c = fromRed->Pixel(x, 15);
      if (Alpha(c) >= 64) {
        EXPECT_TRUE(Near(c | 0xFF000000, 0xFFFFD700, 4)) << x;
      }
    }
  }
}

TEST_F(GLTest, GlowSurroundsTheShapeAndInnerGlowLinesItsEdgesFromInside)
{
  constexpr int W = 40, H = 40;
  const auto square = MakePicture(W, H, [](int x, int y) { return x >= 10 && x < 30 && y >= 10 && y < 30 ? Blue : Transparent; });
  const std::unique_ptr<TFilter> glow = Make(TQuelmarGlowFilter::MetaClass());
  glow->SetValuesAsColor("Color", Green);
  glow->SetValuesAsFloat("BlurAmount", 1.0f / 1.5f);
  const auto outer = Filtered(*glow, *square);
  EXPECT_EQ(outer->Pixel(20, 20), Green);                  // inside: the sum exceeds 1
  EXPECT_GT(Alpha(outer->Pixel(5, 20)), 0);                // five pixels out
  EXPECT_EQ(Alpha(outer->Pixel(1, 20)), 0);                // nine pixels out
  EXPECT_TRUE(Near(outer->Pixel(6, 20) | 0xFF000000, Green, 3));

  const std::unique_ptr<TFilter> inner = Make(TQuelmarInnerGlowFilter::MetaClass());
  inner->SetValuesAsColor("Color", Green);
  inner->SetValuesAsFloat("BlurAmount", 1.0f / 1.5f);
  const auto lined = Filtered(*inner, *square);
  for (int x = 0; x < W; ++x) {
    const int alpha = Alpha(lined->Pixel(x, 20));
    if (x < 10 || x >= 30 || (x >= 17 && x < 23)) {
      EXPECT_EQ(alpha, 0) << x;                            // outside the shape, or deep inside
    } else if (x == 10 || x == 29) {
      EXPECT_GT(alpha, 100) << x;                          // along the edge
    }
    EXPECT_EQ(alpha, Alpha(lined->Pixel(W - 1 - x, 20))) << x;
  }
  EXPECT_TRUE(Near(lined->Pixel(10, 20) | 0xFF000000, Green, 2));
}

// ----------------------------------------------------------------------------------- reflection

TEST_F(GLTest, ReflectionMirrorsTheBottomRowsUpAndFadesOverItsLength)
{
  constexpr int W = 3, H = 10;
  const auto input = MakePicture(W, H, [](int x, int y) { return Unique(x, y); });
  const std::unique_ptr<TFilter> filter = Make(TQuelmarReflectionFilter::MetaClass());
  for (float opacity : {1.0f, 0.5f}) {
    filter->SetValuesAsFloat("Opacity", opacity);
    const auto output = Filtered(*filter, *input);
    ASSERT_EQ(output->Width(), W);
    ASSERT_EQ(output->Height(), H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // v = 1 - (y + 0.5) / H runs down from the top; t = (1 - v) / 0.5.
        const double fade = std::max(0.0, 1.0 - (y + 0.5) / H / 0.5) * opacity;
        const TAlphaColor c = output->Pixel(x, y);
        EXPECT_NEAR(Alpha(c), fade * 255, 1.0) << x << "," << y;
        if (y >= H / 2) {
          EXPECT_EQ(c, Transparent);
        } else if (fade > 0.25) {
          EXPECT_TRUE(Near(c | 0xFF000000, input->Pixel(x, H - 1 - y), 3)) << x << "," << y;
        }
      }
  }
}

// -------------------------------------------------------------------------------------- the swipe

enum class TRegion { Input, Target, Back, Unsure };

// Where a pixel's centre lies against the filter's fold, as the shader decides it; Unsure in the
// curl between AB and AB1 and within a pixel of a line or a triangle's edge.
TRegion Classify(const TQuelmarSwipeFilter& AFilter, int AX, int AY, int AWidth, int AHeight)
{
  const double ux = (AX + 0.5) / AWidth, uy = (AY + 0.5) / AHeight;
  const auto lineY = [&](TPointF ALine) { return ALine.X * ux + ALine.Y; };
  const double ab = lineY(AFilter.LineAB()), ab1 = lineY(AFilter.LineAB1());
  if ((ab <= uy && uy <= ab1) || (ab >= uy && uy >= ab1))
    return TRegion::Unsure;
  const auto px = [&](TPointF AUnit) { return std::pair<double, double>(AUnit.X * AWidth, AUnit.Y * AHeight); };
  const std::pair<double, double> p(AX + 0.5, AY + 0.5);
  // The signed distance in pixels from the line through q and r.
  const auto distance = [&](std::pair<double, double> q, std::pair<double, double> r) {
    const double length = std::hypot(r.first - q.first, r.second - q.second);
    return ((q.first - p.first) * (r.second - p.second) - (r.first - p.first) * (q.second - p.second)) / length;
  };
  const auto a = px(AFilter.APoint()), a1 = px(AFilter.A1Point()), b = px(AFilter.BPoint()), c = px(AFilter.CPoint());
  for (const auto& [q, r] : {std::pair(a, b), std::pair(b, c), std::pair(c, a), std::pair(a1, b), std::pair(c, a1)})
    if (std::abs(distance(q, r)) < 1.0)
      return TRegion::Unsure;
  const auto inside = [&](std::pair<double, double> q, std::pair<double, double> r, std::pair<double, double> s) {
    const double d1 = distance(q, r), d2 = distance(r, s), d3 = distance(s, q);
    return d1 * d2 > 0 && d2 * d3 > 0;
  };
  if (inside(a, b, c))
    return TRegion::Back;
  if (inside(a1, b, c))
    return TRegion::Target;
  return TRegion::Input;
}

TEST_F(GLTest, SwipeShowsTargetUnderTheLiftedCornerAndTheBackOnTheFlap)
{
  constexpr int W = 40, H = 20;
  const auto input = MakePicture(W, H, [](int, int) { return Red; });
  const auto target = MakePicture(W, H, [](int, int) { return Green; });
  const auto back = MakePicture(W, H, [](int, int) { return Blue; });
  // The mouse moves along the bottom edge from the bottom-right corner (0) to the left edge (1),
  // which folds along lines all but vertical; then up the diagonal, which folds across it.
  struct TCase {
    TPointF Mouse;
    int MinInput, MinTarget, MinBack;
  };
  const TCase cases[] = {{{W, H}, 700, 0, 0},
                         {{W * 0.5f, H}, 300, 100, 100},
                         {{0, H}, 0, 250, 250},
                         {{W * 0.5f, H * 0.5f}, 200, 80, 80}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Format("mouse (%g, %g)", c.Mouse.X, c.Mouse.Y));
    const std::unique_ptr<TFilter> filter = Make(TQuelmarSwipeFilter::MetaClass());
    filter->SetValuesAsPoint("CornerPoint", TPointF(W, H));
    filter->SetValuesAsPoint("MousePoint", c.Mouse);
    filter->SetValuesAsFloat("Deep", 2);
    filter->SetValuesAsBitmap("Target", target.get());
    filter->SetValuesAsBitmap("Back", back.get());
    const auto output = Filtered(*filter, *input);
    const auto& swipe = As<TQuelmarSwipeFilter>(*filter);
    int counts[4] = {};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const TRegion region = Classify(swipe, x, y, W, H);
        ++counts[int(region)];
        const TAlphaColor expected = region == TRegion::Back ? Blue : region == TRegion::Target ? Green : Red;
        if (region != TRegion::Unsure) {
          EXPECT_EQ(output->Pixel(x, y), expected) << x << "," << y;
        }
      }
    EXPECT_GE(counts[int(TRegion::Input)], c.MinInput);
    EXPECT_GE(counts[int(TRegion::Target)], c.MinTarget);
    EXPECT_GE(counts[int(TRegion::Back)], c.MinBack);
  }
}

TEST_F(GLTest, SwipeFlapShowsTheBackPageReflectedAcrossTheFold)
{
  // The back page in four blocks, so that a flipped or shifted back page shows the wrong one.
  constexpr int W = 40, H = 20, SplitX = 35, SplitY = 10;
  const TAlphaColor blocks[2][2] = {{Blue, White}, {0xFF000000, 0xFFFFFF00}};
  const auto back = MakePicture(W, H, [&](int x, int y) { return blocks[y >= SplitY][x >= SplitX]; });
  const auto input = MakePicture(W, H, [](int, int) { return Red; });
  const std::unique_ptr<TFilter> filter = Make(TQuelmarSwipeFilter::MetaClass());
  filter->SetValuesAsPoint("CornerPoint", TPointF(W, H));
  filter->SetValuesAsPoint("MousePoint", TPointF(W * 0.5f, H));
  filter->SetValuesAsFloat("Deep", 2);
  filter->SetValuesAsBitmap("Back", back.get());
  const auto output = Filtered(*filter, *input);
  const auto& swipe = As<TQuelmarSwipeFilter>(*filter);
  const TPointF b = Pixels(swipe.BPoint(), W, H), c = Pixels(swipe.CPoint(), W, H);
  // The flap is the page folded over the line BC: a pixel of it shows the back page where the
  // reflection across that line takes it (the corner's neighbourhood lies at the mouse).
  const auto reflect = [&](TPointF p) {
    const TPointF d = (c - b) / c.Distance(b);
    const TPointF foot = b + d * ((p - b).X * d.X + (p - b).Y * d.Y);
    return foot * 2.0f - p;
  };
  int checked = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (Classify(swipe, x, y, W, H) != TRegion::Back)
        continue;
      const TPointF from = reflect(TPointF(x + 0.5f, y + 0.5f));
      // Only where the reflected point lies clear of the blocks' borders.
      if (std::abs(from.X - SplitX) < 1.0f || std::abs(from.Y - SplitY) < 1.0f)
        continue;
      ++checked;
      EXPECT_EQ(output->Pixel(x, y), blocks[from.Y >= SplitY][from.X >= SplitX])
          << x << "," << y << " from " << from.X << "," << from.Y;
    }
  EXPECT_GE(checked, 60);
}

TEST_F(GLTest, SwipeWithoutTargetOrBackShowsThemTransparentAndADegenerateFoldShowsTheInput)
{
  constexpr int W = 40, H = 20;
  const auto input = MakePicture(W, H, Unique);
  const std::unique_ptr<TFilter> filter = Make(TQuelmarSwipeFilter::MetaClass());
  filter->SetValuesAsPoint("CornerPoint", TPointF(W, H));
  filter->SetValuesAsPoint("MousePoint", TPointF(0, H));
  filter->SetValuesAsFloat("Deep", 2);
  const auto folded = Filtered(*filter, *input);
  EXPECT_EQ(folded->Pixel(5, 10), Transparent);   // the flap: no back page
  EXPECT_EQ(folded->Pixel(35, 10), Transparent);  // under the lifted page: no target

  // After a fold, one that cannot be computed shows the input as it is.
  filter->SetValuesAsPoint("MousePoint", TPointF(std::nextafter(float(W), 100.0f), 3 * H));
  const auto unfolded = Filtered(*filter, *input);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      EXPECT_EQ(unfolded->Pixel(x, y), input->Pixel(x, y)) << x << "," << y;
}

} // namespace
