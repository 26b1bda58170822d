#pragma once
// The Qt application of a test program whose viewports are widgets: made before the first test and
// ended after the last. A program registers it once, naming itself:
//
//   [[maybe_unused]] ::testing::Environment* const GApplication =
//       ::testing::AddGlobalTestEnvironment(new scenetest::TApplicationEnvironment("test_viewport"));
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>

namespace scenetest {

class TApplicationEnvironment : public ::testing::Environment {
public:
  explicit TApplicationEnvironment(std::string AName) : FName(std::move(AName)) {}
  void SetUp() override { FApplication = std::make_unique<QApplication>(FArgc, FArgv); }
  void TearDown() override { FApplication.reset(); }

private:
  std::string FName;
  int FArgc = 1;
  char* FArgv[2] = {FName.data(), nullptr};
  std::unique_ptr<QApplication> FApplication;
};

} // namespace scenetest
