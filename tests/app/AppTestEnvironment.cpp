// The application object and the framework's registries of the widget suites, made once for the
// whole run and freed before the process ends, in reverse order.
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/Startup.h"
#include "common/TestSupport.h"

namespace {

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
