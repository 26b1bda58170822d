#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/Animations.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Timers.h"
#include "platform/ZLib.h"

namespace {

TAnimationBakeSceneFactory& BakeSceneFactory()
{
  static TAnimationBakeSceneFactory factory;
  return factory;
}

// Copies through zlib move data in blocks of this size.
constexpr int64_t ChunkSize = 0x100000;

} // namespace

void SetAnimationBakeSceneFactory(TAnimationBakeSceneFactory AFactory)
{
  BakeSceneFactory() = std::move(AFactory);
}

// ---- TAnimationCaching --------------------------------------------------------------------------

TAnimationCaching::TAnimationCaching(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags AFlags,
                                     TComponent* AModel)
    : TComponent(AOwner), FModelDef(ADef), FFlags(AFlags)
{
  const TAnimationBakeSceneFactory& factory = BakeSceneFactory();
  if (!factory)
    throw Exception("failed to cache model animations - no animation layer installed");
  FScene = factory(ADef, AModel);
  if (!FScene)
    throw Exception("failed to cache model animations - model not a valid TQuelmarModel");
}

TAnimationCaching::~TAnimationCaching() = default;

void TAnimationCaching::Execute(TAnimationDef* AAnimDef)
{
  FAnimDef = AAnimDef;
  if (FAnimDef == nullptr)
    return;
  FAnimDef->PrepareAnimationData();
  FAnimation = FScene->FindAnimation(AAnimDef);
  if (FAnimation == nullptr)
    return;
  const int32_t frameCount = FAnimDef->FrameCount();
  FTotalTime = 0;
  FLastTime = 0;
  // The last frame falls on the end of the animation; one frame has no step at all (it shows the
  // start), which also keeps the division away from zero.
  FFrameTime = FAnimDef->ComputeFrameTime();

  FScene->StartAnimation(FAnimation);
  TTimer& timer = TAnimationThread::Instance().Timer();
  const bool timerWasEnabled = timer.Enabled();
  timer.SetEnabled(false);
  const auto restore = [&] {
    // The timer first: stopping the animation may empty the list, which switches it off for good.
    timer.SetEnabled(timerWasEnabled);
    FScene->StopAnimation(FAnimation);
  };
  try {
    if (OnBeginAnimation)
      OnBeginAnimation(FAnimDef, FAnimation, TAnimationCachingState::Started);
    Prepare();
    FScene->ResetKeys(FAnimation);
    try {
      for (int32_t current = 0; current < frameCount; ++current) {
        BeginFrame(current, frameCount);
        try {
          FScene->Step(FAnimation, static_cast<float>(FLastTime), static_cast<float>(FFrameTime));
          FScene->Skin(FMeshBuffers);
          FLastTime += FFrameTime;
        } catch (...) {
          EndFrame(current, frameCount);
          throw;
        }
        EndFrame(current, frameCount);
      }
    } catch (...) {
      Finish();
      throw;
    }
    Finish();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (OnEndAnimation)
    OnEndAnimation(FAnimDef, FAnimation, TAnimationCachingState::Finished);
}

void TAnimationCaching::Prepare()
{
  FMeshBuffers.clear();
  if (FFlags.Contains(TAnimationCachingFlag::VertexPosition)) {
    // The skinning writes each mesh's positions into a packed buffer of its own, which is all a
    // position frame stores.
    FScene->ForEachMesh([this](TMeshDef* ADef, TVertexBuffer& AVertices, TIndexBuffer&) {
      const int32_t count = AVertices.Length();
      if (ADef == nullptr || count <= 0)
        return;
      auto positions = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, count);
      const uint8_t* in = AVertices.Buffer();
      uint8_t* out = positions->Buffer();
      const size_t stride = size_t(AVertices.VertexSize());
      for (int32_t i = 0; i < count; ++i)
        std::memcpy(out + size_t(i) * 12, in + size_t(i) * stride, 12);
      FMeshBuffers.insert_or_assign(ADef, std::move(positions));
    });
  }
  // Without positions the frames are the meshes' whole vertex blocks: the buffers are made all the
  // same, so such a bake stores frames and plays them back.
  FAnimDef->InitializeCaching(FModelDef);
}

void TAnimationCaching::Finish()
{
  FScene->ResetKeys(FAnimation);
  FMeshBuffers.clear();
  FAnimDef->FinalizeCaching();
}

void TAnimationCaching::BeginFrame(int32_t ACurrent, int32_t ATotal)
{
  if (OnBeginFrame)
    OnBeginFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::EndFrame(int32_t ACurrent, int32_t ATotal)
{
  FScene->ForEachMesh([&](TMeshDef* ADef, TVertexBuffer& AVertices, TIndexBuffer& AIndices) {
    TAnimationBuffer* buffer = FAnimDef->StartCaching(ADef);
    if (buffer == nullptr)
      return;
    try {
      const TVertexBuffer* vertices = &AVertices;
      if (auto it = FMeshBuffers.find(ADef); it != FMeshBuffers.end())
        vertices = it->second.get();
      FAnimDef->CacheFrame(buffer, vertices, &AIndices, FFlags);
      if (OnCached)
        OnCached(FAnimDef, FAnimation, ACurrent, buffer);
    } catch (...) {
      if (FAnimDef->BufferingState == TAnimationBufferingState::Cached)
        FAnimDef->StopCaching(buffer);
      throw;
    }
    if (FAnimDef->BufferingState == TAnimationBufferingState::Cached)
      FAnimDef->StopCaching(buffer);
  });
  FTotalTime += FFrameTime;
  if (OnEndFrame)
    OnEndFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

// ---- TAnimationFrameCompression -----------------------------------------------------------------

namespace TAnimationFrameCompression {

std::unique_ptr<TMemoryStream> GetSourceStream(TVertexFormat AFormat, const TVertexBuffer& ABuffer)
{
  auto stream = std::make_unique<TMemoryStream>();
  SetSourceStream(AFormat, ABuffer, *stream);
  return stream;
}

std::unique_ptr<TMemoryStream> GetSourceStream(const void* AData, int64_t ASize)
{
  auto stream = std::make_unique<TMemoryStream>();
  SetSourceStream(AData, ASize, *stream);
  return stream;
}

void SetSourceStream(TVertexFormat AFormat, const TVertexBuffer& ABuffer, TMemoryStream& AStream)
{
  AStream.SetSize(0);
  AStream.SetPosition(0);
  const int ordinal = static_cast<int>(AFormat);
  if (ordinal < 0 || ordinal >= VertexFormatCount)
    return;
  const bool isColor = AFormat >= TVertexFormat::Color0 && AFormat <= TVertexFormat::ColorF3;
  // Colours of every kind leave as 32-bit colours (4 bytes); the rest keep their size.
  const int32_t size = isColor ? 4 : VertexFormatSize(AFormat);
  const int32_t count = ABuffer.Length();
  if (count <= 0)
    return;
  if (ABuffer.VertexSize() == size) {
    // The buffer holds this attribute alone: its memory is the packed array already.
    AStream.WriteBuffer(ABuffer.Buffer(), ABuffer.Size());
    AStream.SetPosition(0);
    return;
  }
  AStream.SetSize(int64_t(count) * size);
  auto* out = static_cast<uint8_t*>(AStream.Memory());
  const uint8_t* in = ABuffer.Buffer();
  const size_t stride = size_t(ABuffer.VertexSize());
  if (isColor) {
    // Every set alike: its float colour converted when the buffer holds one, else its 32-bit
    // colour, else nothing (0). The buffer's own reading does that, the conversion included.
    const int set = AFormat >= TVertexFormat::ColorF0 ? ordinal - int(TVertexFormat::ColorF0)
                                                      : ordinal - int(TVertexFormat::Color0);
    for (int32_t i = 0; i < count; ++i) {
      const TAlphaColor color = ABuffer.GetColor(set, i);
      std::memcpy(out + size_t(i) * 4, &color, 4);
    }
  } else {
    const int32_t offset = ABuffer.AttributeOffset(AFormat);
    for (int32_t i = 0; i < count; ++i) {
      if (offset >= 0)
        std::memcpy(out + size_t(i) * size_t(size), in + size_t(i) * stride + size_t(offset), size_t(size));
      else
        std::memset(out + size_t(i) * size_t(size), 0, size_t(size));
    }
  }
  AStream.SetPosition(0);
}

void SetSourceStream(const void* AData, int64_t ASize, TMemoryStream& AStream)
{
  AStream.SetSize(0);
  AStream.SetPosition(0);
  if (AData != nullptr && ASize > 0)
    AStream.WriteBuffer(AData, ASize);
  AStream.SetPosition(0);
}

std::unique_ptr<TMemoryStream> Compress(const void* AData, int64_t ASize)
{
  auto result = std::make_unique<TMemoryStream>();
  {
    TZCompressionStream deflater(*result, zcMax, ZWindowZLib);
    const auto* bytes = static_cast<const uint8_t*>(AData);
    for (int64_t done = 0; AData != nullptr && done < ASize;) {
      const int64_t n = std::min(ChunkSize, ASize - done);
      deflater.WriteBuffer(bytes + done, n);
      done += n;
    }
    deflater.Finish();
  }
  result->SetPosition(result->Size());
  return result;
}

std::unique_ptr<TMemoryStream> Compress(TVertexFormat AFormat, const TVertexBuffer& ABuffer)
{
  const bool isColor = AFormat >= TVertexFormat::Color0 && AFormat <= TVertexFormat::ColorF3;
  // Packed already (a float colour never is: it leaves as a 32-bit colour): no copy.
  if (!isColor && ABuffer.VertexSize() == VertexFormatSize(AFormat) && ABuffer.HasFormat(AFormat))
    return Compress(ABuffer.Buffer(), ABuffer.Size());
  std::unique_ptr<TMemoryStream> source = GetSourceStream(AFormat, ABuffer);
  return Compress(source->Memory(), source->Size());
}

std::unique_ptr<TMemoryStream> Decompress(TStream& AStream)
{
  auto result = std::make_unique<TMemoryStream>();
  TZDecompressionStream inflater(AStream, ZWindowZLib);
  std::vector<uint8_t> chunk(static_cast<size_t>(ChunkSize));
  for (;;) {
    const int64_t n = inflater.Read(chunk.data(), ChunkSize);
    if (n <= 0)
      break;
    result->WriteBuffer(chunk.data(), n);
  }
  result->SetPosition(0);
  return result;
}

} // namespace TAnimationFrameCompression
