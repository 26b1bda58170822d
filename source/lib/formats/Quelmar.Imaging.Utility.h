#pragma once
// Rectangle clipping for the rectangle copies and stretches of the image operations.
#include <cstdint>

// A clip range [Left, Right) x [Top, Bottom) in target pixels.
struct TClipRect {
  std::int32_t Left, Top, Right, Bottom;
};

// Clips a copy of width x height pixels from (srcX, srcY) of a source of srcImageWidth x srcImageHeight
// to (dstX, dstY) against the clip rectangle. The results may be below 1: then nothing is to be copied.
void ClipCopyBounds(std::int32_t& srcX, std::int32_t& srcY, std::int32_t& width, std::int32_t& height,
                    std::int32_t& dstX, std::int32_t& dstY, std::int32_t srcImageWidth, std::int32_t srcImageHeight,
                    const TClipRect& dstClip);

// The same for a stretch of srcWidth x srcHeight onto dstWidth x dstHeight: cut parts keep the scale.
void ClipStretchBounds(std::int32_t& srcX, std::int32_t& srcY, std::int32_t& srcWidth, std::int32_t& srcHeight,
                       std::int32_t& dstX, std::int32_t& dstY, std::int32_t& dstWidth, std::int32_t& dstHeight,
                       std::int32_t srcImageWidth, std::int32_t srcImageHeight, const TClipRect& dstClip);
