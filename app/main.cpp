// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstring>

#include "StartUp.h"
#include "ToolTable.h"
#include "bus/Vorn30Dyn.h"
#include "bus/VornCtrls.h"

namespace {

// Answers --help and --version on stdout before a QApplication exists, and otherwise hands the
// remaining arguments to vornapp::RunProgram, whose result becomes the exit code. The two text
// builders draw on shared tables and state: the help lists the windows from ToolRows(), and the
// version text asks VornDriver() what it found. Both are therefore called without an application
// object and must not come to need one.
const char* kLicence =
    "Copyright (C) 2027 Ravelmont\n"
    "License GPL-3.0-or-later <https://gnu.org/licenses/gpl.html>; the driver\n"
    "libVnWin32 under LGPL-2.1-or-later.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

QString HelpText() {
  QString t = QStringLiteral(
      "Usage: vorntools [NUMBER | FILE]\n"
      "\n"
      "The service tool for installations on the VORN field bus: search the bus for\n"
      "modules, load PLC programs into them, give them addresses, watch and edit their\n"
      "parameters live, spy on the bus and send hand-made messages.\n"
      "\n"
      "Arguments:\n"
      "  NUMBER          open only this tool window:\n");
  for (const TToolRow& r : ToolRows()) {
    // A row with a negative argument has no number to type, so it is left out of the list.
    if (r.argument < 0) continue;
    // The row texts carry "&" as the mark of a keyboard shortcut, which would show up as a stray
    // character in a terminal.
    QString text = QString::fromLatin1(r.text).remove(QLatin1Char('&'));
    t += QStringLiteral("                    %1  %2\n").arg(r.argument).arg(text);
  }
  t += QStringLiteral(
      "  FILE            open the memory setup with this file\n"
      "\n"
      "Options:\n"
      "  -h, --help      this text\n"
      "  --version       the version, the licence and the driver\n"
      "\n"
      "The settings are kept in $VORN_CONFIG_DIR, else $XDG_CONFIG_HOME/Ravelmont/VORN\n"
      "(~/.config/Ravelmont/VORN). The same jobs on the command line: vornctl(1).\n"
      "\n"
      "VORN Tools is free software under GPL-3.0-or-later (--version).\n");
  return t;
}

QString VersionText() {
  QString t = QStringLiteral("vorntools " VORN_VERSION "\n");
  const TVornDriver& d = VornDriver();
  if (d.hasVersion)
    t += QStringLiteral("driver %1 %2\n").arg(TVornCtrl::GetVersionString(d.versionMS, d.versionLS), d.path);
  else
    t += QStringLiteral("driver: none found (%1)\n").arg(DriverSoname());
  return t + QString::fromLatin1(kLicence);
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer without a display and open no window.
  for (int i = 1; i < argc; ++i) {
    // The scan covers all arguments, so --help wins even behind a file name, and of two such
    // options the first decides.
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(HelpText().toLocal8Bit().constData(), stdout);
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::fputs(VersionText().toLocal8Bit().constData(), stdout);
      return 0;
    }
  }
  // The desktop entry's id: the app id under Wayland, the window class's
  // link to the desktop entry (and its icon) under X11.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.ravelmont.VornTools"));
  QApplication app(argc, argv);
  // QApplication has by now taken out the options Qt itself understands, so RunProgram gets its
  // list rather than the raw argv.
  return vornapp::RunProgram(QApplication::arguments());
}
