// SPDX-License-Identifier: GPL-3.0-or-later
// Every message box of the program goes through ShowMessage, so that a test
// can replace the dialog by a recorder.
#pragma once
#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace vornui {

using MessageBoxHandler =
    std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                              const QString& text, QMessageBox::StandardButtons buttons)>;

// Shows a modal message box and answers the button pressed.
QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Replaces the dialog (an empty handler restores it); answers the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace vornui
