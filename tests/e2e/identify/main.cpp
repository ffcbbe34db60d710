#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  // Run by hand as well as under ctest: the real driver is the default.
  if (!qEnvironmentVariableIsSet("VORN_DRIVER")) qputenv("VORN_DRIVER", VORN_DRIVER_PATH);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
