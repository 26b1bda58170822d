#pragma once
// Small COLLADA documents for the reader tests, written by the tests themselves, and a fixture that
// reads them from files in a folder of their own.
#include <string>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"

namespace daetest {

inline const std::string YUp = "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>";

// A COLLADA 1.4.1 document: the asset, then the libraries as given.
inline std::string Document(const std::string& ALibraries, const std::string& AAsset = YUp)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n" +
         AAsset + "\n" + ALibraries + "\n</COLLADA>\n";
}

inline std::string Library(const std::string& AKind, const std::string& AElements)
{
  return "<library_" + AKind + ">" + AElements + "</library_" + AKind + ">";
}

// An effect whose profile_COMMON holds ABody (parameters and technique).
inline std::string Effect(const std::string& AId, const std::string& ABody)
{
  return "<effect id=\"" + AId + "\"><profile_COMMON>" + ABody + "</profile_COMMON></effect>";
}

inline std::string Material(const std::string& AId, const std::string& AEffect)
{
  return "<material id=\"" + AId + "\"><instance_effect url=\"#" + AEffect + "\"/></material>";
}

inline std::string Image(const std::string& AId, const std::string& APath)
{
  return "<image id=\"" + AId + "\" name=\"" + AId + "\"><init_from>" + APath + "</init_from></image>";
}

// The surface and sampler parameters through which a texture of the effect names an image.
inline std::string Sampled(const std::string& AImage)
{
  return "<newparam sid=\"" + AImage + "-surface\"><surface type=\"2D\"><init_from>" + AImage +
         "</init_from></surface></newparam><newparam sid=\"" + AImage + "-sampler\"><sampler2D><source>" + AImage +
         "-surface</source></sampler2D></newparam>";
}

class TDAEFixture : public ::testing::Test {
protected:
  void SetUp() override { RegisterVaultrixClasses(); }

  std::string Write(const std::string& AName, const std::string& ABytes)
  {
    const std::string path = Dir.file(AName);
    pkgtest::WriteFile(path, ABytes);
    return path;
  }
  // The document read without package, as a file of that name in the test's folder.
  TLoadedModelDef Load(const std::string& AText, const std::string& AName = "model.dae")
  {
    return Loader.LoadModelDefFromFile(nullptr, Write(AName, AText));
  }
  TLoadedModelDef LoadWith(const std::string& AText, const TQuelmarLoadOptions& AOptions)
  {
    TStringStream stream;
    stream.WriteBuffer(AText);
    return Loader.LoadModelDefFromStream(&stream, AOptions);
  }
  static TDAEModel& Model(const TLoadedModelDef& ADef) { return dynamic_cast<TDAEModel&>(*ADef); }

  qvtest::TempDir Dir;
  TQuelmarLoaderDAE Loader;
};

} // namespace daetest
