// SPDX-License-Identifier: GPL-3.0-or-later
// Receivers of thread reports: windows, command-line commands and tests.
//
// A receiver is known by a handle (like a window handle): threads keep the
// handle, never the object, so a receiver that goes away while a thread runs
// only makes the thread's sends fail. Sends block the sender until the
// receiver has handled the message in the main thread; a send from the main
// thread itself is a direct call. Whoever waits for a thread in the
// main thread must keep the events running (QCoreApplication::processEvents),
// or a reporting thread and the waiting main thread wait for each other.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include "threads/ToolsMessages.h"

// 0 is no receiver.
using TReceiverHandle = quint64;

class TToolsReceiver {
 public:
  // Registers the receiver; receivers are made and used in the main thread.
  TToolsReceiver();
  // Unregisters; sends in progress to this receiver return false.
  virtual ~TToolsReceiver();
  TToolsReceiver(const TToolsReceiver&) = delete;
  TToolsReceiver& operator=(const TToolsReceiver&) = delete;

  // The tools message (codes of TToolsCode).
  virtual void ToolsMessage(int code, qintptr lParam) = 0;
  // The copy-data message; data is valid only during the call.
  virtual void CopyData(int id, const void* data, int size);
  // Any other message number; WM_TOOLS goes to ToolsMessage.
  virtual void WindowMessage(int msg, qintptr wParam, qintptr lParam);

  TReceiverHandle ReceiverHandle() const { return fHandle; }

  // Place in the program's window order (lower first; equal places keep the
  // order of creation). SendToAllForms follows it.
  void SetWindowOrder(int order);
  int WindowOrder() const;

  // Stops receiving at once (e.g. first thing in a destructor that still
  // waits for threads). Cannot be undone.
  void DetachReceiver();

  // Whether a receiver with this handle lives.
  static bool Exists(TReceiverHandle h);
  // The living receivers in window order.
  static QList<TReceiverHandle> LivingReceivers();

  // Blocking sends; false when there is no such receiver (or it went away
  // before handling the message).
  static bool SendMessage(TReceiverHandle h, int msg, qintptr wParam, qintptr lParam);
  static bool SendToolsMessage(TReceiverHandle h, int code, qintptr lParam);
  static bool SendCopyData(TReceiverHandle h, int id, const void* data, int size);
  // To every receiver living at the call, in window order, each waited for.
  static void SendToAllForms(int msg, qintptr wParam, qintptr lParam);

 private:
  TReceiverHandle fHandle = 0;
};

// A receiver that turns every message into a signal, for command-line
// commands and tests. Copy-data arrives as a copy of its bytes.
class TSignalReceiver : public QObject, public TToolsReceiver {
  Q_OBJECT
 public:
  explicit TSignalReceiver(QObject* parent = nullptr);
  ~TSignalReceiver() override;

  void ToolsMessage(int code, qintptr lParam) override;
  void CopyData(int id, const void* data, int size) override;

 signals:
  void toolsMessage(int code, qintptr lParam);
  // Also emitted, before toolsMessage, for the codes that carry a text.
  void toolsText(int code, const QString& text);
  void copyData(int id, const QByteArray& data);
};
