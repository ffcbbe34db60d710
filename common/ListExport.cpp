// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListExport.h"

#include <QFileInfo>
#include <QStringEncoder>

namespace ListExport {
namespace {

// Writes the shown part of an item model as HTML, tab-separated text or CSV, and holds helpers for
// control characters and file names. Each writer first picks the columns, then lets Collect
// flatten the tree into a list of rows with their depth, and formats the cells from that list. The
// depth becomes an indent in HTML, leading tabs in text and a Level column in CSV. The rows hold
// plain model indexes, so the model must not change while a writer runs.
struct TRow {
  QModelIndex index;  // column 0 of the row
  int depth;
};

// The caller's list sets the order as well as the choice of columns. Without one, the column count
// of the top level applies to every row.
QList<int> Columns(const QAbstractItemModel& m, const TView& v) {
  if (!v.columns.isEmpty()) return v.columns;
  QList<int> all;
  for (int c = 0; c < m.columnCount(); ++c) all.append(c);
  return all;
}

// The shown rows in display order: children only below an expanded row.
void Collect(const QAbstractItemModel& m, const TView& v, const QModelIndex& parent, int depth,
             QList<TRow>& out) {
  const int n = m.rowCount(parent);
  for (int r = 0; r < n; ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    out.append({i, depth});
    // Without an expanded callback every branch counts as open. Children are added right after
    // their parent, and Deepest later sees only the rows collected here.
    if (m.hasChildren(i) && (!v.expanded || v.expanded(i))) Collect(m, v, i, depth + 1, out);
  }
}

QString Cell(const QAbstractItemModel& m, const TRow& row, int column) {
  // Child rows number from 0 under each parent, so the row's own parent is needed to find its
  // other columns.
  const QModelIndex i = column == 0 ? row.index : m.index(row.index.row(), column, row.index.parent());
  return m.data(i, Qt::DisplayRole).toString();
}

QString Caption(const QAbstractItemModel& m, int column) {
  return m.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

int Deepest(const QList<TRow>& rows) {
  int d = 0;
  for (const TRow& r : rows) d = qMax(d, r.depth);
  return d;
}

QString Quoted(const QString& s, bool always) {
  if (!always && !s.contains('\t') && !s.contains('"')) return s;
  QString q = s;
  // Doubling lets a reader tell a quote in the text from the closing one: a "b" becomes "a ""b""".
  q.replace('"', QStringLiteral("\"\""));
  return '"' + q + '"';
}

}  // namespace

// Leaves the body element open, so HtmlEnd must follow the content.
QByteArray HtmlHead(const QString& title) {
  const QString head = QStringLiteral(
                           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\r\n"
                           "<html>\r\n"
                           "  <head>\r\n"
                           "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                           "    <title>%1</title>\r\n"
                           "  </head>\r\n"
                           "<body>\r\n")
                           .arg(title.toHtmlEscaped());
  return head.toUtf8();
}

QByteArray HtmlEnd() {
  return QByteArrayLiteral("</body></html>");
}

QByteArray Html(const QAbstractItemModel& m, const QString& title, const TView& v) {
  const QList<int> cols = Columns(m, v);
  QList<TRow> rows;
  Collect(m, v, QModelIndex(), 0, rows);
  QString t;
  t += QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n");
  t += QStringLiteral(
      "<style type=\"text/css\">\r\n"
      "table { border-collapse: collapse; font-family: sans-serif; font-size: 10pt; }\r\n"
      "th { background: #d4d0c8; text-align: left; }\r\n"
      "th, td { border: 1px solid #808080; padding: 1px 4px; white-space: pre; }\r\n"
      "</style>\r\n");
  t += QStringLiteral("<table>\r\n<tr>");
  for (int c : cols) t += QStringLiteral("<th>") + Caption(m, c).toHtmlEscaped() + QStringLiteral("</th>");
  t += QStringLiteral("</tr>\r\n");
  for (const TRow& r : rows) {
    t += QStringLiteral("<tr>");
    for (int c : cols) {
      QString cell = Cell(m, r, c).toHtmlEscaped();
      // Four no-break spaces for each level, so depth 2 gives eight. They are added after the
      // escaping and only to model column 0, wherever it stands among the chosen columns.
      if (c == 0 && r.depth > 0) cell.prepend(QString(r.depth * 4, QChar(0xA0)));
      t += QStringLiteral("<td>") + cell + QStringLiteral("</td>");
    }
    t += QStringLiteral("</tr>\r\n");
  }
  t += QStringLiteral("</table>\r\n");
  return HtmlHead(title) + t.toUtf8() + HtmlEnd();
}

QByteArray Text(const QAbstractItemModel& m, const TView& v) {
  const QList<int> cols = Columns(m, v);
  QList<TRow> rows;
  Collect(m, v, QModelIndex(), 0, rows);
  const int deepest = Deepest(rows);
  QString t;
  auto line = [&](const QStringList& cells) { t += cells.join('\t') + QStringLiteral("\r\n"); };
  QStringList head;
  // The caption of column 0 is followed by as many tabs as the deepest row has levels, which
  // reserves the columns the indented rows use.
  for (int c : cols)
    head << (c == 0 ? Quoted(Caption(m, c), false) + QString(deepest, '\t') : Quoted(Caption(m, c), false));
  line(head);
  for (const TRow& r : rows) {
    QStringList cells;
    for (int c : cols) {
      const QString s = Quoted(Cell(m, r, c), false);
      // The tabs before and after always add up to deepest, which keeps the later columns aligned.
      // With deepest 2, a row at depth 1 gets one tab on each side.
      cells << (c == 0 ? QString(r.depth, '\t') + s + QString(deepest - r.depth, '\t') : s);
    }
    line(cells);
  }
  // Latin-1 stands for the 8-bit code page of the text form.
  QByteArray out;
  out.reserve(t.size());
  // Writes one byte per UTF-16 unit, so a character outside the basic plane becomes two question
  // marks.
  for (QChar ch : t) out.append(ch.unicode() < 256 ? char(ch.unicode()) : '?');
  return out;
}

QByteArray Csv(const QAbstractItemModel& m, const TView& v) {
  const QList<int> cols = Columns(m, v);
  QList<TRow> rows;
  Collect(m, v, QModelIndex(), 0, rows);
  // A tree whose branches are all collapsed has only depth 0 and is written without the Level
  // column.
  const bool tree = Deepest(rows) > 0;
  auto field = [](const QString& s) {
    static const QString formula = QStringLiteral("=+-@\t\r");
    // Spreadsheets may run a cell that starts with one of these characters as a formula; the
    // apostrophe makes it text. This also applies to signed numbers: -5 is written as "'-5".
    if (!s.isEmpty() && formula.contains(s[0])) return Quoted('\'' + s, true);
    // Outer blanks are quoted too, since some readers strip them from a bare field.
    if (!s.contains(',') && !s.contains('"') && !s.contains('\n') && !s.contains('\r') && s.trimmed() == s)
      return s;
    return Quoted(s, true);
  };
  QString t;
  QStringList head;
  if (tree) head << QStringLiteral("Level");
  for (int c : cols) head << field(Caption(m, c));
  t += head.join(',') + QStringLiteral("\r\n");
  for (const TRow& r : rows) {
    QStringList cells;
    if (tree) cells << QString::number(r.depth);
    for (int c : cols) cells << field(Cell(m, r, c));
    t += cells.join(',') + QStringLiteral("\r\n");
  }
  return t.toUtf8();
}

QString EscapeControls(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    // Tab and line feed pass, but a carriage return becomes \x0d and an escape character \x1b. The
    // second range covers DEL and the C1 controls.
    if ((u < 0x20 && u != '\t' && u != '\n') || (u >= 0x7F && u < 0xA0))
      out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
    else
      out += ch;
  }
  return out;
}

QString WithExtension(const QString& fileName, const QString& ext, bool onlyWhenMissing) {
  const QFileInfo fi(fileName);
  // The extension is appended as given, so ext must bring its own dot.
  if (fi.suffix().isEmpty()) return fileName + ext;
  if (onlyWhenMissing) return fileName;
  const QString name = fi.fileName();
  // Only the part after the last dot is replaced, and the folder is copied from the original
  // string, so dots in it do not matter: "out.d/list.tar.gz" with ".csv" gives
  // "out.d/list.tar.csv".
  const QString base = name.left(name.lastIndexOf('.'));
  const QString dir = fileName.left(fileName.size() - name.size());
  return dir + base + ext;
}

}  // namespace ListExport
