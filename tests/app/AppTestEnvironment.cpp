// The application object and the framework's registries of the widget suites, made once for the
// whole run and freed before the process ends, in reverse order.
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/Startup.h"
#include "common/TestSupport.h"

namespace {

// Keeps the OpenGL driver loaded to the end of the process. The driver caches state in its own
// static data (Mesa's software driver keeps two blocks, linked only to each other, from a draw of
// the model viewer's cube); closing the display unloads the driver, and LeakSanitizer, run at
// exit, no longer sees those roots and reports the blocks as an indirect leak from an unknown
// module. Pinned, the driver's data stays mapped and the leak check still covers everything the
// driver holds for us. Only an already loaded driver is pinned (RTLD_NOLOAD).
void PinLoadedGLDrivers()
{
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* AInfo, size_t, void* AData) {
        const char* name = AInfo->dlpi_name;
        const size_t length = name ? std::strlen(name) : 0;
        if (length > 7 && std::strcmp(name + length - 7, "_dri.so") == 0)
          static_cast<std::vector<std::string>*>(AData)->emplace_back(name);
        return 0;
      },
      &drivers);
  for (const std::string& driver : drivers)
    dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // the handle is never closed
}

class TApplicationEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    // The audio engine's log goes to a folder of the run, not the user's.
    setenv("XDG_STATE_HOME", FState.path().c_str(), 1);
    FApplication = std::make_unique<QApplication>(FArgc, FArgv);
    FRegistration = std::make_unique<TFrameworkRegistration>();
  }
  void TearDown() override
  {
    PinLoadedGLDrivers();
    FRegistration.reset();
    FApplication.reset();
  }

private:
  qvtest::TempDir FState;
  int FArgc = 1;
  char FName[9] = "test_app";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
  std::unique_ptr<TFrameworkRegistration> FRegistration;
};

// GoogleTest takes the environment over and frees it after TearDown.
[[maybe_unused]] ::testing::Environment* const GEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<TApplicationEnvironment>().release());

} // namespace
