#pragma once
// The platform's image filters. A filter runs an image effect as one or more pixel-shader passes
// over an input picture on the default 3D context class and describes its values (name, type,
// default and range) in a record that editors list. Filter classes are registered by category
// with the filter manager, which makes filters by name.
//
// How a filter runs (Apply):
// - The output size comes from CalcSize, given the input size; an empty input or output gives an
//   empty picture and draws nothing.
// - Every pass renders one quad over a target of the output size. The platform's filter vertex
//   shader hands the pass's pixel shader its texture coordinate as "varying vec4 TEX0": (0, 0) is
//   the bottom-left and (1, 1) the top-right corner of the output.
// - Textures are stored as the context stores render targets, bottom row first, so texture
//   coordinate (0, 0) is the bottom-left corner of a picture too. Point values reach the shaders
//   in that space: (x / input width, (input height - y) / input height).
// - Pass 0 reads the input texture (FInput) under the variable "Input"; each later pass reads the
//   previous pass's output there.
// - On the GPU colours are premultiplied by alpha: pictures are premultiplied when uploaded and
//   the result is brought back to straight alpha when read (bitmaps keep straight alpha).
// - Bitmap values are bound under their names; one without a bitmap is bound to a transparent
//   texture, except the value FNeedInternalSecondTex names, which then gets the platform's
//   internal second texture: the input texture. No pass ever samples what an earlier draw left
//   on a texture unit.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Types3D.h"

class TContext3D;
class TContextShader;
class TTexture;

QV_DECLARE_EXCEPTION(EFilterException, Exception);

enum class TFilterValueType { Float, Point, Color, Bitmap };

// A Float, Point or Color value; a Bitmap value has none.
using TFilterValue = std::variant<std::monostate, float, TPointF, TAlphaColor>;

// One value of a filter: its description, and in a filter's list its current value in Value.
struct TFilterValueRec {
  std::string Name;
  std::string Desc;
  TFilterValueType ValueType = TFilterValueType::Float;
  TFilterValue Value;   // the default in a description
  TFilterValue Min;
  TFilterValue Max;

  static TFilterValueRec FloatValue(std::string_view AName, std::string_view ADesc, float ADefault, float AMin,
                                    float AMax);
  static TFilterValueRec PointValue(std::string_view AName, std::string_view ADesc, TPointF ADefault, TPointF AMin,
                                    TPointF AMax);
  static TFilterValueRec ColorValue(std::string_view AName, std::string_view ADesc, TAlphaColor ADefault,
                                    TAlphaColor AMin = 0, TAlphaColor AMax = 0);
  static TFilterValueRec BitmapValue(std::string_view AName, std::string_view ADesc);
};

// What the filter manager lists of a filter class: its name, a description and its values.
struct TFilterRec {
  std::string Name;
  std::string Desc;
  std::vector<TFilterValueRec> Values;
};

class TFilter;

// The class reference of a filter class: its class-level description and its virtual constructor.
class TFilterClass {
public:
  virtual ~TFilterClass() = default;

  virtual std::string ClassName() const = 0;
  virtual TFilterRec FilterAttr() const = 0;
  // A new filter with every value at its default.
  std::unique_ptr<TFilter> Create() const;

protected:
  virtual std::unique_ptr<TFilter> NewInstance() const = 0;
};

// The class reference of T, which has a default constructor and a static FilterAttr().
template <class T>
class TFilterClassOf final : public TFilterClass {
public:
  explicit TFilterClassOf(std::string_view AClassName) : FClassName(AClassName) {}
  std::string ClassName() const override { return FClassName; }
  TFilterRec FilterAttr() const override { return T::FilterAttr(); }

protected:
  std::unique_ptr<TFilter> NewInstance() const override { return std::make_unique<T>(); }

private:
  std::string FClassName;
};

class TFilter {
public:
  virtual ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  const TFilterClass& ClassType() const { return *FClass; }
  std::string ClassName() const { return FClass->ClassName(); }
  // The filter's name as its description gives it.
  const std::string& Name() const { return FName; }
  // The values with their current settings, in the description's order.
  const std::vector<TFilterValueRec>& Values() const { return FValues; }

  // Values by name. A name the filter does not have, or a value of another type, raises
  // EFilterException. Values are not limited to their range.
  float ValuesAsFloat(std::string_view AName) const;
  void SetValuesAsFloat(std::string_view AName, float AValue);
  TPointF ValuesAsPoint(std::string_view AName) const;
  void SetValuesAsPoint(std::string_view AName, TPointF AValue);
  TAlphaColor ValuesAsColor(std::string_view AName) const;
  void SetValuesAsColor(std::string_view AName, TAlphaColor AValue);
  // The filter keeps a copy of the bitmap; nullptr clears the value.
  const TBitmap* ValuesAsBitmap(std::string_view AName) const;
  void SetValuesAsBitmap(std::string_view AName, const TBitmap* ABitmap);

  // The picture the filter works on (a copy is kept; nullptr clears it).
  void SetInput(const TBitmap* ABitmap);
  const TBitmap* Input() const { return FInputBitmap.get(); }
  int32_t InputWidth() const { return FInputBitmap ? FInputBitmap->Width() : 0; }
  int32_t InputHeight() const { return FInputBitmap ? FInputBitmap->Height() : 0; }

  // The size of the result for the current input and values; whatever the filter derives from
  // them in CalcSize is current afterwards.
  TPoint OutputSize();
  // Runs every pass on the default 3D context class and returns the result. Raises
  // EFilterException when the output is larger than the context's textures can be.
  std::unique_ptr<TBitmap> Apply();

protected:
  TFilter();

  // Given the input size, yields the output size (the base keeps it).
  virtual void CalcSize(int32_t& AWidth, int32_t& AHeight) {}
  // Called before each pass with the pass number in FPass: selects the pass's shader with the
  // filter vertex shader and passes every value (Float as (v, v, v, v), Point as above, Color as
  // its components divided by 255, Bitmap as its texture).
  virtual void LoadShaders();

  // The context the current pass renders with; EFilterException outside a pass.
  TContext3D& FilterContext() const;
  // The platform's filter vertex shader.
  static TContextShader* FilterVertexShader();

  std::vector<TContextShader*> FShaders;   // one per pass; owned by the shader manager
  int32_t FPass = 0;
  int32_t FPassCount = 1;
  // Asks the context to multisample the passes (the OpenGL context here renders single-sampled).
  bool FAntiAlise = false;
  TTexture* FInput = nullptr;              // the input texture while the filter runs
  // The Bitmap value that takes the internal second texture when it has no bitmap of its own.
  std::string FNeedInternalSecondTex = "Target";

private:
  friend class TFilterClass;

  TFilterValueRec& FindValue(std::string_view AName, TFilterValueType AType);
  const TFilterValueRec& FindValue(std::string_view AName, TFilterValueType AType) const;

  const TFilterClass* FClass = nullptr;
  std::string FName;
  std::vector<TFilterValueRec> FValues;
  std::vector<std::unique_ptr<TBitmap>> FBitmaps;   // parallel to FValues: Bitmap values' copies
  std::unique_ptr<TBitmap> FInputBitmap;
  TContext3D* FContext = nullptr;                  // during a pass
  std::vector<TTexture*> FValueTextures;           // parallel to FValues while the filter runs
};

// The registry of filter classes by category. Registration is explicit (start-up code calls it).
class TFilterManager {
public:
  // A class registered again moves to the category given last, keeping its place.
  static void RegisterFilter(std::string_view ACategory, const TFilterClass& AClass);
  // Drops every registered filter.
  static void UnInitialize();

  static int32_t FilterCount();
  // The categories in the order they were first registered.
  static std::vector<std::string> Categories();
  // The classes of a category in registration order.
  static std::vector<const TFilterClass*> FiltersInCategory(std::string_view ACategory);
  // The class whose filter has that name (ignoring ASCII case); nullptr when none.
  static const TFilterClass* FilterClassByName(std::string_view AName);
  // A new filter of that name; nullptr when none is registered.
  static std::unique_ptr<TFilter> FilterByName(std::string_view AName);

  // The filter context: render targets of one size, each with a context, that filters whose
  // output has that size run their passes in, so that filtering pictures of a view's size again
  // and again makes no new framebuffers. A control sizes it to the pictures it shows (a viewport
  // to its composite picture); 0 x 0 has none. The targets are made on first use (one per pass a
  // filter renders in turn, two at most); the index counts those a running filter holds. Main
  // thread only, like the filters; the context layer frees the targets before it closes.
  // Resizing to another size frees the targets of the old one.
  static void ResizeContext(int32_t AWidth, int32_t AHeight);
  static TPoint ContextSize();
  // Index and count back to 0: the targets made so far are freed (made again when used). Neither
  // this nor ResizeContext may be called by a filter while it runs.
  static void ResetContexts();
  static int32_t ContextCount();
  static int32_t ContextIndex();
};
