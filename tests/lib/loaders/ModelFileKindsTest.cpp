// A file a model names (a material library, a texture, a buffer) that is a folder, a named pipe or
// a device is refused as what it is: never opened (a pipe would be waited on for ever) and never
// passed over as missing.
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "platform/Exceptions.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

void WriteText(const std::filesystem::path& APath, const std::string& AText)
{
  std::ofstream(APath, std::ios::binary) << AText;
}

// Makes APath something that is no regular file, of the kind the message names.
void MakeOfKind(const std::filesystem::path& APath, const std::string& AKind)
{
  if (AKind == "a folder")
    std::filesystem::create_directory(APath);
  else if (AKind == "a named pipe")
    ASSERT_EQ(::mkfifo(APath.c_str(), 0600), 0);
  else
    std::filesystem::create_symlink("/dev/null", APath); // a device, reached through a link
}

} // namespace

TEST(ModelFileKinds, FilesAModelNamesThatAreNoFilesAreRefusedAsWhatTheyAre)
{
  RegisterOBJLoader();
  RegisterGLTFLoader();
  struct Case {
    const char* Name;
    std::string Model; // file name
    std::string Text;
    std::string Named; // the name the model gives
  };
  const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl wood\nf 1 2 3\n";
  const Case cases[] = {
      {"OBJ material library", "house.obj", "mtllib lib.mtl\n" + square, "lib.mtl"},
      {"OBJ library named without extension", "house.obj", "mtllib lib\n" + square, "lib"},
      {"OBJ texture", "house.obj", "mtllib wood.mtl\n" + square, "wood.png"},
      {"glTF buffer", "house.gltf",
       R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"data.bin"}]})", "data.bin"},
      {"glTF image", "house.gltf", R"({"asset":{"version":"2.0"},"images":[{"uri":"Wood.png"}]})", "Wood.png"},
  };
  for (const char* kind : {"a folder", "a named pipe", "a device"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + " that is " + kind);
      qvtest::TempDir dir;
      WriteText(dir.path() / c.Model, c.Text);
      WriteText(dir.path() / "wood.mtl", "newmtl wood\nmap_Kd wood.png\n");
      MakeOfKind(dir.path() / c.Named, kind);
      // The OBJ reader adds the line it was reading.
      const std::string message = qvtest::MessageOf<Exception>(
          [&] { TQuelmarLoader::LoadUndefinedModelDefFromFile(nullptr, (dir.path() / c.Model).string()); });
      const std::string refused =
          "Cannot open file \"" + (dir.path() / c.Named).string() + "\". Not a regular file (" + kind + ")";
      EXPECT_EQ(message.substr(0, refused.size()), refused) << message;
    }
  }
  // A regular file that answers another name of the same file wins over what is none: a library
  // named without its extension is found as "lib.mtl" beside a folder "lib".
  qvtest::TempDir dir;
  WriteText(dir.path() / "house.obj", "mtllib lib\n" + square);
  WriteText(dir.path() / "lib.mtl", "newmtl wood\nKd 1 0 0\n");
  std::filesystem::create_directory(dir.path() / "lib");
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromFile(nullptr, (dir.path() / "house.obj").string());
  ASSERT_NE(def.get(), nullptr);
  EXPECT_NE(def.get()->GetMaterial("wood"), nullptr);
}
