// Texture traffic on the shared context: a 4096 x 4096 BGRA picture uploaded with mipmaps (made
// from a texture bitmap, and refreshed after the bitmap changed), and a 1920 x 1080 frame read
// back into a bitmap, each beside the plain GL calls that move the same bytes (the floor on this
// driver). Every iteration ends with glFinish, so queued GPU work is inside the time.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BenchContext.h"
#include "lib/context/Quelmar.Context.Texturing.h"

namespace {

// Runs pairs of benchmarks that move the same number of bytes, once through the framework's
// bitmap, texture and context classes and once through direct GL calls. Each one first checks that
// the context is ready and skips with an error if not, then prepares its picture or frame outside
// the timed loop. The upload loops end in glFinish, while the read-back loops end with the pixels
// in client memory. After the loop the iteration count is turned into a byte rate, so the two
// sides of a pair can be compared directly.
constexpr int UploadSide = 4096;
constexpr int FrameWidth = 1920, FrameHeight = 1080;

// A picture with content in every byte, so that nothing can take a shortcut over constant data.
void Fill(TBitmap& ABitmap, uint32_t ASeed)
{
  TBitmapData data;
  ABitmap.Map(TMapAccess::Write, data);
  for (int y = 0; y < data.Height; ++y) {
    auto* row = static_cast<uint32_t*>(data.GetScanline(y));
    // The unsigned products wrap modulo 2^32, which is well defined; with seed 1, pixel (0, 0)
    // becomes 1 and pixel (1, 0) becomes 2654435760.
    for (int x = 0; x < data.Width; ++x)
      row[x] = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ ASeed;
  }
  ABitmap.Unmap(data);
}

void SetBytes(benchmark::State& AState, int64_t ABytesPerIteration)
{
  // Must be called after the loop, when iterations() holds the final count. An upload counts 4096
  // * 4096 * 4 = 67,108,864 bytes, so the generated mipmap levels are left out of the rate.
  AState.SetBytesProcessed(AState.iterations() * ABytesPerIteration);
}

void BM_Upload_Framework_NewTexture(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  TQuelmarTextureBitmap bitmap(UploadSide, UploadSide);
  bitmap.SetStyle({TTextureStyle::MipMaps});
  Fill(bitmap, 1);
  for (auto _ : state) {
    // The texture dies at the end of each pass, so its release is timed along with its creation.
    std::unique_ptr<TTexture> texture = TContextManager::DefaultContextClass()->BitmapToTexture(&bitmap);
    glFinish();
    benchmark::DoNotOptimize(texture->Handle());
  }
  SetBytes(state, int64_t(UploadSide) * UploadSide * 4);
}

void BM_Upload_Framework_ChangedBitmap(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  TQuelmarTextureBitmap bitmap(UploadSide, UploadSide);
  bitmap.SetStyle({TTextureStyle::MipMaps});
  Fill(bitmap, 2);
  // Requested once before the loop, to keep the first creation of the texture out of the time.
  bitmap.QuelmarTexture();
  TBitmapData data;
  for (auto _ : state) {
    // A write access marks the pixels changed; the next request uploads them again.
    bitmap.Map(TMapAccess::Write, data);
    // No pixel is written between the two calls, so the loop doesn't pay for refilling the
    // picture.
    bitmap.Unmap(data);
    benchmark::DoNotOptimize(bitmap.QuelmarTexture()->Handle());
    glFinish();
  }
  SetBytes(state, int64_t(UploadSide) * UploadSide * 4);
}

// A mipmapped RGBA8 texture from the picture, left bound.
GLuint MakePlainTexture(const QImage& AImage)
{
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  // Pixels of four bytes keep every row a multiple of GL's default unpack alignment of 4, so no
  // glPixelStorei is needed.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, AImage.width(), AImage.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
               AImage.constBits());
  glGenerateMipmap(GL_TEXTURE_2D);
  return name;
}

void BM_Update_PlainGL(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  TBitmap bitmap(UploadSide, UploadSide);
  Fill(bitmap, 4);
  const QImage& image = bitmap.Image();
  // The texture stays bound from here on, and the loop's calls act on that binding.
  const GLuint name = MakePlainTexture(image);
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, UploadSide, UploadSide, GL_BGRA, GL_UNSIGNED_BYTE, image.constBits());
    // Replacing level 0 leaves the smaller levels as they were, so they are rebuilt on every pass.
    glGenerateMipmap(GL_TEXTURE_2D);
    glFinish();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &name);
  SetBytes(state, int64_t(UploadSide) * UploadSide * 4);
}

void BM_Upload_PlainGL(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  TBitmap bitmap(UploadSide, UploadSide);
  Fill(bitmap, 3);
  const QImage& image = bitmap.Image();
  for (auto _ : state) {
    const GLuint name = MakePlainTexture(image);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    // Deleted inside the loop, to match the framework benchmark, which also frees its texture on
    // every pass.
    glDeleteTextures(1, &name);
  }
  SetBytes(state, int64_t(UploadSide) * UploadSide * 4);
}

// An offscreen frame cleared to one colour, the source for both read-back benchmarks. Context is
// built on a raw pointer to Target, and members are destroyed in reverse order, so Target must
// stay declared first to outlive it.
struct TFrame {
  std::unique_ptr<TTexture> Target;
  std::unique_ptr<TContext3D> Context;
  TFrame()
  {
    Target = std::make_unique<TTexture>();
    Target->SetPixelFormat(TPixelFormat::BGRA);
    Target->SetStyle({TTextureStyle::RenderTarget});
    Target->SetSize(FrameWidth, FrameHeight);
    Context = TContextManager::CreateFromTexture(Target.get(), TMultisample::None, true);
    auto* gl = dynamic_cast<TCustomContextOpenGL*>(Context.get());
    gl->BeginSceneRendering();
    Context->Clear(0xFF336699);
    gl->EndSceneRendering();
  }
};

void BM_ReadBack_Framework(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  TFrame frame;
  TBitmap bitmap(FrameWidth, FrameHeight);
  for (auto _ : state) {
    frame.Context->CopyToBitmap(&bitmap, TRect(0, 0, FrameWidth, FrameHeight));
    benchmark::DoNotOptimize(bitmap.Image().constBits());
  }
  // Any pixel would serve, since TFrame clears the whole frame to this colour.
  if (bitmap.Pixel(5, 5) != 0xFF336699)
    state.SkipWithError("read back the wrong picture");
  SetBytes(state, int64_t(FrameWidth) * FrameHeight * 4);
}

void BM_ReadBack_PlainGL(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  TFrame frame;
  std::vector<uint8_t> pixels(size_t(FrameWidth) * FrameHeight * 4);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(frame.Context.get());
  // glReadPixels reads from the bound framebuffer, so this must come before the loop; binding once
  // keeps its cost out of the time.
  gl->DefaultFrameBuf()->Bind(gl);
  for (auto _ : state) {
    // Reading into client memory returns only when the pixels have arrived, so this waits for the
    // GPU without glFinish.
    glReadPixels(0, 0, FrameWidth, FrameHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
  gl->DefaultFrameBuf()->Unbind(gl);
  SetBytes(state, int64_t(FrameWidth) * FrameHeight * 4);
}

// Wall-clock time is used because waiting for the GPU may take little CPU time, which would make
// the rates look too high.
BENCHMARK(BM_Upload_Framework_NewTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload_Framework_ChangedBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload_PlainGL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Update_PlainGL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBack_Framework)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBack_PlainGL)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
