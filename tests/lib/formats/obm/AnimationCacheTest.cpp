// The frame cache of an animation definition: its state machine, the frame store per mesh, and
// the frame data helpers (packed attributes, zlib in and out). The bake over a scene model is
// tested with the animation layer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"
#include "lib/formats/obm/Quelmar.DefTypes.MeshBuffer.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"
#include "platform/Threading.h"

namespace {

// A frame object that keeps what it is given.
class TRecordingBuffer : public IMeshBufferObject {
public:
  TPrimitivesKind PrimitiveKind() const override { return TPrimitivesKind::Triangles; }
  void SetPrimitiveKind(TPrimitivesKind) override {}
  IMeshBufferObject* StaticBuffer() const override { return Static; }
  void SetStaticBuffer(IMeshBufferObject* ABuffer) override { Static = ABuffer; }
  void PushData(TMeshBufferComponent AComponent, const void* AData, int64_t ASize) override
  {
    Component = AComponent;
    Data.assign(static_cast<const uint8_t*>(AData), static_cast<const uint8_t*>(AData) + ASize);
  }
  void SetCompressed(TMeshBufferComponent AComponent, std::unique_ptr<TStream> AValue) override
  {
    Component = AComponent;
    Compressed = std::move(AValue);
  }
  void AssignBufferObject(IMeshBufferObject&) override {}
  void ClearAssignedBufferObject() override {}

  IMeshBufferObject* Static = nullptr;
  TMeshBufferComponent Component = TMeshBufferComponent::Indices;
  std::vector<uint8_t> Data;
  std::unique_ptr<TStream> Compressed;
};

std::vector<uint8_t> Inflate(TStream& AStream)
{
  AStream.SetPosition(0);
  std::unique_ptr<TMemoryStream> plain = TAnimationFrameCompression::Decompress(AStream);
  const auto* bytes = static_cast<const uint8_t*>(plain->Memory());
  return {bytes, bytes + plain->Size()};
}

class AnimationCache : public ::testing::Test {
protected:
  void SetUp() override
  {
    SetMeshBufferObjectFactory([](IMeshBufferObject*) { return std::make_unique<TRecordingBuffer>(); });
    // A model with a mesh and a nested sub-mesh, and an animation of 2.5 s at 60 frames a second.
    Body = Model.AddMesh(std::make_unique<TMeshDef>(&Model));
    Body->Id = "body";
    Lid = Body->AddMesh(std::make_unique<TMeshDef>(Body));
    Lid->Id = "lid";
    Animation = Model.AddEmptyAnimation("walk");
    auto stage = std::make_unique<TAnimationStageDef>(Animation);
    stage->Id = "s";
    auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    track->Duration = 2.5f;
    stage->AddInterpolator(std::move(track));
    Animation->AddStage(std::move(stage));
    Animation->PrepareAnimationData();
  }
  void TearDown() override
  {
    SetMeshBufferObjectFactory({});
    TThread::ProcessQueue();
  }

  static TVertexBuffer Positions(int32_t ACount, float AOffset)
  {
    TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::Normal}, ACount);
    for (int32_t i = 0; i < ACount; ++i) {
      vb.SetVertex(i, {AOffset + float(i), 2.0f * float(i), -1});
      vb.SetNormal(i, {0, 0, 1});
    }
    return vb;
  }
  static TRecordingBuffer* Frame(IMeshBufferObject* AFrame) { return dynamic_cast<TRecordingBuffer*>(AFrame); }

  TModelDef Model;
  TMeshDef* Body = nullptr;
  TMeshDef* Lid = nullptr;
  TAnimationDef* Animation = nullptr;
};

TEST_F(AnimationCache, FrameCountAndStep)
{
  EXPECT_EQ(Animation->FrameCount(), 150);
  EXPECT_DOUBLE_EQ(Animation->ComputeFrameTime(), 2.5 / 149);
}

TEST_F(AnimationCache, StateMachineThroughOneBake)
{
  EXPECT_EQ(Animation->BufferingState, TAnimationBufferingState::None);
  EXPECT_EQ(Animation->Buffers(), nullptr);
  Animation->InitializeCaching(&Model);
  EXPECT_EQ(Animation->BufferingState, TAnimationBufferingState::Started);
  // One buffer per mesh of the tree, none for the model itself.
  ASSERT_EQ(Animation->Buffers()->size(), 2u);
  TAnimationBuffer* body = Animation->StartCaching(Body);
  TAnimationBuffer* lid = Animation->StartCaching(Lid);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(lid, nullptr);
  EXPECT_EQ(Animation->StartCaching(&Model), nullptr);
  EXPECT_EQ(body->FrameCount(), 150);
  EXPECT_EQ(body->Mesh(), Body);
  EXPECT_EQ(body->Animation(), Animation);

  // A mesh that has a buffer already is a duplicate.
  EXPECT_THROW(Animation->InitializeCaching(Lid), EListError);

  const TVertexBuffer vertices = Positions(100, 0);
  const TIndexBuffer indices(3);
  const TAnimationCachingFlags flags{TAnimationCachingFlag::VertexPosition};
  // Missing arguments store nothing.
  Animation->CacheFrame(body, &vertices, nullptr, flags);
  Animation->CacheFrame(nullptr, &vertices, &indices, flags);
  EXPECT_EQ(body->BufferedFrames(), 0);
  EXPECT_EQ(Animation->BufferingState, TAnimationBufferingState::Started);

  for (int i = 0; i < 149; ++i)
    Animation->CacheFrame(body, &vertices, &indices, flags);
  EXPECT_EQ(Animation->BufferingState, TAnimationBufferingState::Caching);
  EXPECT_EQ(Animation->GetNextCacheFrame(Body, 0), nullptr); // not Ready yet
  Animation->CacheFrame(body, &vertices, &indices, flags);
  EXPECT_EQ(Animation->BufferingState, TAnimationBufferingState::Cached);
  EXPECT_EQ(body->BufferedFrames(), 150);
  // One more stores nothing and keeps the state Cached.
  Animation->CacheFrame(body, &vertices, &indices, flags);
  EXPECT_EQ(body->BufferedFrames(), 150);
  EXPECT_EQ(Animation->BufferingState, TAnimationBufferingState::Cached);
  EXPECT_FALSE(body->IsBuffered);
  Animation->StopCaching(body);
  Animation->StopCaching(nullptr);
  EXPECT_TRUE(body->IsBuffered);

  Animation->FinalizeCaching();
  EXPECT_EQ(Animation->BufferingState, TAnimationBufferingState::Ready);
  EXPECT_EQ(Animation->StartCaching(Body), nullptr);
  // Frames wrap to the first outside the stored range; each draws with the mesh's current object.
  IMeshBufferObject* first = Animation->GetNextCacheFrame(Body, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Animation->GetNextCacheFrame(Body, -1), first);
  EXPECT_EQ(Animation->GetNextCacheFrame(Body, 150), first);
  EXPECT_NE(Animation->GetNextCacheFrame(Body, 149), first);
  EXPECT_EQ(first->StaticBuffer(), Body->BufferObject());
  EXPECT_EQ(Animation->GetNextCacheFrame(&Model, 0), nullptr);

  // A position frame holds the 12-byte positions, packed.
  const TRecordingBuffer* stored = Frame(Animation->GetNextCacheFrame(Body, 3));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Component, TMeshBufferComponent::Vertex);
  ASSERT_EQ(stored->Data.size(), 1200u);
  float p[3];
  std::memcpy(p, stored->Data.data() + 12 * 7, 12);
  EXPECT_EQ(p[0], 7.0f);
  EXPECT_EQ(p[1], 14.0f);
  EXPECT_EQ(p[2], -1.0f);
}

// A failed initialisation (a mesh of the tree has a buffer already) leaves every mesh and the
// buffers as they were: no mesh it reached before the failure stays static or keeps a buffer.
TEST_F(AnimationCache, AFailedInitializationLeavesTheMeshesAsTheyWere)
{
  const TVertexBuffer vertices = Positions(4, 0);
  for (TMeshDef* mesh : {Body, Lid}) {
    mesh->SetVertices(&vertices);
    mesh->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
  }
  Animation->InitializeCaching(Lid);
  ASSERT_TRUE(Lid->IsStatic());
  ASSERT_FALSE(Body->IsStatic());

  // Depth first: the body gets its buffer before the lid is found to have one.
  EXPECT_THROW(Animation->InitializeCaching(&Model), EListError);
  EXPECT_FALSE(Body->IsStatic());
  EXPECT_TRUE(Lid->IsStatic());
  ASSERT_EQ(Animation->Buffers()->size(), 1u);
  EXPECT_EQ(Animation->StartCaching(Body), nullptr);
  EXPECT_NE(Animation->StartCaching(Lid), nullptr);

  // The duplicate itself is not touched either.
  Lid->SetIsStatic(false);
  EXPECT_THROW(Animation->InitializeCaching(Lid), EListError);
  EXPECT_FALSE(Lid->IsStatic());
  TThread::ProcessQueue();
  EXPECT_EQ(Body->BufferObject(), nullptr);
  EXPECT_EQ(Lid->BufferObject(), nullptr);
}

TEST_F(AnimationCache, FrameKindsByFlags)
{
  Animation->InitializeCaching(&Model);
  TAnimationBuffer* body = Animation->StartCaching(Body);
  const TVertexBuffer vertices = Positions(100, 0.5f);
  const TIndexBuffer indices(3);
  const std::vector<uint8_t> block(vertices.Buffer(), vertices.Buffer() + vertices.Size());
  std::vector<uint8_t> positions(1200);
  for (int32_t i = 0; i < 100; ++i)
    std::memcpy(positions.data() + 12 * i, vertices.VertexPtr(i), 12);

  Animation->CacheFrame(body, &vertices, &indices, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed});
  Animation->CacheFrame(body, &vertices, &indices, {TAnimationCachingFlag::AllAttributes});
  Animation->CacheFrame(body, &vertices, &indices, {TAnimationCachingFlag::Compressed});
  const auto& frames = body->Frames();

  const TRecordingBuffer* packed = Frame(frames[0].get());
  EXPECT_EQ(packed->Component, TMeshBufferComponent::Vertex);
  ASSERT_NE(packed->Compressed, nullptr);
  EXPECT_EQ(Inflate(*packed->Compressed), positions); // a compressed position frame of 100 vertices inflates to 1,200 bytes

  const TRecordingBuffer* whole = Frame(frames[1].get());
  EXPECT_EQ(whole->Component, TMeshBufferComponent::All);
  EXPECT_EQ(whole->Data, block);

  const TRecordingBuffer* wholePacked = Frame(frames[2].get());
  EXPECT_EQ(wholePacked->Component, TMeshBufferComponent::All);
  ASSERT_NE(wholePacked->Compressed, nullptr);
  EXPECT_EQ(Inflate(*wholePacked->Compressed), block);
}

TEST_F(AnimationCache, FrameCountChangesEmptyTheBuffers)
{
  Animation->InitializeCaching(&Model);
  TAnimationBuffer* body = Animation->StartCaching(Body);
  const TVertexBuffer vertices = Positions(4, 0);
  const TIndexBuffer indices(3);
  Animation->CacheFrame(body, &vertices, &indices, {TAnimationCachingFlag::VertexPosition});
  body->IsBuffered = true;
  IMeshBufferObject* kept = body->Frames()[0].get();
  body->SetFrameCount(150); // the same count keeps the frames
  EXPECT_EQ(body->BufferedFrames(), 1);
  EXPECT_EQ(body->Frames()[0].get(), kept);
  Animation->SetFrameRate(30); // 75 frames now: every buffer is emptied, the state stays
  EXPECT_EQ(body->FrameCount(), 75);
  EXPECT_EQ(Animation->StartCaching(Lid)->FrameCount(), 75);
  EXPECT_EQ(body->BufferedFrames(), 0);
  EXPECT_FALSE(body->IsBuffered);
  EXPECT_EQ(Animation->BufferingState, TAnimationBufferingState::Caching);
}

TEST_F(AnimationCache, WithoutFactoryFramesAreCountedButEmpty)
{
  SetMeshBufferObjectFactory({});
  Animation->InitializeCaching(&Model);
  TAnimationBuffer* body = Animation->StartCaching(Body);
  const TVertexBuffer vertices = Positions(4, 0);
  const TIndexBuffer indices(3);
  Animation->CacheFrame(body, &vertices, &indices, {TAnimationCachingFlag::VertexPosition});
  EXPECT_EQ(body->BufferedFrames(), 1);
  Animation->FinalizeCaching();
  EXPECT_EQ(Animation->GetNextCacheFrame(Body, 0), nullptr);
}

TEST_F(AnimationCache, CacheWantsACachingObject)
{
  TComponent other(nullptr);
  EXPECT_THROW(Animation->Cache(&other), EInvalidCast);
}

TEST_F(AnimationCache, CachingWithoutAnimationLayerRaises)
{
  SetAnimationBakeSceneFactory({});
  try {
    TAnimationCaching caching(nullptr, &Model, {TAnimationCachingFlag::VertexPosition}, nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "failed to cache model animations - no animation layer installed");
  }
  // A model of another kind is refused by the installed layer.
  SetAnimationBakeSceneFactory([](TModelDef*, TComponent*) { return std::unique_ptr<IAnimationBakeScene>(); });
  TComponent notAModel(nullptr);
  try {
    TAnimationCaching caching(nullptr, &Model, {}, &notAModel);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "failed to cache model animations - model not a valid TQuelmarModel");
  }
  SetAnimationBakeSceneFactory({});
}

// ---- frame data helpers ----

TEST(AnimationFrameCompression, SourceStreamPacksOneAttribute)
{
  TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::ColorF1, TVertexFormat::TexCoord0, TVertexFormat::TexCoord1}, 3);
  for (int32_t i = 0; i < 3; ++i) {
    vb.SetVertex(i, {float(i), 0, 0});
    vb.SetTexCoord(1, i, {0.5f * float(i), 1});
    vb.SetColorF(1, i, {1, 0.5f, 0, 1});
  }
  TMemoryStream stream;
  TAnimationFrameCompression::SetSourceStream(TVertexFormat::TexCoord1, vb, stream);
  ASSERT_EQ(stream.Size(), 24);
  EXPECT_EQ(stream.Position(), 0);
  float uv[2];
  std::memcpy(uv, static_cast<const uint8_t*>(stream.Memory()) + 16, 8);
  EXPECT_EQ(uv[0], 1.0f);
  EXPECT_EQ(uv[1], 1.0f);
  // A float colour of set 1 becomes a 32-bit colour (alpha in the high byte, then red, green, blue).
  TAnimationFrameCompression::SetSourceStream(TVertexFormat::Color1, vb, stream);
  ASSERT_EQ(stream.Size(), 12);
  uint32_t color;
  std::memcpy(&color, stream.Memory(), 4);
  EXPECT_EQ(color, 0xFFFF8000u);
  // A buffer of that attribute alone is written whole.
  TVertexBuffer uvOnly({TVertexFormat::TexCoord0}, 5);
  uvOnly.SetTexCoord(0, 4, {3, 4});
  TAnimationFrameCompression::SetSourceStream(TVertexFormat::TexCoord1, uvOnly, stream);
  ASSERT_EQ(stream.Size(), 40);
  EXPECT_EQ(std::memcmp(stream.Memory(), uvOnly.Buffer(), 40), 0);
}

// Every colour set, stored as a 32-bit or as a float colour, leaves as the 32-bit colours it was
// given (the float form converted), whichever of its two formats is asked for; a set the buffer
// does not hold leaves as zeros. The compressed form inflates to the same bytes.
TEST(AnimationFrameCompression, ColourSetsRoundTripAsThirtyTwoBitColours)
{
  const TAlphaColor given[3] = {0xFF102030u, 0x80FF0001u, 0x00000000u};
  for (int set = 0; set < 4; ++set)
    for (const bool asFloat : {false, true}) {
      SCOPED_TRACE("set " + std::to_string(set) + (asFloat ? " float" : " 32-bit"));
      const auto byteFormat = static_cast<TVertexFormat>(int(TVertexFormat::Color0) + set);
      const auto floatFormat = static_cast<TVertexFormat>(int(TVertexFormat::ColorF0) + set);
      const int other = (set + 1) % 4;
      for (const bool alone : {false, true}) {
        TVertexFormats formats{asFloat ? floatFormat : byteFormat};
        if (!alone)
          formats.Include(TVertexFormat::Vertex).Include(TVertexFormat::Normal);
        TVertexBuffer vb(formats, 3);
        for (int32_t i = 0; i < 3; ++i)
          vb.SetColor(set, i, given[i]);
        const std::vector<uint8_t> expected(reinterpret_cast<const uint8_t*>(given),
                                            reinterpret_cast<const uint8_t*>(given) + sizeof given);
        for (const TVertexFormat format : {byteFormat, floatFormat}) {
          TMemoryStream stream;
          TAnimationFrameCompression::SetSourceStream(format, vb, stream);
          ASSERT_EQ(stream.Size(), 12) << "alone " << alone;
          const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
          EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12), expected) << "alone " << alone;
          std::unique_ptr<TMemoryStream> packed = TAnimationFrameCompression::Compress(format, vb);
          EXPECT_EQ(Inflate(*packed), expected) << "alone " << alone;
        }
        if (!alone) {
          TMemoryStream absent;
          TAnimationFrameCompression::SetSourceStream(static_cast<TVertexFormat>(int(TVertexFormat::ColorF0) + other),
                                                      vb, absent);
          const auto* bytes = static_cast<const uint8_t*>(absent.Memory());
          EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + absent.Size()), std::vector<uint8_t>(12, 0));
        }
      }
    }
}

TEST(AnimationFrameCompression, CompressRoundTrip)
{
  std::vector<uint8_t> data(1024 * 1024 + 17); // more than one 1 MiB block
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t((i * 7) ^ (i >> 9));
  std::unique_ptr<TMemoryStream> packed = TAnimationFrameCompression::Compress(data.data(), int64_t(data.size()));
  EXPECT_EQ(packed->Position(), packed->Size());
  EXPECT_LT(packed->Size(), int64_t(data.size()));
  EXPECT_EQ(Inflate(*packed), data);
  // Damaged data raise.
  std::vector<uint8_t> junk(64, 0x5A);
  TMemoryStream bad;
  bad.WriteBuffer(junk.data(), int64_t(junk.size()));
  bad.SetPosition(0);
  EXPECT_THROW(TAnimationFrameCompression::Decompress(bad), EZlibError);
}

} // namespace
