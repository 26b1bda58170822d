#pragma once
// The 4x4 block codecs: DXT1, DXT3 and DXT5 (the S3TC formats, BC1 to BC3), ATI1N and ATI2N (the one-
// and two-channel BC4 and BC5) and BTC, a one-channel block truncation format. Each decodes into its
// descriptor's DecodedFormat (A8R8G8B8, or Gray8 for BTC and ATI1N) and encodes from it. Every image
// conversion with a block format on either side (ConvertBlockFormat, declared with the converters in
// Quelmar.Imaging.Formats.h) is done here.
#include <cstdint>

#include "lib/formats/Quelmar.Imaging.Types.h"

// Bytes of one 4x4 block of the format; 0 for a format that is not block-compressed.
std::int32_t BlockBytesOf(TImageFormat format) noexcept;

// Decodes image.Bits (blocks of the format, for the image's Width x Height) into target, a buffer of
// Width x Height pixels of the format's DecodedFormat. Only pixels inside Width x Height are written.
// Raises EImagingError when the image holds fewer blocks than its size needs.
void DecodeBlockImage(const TImageData& image, void* target, TImageFormat format);

// Encodes source, Width x Height pixels of the format's DecodedFormat with the image's dimensions,
// into image.Bits. Edge blocks of a size that is not a multiple of 4 repeat the last row and column.
void EncodeBlockImage(const void* source, TImageData& image, TImageFormat format);

// Single blocks, for tests and tools: 16 pixels in row order (A8R8G8B8, or grey bytes for BTC and
// ATI1N) to and from one block.
void DecodeBlock(TImageFormat format, const void* block, void* pixels);
void EncodeBlock(TImageFormat format, const void* pixels, void* block);
