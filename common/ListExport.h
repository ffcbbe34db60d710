// SPDX-License-Identifier: GPL-3.0-or-later
// The export of a list or tree: the "Save" command of the spy, search and
// load and sequential addressing windows. Works on any item model, so the
// windows, vornctl and the tests share one writer.
#pragma once
#include <QAbstractItemModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace ListExport {

// What to write: the columns in their shown order (empty: every column of
// the model in its own order) and whether a row's children are shown (unset:
// every row is expanded). Captions come from the model's horizontal header.
struct TView {
  QList<int> columns;
  std::function<bool(const QModelIndex&)> expanded;
};

// The HTML document: the frame head with the title, the table of the shown
// rows with one header row, and the frame end; UTF-8.
QByteArray Html(const QAbstractItemModel& model, const QString& title, const TView& view = {});
// Tab-separated text with CR LF line ends in an 8-bit code page (Latin-1;
// characters outside it become '?'); the tree column carries one tab per
// level before and the missing levels after it so that later columns align.
QByteArray Text(const QAbstractItemModel& model, const TView& view = {});
// Comma-separated values (RFC 4180) in UTF-8, which spreadsheets open
// directly; a tree gets a first column with each row's level. A cell that a
// spreadsheet would take for a formula (starting with =, +, -, @, a tab or a
// carriage return) is quoted with a leading ' so that it stays text.
QByteArray Csv(const QAbstractItemModel& model, const TView& view = {});

// The seven-line frame head and the frame end of the HTML form.
QByteArray HtmlHead(const QString& title);
QByteArray HtmlEnd();

// A file name as the save dialog's rules make it: ".html" appended when the
// name has no extension, or the extension replaced by ".html" / ".txt".
QString WithExtension(const QString& fileName, const QString& ext, bool onlyWhenMissing);

// Text from outside (the bus) made safe for a terminal: control characters
// (C0 but tab and line feed, DEL, C1) shown as \xHH, so that an escape
// sequence can neither clear the screen nor retitle the window.
QString EscapeControls(const QString& text);

}  // namespace ListExport
