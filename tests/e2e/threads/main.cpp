// Thread tests against the simulator need a real event loop in the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("VORN_DRIVER")) qputenv("VORN_DRIVER", VORN_DRIVER_PATH);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
