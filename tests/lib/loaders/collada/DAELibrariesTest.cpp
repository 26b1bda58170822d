// The libraries read before the geometry, each on its own: the asset (tool, up axis, unit), lights,
// cameras, images and where their files are found, effects with their parameters and samplers,
// and the materials made of them.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/loaders/collada/DAETestSupport.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

using daetest::Document;
using daetest::Library;
using qvtest::MessageOf;

// The tests share helpers that wrap a fragment in a small document, load it and hand back a
// reference into the model kept in FDef. Each helper call assigns FDef anew, so finish with one
// reference before asking for the next.
class DAELibrariesTest : public daetest::TDAEFixture {
protected:
  // ALight is the full light element, since some tests need it without a common technique or with
  // extras beside it. The fragment doubles as the failure message.
  const TLightDef& Light(const std::string& ALight)
  {
    FDef = Load(Document(Library("lights", ALight)));
    EXPECT_NE(FDef->GetLight(0), nullptr) << ALight;
    return *FDef->GetLight(0);
  }
  // AOptics lands inside the camera's common technique, so an empty string still yields a camera
  // element, one whose optics say nothing. The id is fixed as "Cam".
  const TCameraDef& Camera(const std::string& AOptics)
  {
    FDef = Load(Document(Library("cameras", "<camera id=\"Cam\"><optics><technique_common>" + AOptics +
                                                "</technique_common></optics></camera>")));
    return *FDef->GetCamera(0);
  }
  // The material "M" of the effect "Fx" whose profile holds ABody, beside the images given.
  const TMaterialDef& Material(const std::string& ABody, const std::string& AImages = "")
  {
    // The libraries stand in the order in which they refer to each other: the effect names images,
    // the material names the effect. With AImages left out the image library is there but empty.
    FDef = Load(Document(Library("images", AImages) + Library("effects", daetest::Effect("Fx", ABody)) +
                         Library("materials", daetest::Material("M", "Fx"))));
    return *FDef->GetMaterial("M");
  }
  // The file of a material slot's texture.
  static std::string SlotFile(const TMaterialDef& AMaterial, size_t AIndex)
  {
    // A material without textures returns a null list, not an empty one, so both conditions are
    // tested. Answering with a text instead of failing lets a table row expect a missing slot by
    // plain string comparison.
    if (!AMaterial.Textures() || AMaterial.Textures()->size() <= AIndex)
      return "(no slot)";
    return (*AMaterial.Textures())[AIndex]->AssetRef()->OriginalFilename();
  }

  // Holds the loaded model while a test reads through the references the helpers returned.
  TLoadedModelDef FDef;
};

// The element just names the file. A test that expects a texture slot from it must also put
// wood.png into its directory, or the image is dropped on import.
const std::string WoodImage = daetest::Image("wood", "wood.png");

} // namespace

// The tool that wrote the file, the up axis and the unit are read and recorded; no number of the
// model changes for them.
TEST_F(DAELibrariesTest, AssetToolUpAxisAndUnit)
{
  // The rows also pin the fallbacks. Tool and axis names are matched by case: "maya" gives
  // Unknown, "z_up" gives Y. Blanks around an axis are ignored, so " Z_UP " is Z. A meter of 0 or
  // "one" is no usable unit and leaves 1.
  const struct {
    const char* Asset;
    TDAEExporter Exporter;
    TDAEUpAxisType Up;
    double Meter;
    const char* UpTag;
  } cases[] = {
      {"<contributor><authoring_tool>Autodesk Maya 2018</authoring_tool></contributor><up_axis>Y_UP</up_axis>",
       TDAEExporter::Maya, TDAEUpAxisType::Y, 1, "Y"},
      {"<contributor><authoring_tool>OpenCOLLADA for 3ds Max; Version: 1.6</authoring_tool></contributor>"
       "<unit name=\"inch\" meter=\"0.0254\"/><up_axis>Z_UP</up_axis>",
       TDAEExporter::ThreeDStudioMax, TDAEUpAxisType::Z, 0.0254, "Z"},
      {"<contributor><authoring_tool>maya</authoring_tool></contributor><up_axis>X_UP</up_axis>", TDAEExporter::Unknown,
       TDAEUpAxisType::X, 1, "X"},
      {"<contributor><authoring_tool>Blender 3.4.1</authoring_tool></contributor><unit meter=\"0.01\"/><up_axis>z_up</up_axis>",
       TDAEExporter::Unknown, TDAEUpAxisType::Y, 0.01, "Y"},
      // Without contributor the tool stays what a new model assumes.
      {"<unit meter=\"0\"/>", TDAEExporter::ThreeDStudioMax, TDAEUpAxisType::Y, 1, "Y"},
      {"<unit meter=\"one\"/><up_axis> Z_UP </up_axis>", TDAEExporter::ThreeDStudioMax, TDAEUpAxisType::Z, 1, "Z"},
  };
  // The clip planes are lengths, so they would show any scaling by the unit: at 0.0254 a near
  // plane of 10 would come out as 0.254.
  const std::string camera = Library("cameras", "<camera id=\"Cam\"><optics><technique_common><perspective><yfov>30</yfov>"
                                                "<znear>10</znear><zfar>5000</zfar></perspective></technique_common></optics></camera>");
  for (const auto& c : cases) {
    TLoadedModelDef def = Load(Document(camera, std::string("<asset>") + c.Asset + "</asset>"));
    // The exporter, axis and unit are read from the COLLADA side of the loaded model, the tags
    // further down from the metadata of the general model definition. Both must agree.
    const TDAEModel& model = Model(def);
    EXPECT_EQ(model.Exporter(), c.Exporter) << c.Asset;
    EXPECT_EQ(model.UpAxis(), c.Up) << c.Asset;
    EXPECT_FLOAT_EQ(model.UnitMeter(), c.Meter) << c.Asset;
    // The tag records the axis that was settled on, not the text of the file: the row with "z_up"
    // expects "Y".
    EXPECT_EQ(def->MetaData()->GetTagAsString(DAEMetaUpAxis), c.UpTag) << c.Asset;
    EXPECT_FLOAT_EQ(def->MetaData()->GetTagAsFloat(DAEMetaUnitMeter), c.Meter) << c.Asset;
    EXPECT_EQ(def->GetCamera(0)->NearPlane, 10) << c.Asset;
    EXPECT_EQ(def->GetCamera(0)->FarPlane, 5000) << c.Asset;
  }
  // The unit name has a default of its own when there is no asset element, and otherwise comes
  // from the name attribute.
  EXPECT_EQ(Model(Load(Document(camera))).UnitName(), "meter");
  EXPECT_EQ(Model(Load(Document(camera, "<asset><unit name=\"inch\" meter=\"0.0254\"/></asset>"))).UnitName(), "inch");
}

// Each kind of light with what its common technique says, and one tool's own technique (colour
// without energy, energy, cone) over it.
TEST_F(DAELibrariesTest, Lights)
{
  // Attenuation is constant, linear, quadratic, with 1, 0, 0 as defaults. The cutoff is half the
  // cone angle: falloff 50 gives 25, spotsize 60 gives 30, and 180 stands for no cone. Ambient
  // lights and unreadable common values keep the defaults of a black point light. An empty
  // directional before a spot does not win. On the point light, red and green are replaced, blue
  // stays 200, and the spotsize is ignored.
  const struct {
    const char* Case;
    std::string Light;
    TLightType Type;
    TAlphaColorF Diffuse;
    float Attenuation[3];
    float CutOff, Exponent, Intensity;
  } cases[] = {
      {"directional", "<technique_common><directional><color>0.2 0.4 0.6</color></directional></technique_common>",
       TLightType::Directional, {0.2f, 0.4f, 0.6f, 1}, {1, 0, 0}, 180, 0, 100},
      {"point", "<technique_common><point><color>1 1 0.5</color><constant_attenuation>2</constant_attenuation>"
                "<linear_attenuation>0.5</linear_attenuation><quadratic_attenuation>0.25</quadratic_attenuation></point>"
                "</technique_common>",
       TLightType::Point, {1, 1, 0.5f, 1}, {2, 0.5f, 0.25f}, 180, 0, 100},
      {"spot", "<technique_common><directional/><spot><color>1 1 1</color><linear_attenuation>0.1</linear_attenuation>"
               "<falloff_angle>50</falloff_angle><falloff_exponent>2</falloff_exponent></spot></technique_common>",
       TLightType::Spot, {1, 1, 1, 1}, {1, 0.1f, 0}, 25, 2, 100},
      {"ambient", "<technique_common><ambient><color>0.3 0.3 0.3</color></ambient></technique_common>", TLightType::Point,
       {0, 0, 0, 1}, {1, 0, 0}, 180, 0, 100},
      {"no technique", "", TLightType::Point, {0, 0, 0, 1}, {1, 0, 0}, 180, 0, 100},
      {"not numbers", "<technique_common><point><color>1 1</color><constant_attenuation>strong</constant_attenuation>"
                      "</point></technique_common>",
       TLightType::Point, {0, 0, 0, 1}, {1, 0, 0}, 180, 0, 100},
      {"tool technique on a spot",
       "<technique_common><spot><color>1350 1350 1500</color><falloff_angle>45</falloff_angle></spot></technique_common>"
       "<extra><technique profile=\"blender\"><type>2</type><red>0.9</red><green>0.9</green><blue>1</blue>"
       "<energy>1500</energy><spotsize>60</spotsize><spotblend>0.25</spotblend></technique></extra>",
       TLightType::Spot, {0.9f, 0.9f, 1, 1}, {1, 0, 0}, 30, 0.25f, 1500},
      {"tool technique on a point",
       "<technique_common><point><color>800 400 200</color></point></technique_common>"
       "<extra><technique profile=\"blender\"><red>1</red><green>0.5</green><spotsize>45</spotsize></technique></extra>"
       "<extra><technique profile=\"other\"><blue>1</blue></technique></extra>",
       TLightType::Point, {1, 0.5f, 200, 1}, {1, 0, 0}, 180, 0, 100},
  };
  for (const auto& c : cases) {
    // The reference is bound afresh in each round, because the call replaces the model that the
    // previous one pointed into.
    const TLightDef& light = Light("<light id=\"L\">" + c.Light + "</light>");
    EXPECT_EQ(light.Id.str(), "L") << c.Case;
    EXPECT_EQ(light.LightType, c.Type) << c.Case;
    EXPECT_EQ(light.Diffuse, c.Diffuse) << c.Case;
    EXPECT_FLOAT_EQ(light.ConstantAttenuation, c.Attenuation[0]) << c.Case;
    EXPECT_FLOAT_EQ(light.LinearAttenuation, c.Attenuation[1]) << c.Case;
    EXPECT_FLOAT_EQ(light.QuadraticAttenuation, c.Attenuation[2]) << c.Case;
    EXPECT_FLOAT_EQ(light.SpotCutOff, c.CutOff) << c.Case;
    EXPECT_FLOAT_EQ(light.SpotExponent, c.Exponent) << c.Case;
    // Without an energy element the intensity is 100. The point light with a tool technique shows
    // that giving red and green there does not change it.
    EXPECT_FLOAT_EQ(light.Intensity, c.Intensity) << c.Case;
  }
  // The tool's technique must give numbers.
  EXPECT_EQ(MessageOf<EConvertError>([&] {
              // Bad numbers are treated differently by place: in the common technique "strong" is
              // passed over and the default stays, here the import throws. The technique carries
              // no profile attribute and is read all the same.
              Light("<light id=\"L\"><extra><technique><red>bright</red></technique></extra></light>");
            }),
            "'bright' is not a valid floating point value");
  // Every light of the library, in order.
  TLoadedModelDef def = Load(Document(Library("lights", "<light id=\"A\"/><light id=\"B\"/><light id=\"C\"/>")));
  // An assertion rather than an expectation, so that the test stops before asking for the third
  // light of a shorter list.
  ASSERT_EQ(def->Lights()->size(), 3u);
  EXPECT_EQ(def->GetLight(2)->Id.str(), "C");
}

// The field of view is the vertical angle the scene's cameras take: a horizontal one is turned
// through the picture's proportions.
TEST_F(DAELibrariesTest, Cameras)
{
  // A horizontal angle is converted as 2·atan(tan(x/2)/aspect): 54.43223 at 1.777778 gives tan
  // 0.5143, divided 0.2893, hence 32.26877. With both angles the aspect follows from them: tan 45
  // / tan 30 = 1.7320508. An xfov without an aspect is taken unchanged, and no angle at all gives
  // 45. For an orthographic camera the FOV field carries xmag, and ymag does not affect the
  // aspect.
  const struct {
    const char* Optics;
    TCameraType Type;
    float FOV, Aspect;
  } cases[] = {
      {"<perspective><xfov>54.43223</xfov><aspect_ratio>1.777778</aspect_ratio></perspective>",
       TCameraType::PerspectiveCamera, 32.26877f, 1.777778f},
      {"<perspective><yfov>30</yfov></perspective>", TCameraType::PerspectiveCamera, 30, 1.777778f},
      {"<perspective><yfov>40</yfov><aspect_ratio>1.5</aspect_ratio></perspective>", TCameraType::PerspectiveCamera, 40, 1.5f},
      {"<perspective><xfov>60</xfov></perspective>", TCameraType::PerspectiveCamera, 60, 1.777778f},
      {"<perspective><xfov>90</xfov><yfov>60</yfov></perspective>", TCameraType::PerspectiveCamera, 60, 1.7320508f},
      {"<perspective><znear>1</znear></perspective>", TCameraType::PerspectiveCamera, 45, 1.777778f},
      {"<orthographic><xmag>5</xmag><ymag>3</ymag><aspect_ratio>1.25</aspect_ratio></orthographic>",
       TCameraType::OrthographicCamera, 5, 1.25f},
  };
  for (const auto& c : cases) {
    const TCameraDef& camera = Camera(c.Optics);
    EXPECT_EQ(camera.Id.str(), "Cam") << c.Optics;
    EXPECT_EQ(camera.CameraType, c.Type) << c.Optics;
    // The looser tolerance allows for the rounding of the tangent and arctangent on the converted
    // rows.
    EXPECT_NEAR(camera.FOV, c.FOV, 1e-4) << c.Optics;
    EXPECT_FLOAT_EQ(camera.AspectRatio, c.Aspect) << c.Optics;
  }
  const TCameraDef& clipped = Camera("<perspective><yfov>30</yfov><znear>0.25</znear><zfar>250</zfar></perspective>");
  // Exact comparison works here because 0.25 and 250 have exact float representations.
  EXPECT_EQ(clipped.NearPlane, 0.25f);
  EXPECT_EQ(clipped.FarPlane, 250);
  // Three ways to have no usable optics: nothing, empty elements, and an unknown kind. An empty
  // perspective is refused, whereas one holding just a znear loads with the default angle, as the
  // table above shows.
  for (const char* optics : {"", "<perspective/><orthographic/>", "<stereo><xfov>3</xfov></stereo>"})
    EXPECT_EQ(MessageOf<Exception>([&] { Camera(optics); }), "unsupported camera type") << optics;
}

// Image files are found under the model's folder however the file names them; one that is not
// there is left out (logged), and the import goes on without it.
TEST_F(DAELibrariesTest, ImagesResolveUnderTheModelsFolder)
{
  // The files need to exist, but their content is plain text: the import looks up the path and
  // does not read the picture.
  for (const char* file : {"wood.png", "maps/Stone Wall.png", "Grass.PNG", "a+b.png"})
    Write(std::string("scene/") + file, "not decoded on import");
  // Percent escapes are decoded and backslashes count as separators, but a plus sign stays a plus.
  // Paths from another machine fall back to the bare file name, and "../../wood.png" also ends in
  // the model's folder. "grass.png" finds "Grass.PNG", and the result carries the spelling on
  // disk.
  const struct {
    const char* Reference;
    const char* File;
  } cases[] = {
      {"wood.png", "wood.png"},
      {"./maps/Stone%20Wall.png", "maps/Stone Wall.png"},
      {"maps\\Stone Wall.png", "maps/Stone Wall.png"},
      {"file:///C:/Users/artist/Textures/wood.png", "wood.png"},
      {"file://maps/Stone%20Wall.png", "maps/Stone Wall.png"},
      {"/home/artist/wood.png", "wood.png"},
      {"C:\\Textures\\wood.png", "wood.png"},
      {"../../wood.png", "wood.png"},
      {"grass.png", "Grass.PNG"},
      {"a+b.png", "a+b.png"},
  };
  // The ids i0, i1 and so on follow the table, so position and id can be checked against each
  // other after loading.
  std::string images;
  for (size_t i = 0; i < std::size(cases); ++i)
    images += daetest::Image("i" + std::to_string(i), cases[i].Reference);
  // Here the path sits in a ref child of init_from instead of directly in it. It is added before
  // the two images that fail, which makes it the last one to survive.
  images += "<image id=\"ref\"><init_from><ref>wood.png</ref></init_from></image>";
  // One image names a file that does not exist, the other carries its data inline and so has no
  // path to look for.
  images += daetest::Image("gone", "textures/gone.png") + "<image id=\"embedded\"><data>89504E47</data></image>";
  // The capture has to exist before the load, since the messages are written during it.
  TLogCapture log;
  TLoadedModelDef def = Load(Document(Library("images", images)), "scene/model.dae");
  const TDAEModel& model = Model(def);
  // The extra one is "ref". The two unresolved images leave no entry behind, not even an empty
  // one.
  ASSERT_EQ(model.Images().size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TDAETexture& image = *model.Images()[i];
    EXPECT_EQ(image.Id(), "i" + std::to_string(i));
    // Several rows end at the same wood.png, yet each image owns an asset of its own; files are
    // not merged at this level.
    EXPECT_TRUE(image.IsAssetOwner());
    EXPECT_EQ(image.Asset()->OriginalFilename(), Dir.file(std::string("scene/") + cases[i].File)) << cases[i].Reference;
  }
  EXPECT_EQ(model.Images().back()->Asset()->OriginalFilename(), Dir.file("scene/wood.png"));
  EXPECT_EQ(model.FindImage("gone"), nullptr);
  const std::vector<std::string> lines = log.Lines();
  // The message quotes the reference as the file wrote it, folder included, not the path that was
  // tried. For the embedded image that reference is empty.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DAE file import: image \"gone\" not found: \"textures/gone.png\""),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DAE file import: image \"embedded\" not found: \"\""), lines.end());
}

// A material on a missing image keeps its colours and has no texture; with a package the image
// that is there becomes an asset of the model, the missing one nothing.
TEST_F(DAELibrariesTest, AMissingImageDoesNotFailTheImport)
{
  // A real picture, unlike the placeholder text of the other tests, because this one also imports
  // into a package, where the image becomes an asset.
  TBitmap(2, 2).SaveToFile(Dir.file("wood.png"));
  // The diffuse channel has both the missing texture and a colour to fall back on; the specular
  // channel has the texture that exists. This tells a dropped slot from a shifted one.
  const std::string effect = daetest::Sampled("gone") + daetest::Sampled("wood") +
                             "<technique sid=\"common\"><phong><diffuse><texture texture=\"gone-sampler\"/><color>0.5 0.25 "
                             "0.125 1</color></diffuse><specular><texture texture=\"wood-sampler\"/></specular></phong></technique>";
  const std::string text =
      Document(Library("images", daetest::Image("gone", "gone.png") + WoodImage) +
               Library("effects", daetest::Effect("Fx", effect)) + Library("materials", daetest::Material("M", "Fx")));
  FDef = Load(text);
  const TMaterialDef& material = *FDef->GetMaterial("M");
  EXPECT_EQ(material.Diffuse, (TAlphaColorF{0.5f, 0.25f, 0.125f, 1}));
  // The missing diffuse texture leaves no empty slot, so the specular one moves up to index 0.
  ASSERT_EQ(material.Textures()->size(), 1u);
  EXPECT_EQ((*material.Textures())[0]->Channel, TColorChannelDef::Specular);

  // Declared before the model that is loaded into its package, so on leaving the test the model is
  // destroyed first.
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
  // The same text now goes through a file, written beside wood.png so that the relative image name
  // resolves.
  TLoadedModelDef def = Loader.LoadModelDefFromFile(package, Write("crate.dae", text));
  TQuelmarAssetsGroup* textures = def->Asset->GetSubGroup(1);
  // Asserting the count shows that "gone" did not leave a placeholder asset, which looking up
  // wood.png alone would not reveal.
  ASSERT_EQ(textures->Assets().Count(), 1);
  EXPECT_NE(textures->FindAssetByFilename("wood.png"), nullptr);
}

// How an effect's texture reaches its image: through a sampler and a surface (on the profile or
// the effect), a sampler naming the image, or the image named by the texture itself; the kind of
// material its technique asks for; and its colours.
TEST_F(DAELibrariesTest, EffectsParametersSamplersAndKinds)
{
  // Without this file each row would end in "(no slot)", whatever way the texture is resolved.
  Write("wood.png", "not decoded on import");
  const std::string wood = Dir.file("wood.png");
  // The placeholder takes the name the texture element refers to, so the rows differ just in that
  // name and in the parameters around it.
  const std::string diffuse = "<technique sid=\"common\"><lambert><diffuse><texture texture=\"%s\"/></diffuse></lambert></technique>";
  // Names are compared without regard to case, for samplers and images alike. A reference
  // "wood-sampler" finds the image "wood" even with no such parameter declared. A chain that
  // breaks, at the surface or at the image, costs the slot but not the material.
  const struct {
    const char* Case;
    std::string Body;
    std::string Effect; // parameters on the effect itself
    std::string File;
  } textures[] = {
      {"surface and sampler", daetest::Sampled("wood") + Format(diffuse, "wood-sampler"), "", wood},
      {"sid in other case", daetest::Sampled("wood") + Format(diffuse, "WOOD-Sampler"), "", wood},
      {"on the effect", Format(diffuse, "wood-sampler"), daetest::Sampled("wood"), wood},
      {"sampler names the image",
       "<newparam sid=\"s\"><sampler2D><instance_image url=\"#wood\"/></sampler2D></newparam>" + Format(diffuse, "s"), "", wood},
      {"texture names the image", Format(diffuse, "wood"), "", wood},
      {"texture names the image in other case", Format(diffuse, "Wood"), "", wood},
      {"texture names the image's sampler", Format(diffuse, "wood-sampler"), "", wood},
      {"surface of no image",
       "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>nothing</init_from></surface></newparam>"
       "<newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>" +
           Format(diffuse, "samp"),
       "", "(no slot)"},
      {"sampler of no surface", "<newparam sid=\"samp\"><sampler2D><source>none</source></sampler2D></newparam>" +
                                    Format(diffuse, "samp"),
       "", "(no slot)"},
  };
  for (const auto& c : textures) {
    // The effect is written out by hand because c.Effect must sit on the effect itself, ahead of
    // the common profile, while c.Body goes inside that profile.
    FDef = Load(Document(Library("images", WoodImage) +
                         Library("effects", "<effect id=\"Fx\">" + c.Effect + "<profile_COMMON>" + c.Body +
                                                "</profile_COMMON></effect>") +
                         Library("materials", daetest::Material("M", "Fx"))));
    EXPECT_EQ(SlotFile(*FDef->GetMaterial("M"), 0), c.File) << c.Case;
  }

  // With the sid "common", in any case, the shading element decides, and a constant or an empty
  // lambert gives mkDefault. With another sid the sid itself decides: "lambert" wins over the
  // phong inside it, and "blinn" needs no content. An unknown sid, a missing one or no technique
  // at all ends as mkPhong.
  const struct {
    const char* Technique;
    TMaterialDefKind Kind;
  } kinds[] = {
      {"<technique sid=\"common\"><lambert><diffuse><color>1 0 0 1</color></diffuse></lambert></technique>",
       TMaterialDefKind::mkLambert},
      {"<technique sid=\"COMMON\"><lambert><diffuse><color>1 0 0 1</color></diffuse></lambert></technique>",
       TMaterialDefKind::mkLambert},
      {"<technique sid=\"common\"><phong><shininess><float>20</float></shininess></phong></technique>", TMaterialDefKind::mkPhong},
      {"<technique sid=\"common\"><blinn><diffuse><color>1 0 0 1</color></diffuse></blinn></technique>",
       TMaterialDefKind::mkBlinnPhong},
      {"<technique sid=\"common\"><constant><emission><color>1 0 0 1</color></emission></constant></technique>",
       TMaterialDefKind::mkDefault},
      {"<technique sid=\"common\"><lambert/></technique>", TMaterialDefKind::mkDefault},
      {"<technique sid=\"standard\"><lambert><diffuse><color>1 0 0 1</color></diffuse></lambert></technique>",
       TMaterialDefKind::mkPhong},
      {"<technique sid=\"lambert\"><phong><diffuse><color>1 0 0 1</color></diffuse></phong></technique>",
       TMaterialDefKind::mkLambert},
      {"<technique sid=\"blinn\"/>", TMaterialDefKind::mkBlinnPhong},
      {"<technique><lambert><diffuse><color>1 0 0 1</color></diffuse></lambert></technique>", TMaterialDefKind::mkPhong},
      {"", TMaterialDefKind::mkPhong},
  };
  for (const auto& c : kinds)
    EXPECT_EQ(Material(c.Technique).Kind, c.Kind) << c.Technique;

  // Colours of four numbers count; the defaults stand for the rest.
  const TMaterialDef& phong = Material("<technique sid=\"common\"><phong><ambient><color>0.1 0.2 0.3 1</color></ambient>"
                                       "<diffuse><color>0.4 0.5 0.6</color></diffuse><specular><color>0.7 0.8 0.9 0.5</color>"
                                       "</specular></phong></technique>");
  EXPECT_EQ(phong.Ambient, (TAlphaColorF{0.1f, 0.2f, 0.3f, 1}));
  // The file gives this colour three numbers, so it is ignored as a whole and the default white
  // stays; the alpha is not filled in.
  EXPECT_EQ(phong.Diffuse, (TAlphaColorF{1, 1, 1, 1}));
  EXPECT_EQ(phong.Specular, (TAlphaColorF{0.7f, 0.8f, 0.9f, 0.5f}));
  EXPECT_EQ(phong.Emissive, (TAlphaColorF{0, 0, 0, 0}));
  // This call replaces the model behind the reference above, so the checks on phong have to come
  // before it.
  const TMaterialDef& bare = Material("");
  EXPECT_EQ(bare.Ambient, (TAlphaColorF{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(bare.Specular, (TAlphaColorF{0.25f, 0.25f, 0.25f, 1}));
  // No textures means a null list, which callers must test for before asking its size.
  EXPECT_EQ(bare.Textures(), nullptr);
  // A lambert has no specular term.
  EXPECT_EQ(Material("<technique sid=\"common\"><lambert><specular><color>1 1 1 1</color></specular></lambert></technique>").Specular,
            (TAlphaColorF{0.25f, 0.25f, 0.25f, 1}));
  // Texture and colour side by side.
  const TMaterialDef& both = Material(daetest::Sampled("wood") +
                                          "<technique sid=\"common\"><lambert><diffuse><texture texture=\"wood-sampler\"/>"
                                          "<color>0.3 0.3 0.3 1</color></diffuse></lambert></technique>",
                                      WoodImage);
  // The texture does not push out the colour beside it: the material keeps both.
  EXPECT_EQ(both.Diffuse, (TAlphaColorF{0.3f, 0.3f, 0.3f, 1}));
  EXPECT_EQ(SlotFile(both, 0), wood);
}

// The transparent colour and the transparency factor make the material's opacity, by the colour's
// alpha or luminance as its opaque mode says; a material with none stays opaque.
TEST_F(DAELibrariesTest, TransparencyMakesAMaterialBlended)
{
  // The opacity is the colour's share times the factor: 0.8 × 0.5 = 0.4, where the missing opaque
  // attribute means alpha. The ZERO modes invert: alpha 0.25 gives 0.75. The RGB rows use greys
  // with alpha 1, so reading the alpha by mistake would show as opaque or as 1. A result of 1
  // leaves blending off, and a lone factor of 0 is taken as opaque too.
  const struct {
    const char* Case;
    std::string Shading;
    bool UseOpacity;
    float Opacity;
  } cases[] = {
      // As Blender writes a material of alpha 0.5.
      {"Blender", "<transparent opaque=\"A_ONE\"><color sid=\"alpha\">0 0 0 0.5</color></transparent>", true, 0.5f},
      {"alpha and factor", "<transparent><color>1 1 1 0.8</color></transparent><transparency><float>0.5</float></transparency>",
       true, 0.4f},
      {"RGB_ZERO", "<transparent opaque=\"RGB_ZERO\"><color>0.5 0.5 0.5 1</color></transparent>", true, 0.5f},
      {"A_ZERO", "<transparent opaque=\"A_ZERO\"><color>0 0 0 0.25</color></transparent>", true, 0.75f},
      {"RGB_ONE", "<transparent opaque=\"RGB_ONE\"><color>0.6 0.6 0.6 1</color></transparent>", true, 0.6f},
      {"factor alone", "<transparency><float>0.3</float></transparency>", true, 0.3f},
      {"opaque", "<transparent><color>1 1 1 1</color></transparent><transparency><float>1</float></transparency>", false, 1},
      // A transparency of 0 with nothing else is what some tools write for an opaque material.
      {"nothing would show", "<transparency><float>0</float></transparency>", false, 1},
      {"none", "", false, 1},
  };
  for (const auto& c : cases) {
    // Puts the case name into the message of any check that fails in this round.
    SCOPED_TRACE(c.Case);
    // The diffuse colour keeps the lambert from being empty in the row without transparency. Its
    // own alpha is 1, so the opacity expected can come only from the transparency elements.
    const TMaterialDef& material =
        Material("<technique sid=\"common\"><lambert><diffuse><color>0 1 0 1</color></diffuse>" + c.Shading + "</lambert></technique>");
    EXPECT_EQ(material.UseOpacity, c.UseOpacity);
    EXPECT_NEAR(material.Opacity, c.Opacity, 1e-5);
  }
}

// Maps of the tools' own techniques: a displacement or bump texture becomes a normal map, or a
// bump map beside a specular texture.
TEST_F(DAELibrariesTest, DisplacementAndBumpMaps)
{
  // Both files must exist, since an unresolved image would drop its slot and change the channel
  // lists compared below.
  Write("wood.png", "not decoded on import");
  Write("bumps.png", "not decoded on import");
  const std::string images = WoodImage + daetest::Image("bumps", "bumps.png");
  const std::string params = daetest::Sampled("wood") + daetest::Sampled("bumps");
  const std::string bump = "<texture texture=\"bumps-sampler\"/>";
  // Both kinds of map end in the Normal channel; the specular texture beside it is what turns
  // mkNormalMap into mkBumpMap. The last row has the extra on the profile instead of in the
  // technique, and an empty lambert that on its own would give mkDefault.
  const struct {
    const char* Case;
    std::string Body;
    TMaterialDefKind Kind;
    std::vector<TColorChannelDef> Channels;
  } cases[] = {
      {"displacement", params + "<technique sid=\"common\"><phong><diffuse><texture texture=\"wood-sampler\"/></diffuse></phong>"
                                "<extra><technique profile=\"MAX3D\"><displacement>" + bump + "</displacement></technique></extra></technique>",
       TMaterialDefKind::mkNormalMap, {TColorChannelDef::Diffuse, TColorChannelDef::Normal}},
      {"bump beside specular", params + "<technique sid=\"common\"><phong><specular><texture texture=\"wood-sampler\"/></specular>"
                                        "</phong><extra><technique profile=\"FCOLLADA\"><bump>" + bump + "</bump></technique></extra></technique>",
       TMaterialDefKind::mkBumpMap, {TColorChannelDef::Specular, TColorChannelDef::Normal}},
      {"bump on the profile", params + "<technique sid=\"common\"><lambert/></technique><extra><technique "
                                       "profile=\"OpenCOLLADA3dsMax\"><bump bumptype=\"HEIGHTFIELD\">" + bump + "</bump></technique></extra>",
       TMaterialDefKind::mkNormalMap, {TColorChannelDef::Normal}},
  };
  for (const auto& c : cases) {
    const TMaterialDef& material = Material(c.Body, images);
    EXPECT_EQ(material.Kind, c.Kind) << c.Case;
    // Must stop the test when the list is null, because the loop below dereferences it.
    ASSERT_NE(material.Textures(), nullptr) << c.Case;
    std::vector<TColorChannelDef> channels;
    for (const auto& slot : *material.Textures())
      channels.push_back(slot->Channel);
    // Comparing the whole list checks number and order together: a stray or swapped slot fails as
    // well as a missing one.
    EXPECT_EQ(channels, c.Channels) << c.Case;
    // The bump map is expected in the last slot, so with two channels this looks at index 1.
    EXPECT_EQ(SlotFile(material, c.Channels.size() - 1), Dir.file("bumps.png")) << c.Case;
  }
}

// Materials: the effect they instance, their slots in channel order without flipping, an image
// shared by materials held once by the model; no id, no material; a repeated id or an unknown
// effect fails the import.
TEST_F(DAELibrariesTest, Materials)
{
  Write("wood.png", "not decoded on import");
  // The ambient texture is written before the diffuse one, so slots taken over in file order would
  // fail the order check below.
  const std::string effect = daetest::Sampled("wood") + "<technique sid=\"common\"><phong>"
                                                        "<ambient><texture texture=\"wood-sampler\"/></ambient>"
                                                        "<diffuse><texture texture=\"wood-sampler\"/></diffuse>"
                                                        "<specular><texture texture=\"wood-sampler\"/></specular>"
                                                        "</phong></technique>";
  // Set up ahead of the load to catch the message about the material that is skipped.
  TLogCapture log;
  TLoadedModelDef def = Load(Document(
      Library("images", WoodImage) + Library("effects", daetest::Effect("Fx", effect)) +
      Library("materials", daetest::Material("A", "Fx") + daetest::Material("B", "Fx") + daetest::Material("C", "FX") +
                               "<material name=\"Nameless\"><instance_effect url=\"#Fx\"/></material>")));
  // Four materials are written and three arrive: the one with a name but no id is left out. "C"
  // names its effect as "FX" and still loads, so effect ids are matched without regard to case.
  ASSERT_EQ(def->Materials().Count(), 3);
  const TMaterialDef& a = *def->GetMaterial("A");
  const TMaterialDef& b = *def->GetMaterial("B");
  EXPECT_EQ(a.Kind, TMaterialDefKind::mkPhong);
  ASSERT_EQ(a.Textures()->size(), 3u);
  // The expected order puts diffuse before ambient, the reverse of the effect's text.
  const TColorChannelDef channels[] = {TColorChannelDef::Diffuse, TColorChannelDef::Ambient, TColorChannelDef::Specular};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*a.Textures())[i]->Channel, channels[i]);
    EXPECT_EQ((*a.Textures())[i]->Flipping, TTextureFlippings());
    // The materials must point at the very same asset, not at equal copies of it.
    EXPECT_EQ((*a.Textures())[i]->AssetRef(), (*b.Textures())[i]->AssetRef());
  }
  // Ownership goes to the material built first and the later one borrows. If both claimed the
  // asset, both would feel entitled to release it.
  EXPECT_TRUE((*a.Textures())[0]->IsAssetOwner());
  EXPECT_FALSE((*b.Textures())[0]->IsAssetOwner());
  // Three materials with three slots each make nine references to one image, and the model holds a
  // single asset for them.
  EXPECT_EQ(def->TextureAssets().size(), 1u);
  EXPECT_EQ(def->GetMaterial("C")->Textures()->size(), 3u);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DAE file import: material \"Nameless\" without id skipped"), lines.end());

  // An effect with an empty body is enough for the failures below, which concern ids and
  // references, not shading.
  const std::string fx = Library("effects", daetest::Effect("Fx", ""));
  EXPECT_EQ(MessageOf<EDuplicateKeyError>([&] {
              Load(Document(fx + Library("materials", daetest::Material("A", "Fx") + daetest::Material("A", "Fx"))));
            }),
            "Duplicates not allowed");
  // The effect "Fx" does exist here, but the url lacks the leading "#" and so is not resolved as a
  // reference into the document.
  EXPECT_EQ(MessageOf<EDAEError>([&] {
              Load(Document(fx + Library("materials", "<material id=\"A\"><instance_effect url=\"Fx\"/></material>")));
            }),
            "Effekt-ID Fx nicht gefunden. Datei ist beschädigt.");
  // A material without an instance_effect goes the same way as an unknown effect, with an empty
  // id, hence the two blanks in the expected message.
  EXPECT_EQ(MessageOf<EDAEError>([&] { Load(Document(fx + Library("materials", "<material id=\"A\"/>"))); }),
            "Effekt-ID  nicht gefunden. Datei ist beschädigt.");
}
