/*
 * Creates the Qt application and returns RunProgram's result as exit code.
 */
#include <QApplication>

#include "StartUp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return vornapp::RunProgram(QApplication::arguments());
}
