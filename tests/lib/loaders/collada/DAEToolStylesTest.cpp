// Documents in the manner of the common exporters, written here: how each names its tool, axis and
// unit, where it puts its texture parameters and bump maps, how it names image files and lights.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/loaders/collada/DAETestSupport.h"

namespace {

using daetest::Document;
using daetest::Library;

// One row of the table in ExportersReadAlike: the two parts of a document in one tool's manner,
// then what the reader has to make of them. The rows are brace-initialised by position, so a field
// added or moved here has to be added or moved in every row.
struct TToolStyle {
  // Serves only as the label of a failed check; what the reader sees of the tool is the
  // authoring_tool text inside Asset.
  const char* Tool;
  std::string Asset;
  // The libraries stand in a different order from row to row. The 3ds Max row puts its effects
  // before the materials and images, so its samplers name images that come later in the text, and
  // ids have to resolve whatever the order.
  std::string Libraries;
  TDAEUpAxisType Up;
  double Meter;
  // The material's id, not its name: the SketchUp row looks up "material_0ID", while the name in
  // the file is "Wood_Floor".
  const char* Material;
  // Follows the shading element: lambert, phong and blinn give mkLambert, mkPhong and
  // mkBlinnPhong. The 3ds Max row is blinn too, but the bump texture in its extra technique makes
  // it mkNormalMap.
  TMaterialDefKind Kind;
  // The file's ambient colour where the effect has one (0.588 grey for 3ds Max, black for Maya).
  // The SketchUp and Cinema 4D effects have none, and there a grey of 0.5 is expected.
  TAlphaColorF Ambient;
  // Compared by index, so the order counts. One image used in two channels takes two entries, as
  // the metal plate does for Diffuse and Specular.
  std::vector<std::pair<TColorChannelDef, const char*>> Slots; // channel, file under the model's folder
};

// Adds nothing to the base but a suite name. GoogleTest builds a new fixture object for each test,
// so the image files written by one test are not in the other's folder.
class DAEToolStylesTest : public daetest::TDAEFixture {};

} // namespace

TEST_F(DAEToolStylesTest, ExportersReadAlike)
{
  // Plain text stands in for the pictures, as the tests compare only file names. The files are in
  // place before any document is read. brick.jpg, brick_bump.jpg and skin.tga lie right beside the
  // model, though their documents name them by absolute paths on a C: drive.
  for (const char* file : {"model/Wood_Floor.jpg", "brick.jpg", "brick_bump.jpg", "tex/metal plate.png", "skin.tga"})
    Write(std::string("site/") + file, "not decoded on import");
  // In each row a texture reaches its file in steps. For Cinema 4D the texture names sampler ID7,
  // whose source is surface ID6, which names image ID5, whose path "./tex/metal%20plate.png" must
  // come out as "tex/metal plate.png", with the space decoded and the leading "./" gone.
  const TToolStyle styles[] = {
      {"SketchUp",
       "<asset><contributor><authoring_tool>SketchUp 8.0.16846</authoring_tool></contributor>"
       "<unit meter=\"0.02539999969303608\" name=\"inch\"/><up_axis>Z_UP</up_axis></asset>",
       Library("images", "<image id=\"material_0_image\" name=\"material_0_image\"><init_from>model/Wood_Floor.jpg</init_from>"
                         "</image>") +
           Library("materials", "<material id=\"material_0ID\" name=\"Wood_Floor\"><instance_effect url=\"#material_0-effect\"/>"
                                "</material>") +
           Library("effects", "<effect id=\"material_0-effect\" name=\"material_0-effect\"><profile_COMMON>"
                              "<newparam sid=\"material_0_image-surface\"><surface type=\"2D\"><init_from>material_0_image"
                              "</init_from></surface></newparam><newparam sid=\"material_0_image-sampler\"><sampler2D><source>"
                              "material_0_image-surface</source></sampler2D></newparam><technique sid=\"COMMON\"><lambert>"
                              "<diffuse><texture texture=\"material_0_image-sampler\" texcoord=\"UVSET0\"/></diffuse></lambert>"
                              "</technique></profile_COMMON></effect>"),
       TDAEUpAxisType::Z, 0.0254, "material_0ID", TMaterialDefKind::mkLambert, {0.5f, 0.5f, 0.5f, 1},
       {{TColorChannelDef::Diffuse, "model/Wood_Floor.jpg"}}},
      {"3ds Max",
       "<asset><contributor><author>artist</author><authoring_tool>OpenCOLLADA for 3ds Max;  Version: 1.6;  Revision: 26"
       "</authoring_tool></contributor><unit name=\"inch\" meter=\"0.0254\"/><up_axis>Z_UP</up_axis></asset>",
       Library("effects", "<effect id=\"Brick\"><profile_COMMON><newparam sid=\"brick_jpg-surface\"><surface type=\"2D\">"
                          "<init_from>brick_jpg</init_from></surface></newparam><newparam sid=\"brick_jpg-sampler\"><sampler2D>"
                          "<source>brick_jpg-surface</source></sampler2D></newparam><newparam sid=\"brick_bump_jpg-surface\">"
                          "<surface type=\"2D\"><init_from>brick_bump_jpg</init_from></surface></newparam>"
                          "<newparam sid=\"brick_bump_jpg-sampler\"><sampler2D><source>brick_bump_jpg-surface</source></sampler2D>"
                          "</newparam><technique sid=\"common\"><blinn><emission><color>0 0 0 1</color></emission><ambient>"
                          "<color>0.588 0.588 0.588 1</color></ambient><diffuse><texture texture=\"brick_jpg-sampler\" "
                          "texcoord=\"CHANNEL1\"/></diffuse><specular><color>0 0 0 1</color></specular><shininess><float>10"
                          "</float></shininess></blinn><extra><technique profile=\"OpenCOLLADA3dsMax\"><bump "
                          "bumptype=\"HEIGHTFIELD\"><texture texture=\"brick_bump_jpg-sampler\" texcoord=\"CHANNEL1\"/></bump>"
                          "</technique></extra></technique></profile_COMMON><extra><technique profile=\"OpenCOLLADA3dsMax\">"
                          "<extended_shader><apply_reflection_dimming>0</apply_reflection_dimming></extended_shader>"
                          "</technique></extra></effect>") +
           Library("materials", "<material id=\"Brick-material\" name=\"Brick\"><instance_effect url=\"#Brick\"/></material>") +
           Library("images", "<image id=\"brick_jpg\"><init_from>file:///C:/Users/artist/Documents/maps/brick.jpg</init_from>"
                             "</image><image id=\"brick_bump_jpg\"><init_from>file:///C:/Users/artist/Documents/maps/"
                             "brick_bump.jpg</init_from></image>"),
       TDAEUpAxisType::Z, 0.0254, "Brick-material", TMaterialDefKind::mkNormalMap, {0.588f, 0.588f, 0.588f, 1},
       {{TColorChannelDef::Diffuse, "brick.jpg"}, {TColorChannelDef::Normal, "brick_bump.jpg"}}},
      {"Maya",
       "<asset><contributor><authoring_tool>OpenCOLLADA for Autodesk Maya 2018</authoring_tool></contributor>"
       "<unit name=\"centimeter\" meter=\"0.01\"/><up_axis>Y_UP</up_axis></asset>",
       Library("images", "<image id=\"file1\" name=\"file1\"><init_from>file:///C:/projects/char/sourceimages/maps/skin.tga"
                         "</init_from></image>") +
           Library("effects", "<effect id=\"lambert2-fx\"><profile_COMMON><newparam sid=\"file1-surface\"><surface type=\"2D\">"
                              "<init_from>file1</init_from></surface></newparam><newparam sid=\"file1-sampler\"><sampler2D>"
                              "<source>file1-surface</source></sampler2D></newparam><technique sid=\"common\"><phong><ambient>"
                              "<color>0 0 0 1</color></ambient><diffuse><texture texture=\"file1-sampler\" texcoord=\"TEX0\"/>"
                              "</diffuse><specular><color>0.5 0.5 0.5 1</color></specular></phong></technique>"
                              "</profile_COMMON></effect>") +
           Library("materials", "<material id=\"lambert2\" name=\"lambert2\"><instance_effect url=\"#lambert2-fx\"/></material>"),
       TDAEUpAxisType::Y, 0.01, "lambert2", TMaterialDefKind::mkPhong, {0, 0, 0, 1},
       {{TColorChannelDef::Diffuse, "skin.tga"}}},
      {"Cinema 4D",
       "<asset><contributor><authoring_tool>CINEMA4D 21.207 COLLADA Exporter</authoring_tool></contributor>"
       "<unit meter=\"0.01\" name=\"centimeter\"/><up_axis>Y_UP</up_axis></asset>",
       Library("images", "<image id=\"ID5\"><init_from>./tex/metal%20plate.png</init_from></image>") +
           Library("effects", "<effect id=\"ID2\"><profile_COMMON><newparam sid=\"ID6\"><surface type=\"2D\"><init_from>ID5"
                              "</init_from></surface></newparam><newparam sid=\"ID7\"><sampler2D><source>ID6</source>"
                              "</sampler2D></newparam><technique sid=\"COMMON\"><blinn><diffuse><texture texture=\"ID7\" "
                              "texcoord=\"UVSET0\"/></diffuse><specular><texture texture=\"ID7\" texcoord=\"UVSET0\"/>"
                              "</specular><shininess><float>0.3</float></shininess></blinn></technique></profile_COMMON>"
                              "</effect>") +
           Library("materials", "<material id=\"ID1\" name=\"Mat\"><instance_effect url=\"#ID2\"/></material>"),
       TDAEUpAxisType::Y, 0.01, "ID1", TMaterialDefKind::mkBlinnPhong, {0.5f, 0.5f, 0.5f, 1},
       {{TColorChannelDef::Diffuse, "tex/metal plate.png"}, {TColorChannelDef::Specular, "tex/metal plate.png"}}},
  };
  for (const TToolStyle& style : styles) {
    // The folder in the name matters: relative image paths count from the document's own folder,
    // so "model/Wood_Floor.jpg" is expected under site/model. The row's asset replaces Document's
    // default Y-up one.
    TLoadedModelDef def = Load(Document(style.Libraries, style.Asset), "site/model.dae");
    const TDAEModel& model = Model(def);
    // The axis the file declares, which the model still reports as Z for a Z-up file.
    EXPECT_EQ(model.UpAxis(), style.Up) << style.Tool;
    // The tolerance lets SketchUp's 0.02539999969303608 pass for 0.0254: they differ by about
    // 3e-10.
    EXPECT_NEAR(model.UnitMeter(), style.Meter, 1e-9) << style.Tool;
    const TMaterialDef* material = def->GetMaterial(style.Material);
    // The checks below go through this pointer, so a missing material ends the whole test here,
    // and the rows after it are not tried.
    ASSERT_NE(material, nullptr) << style.Tool;
    EXPECT_EQ(material->Kind, style.Kind) << style.Tool;
    EXPECT_EQ(material->Ambient, style.Ambient) << style.Tool;
    ASSERT_NE(material->Textures(), nullptr) << style.Tool;
    // Has to stop the test on a mismatch: with fewer textures than slots the loop below would read
    // past the end. It also catches a texture too many.
    ASSERT_EQ(material->Textures()->size(), style.Slots.size()) << style.Tool;
    for (size_t i = 0; i < style.Slots.size(); ++i) {
      const TTextureDef& slot = *(*material->Textures())[i];
      EXPECT_EQ(slot.Channel, style.Slots[i].first) << style.Tool;
      // The full path is compared, so an image found under the right name but in the wrong folder
      // fails too.
      EXPECT_EQ(slot.AssetRef()->OriginalFilename(), Dir.file(std::string("site/") + style.Slots[i].second)) << style.Tool;
    }
  }
}

// The lights of the tools that say nothing of their own: the common technique alone gives colour
// and cone.
TEST_F(DAEToolStylesTest, LightsWithoutAToolsOwnTechnique)
{
  // The lights are only in their library and no scene instantiates them, so they are looked up by
  // id. The spot carries a Maya extra with a penumbra of 10, which must leave the expected values
  // untouched.
  TLoadedModelDef def = Load(Document(Library(
      "lights", "<light id=\"spotLightShape1\" name=\"spotLight1\"><technique_common><spot><color>1 0.9 0.8</color>"
                "<constant_attenuation>1</constant_attenuation><linear_attenuation>0</linear_attenuation>"
                "<quadratic_attenuation>0</quadratic_attenuation><falloff_angle>40</falloff_angle><falloff_exponent>0"
                "</falloff_exponent></spot></technique_common><extra><technique profile=\"OpenCOLLADAMaya\">"
                "<penumbra_angle>10</penumbra_angle><dropoff>0</dropoff></technique></extra></light>"
                "<light id=\"EnvironmentAmbientLight\"><technique_common><ambient><color>0.2 0.2 0.2</color></ambient>"
                "</technique_common></light>")));
  const TLightDef* spot = def->FindLightById("spotLightShape1");
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->LightType, TLightType::Spot);
  // The file gives three numbers; the alpha of 1 is filled in by the reader.
  EXPECT_EQ(spot->Diffuse, (TAlphaColorF{1, 0.9f, 0.8f, 1}));
  // falloff_angle is the full angle of the cone and SpotCutOff half of it: 40 becomes 20.
  EXPECT_FLOAT_EQ(spot->SpotCutOff, 20);
  // The ambient light stands by, giving no light.
  const TLightDef* ambient = def->FindLightById("EnvironmentAmbientLight");
  ASSERT_NE(ambient, nullptr);
  // An ambient light is still kept and can be found by its id, but as a point light.
  EXPECT_EQ(ambient->LightType, TLightType::Point);
  // Black, not the file's 0.2 grey: with that colour it would shine as a point light.
  EXPECT_EQ(ambient->Diffuse, (TAlphaColorF{0, 0, 0, 1}));
}
