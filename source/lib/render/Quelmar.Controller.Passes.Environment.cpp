/*
 * Renders the scene into the six faces of a cube map, one face per iteration, through a 90 degree
 * camera that the pass owns. At the start of an iteration the camera is turned from the FaceViews
 * table, the matching face is selected on the cube map and the matrices are sent to the context.
 * The end of iteration 5 disables a static pass, and moving the pass enables it again. The camera
 * exists only after SetupDefaults, so the position and matrix methods must not run before it. The
 * renderer's composite texture is the cube map itself, so CubeMap and GetOutputTexture give the
 * same object.
 */
#include "lib/render/Quelmar.Controller.Passes.Environment.h"

#include <cmath>

#include "lib/context/Quelmar.Context.Texturing.h"
#include "platform/Controls3D.h"
#include "platform/DuplicationFields.h"
#include "platform/Filer.h"

namespace {

// The smallest power of two not below AValue (1 for values below 1).
int32_t CeilPowerOfTwo(int32_t AValue)
{
  // Doubling from 1 makes 100 end at 128, while 128 stays 128. The bound at 2^30 stops the loop
  // before another shift would overflow a signed 32-bit integer.
  int32_t result = 1;
  while (result < AValue && result < (1 << 30))
    result <<= 1;
  return result;
}

// Per iteration: the camera's turn and the face it renders.
struct TFaceView {
  float X, Y;
  TQuelmarCubeMapFace Face;
};
// The index is the iteration number, so the order here is the order in which the faces are
// rendered. The table length has to agree with FIterations and with the last-face test in
// DoOnRenderPassEnd.
constexpr TFaceView FaceViews[6] = {
    {0, 180, TQuelmarCubeMapFace::NegativeZ}, {0, 0, TQuelmarCubeMapFace::PositiveZ},
    {0, -90, TQuelmarCubeMapFace::NegativeX}, {0, 90, TQuelmarCubeMapFace::PositiveX},
    {90, 0, TQuelmarCubeMapFace::NegativeY},  {-90, 0, TQuelmarCubeMapFace::PositiveY},
};

} // namespace

TQuelmarRenderPassEnvironment::TQuelmarRenderPassEnvironment(TComponent* AOwner, std::string AId)
    : TQuelmarRenderPassController(AOwner, std::move(AId))
{
  FViewportSize = TPoint(128, 128);
}

TQuelmarRenderPassEnvironment::~TQuelmarRenderPassEnvironment() = default;

// The base defaults run before the pass type, method and iteration count are set, so the values
// given here win. A second call keeps the existing camera, because it is created only while
// FCamera is null.
void TQuelmarRenderPassEnvironment::SetupDefaults()
{
  FViewportSize = TPoint(128, 128);
  if (FViewportScale == 0.0f)
    FViewportScale = 1.0f;
  if (FCamera == nullptr) {
    FCamera = TComponent::Create<TCamera>(this);
    // Six square views of 90 degrees cover all directions without gaps or overlap.
    FCamera->SetAngleOfView(90);
  }
  TQuelmarRenderPassController::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  FRendererFlags = {};
  FIterations = 6;
  FRecalcView = true;
  FRecalcProj = true;
  IsDynamic = false;
  FShader = nullptr;
}

// Cube faces have to be square, so the width is used for both sides before the base creates the
// renderer. Setting FOverwriteViewportSize makes GetProjectionMatrix use the camera's own angle
// with aspect 1 instead of the context's projection.
void TQuelmarRenderPassEnvironment::CreateRenderer()
{
  FViewportSize = TPoint(MapSize(), MapSize());
  FOverwriteViewportSize = true;
  TQuelmarRenderPassController::CreateRenderer();
}

void TQuelmarRenderPassEnvironment::SetMapSize(int32_t AValue)
{
  SetPassSize(TPoint(CeilPowerOfTwo(AValue), CeilPowerOfTwo(AValue)));
}

// Must return a TQuelmarTexture, because CubeMap finds it again by a dynamic_cast on the
// renderer's composite texture. Clamping on all three axes keeps filtering at a face border from
// wrapping round to the opposite edge.
std::unique_ptr<TTexture> TQuelmarRenderPassEnvironment::DoCreateCompositeTexture(TObject*, TPoint ASize, float AScale)
{
  auto texture = std::make_unique<TQuelmarTexture>();
  texture->SetKind(TQuelmarTextureKind::CubeMap);
  texture->SetStyle({TTextureStyle::RenderTarget});
  texture->SetComponents(TPixelFormatEx::RGBA8);
  texture->SetFormat(TPixelFormatEx::BGRA);
  texture->SetDataType(TQuelmarTextureDataType::dtUnsignedByte);
  texture->SetPixelFormat(TPixelFormat::BGRA);
  texture->SetMinFilter(TTextureFilter::Linear);
  texture->SetMagFilter(TTextureFilter::Linear);
  texture->SetWrapS(TQuelmarTextureWrap::ClampToEdge);
  texture->SetWrapT(TQuelmarTextureWrap::ClampToEdge);
  texture->SetWrapR(TQuelmarTextureWrap::ClampToEdge);
  texture->SetTextureScale(AScale);
  texture->SetSize(ASize.X, ASize.Y);
  return texture;
}

TQuelmarTexture* TQuelmarRenderPassEnvironment::CubeMap() const
{
  return FRenderer != nullptr ? dynamic_cast<TQuelmarTexture*>(FRenderer->CompositeTexture()) : nullptr;
}

TTexture* TQuelmarRenderPassEnvironment::GetOutputTexture() const
{
  return CubeMap();
}

TPoint3D TQuelmarRenderPassEnvironment::Position() const
{
  return FCamera->AbsolutePosition();
}

// Faces rendered from the old place no longer match, so a move also enables a static pass that had
// switched itself off.
void TQuelmarRenderPassEnvironment::SetPosition(const TPoint3D& AValue)
{
  FCamera->SetAbsolutePosition(AValue);
  InvalidateEnvironment();
}

// Read from the camera on each call rather than cached, since the camera turns between iterations.
TMatrix3D TQuelmarRenderPassEnvironment::GetViewMatrix(TContext3D*)
{
  FViewMatrix = FCamera->CameraMatrix();
  return FViewMatrix;
}

TMatrix3D TQuelmarRenderPassEnvironment::GetProjectionMatrix(TContext3D*)
{
  if (FRecalcProj) {
    if (FOverwriteViewportSize)
      FProjMatrix = PassPerspective(FCamera->AngleOfView(), 1.0f);
    else if (TCustomContextOpenGL* context = RendererContext())
      FProjMatrix = context->CurrentProjectionMatrix();
    FRecalcProj = false;
  }
  return FProjMatrix;
}

// Sends view, angle and projection to an OpenGL context; with another kind of context, or null,
// only the stored matrices change. The product has the view first because points are multiplied as
// row vectors.
void TQuelmarRenderPassEnvironment::SetupMatrices(TContext3D* AContext)
{
  const TMatrix3D view = GetViewMatrix(AContext);
  const TMatrix3D projection = GetProjectionMatrix(AContext);
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext)) {
    gl->SetCameraMatrix(view);
    gl->SetCameraAngleOfView(FCamera->AngleOfView());
    gl->SetProjectionMatrix(projection);
  }
  FTextureMatrix = view * projection;
}

void TQuelmarRenderPassEnvironment::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassController::DoOnRenderPass(ACount, APass);
  TCustomContextOpenGL* context = RendererContext();
  // An iteration number outside 0 to 5 has no entry in FaceViews, so it must not reach the lookup
  // below.
  if (context == nullptr || ACount < 0 || ACount >= 6)
    return;
  const TFaceView& view = FaceViews[ACount];
  // Without the reset the turns would carry over. Iteration 1 has both angles at 0 and sets
  // neither, so it would still look along the 180 degree turn of iteration 0.
  FCamera->ResetRotationAngle();
  if (view.X != 0)
    FCamera->RotationAngle().SetX(view.X);
  if (view.Y != 0)
    FCamera->RotationAngle().SetY(view.Y);
  if (TQuelmarTexture* cube = CubeMap()) {
    cube->SetAttachedCubeMapFace(view.Face);
    // The framebuffer keeps the face it was given: the cube map is attached again for this one.
    if (TFrameBufferObject* fbo = context->DefaultFrameBuf())
      fbo->DetachTexture(cube);
  }
  // Comes last because the view matrix is taken from the camera as it has just been turned.
  SetupMatrices(context);
}

void TQuelmarRenderPassEnvironment::DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassController::DoOnRenderPassEnd(ACount, APass);
  // Iterations count from 0, so ACount 5 is the sixth face. Disabling any earlier would leave
  // faces without a picture.
  if (!IsDynamic && ACount > 4)
    SetEnabled(false);
}

void TQuelmarRenderPassEnvironment::DefineProperties(TFiler& AFiler)
{
  TQuelmarRenderPassController::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "IsDynamic", [this](TReader& AReader) { IsDynamic = AReader.ReadBoolean(); },
      [this](TWriter& AWriter) { AWriter.WriteBoolean(IsDynamic); }, true);
  AFiler.DefineProperty(
      "PositionPoint",
      [this](TReader& AReader) {
        // Loading goes through SetPosition, so it moves the camera and also enables the pass.
        TPoint3D position = Position();
        ReadPoint3DField(position, AReader);
        SetPosition(position);
      },
      [this](TWriter& AWriter) { WritePoint3DField(Position(), AWriter); }, true);
}

// The function-local static is built on the first call, and asking the base for its class there
// ensures that the parent's entry exists first.
const TMetaClass& TQuelmarRenderPassEnvironment::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.Environment.TQuelmarRenderPassEnvironment",
                               &TQuelmarRenderPassController::StaticClass(), TClassOf<TQuelmarRenderPassEnvironment>());
  return meta;
}

const TDuplicationFields& TQuelmarRenderPassEnvironment::DuplicationFields()
{
  using T = TQuelmarRenderPassEnvironment;
  static const TDuplicationFields fields{{
      // The source's camera component stands for the copy's own (which stays the copy's).
      QV_DUP_OBJECT(T, Reference, "FCamera", S.FCamera, (void)C; (void)V),
      QV_DUP_VALUE(T, "IsDynamic", C.IsDynamic = S.IsDynamic),
      // A new place asks for the faces again: the source's Enabled is taken after it.
      QV_DUP_VALUE(T, "Position", C.SetPosition(S.Position()); C.SetEnabled(S.Enabled())),
  }};
  return fields;
}
