// One QApplication for the report layer's tests, on the offscreen platform
// unless QT_QPA_PLATFORM names another.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

class ReportQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    FApp = new QApplication(FArgc, FArgv);
  }
  void TearDown() override {
    delete FApp;
    FApp = nullptr;
  }

 private:
  int FArgc = 1;
  char FName[24] = "test_platform_report";
  char* FArgv[2] = {FName, nullptr};
  QApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const gReportEnvironment =
    ::testing::AddGlobalTestEnvironment(new ReportQtEnvironment);

}  // namespace
