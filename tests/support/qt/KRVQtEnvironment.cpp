// One QApplication for each Qt test program, on the offscreen platform
// unless QT_QPA_PLATFORM names another, under the program's organisation
// and application names (the settings and data folders the program uses).
// Linked whole into every Qt test program, so the environment registers
// itself without a test naming it.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    FApp = new QApplication(FArgc, FArgv);
    QApplication::setOrganizationName("Dalquintor");
    QApplication::setApplicationName("UB04");
  }
  void TearDown() override {
    delete FApp;
    FApp = nullptr;
  }

 private:
  int FArgc = 1;
  char FName[16] = "krv_test";
  char* FArgv[2] = {FName, nullptr};
  QApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
