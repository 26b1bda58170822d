/*
 * Runs a filter's shader passes on the GPU and keeps the registry that filters are created from.
 * Create copies a class's description into a new filter, the setters change its values, and Apply
 * uploads the pictures premultiplied, lets the passes alternate between at most two render targets
 * and reads the last one back as straight alpha. LoadShaders depends on Apply, which sets the
 * current context, pass number and textures before calling it and drops the context and textures
 * afterwards. Two function-local statics are shared by the filters: the registry, guarded by its
 * mutex, and the pool of reusable targets, which has no lock.
 */
#include "platform/Filters.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "platform/Canvas.h"
#include "platform/Context3D.h"
#include "platform/Shaders.h"
#include "platform/SysUtils.h"

namespace {

// The quad every pass draws: clip-space corners with the texture coordinate of each, (0, 0) at
// the bottom-left.
struct TQuadVertex {
  // The member order is tied to the vertex declaration in Apply: position at byte 0, texture
  // coordinate at byte 12, 20 bytes per vertex. Adding or moving a member means changing that
  // declaration as well.
  float X, Y, Z, U, V;
};
constexpr std::array<TQuadVertex, 4> QuadVertices = {{
    {-1.0f, -1.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, -1.0f, 0.0f, 1.0f, 0.0f},
    {1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
    {-1.0f, 1.0f, 0.0f, 0.0f, 1.0f},
}};
// Two triangles that share the diagonal from corner 0 to corner 2. Apply passes the index size as
// sizeof(uint16_t), so the element type cannot change here alone.
constexpr std::array<uint16_t, 6> QuadIndices = {0, 1, 2, 0, 2, 3};

// The corners are already in clip space, so w is 1 and no matrix is involved. A pixel shader has
// to declare the varying with this same name and type, or the two do not link.
constexpr const char* FilterVertexShaderText = R"(attribute vec3 a_Position;
attribute vec2 a_TexCoord0;
varying vec4 TEX0;
void main()
{
  TEX0 = vec4(a_TexCoord0, 0.0, 0.0);
  gl_Position = vec4(a_Position, 1.0);
}
)";

const char* TypeName(TFilterValueType AType)
{
  switch (AType) {
  case TFilterValueType::Float: return "Float";
  case TFilterValueType::Point: return "Point";
  case TFilterValueType::Color: return "Color";
  case TFilterValueType::Bitmap: return "Bitmap";
  }
  return "?";
}

// round(AValue / 255) for AValue in 0 .. 255 * 255, without a division.
inline uint8_t DivideBy255(uint32_t AValue)
{
  // Adding 128 rounds to nearest, and adding the value's own high byte corrects for dividing by
  // 256 instead of 255. For 100 * 128 = 12800: 12928 + 50 = 12978, shifted right by 8 gives 50
  // (the exact quotient is 50.2). The largest input, 65025, gives 255.
  AValue += 128;
  return static_cast<uint8_t>((AValue + (AValue >> 8)) >> 8);
}

// The bitmap's straight-alpha B, G, R, A rows as premultiplied rows, tightly packed.
void PremultiplyInto(const TBitmap& ABitmap, std::vector<uint8_t>& AOut)
{
  const QImage& image = ABitmap.Image();
  const int width = image.width();
  const int height = image.height();
  // Apply sends one scratch vector through its uploads in turn; resize keeps the capacity, so a
  // smaller picture after a larger one allocates nothing.
  AOut.resize(size_t(width) * size_t(height) * 4);
  uint8_t* out = AOut.data();
  for (int y = 0; y < height; ++y) {
    // Rows are fetched one by one because a QImage may pad its scan lines, while the output has no
    // gaps. constScanLine also avoids detaching pixels that are shared with another image.
    const uint8_t* in = image.constScanLine(y);
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      const uint32_t a = in[3];
      out[0] = DivideBy255(in[0] * a);
      out[1] = DivideBy255(in[1] * a);
      out[2] = DivideBy255(in[2] * a);
      out[3] = static_cast<uint8_t>(a);
    }
  }
}

// Premultiplied B, G, R, A rows back to straight alpha, in place. A colour above its alpha (which
// blending can leave) saturates.
void Unpremultiply(const TBitmapData& AData)
{
  for (int y = 0; y < AData.Height; ++y) {
    auto* p = static_cast<uint8_t*>(AData.GetScanline(y));
    for (int x = 0; x < AData.Width; ++x, p += 4) {
      const uint32_t a = p[3];
      if (a == 255)
        continue;
      // Alpha 0 would divide by zero below, and no colour can be recovered from it, so the pixel
      // becomes plain transparent black.
      if (a == 0) {
        p[0] = p[1] = p[2] = 0;
        continue;
      }
      // Adding a / 2 rounds to nearest. With alpha 128 a stored 64 becomes (16320 + 64) / 128 =
      // 128, while a stored 200, which exceeds its alpha, would come to 398 and is held at 255.
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255u + a / 2) / a));
    }
  }
}

// A texture the passes render into or read from, stored as render targets are (bottom row first).
std::unique_ptr<TTexture> MakeFilterTexture(int32_t AWidth, int32_t AHeight)
{
  auto texture = std::make_unique<TTexture>();
  texture->SetSize(AWidth, AHeight);
  texture->SetPixelFormat(TPixelFormat::BGRA);
  texture->SetStyle({TTextureStyle::RenderTarget});
  return texture;
}

// A texture holding the picture, premultiplied.
std::unique_ptr<TTexture> UploadPicture(const TBitmap& ABitmap, std::vector<uint8_t>& AScratch)
{
  auto texture = MakeFilterTexture(ABitmap.Width(), ABitmap.Height());
  PremultiplyInto(ABitmap, AScratch);
  // The pitch of width * 4 matches the gapless rows PremultiplyInto produces, not the scan line
  // length of the source image.
  texture->UpdateTexture(AScratch.data(), ABitmap.Width() * 4);
  return texture;
}

// A copy whose pixels are shared with the source until either changes; nullptr for no picture.
std::unique_ptr<TBitmap> CopyOf(const TBitmap* ABitmap)
{
  // An empty bitmap counts as no picture, so setting one clears the input or value just as nullptr
  // does, and a stored copy is known to have a size above zero.
  if (ABitmap == nullptr || ABitmap->IsEmpty())
    return nullptr;
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(ABitmap);
  return copy;
}

// The class is referenced, not owned, so it has to outlive its registration. Name is taken from
// the description at registration, which lets lookups by name compare strings without building
// every description again.
struct TFilterEntry {
  std::string Category;
  const TFilterClass* Class;
  std::string Name;
};

struct TFilterRegistry {
  std::mutex Lock;
  std::vector<TFilterEntry> Entries;   // in registration order
};

// Built on first use, so registering does not depend on the order in which static objects of
// different source files are initialised.
TFilterRegistry& Registry()
{
  static TFilterRegistry registry;
  return registry;
}

// The filter context (see TFilterManager::ResizeContext).
struct TFilterContextPool {
  struct TSlot {
    std::unique_ptr<TTexture> Target;
    std::unique_ptr<TContext3D> Context; // after its target, so freed before it
  };
  TPoint Size{0, 0};
  std::vector<TSlot> Slots;
  // Slots below Index are held by running filters and those from Index on are free, so it stays
  // between 0 and the number of slots.
  int32_t Index = 0;
};

TFilterContextPool& FilterContexts()
{
  static TFilterContextPool pool;
  return pool;
}

// The filter context's targets one run holds: taken in turn while the run starts, given back
// when it ends, however it ends.
class TFilterContextHold {
public:
  TFilterContextHold() = default;
  // Subtracting a count frees the right slots only if runs end in the reverse order of their
  // start. Apply ensures this by keeping the hold as a local: a run started inside another takes
  // the slots above it and returns them first.
  ~TFilterContextHold() { FilterContexts().Index -= FTaken; }
  TFilterContextHold(const TFilterContextHold&) = delete;
  TFilterContextHold& operator=(const TFilterContextHold&) = delete;

  // The next target of the filter context when ASize is its size (made when there is none yet),
  // nullptr otherwise.
  const TFilterContextPool::TSlot* Take(TPoint ASize, const TContextClass& AClass)
  {
    TFilterContextPool& pool = FilterContexts();
    if (ASize.X != pool.Size.X || ASize.Y != pool.Size.Y || ASize.X <= 0 || ASize.Y <= 0)
      return nullptr;
    // Every existing slot is in use, so another is made. The first two-pass run finds no slots and
    // makes slots 0 and 1; the next run of that size starts at Index 0 again and reuses both.
    if (size_t(pool.Index) == pool.Slots.size()) {
      TFilterContextPool::TSlot slot;
      slot.Target = MakeFilterTexture(ASize.X, ASize.Y);
      slot.Target->Initialize();
      slot.Context = AClass->CreateFromTexture(slot.Target.get(), TMultisample::None, false);
      pool.Slots.push_back(std::move(slot));
    }
    // Counted only once the slot exists, so a failure while making it leaves FTaken and Index in
    // agreement.
    ++FTaken;
    // The pointer is good only until the next Take, whose push_back may move the slots. Apply
    // therefore copies the texture and context pointers out at once; those objects stay where they
    // are when a slot moves.
    return &pool.Slots[size_t(pool.Index++)];
  }

private:
  int32_t FTaken = 0;
};

} // namespace

// -------------------------------------------------------------------------------- TFilterValueRec

TFilterValueRec TFilterValueRec::FloatValue(std::string_view AName, std::string_view ADesc, float ADefault, float AMin,
                                            float AMax)
{
  // The type of the default picks the variant's alternative and has to agree with the value type
  // given beside it, since the getters read it with std::get, which throws on another alternative.
  // The initialisers follow the member order of the record.
  return {std::string(AName), std::string(ADesc), TFilterValueType::Float, ADefault, AMin, AMax};
}

TFilterValueRec TFilterValueRec::PointValue(std::string_view AName, std::string_view ADesc, TPointF ADefault,
                                            TPointF AMin, TPointF AMax)
{
  return {std::string(AName), std::string(ADesc), TFilterValueType::Point, ADefault, AMin, AMax};
}

TFilterValueRec TFilterValueRec::ColorValue(std::string_view AName, std::string_view ADesc, TAlphaColor ADefault,
                                            TAlphaColor AMin, TAlphaColor AMax)
{
  return {std::string(AName), std::string(ADesc), TFilterValueType::Color, ADefault, AMin, AMax};
}

TFilterValueRec TFilterValueRec::BitmapValue(std::string_view AName, std::string_view ADesc)
{
  // The three empty initialisers leave the variants at std::monostate; the picture itself is kept
  // in the filter's FBitmaps.
  return {std::string(AName), std::string(ADesc), TFilterValueType::Bitmap, {}, {}, {}};
}

// ----------------------------------------------------------------------------------- TFilterClass

std::unique_ptr<TFilter> TFilterClass::Create() const
{
  std::unique_ptr<TFilter> filter = NewInstance();
  TFilterRec rec = FilterAttr();
  // The description arrives only after the constructor has run, so a derived constructor sees no
  // values and no name yet, and ClassType would dereference null there.
  filter->FClass = this;
  filter->FName = std::move(rec.Name);
  filter->FValues = std::move(rec.Values);
  // One slot per value, whatever its type, so that a value's index in FValues is also its index in
  // FBitmaps.
  filter->FBitmaps.resize(filter->FValues.size());
  return filter;
}

// ---------------------------------------------------------------------------------------- TFilter

TFilter::TFilter() = default;

TFilter::~TFilter() = default;

TFilterValueRec& TFilter::FindValue(std::string_view AName, TFilterValueType AType)
{
  // Casting const away is valid because this overload runs only on a non-const filter, whose
  // values are not const either.
  return const_cast<TFilterValueRec&>(std::as_const(*this).FindValue(AName, AType));
}

const TFilterValueRec& TFilter::FindValue(std::string_view AName, TFilterValueType AType) const
{
  // Names are compared exactly, case included, unlike the lookup of filter classes by name. The
  // first match decides, even when its type is the wrong one.
  for (const TFilterValueRec& value : FValues)
    if (value.Name == AName) {
      if (value.ValueType != AType)
        throw EFilterException(Format("Filter value \"%s\" of %s is a %s value, not a %s value", AName, FName,
                                      TypeName(value.ValueType), TypeName(AType)));
      return value;
    }
  throw EFilterException(Format("Filter %s has no value \"%s\"", FName, AName));
}

float TFilter::ValuesAsFloat(std::string_view AName) const
{
  return std::get<float>(FindValue(AName, TFilterValueType::Float).Value);
}

void TFilter::SetValuesAsFloat(std::string_view AName, float AValue)
{
  FindValue(AName, TFilterValueType::Float).Value = AValue;
}

TPointF TFilter::ValuesAsPoint(std::string_view AName) const
{
  return std::get<TPointF>(FindValue(AName, TFilterValueType::Point).Value);
}

void TFilter::SetValuesAsPoint(std::string_view AName, TPointF AValue)
{
  FindValue(AName, TFilterValueType::Point).Value = AValue;
}

TAlphaColor TFilter::ValuesAsColor(std::string_view AName) const
{
  return std::get<TAlphaColor>(FindValue(AName, TFilterValueType::Color).Value);
}

void TFilter::SetValuesAsColor(std::string_view AName, TAlphaColor AValue)
{
  FindValue(AName, TFilterValueType::Color).Value = AValue;
}

const TBitmap* TFilter::ValuesAsBitmap(std::string_view AName) const
{
  const TFilterValueRec& value = FindValue(AName, TFilterValueType::Bitmap);
  // FindValue returns a reference into FValues, so the distance from the first element is the
  // value's index: the third value gives 2 and reads FBitmaps[2]. This would break if FindValue
  // returned a copy. The result is null while no bitmap is set.
  return FBitmaps[size_t(&value - FValues.data())].get();
}

void TFilter::SetValuesAsBitmap(std::string_view AName, const TBitmap* ABitmap)
{
  const TFilterValueRec& value = FindValue(AName, TFilterValueType::Bitmap);
  FBitmaps[size_t(&value - FValues.data())] = CopyOf(ABitmap);
}

void TFilter::SetInput(const TBitmap* ABitmap)
{
  FInputBitmap = CopyOf(ABitmap);
}

TPoint TFilter::OutputSize()
{
  int32_t width = InputWidth();
  int32_t height = InputHeight();
  // CalcSize is virtual and changes both numbers in place. Apply comes through here before any
  // pass, so whatever a filter derives there is ready when LoadShaders runs. A negative result is
  // clamped to 0, which Apply treats as nothing to draw.
  CalcSize(width, height);
  return TPoint(std::max(width, 0), std::max(height, 0));
}

TContext3D& TFilter::FilterContext() const
{
  if (FContext == nullptr)
    throw EFilterException(Format("Filter %s is not running a pass", FName));
  return *FContext;
}

TContextShader* TFilter::FilterVertexShader()
{
  // Registered on every request: the shader manager returns the registered shader, and a
  // finalised manager (the context layer's shut-down) gets it anew.
  const TContextShaderSource source(TContextShaderArch::GLSL, FilterVertexShaderText);
  return TShaderManager::RegisterShaderFromData("filter.fvs", TContextShaderKind::VertexShader, "", {&source, 1});
}

void TFilter::LoadShaders()
{
  TContext3D& context = FilterContext();
  // A pass without an entry in FShaders gets nullptr as its pixel shader instead of an index past
  // the end.
  context.SetShaders(FilterVertexShader(), FPass >= 0 && size_t(FPass) < FShaders.size() ? FShaders[size_t(FPass)]
                                                                                           : nullptr);
  const float width = static_cast<float>(InputWidth());
  const float height = static_cast<float>(InputHeight());
  for (size_t i = 0; i < FValues.size(); ++i) {
    const TFilterValueRec& value = FValues[i];
    switch (value.ValueType) {
    case TFilterValueType::Float: {
      const float v = std::get<float>(value.Value);
      context.SetShaderVariable(value.Name, TVector3D(v, v, v, v));
      break;
    }
    case TFilterValueType::Point: {
      // Texture space has its origin at the bottom: y is mirrored.
      const TPointF p = std::get<TPointF>(value.Value);
      // For an input of 200 x 100 the point (50, 25) becomes (0.25, 0.75). The divisors are the
      // input's size, not the output's, and are not zero during a run because Apply returns early
      // when there is no input.
      context.SetShaderVariable(value.Name, TVector3D(p.X / width, (height - p.Y) / height, 0.0f, 0.0f));
      break;
    }
    case TFilterValueType::Color: {
      const TAlphaColorF c = TAlphaColorF::Create(std::get<TAlphaColor>(value.Value));
      // The colour goes over with straight alpha, while the textures hold premultiplied colours; a
      // shader that mixes the two has to account for that.
      context.SetShaderVariable(value.Name, TVector3D(c.R, c.G, c.B, c.A));
      break;
    }
    case TFilterValueType::Bitmap:
      if (i < FValueTextures.size() && FValueTextures[i] != nullptr)
        context.SetShaderVariable(value.Name, FValueTextures[i]);
      break;
    }
  }
}

std::unique_ptr<TBitmap> TFilter::Apply()
{
  auto result = std::make_unique<TBitmap>();
  // This and the empty-size case return before a context class is looked up, so they succeed even
  // when none is registered.
  if (FInputBitmap == nullptr)
    return result;
  const TPoint size = OutputSize();
  if (size.X <= 0 || size.Y <= 0)
    return result;
  const TContextClass contextClass = TContextManager::DefaultContextClass();
  if (contextClass == nullptr)
    throw EContext3DException("no 3D context class is registered");
  const int32_t maxSize = contextClass->MaxTextureSize();
  // A limit of 0 or less is taken as unknown and skips the check.
  if (maxSize > 0 && (size.X > maxSize || size.Y > maxSize))
    throw EFilterException(Format("Filter %s: an output of %d x %d pixels exceeds the largest texture (%d)", FName,
                                  size.X, size.Y, maxSize));

  // No other drawing of the platform runs between the passes.
  TCanvas::Lock();
  // Declared before the textures and contexts and therefore destroyed after them: they are freed
  // while the canvas lock is still held, also when a pass throws.
  struct TUnlock {
    ~TUnlock() { TCanvas::Unlock(); }
  } unlock;

  // Textures first, contexts after: a context goes before the texture it renders into.
  std::vector<uint8_t> scratch;
  const std::unique_ptr<TTexture> input = UploadPicture(*FInputBitmap, scratch);
  std::unique_ptr<TTexture> transparent;
  std::vector<std::unique_ptr<TTexture>> valueTextures;
  // These are borrowed pointers, parallel to FValues. They survive growth of valueTextures, which
  // moves only the owning pointers and not the textures.
  std::vector<TTexture*> bound(FValues.size(), nullptr);
  for (size_t i = 0; i < FValues.size(); ++i) {
    if (FValues[i].ValueType != TFilterValueType::Bitmap)
      continue;
    if (FBitmaps[i] != nullptr) {
      valueTextures.push_back(UploadPicture(*FBitmaps[i], scratch));
      bound[i] = valueTextures.back().get();
    } else if (FValues[i].Name == FNeedInternalSecondTex) {
      bound[i] = input.get();
    } else {
      // Made at most once per run and shared by the bitmap values that have nothing else to bind.
      if (!transparent) {
        TBitmap empty(1, 1);
        transparent = UploadPicture(empty, scratch);
      }
      bound[i] = transparent.get();
    }
  }
  const int32_t passCount = std::max(FPassCount, 1);
  // Passes take turns in two targets: the filter context's when the output has its size, else
  // targets of the run's own.
  std::array<std::unique_ptr<TTexture>, 2> ownTargets;
  std::array<std::unique_ptr<TContext3D>, 2> ownContexts;
  TFilterContextHold held;
  std::array<TTexture*, 2> targets{};
  std::array<TContext3D*, 2> contexts{};
  // A single-pass filter takes one target only; from two passes on, two are enough, because a pass
  // needs just the output of the one before it.
  for (size_t i = 0; i < size_t(std::min(passCount, 2)); ++i) {
    if (const auto* slot = held.Take(size, contextClass)) {
      targets[i] = slot->Target.get();
      contexts[i] = slot->Context.get();
      continue;
    }
    ownTargets[i] = MakeFilterTexture(size.X, size.Y);
    ownTargets[i]->Initialize();
    ownContexts[i] = contextClass->CreateFromTexture(
        ownTargets[i].get(), FAntiAlise ? TMultisample::FourSamples : TMultisample::None, false);
    targets[i] = ownTargets[i].get();
    contexts[i] = ownContexts[i].get();
  }

  // The run's textures are reachable from LoadShaders only while the passes run.
  struct TRunState {
    TFilter& Filter;
    // Also runs when a pass throws, leaving the filter without pointers to textures that are about
    // to be freed. It is declared after their owners, so it is destroyed before them.
    ~TRunState()
    {
      Filter.FContext = nullptr;
      Filter.FInput = nullptr;
      Filter.FValueTextures.clear();
    }
  } runState{*this};
  FInput = input.get();
  FValueTextures = std::move(bound);

  for (int32_t pass = 0; pass < passCount; ++pass) {
    // With three passes the targets are 0, 1, 0: pass 1 reads target 0 and pass 2 reads target 1.
    // A pass thus never samples the texture it is rendering into, which OpenGL leaves undefined.
    TContext3D& context = *contexts[size_t(pass % 2)];
    TTexture* passInput = pass == 0 ? input.get() : targets[size_t((pass - 1) % 2)];
    if (!context.BeginScene())
      throw EFilterException(Format("Filter %s: cannot begin the scene of pass %d", FName, pass));
    // Created only after BeginScene succeeded, so a scene that could not begin is not ended, while
    // one that did is ended even if LoadShaders throws.
    struct TEndScene {
      TContext3D& Context;
      ~TEndScene() { Context.EndScene(); }
    } endScene{context};
    // The states of an enclosing scene come back when this one ends.
    context.PushContextStates();
    // The states may be left over from other drawing, so each one that matters is set. With
    // blending off the shader's output, alpha included, replaces the target's pixels; scissor,
    // stencil and depth tests could otherwise cut away parts of the quad.
    context.SetContextState(TContextState::csAlphaBlendOff);
    context.SetContextState(TContextState::csZTestOff);
    context.SetContextState(TContextState::csZWriteOff);
    context.SetContextState(TContextState::csStencilOff);
    context.SetContextState(TContextState::csScissorOff);
    context.SetContextState(TContextState::csColorWriteOn);
    context.SetContextState(TContextState::csAllFace);
    // A pooled target still holds the picture of an earlier run or pass, which would show wherever
    // a shader discards a pixel.
    context.Clear({TClearTarget::Color}, TAlphaColors::Null, 1.0f, 0);
    FContext = &context;
    FPass = pass;
    LoadShaders();
    // Set after LoadShaders, which a filter may override and which selects the shaders this
    // variable is meant for.
    context.SetShaderVariable("Input", passInput);
    static const TVertexDeclaration declaration = {{TVertexFormat::Vertex, 0},
                                                   {TVertexFormat::TexCoord0, 3 * int32_t(sizeof(float))}};
    context.DrawPrimitives(TPrimitivesKind::Triangles, QuadVertices.data(), QuadIndices.data(), declaration,
                           int32_t(sizeof(TQuadVertex)), int32_t(QuadVertices.size()), int32_t(sizeof(uint16_t)),
                           int32_t(QuadIndices.size()), nullptr, 1.0f);
    // From here until the next pass FilterContext raises again instead of handing out a context
    // whose scene has ended.
    FContext = nullptr;
  }

  result->SetSize(size.X, size.Y);
  TBitmapData data;
  if (!result->Map(TMapAccess::Write, data))
    throw EFilterException(Format("Filter %s: cannot map the result", FName));
  // The guard refers to the bitmap itself and not to the owning pointer, so it still unmaps
  // correctly after the return has moved that pointer out. Unpremultiply works on the mapped bytes
  // and has to run before that.
  struct TUnmap {
    TBitmap& Bitmap;
    TBitmapData& Data;
    ~TUnmap() { Bitmap.Unmap(Data); }
  } unmap{*result, data};
  // The last pass rendered into this target: index 0 for an odd number of passes, 1 for an even
  // one.
  contexts[size_t((passCount - 1) % 2)]->CopyToBits(data.Data, data.Pitch, TRect(0, 0, size.X, size.Y));
  Unpremultiply(data);
  return result;
}

// ---------------------------------------------------------------------------------- TFilterManager

void TFilterManager::RegisterFilter(std::string_view ACategory, const TFilterClass& AClass)
{
  // Read before the lock is taken, so the class's own code does not run under the mutex. The mutex
  // is not recursive, and a call back into the manager from there would deadlock.
  std::string name = AClass.FilterAttr().Name;
  TFilterRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  // A class is recognised by its address, not its name. Two classes with the same filter name are
  // both kept, and a lookup by name finds the one registered first.
  for (TFilterEntry& entry : r.Entries)
    if (entry.Class == &AClass) {
      entry.Category = ACategory;
      entry.Name = std::move(name);
      return;
    }
  r.Entries.push_back({std::string(ACategory), &AClass, std::move(name)});
}

void TFilterManager::UnInitialize()
{
  TFilterRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  // Only the entries go. The class objects are not owned here, and filters already created keep
  // pointing to theirs.
  r.Entries.clear();
}

int32_t TFilterManager::FilterCount()
{
  TFilterRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  return static_cast<int32_t>(r.Entries.size());
}

std::vector<std::string> TFilterManager::Categories()
{
  TFilterRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  std::vector<std::string> categories;
  // The order is that of the entries, and categories differing only in case count as different.
  for (const TFilterEntry& entry : r.Entries)
    if (std::find(categories.begin(), categories.end(), entry.Category) == categories.end())
      categories.push_back(entry.Category);
  return categories;
}

std::vector<const TFilterClass*> TFilterManager::FiltersInCategory(std::string_view ACategory)
{
  TFilterRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  std::vector<const TFilterClass*> classes;
  for (const TFilterEntry& entry : r.Entries)
    if (entry.Category == ACategory)
      classes.push_back(entry.Class);
  return classes;
}

const TFilterClass* TFilterManager::FilterClassByName(std::string_view AName)
{
  TFilterRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  for (const TFilterEntry& entry : r.Entries)
    if (SameText(entry.Name, AName))
      return entry.Class;
  return nullptr;
}

std::unique_ptr<TFilter> TFilterManager::FilterByName(std::string_view AName)
{
  // The lock is released again when this returns, so the filter's constructor and description run
  // without it.
  const TFilterClass* filterClass = FilterClassByName(AName);
  return filterClass != nullptr ? filterClass->Create() : nullptr;
}

void TFilterManager::ResizeContext(int32_t AWidth, int32_t AHeight)
{
  TFilterContextPool& pool = FilterContexts();
  const TPoint size(std::max(AWidth, 0), std::max(AHeight, 0));
  // An unchanged size keeps the targets already made, so a caller may repeat this call freely.
  // Negative sizes were raised to 0 first and compare equal to having no filter context.
  if (size.X == pool.Size.X && size.Y == pool.Size.Y)
    return;
  ResetContexts();
  // Set after the old targets are gone, so the slots in the pool match its size. New ones are not
  // made here but by the first run that takes them.
  pool.Size = size;
}

TPoint TFilterManager::ContextSize()
{
  return FilterContexts().Size;
}

void TFilterManager::ResetContexts()
{
  TFilterContextPool& pool = FilterContexts();
  // A run still holding targets would be left with dangling pointers, and its hold would later
  // subtract its count from this 0 and make the index negative.
  pool.Index = 0;
  pool.Slots.clear();
}

int32_t TFilterManager::ContextCount()
{
  // Counts the targets made, held or not: after a two-pass run at the pool's size this is at least
  // 2, while the index is back where it was before the run.
  return static_cast<int32_t>(FilterContexts().Slots.size());
}

int32_t TFilterManager::ContextIndex()
{
  return FilterContexts().Index;
}
