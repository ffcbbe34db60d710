// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBox.h"

namespace vornui {

// Keeps one process-wide handler in a function-local static, which ShowMessage asks first and
// SetMessageBoxHandler swaps.
static MessageBoxHandler& Handler() {
  static MessageBoxHandler h;
  return h;
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
  if (Handler()) return Handler()(parent, icon, caption, text, buttons);
  QMessageBox box(icon, caption, text, buttons, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  // The old handler is moved out before the new one goes in, so the caller can hand it back later.
  MessageBoxHandler old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

}  // namespace vornui
