/*
 * Trims copy and stretch rectangles to the source image and the destination clip, writing the
 * results back through the caller's arguments. Both axes run independently through one helper, so
 * one can end empty while the other does not. A resulting size below 1 means nothing is left to
 * draw, and callers must test for it.
 */
#include "lib/formats/Quelmar.Imaging.Utility.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Coordinates come from callers and file headers: the arithmetic runs in 64 bits so that no sum can
// wrap, and the results are brought back into the 32-bit range.
std::int32_t Narrow(std::int64_t v)
{
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

// Under the default rounding mode ties go to the even number: 2.5 gives 2, 3.5 gives 4. The
// negated test also catches NaN, keeping the cast defined.
std::int64_t RoundEven(double v)
{
  const double r = std::nearbyint(v);
  if (!(r >= -9.0e18 && r <= 9.0e18))
    return 0;
  return std::int64_t(r);
}

// Near edges go first because they move the positions the far-edge tests use. Source -5, size 20,
// target 0, image size 10 and clip 2 to 8 become source 0, size 3, target 5. A rectangle wholly
// outside yields a zero or negative size.
void ClipCopyAxis(std::int32_t& srcPos, std::int32_t& size, std::int32_t& dstPos, std::int32_t srcImageSize,
                  std::int32_t clipMin, std::int32_t clipMax)
{
  std::int64_t s = srcPos, n = size, t = dstPos;
  if (t < clipMin) {
    const std::int64_t d = clipMin - t;
    n -= d;
    s += d;
    t = clipMin;
  }
  if (s < 0) {
    n += s;
    t -= s;
    s = 0;
  }
  if (s + n > srcImageSize)
    n = srcImageSize - s;
  if (t + n > clipMax)
    n = clipMax - t;
  srcPos = Narrow(s);
  size = Narrow(n);
  dstPos = Narrow(t);
}

void ClipStretchAxis(std::int32_t& srcPos, std::int32_t& srcSize, std::int32_t& dstPos, std::int32_t& dstSize,
                     std::int32_t srcImageSize, std::int32_t clipMin, std::int32_t clipMax)
{
  if (srcSize < 1 || dstSize < 1)
    return; // nothing to stretch; the caller sees the size below 1
  std::int64_t s = srcPos, ns = srcSize, t = dstPos, nt = dstSize;
  // Target pixels per source pixel. With source 0 size 10 and target -4 size 20, k is 2: cutting 4
  // target pixels skips 2 source pixels, leaving sizes 8 and 16.
  const float k = float(double(nt) / double(ns));
  if (t < clipMin) {
    const std::int64_t d = clipMin - t;
    nt -= d;
    const std::int64_t e = RoundEven(double(d) / double(k));
    s += e;
    ns -= e;
    t = clipMin;
  }
  if (s < 0) {
    ns += s;
    // Here s is negative, and so is e: subtracting it moves the target forward, adding it shrinks
    // the target size.
    const std::int64_t e = RoundEven(double(s) * double(k));
    t -= e;
    nt += e;
    s = 0;
  }
  // Far edges scale by the current sizes, which rounding may have shifted away from k: cutting 8
  // source pixels to 6 turns 16 target pixels into 12. The test on old prevents division by zero
  // once earlier trims have used everything up.
  if (s + ns > srcImageSize) {
    const std::int64_t old = ns;
    ns = srcImageSize - s;
    nt = old > 0 ? RoundEven(double(nt) * double(ns) / double(old)) : 0;
  }
  if (t + nt > clipMax) {
    const std::int64_t old = nt;
    nt = clipMax - t;
    ns = old > 0 ? RoundEven(double(ns) * double(nt) / double(old)) : 0;
  }
  srcPos = Narrow(s);
  srcSize = Narrow(ns);
  dstPos = Narrow(t);
  dstSize = Narrow(nt);
}

} // namespace

void ClipCopyBounds(std::int32_t& srcX, std::int32_t& srcY, std::int32_t& width, std::int32_t& height,
                    std::int32_t& dstX, std::int32_t& dstY, std::int32_t srcImageWidth, std::int32_t srcImageHeight,
                    const TClipRect& dstClip)
{
  ClipCopyAxis(srcX, width, dstX, srcImageWidth, dstClip.Left, dstClip.Right);
  ClipCopyAxis(srcY, height, dstY, srcImageHeight, dstClip.Top, dstClip.Bottom);
}

void ClipStretchBounds(std::int32_t& srcX, std::int32_t& srcY, std::int32_t& srcWidth, std::int32_t& srcHeight,
                       std::int32_t& dstX, std::int32_t& dstY, std::int32_t& dstWidth, std::int32_t& dstHeight,
                       std::int32_t srcImageWidth, std::int32_t srcImageHeight, const TClipRect& dstClip)
{
  ClipStretchAxis(srcX, srcWidth, dstX, dstWidth, srcImageWidth, dstClip.Left, dstClip.Right);
  ClipStretchAxis(srcY, srcHeight, dstY, dstHeight, srcImageHeight, dstClip.Top, dstClip.Bottom);
}
