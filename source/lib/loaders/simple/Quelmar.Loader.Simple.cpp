/*
 * Gives simple loaders their common tools: the rest of a stream as one block of bytes, tolerant
 * number and word parsing, and the handover of a single mesh. SetMesh parks the finished vertex
 * and index buffers in the cache; TSingleMeshSource::Read later adds a mesh to the model
 * definition and has MoveMeshInto move the buffers there. Since they are moved and not copied, one
 * filling of the cache serves one model.
 */
#include "lib/loaders/simple/Quelmar.Loader.Simple.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

// ---- TLoaderBytes ------------------------------------------------------------------------------

TLoaderBytes::TLoaderBytes(TStream* AStream)
{
  if (!AStream)
    return;
  // A memory stream is not copied: FData points into its memory and is valid only while the stream
  // keeps that memory.
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(AStream)) {
    const int64_t at = memory->Position();
    const int64_t size = memory->Size();
    if (at < size) {
      FData = memory->Memory() + at;
      FSize = static_cast<size_t>(size - at);
    }
    // Leaves the stream at its end, just as reading all of its bytes would.
    memory->Seek(0, soEnd);
    return;
  }
  const int64_t at = AStream->Position();
  const int64_t size = AStream->Size();
  // The size the stream gives is read in one call; a stream that grows while read (or does not
  // know its size) goes on in doubling chunks.
  size_t capacity = size > at ? static_cast<size_t>(size - at) : static_cast<size_t>(TStream::CopyChunkSize);
  // Every byte is written by the reads before it is looked at: no zeroing.
  FOwned = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  size_t used = 0;
  for (;;) {
    if (used == capacity) {
      // Full: one byte more tells the end from a stream that goes on, without growing for nothing.
      uint8_t probe;
      if (AStream->Read(&probe, 1) <= 0)
        break;
      // A stream that gave its size as 100 but holds 250 bytes grows to 200 and then to 400, with
      // the probe byte kept each time.
      const size_t grown = capacity * 2;
      auto buffer = std::make_unique_for_overwrite<uint8_t[]>(grown);
      std::memcpy(buffer.get(), FOwned.get(), used);
      FOwned = std::move(buffer);
      capacity = grown;
      FOwned[used++] = probe;
    }
    // A read may return fewer bytes than asked for, so only zero or less counts as the end.
    const int64_t n = AStream->Read(FOwned.get() + used, static_cast<int64_t>(capacity - used));
    if (n <= 0)
      break;
    used += static_cast<size_t>(n);
  }
  FData = FOwned.get();
  FSize = used;
}

// ---- numbers -----------------------------------------------------------------------------------

namespace {

template <class T>
bool ParseFloat(std::string_view AText, T& AValue) noexcept
{
  const char* first = AText.data();
  const char* last = first + AText.size();
  // from_chars accepts a minus but no leading plus.
  if (first != last && *first == '+')
    ++first;
  if (first == last)
    return false;
  auto [end, ec] = std::from_chars(first, last, AValue);
  if (ec == std::errc() && end == last)
    return true;
  if (ec == std::errc::result_out_of_range && end == last) {
    // Too small gives zero, too large the infinity of its sign, as strtod does.
    bool negative = *first == '-';
    const char* e = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
    // from_chars reports both extremes with the same error and leaves the value untouched, so the
    // exponent's sign decides: "1e-400" gives 0 and "-1e400" minus infinity.
    const bool tiny = e != last && e + 1 != last && e[1] == '-';
    AValue = tiny ? T(0) : std::numeric_limits<T>::infinity();
    if (negative)
      AValue = -AValue;
    return true;
  }
  // A decimal comma: the same token with a point, when the comma is its only separator.
  const size_t comma = AText.find(',');
  // "1,5" passes and is read as 1.5, while "1,234.5" and "1,2,3" are refused. The length limit
  // keeps the copy within the buffer below.
  if (comma == std::string_view::npos || AText.find('.') != std::string_view::npos ||
      AText.find(',', comma + 1) != std::string_view::npos || AText.size() > 64)
    return false;
  char buffer[64];
  std::memcpy(buffer, AText.data(), AText.size());
  buffer[comma] = '.';
  // The copy has no comma left, so the recursion goes one level deep at most.
  return ParseFloat(std::string_view(buffer, AText.size()), AValue);
}

} // namespace

bool TryParseLoaderFloat(std::string_view AText, float& AValue) noexcept
{
  return ParseFloat(AText, AValue);
}

bool TryParseLoaderFloat(std::string_view AText, double& AValue) noexcept
{
  return ParseFloat(AText, AValue);
}

std::string_view NextLoaderWord(std::string_view AText, size_t& AAt)
{
  // AAt must not lie beyond the text, or substr throws. It is left just behind the word, so
  // repeated calls walk the text, and an empty result means no word is left. The result is a view
  // into AText.
  while (AAt < AText.size() && IsLoaderBlank(AText[AAt]))
    ++AAt;
  const size_t start = AAt;
  while (AAt < AText.size() && !IsLoaderBlank(AText[AAt]))
    ++AAt;
  return AText.substr(start, AAt - start);
}

double ParseLoaderNumber(std::string_view AText)
{
  double value;
  if (!TryParseLoaderFloat(AText, value))
    throw Exception("invalid number string found: \"" + QuoteFileText(AText) + "\"");
  return value;
}


// ---- one-mesh models ---------------------------------------------------------------------------

TMaterialRefDef* TSingleMeshCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial)
{
  if (!AMesh || !AMaterial)
    return nullptr;
  auto ref = std::make_unique<TMaterialRefDef>();
  ref->Id = AMaterial->Id;
  ref->Reference = AMaterial;
  // Taken before the move: the mesh owns the reference and the caller only borrows it.
  TMaterialRefDef* result = ref.get();
  AMesh->SetMaterial(std::move(ref));
  return result;
}

TMaterialDef* TSingleMeshCache::AddDefaultMaterial(TMeshDef* AMesh)
{
  TModelDef* model = AMesh ? AMesh->Model() : nullptr;
  // Materials belong to a model, so a mesh outside one gets null, which DoOnCreateMaterialRef
  // takes as nothing to attach.
  if (!model)
    return nullptr;
  return model->AddMaterial("default", std::make_unique<TMaterialDef>(model, "default"));
}

TIndexBuffer MakeTriangleIndices(size_t ATriangles)
{
  // Keeps the index count within int32: the limit is 715827882 triangles, which make 2147483646
  // indices.
  if (ATriangles > static_cast<size_t>(INT32_MAX / 3))
    throw EArgumentOutOfRangeException(
        Format("too many triangles (%d)", static_cast<int32_t>(std::min<size_t>(ATriangles, INT32_MAX))));
  return TIndexBuffer(static_cast<int32_t>(3 * ATriangles), TIndexFormat::UInt32);
}

void TSingleMeshCache::SetMesh(TVertexBuffer&& AVertices, TIndexBuffer&& AIndices)
{
  FMeshVertices = std::move(AVertices);
  FMeshIndices = std::move(AIndices);
}

void TSingleMeshCache::MoveMeshInto(TMeshDef& ADef)
{
  // Without vertices the definition is left as it is and gets no material reference.
  if (FMeshVertices.Length() == 0)
    return;
  // The indices are converted to the format the definition already has, before they are moved into
  // it.
  if (FMeshIndices.Format() != ADef.IndexFormat())
    FMeshIndices.SetFormat(ADef.IndexFormat());
  // The format must be read before the next line moves the vertices away.
  ADef.SetVertexFormat(FMeshVertices.Format());
  ADef.SetVertices(std::move(FMeshVertices));
  ADef.SetIndices(std::move(FMeshIndices));
  DoOnCreateMaterialRef(&ADef, DoOnCreateDefaultMaterial(&ADef));
}

void TSingleMeshSource::Read(TModelDef& ADef)
{
  auto mesh = std::make_unique<TMeshDef>(&ADef);
  mesh->Id = ADef.Id + "_Mesh1";
  // The mesh joins the definition before it is filled, so that it already belongs to the model
  // when its default material is made.
  FCache->MoveMeshInto(*ADef.AddMesh(std::move(mesh)));
}
