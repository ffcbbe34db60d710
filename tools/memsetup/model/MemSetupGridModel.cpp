// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/memsetup/model/MemSetupGridModel.h"

#include "common/Convert.h"

// Stores the grid's texts in two lists indexed by parameter number, one for values and one for
// numbers, and maps pairs of rows onto them. A view's request enters through data, which finds the
// parameter with GetParamNr and lets the reading functions format it. The writers compare first
// and announce a change just when there is one. The MemGridNav functions are plain arithmetic on
// the same row layout, and the in-place editor keeps its own text apart from the model.
TMemSetupGridModel::TMemSetupGridModel(QObject* parent)
    : QAbstractTableModel(parent), fData(MaxParam + 1), fNumbers(MaxParam + 1) {
  for (int p = 0; p <= MaxParam; ++p) fNumbers[p] = QString::number(p);
}

int TMemSetupGridModel::rowCount(const QModelIndex& parent) const {
  // Cells of a table have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : RowCount;
}

int TMemSetupGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColCount;
}

int TMemSetupGridModel::GetParamNr(int col, int row) {
  // Both rows of a pair give the same number: column 3 of row 4 or row 5 is 2 * 16 + 3 = 35. The
  // last row, 2047, ends at 1023 * 16 + 15 = 16383, which is MaxParam.
  const int p = (row / 2) * ColCount + col;
  return ValidParam(p) && col >= 0 && col < ColCount ? p : MaxParam;
}

QVariant TMemSetupGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row(), col = index.column();
  // GetParamNr answers MaxParam for a cell beyond the grid, so p can index the lists below without
  // another check.
  const int p = GetParamNr(col, row);
  const bool dataRow = IsDataRow(row);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return dataRow ? rParamText(p) : rParamNrText(p);
    case CellKindRole:
      if (!dataRow) return ckNumber;
      return fData.at(p) == QLatin1String(SilentText) || fData.at(p) == QLatin1String(NoBusText) ? ckSilent
                                                                                                 : ckData;
    case BackgroundRgbRole:
      if (!dataRow) return -1;
      // The two failure marks take precedence over the configured colour.
      if (fData.at(p) == QLatin1String(SilentText)) return qint64(0xFF0000);
      if (fData.at(p) == QLatin1String(NoBusText)) return qint64(0x808080);
      return qint64(ToRgb(fColor));
    case BoldRole:
      return dataRow;
    case ParamNrRole:
      return p;
    case SeparatorBelowRole:
      // True for rows 7, 15, 23 and so on, which are data rows, so the line never splits a pair.
      return (row + 1) % SeparatorEvery == 0;
    case Qt::ToolTipRole:
      // Shows the parameter number itself, not doubled with byte addressing and whatever the base:
      // parameter 35 gives $0023.
      return dataRow ? QVariant() : QVariant(QStringLiteral("$%1").arg(p, 4, 16, QLatin1Char('0')).toUpper());
    default:
      return {};
  }
}

Qt::ItemFlags TMemSetupGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Only data rows can be selected (and edited).
  if (!IsDataRow(index.row())) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

void TMemSetupGridModel::CellChanged(int row, int col) {
  const QModelIndex i = index(row, col);
  // No roles are named, so views refresh all of them; a new text can also change the cell's kind
  // and background.
  emit dataChanged(i, i);
}

QString TMemSetupGridModel::CellText(int p) const {
  return ValidParam(p) ? fData.at(p) : QString();
}

QString TMemSetupGridModel::rParamText(int p) const {
  if (!ValidParam(p)) return QString();
  QString t = fData.at(p);
  t.replace(QLatin1Char(' '), QLatin1Char('0'));
  return t;
}

void TMemSetupGridModel::wParamText(int p, const QString& text) {
  // Writing the same text again sends no signal. The text is not checked to be hexadecimal, which
  // lets the failure marks be stored here too.
  if (!ValidParam(p) || fData.at(p) == text) return;
  fData[p] = text;
  CellChanged(DataRowOf(p), ColOf(p));
}

quint16 TMemSetupGridModel::rParam(int p) const {
  if (!ValidParam(p)) return 0;
  QString t = fData.at(p);
  // Compared before the blanks are removed, since this mark contains one and would no longer match
  // afterwards.
  if (t == QLatin1String(NoBusText)) return 0;
  t.remove(QLatin1Char(' '));
  if (t.isEmpty() || t == QLatin1String(SilentText)) return 0;
  return quint16(TConvert::HexToInt(t));
}

void TMemSetupGridModel::wParam(int p, qint64 value) {
  // Higher bits are dropped and negative values wrap: 0x12345 becomes $2345 and -1 becomes $FFFF.
  wParamText(p, QStringLiteral("$%1").arg(quint16(value & 0xFFFF), 4, 16, QLatin1Char('0')).toUpper());
}

QString TMemSetupGridModel::NumberCell(int p) const {
  return ValidParam(p) ? fNumbers.at(p) : QString();
}

QString TMemSetupGridModel::rParamNrText(int p) const {
  if (!ValidParam(p)) return QString();
  bool ok = false;
  qint64 n = fNumbers.at(p).toLongLong(&ok);
  // A number cell can hold any text through wParamNrText; one that is no number is shown
  // unchanged.
  if (!ok) return fNumbers.at(p);
  // Parameter 35 shows as 70 with byte addressing. The largest result, 32766, still fits in 16
  // bits.
  if (sByteParam) n *= 2;
  const QString t = TConvert::Convert(qint32(n), UNSIGNED_DEC, fBase);
  return fBase == HEX ? QStringLiteral("$") + t : t;
}

void TMemSetupGridModel::wParamNrText(int p, const QString& text) {
  if (!ValidParam(p) || fNumbers.at(p) == text) return;
  fNumbers[p] = text;
  CellChanged(NumberRowOf(p), ColOf(p));
}

void TMemSetupGridModel::SetBase(TBase base) {
  if (fBase == base) return;
  fBase = base;
  // Just the number cells depend on the base; the values keep their hexadecimal text.
  emit dataChanged(index(0, 0), index(RowCount - 1, ColCount - 1), {Qt::DisplayRole});
}

void TMemSetupGridModel::SetByteParam(bool on) {
  if (sByteParam == on) return;
  sByteParam = on;
  emit dataChanged(index(0, 0), index(RowCount - 1, ColCount - 1), {Qt::DisplayRole});
}

void TMemSetupGridModel::SetColor(qint32 color) {
  if (fColor == color) return;
  fColor = color;
  emit dataChanged(index(0, 0), index(RowCount - 1, ColCount - 1), {BackgroundRgbRole});
}

quint32 TMemSetupGridModel::ToRgb(qint32 color) {
  const quint32 c = quint32(color);
  // Swaps the outer two bytes and drops the top one: 0x00112233 becomes 0x332211.
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

void TMemSetupGridModel::Reset() {
  // A model reset makes views drop their selection and current cell, unlike the plain data change
  // ForgetValues sends. It also undoes texts set with wParamNrText.
  beginResetModel();
  for (int p = 0; p <= MaxParam; ++p) {
    fData[p].clear();
    fNumbers[p] = QString::number(p);
  }
  endResetModel();
}

void TMemSetupGridModel::ForgetValues() {
  for (QString& d : fData) d.clear();
  emit dataChanged(index(0, 0), index(RowCount - 1, ColCount - 1));
}

// Cells go out unquoted, so a separator that occurs in a cell's text would split it. Number rows
// and data rows are both written, and each line ends with a separator.
QString TMemSetupGridModel::ContentToText(const QString& sep, const QString& header, int topRow,
                                          int visibleRows, int leftCol, int visibleCols) const {
  QString out = header;
  const QString crlf = QStringLiteral("\r\n");
  for (int r = topRow; r < topRow + visibleRows && r < RowCount; ++r) {
    if (r < 0) continue;
    const bool dataRow = IsDataRow(r);
    out += dataRow ? QStringLiteral("Data") : QStringLiteral("Param");
    out += sep;
    for (int c = leftCol; c < leftCol + visibleCols && c < ColCount; ++c) {
      const int p = GetParamNr(c, r);
      out += dataRow ? rParamText(p) : rParamNrText(p);
      out += sep;
    }
    out += crlf + crlf;
  }
  return out;
}

static QString CsvField(const QString& s) {
  // Quotes a field when it holds a comma or a quote, and doubles the inner quotes: a"b becomes
  // "a""b".
  if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"'))) {
    QString q = s;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
  }
  return s;
}

QString TMemSetupGridModel::VisibleAsCsv(int topRow, int visibleRows) const {
  QString out = QStringLiteral("Param");
  // Offsets as the rows count: bytes with byte addressing.
  for (int c = 0; c < ColCount; ++c) out += QStringLiteral(",+%1").arg(sByteParam ? 2 * c : c);
  out += QStringLiteral("\r\n");
  // A negative top row starts at 0, but the end is still counted from topRow, so the rows above
  // the grid use up part of visibleRows.
  for (int r = qMax(0, topRow); r < topRow + visibleRows && r < RowCount; ++r) {
    if (!IsDataRow(r)) continue;
    out += CsvField(rParamNrText(GetParamNr(0, r)));
    // Takes the stored text, so blanks stay blanks here, while ContentToText writes them as zeros.
    // The line's number comes from the data row itself, as both rows of a pair give the same
    // parameter.
    for (int c = 0; c < ColCount; ++c) out += QLatin1Char(',') + CsvField(CellText(GetParamNr(c, r)));
    out += QStringLiteral("\r\n");
  }
  return out;
}

// --- navigation -------------------------------------------------------------

namespace MemGridNav {

int RowAfterUp(int row) {
  // Data rows are odd: row 3 goes to 1, and row 1 stays.
  return row >= 3 ? row - 2 : row;
}

int RowAfterDown(int row) {
  return row + 2 < TMemSetupGridModel::RowCount ? row + 2 : row;
}

TCell AfterTab(TCell at, int lastVisibleCol) {
  if (at.col < lastVisibleCol) return {at.row, at.col + 1};
  if (at.row + 2 < TMemSetupGridModel::RowCount) return {at.row + 2, 0};
  // At the end of the last data row the same cell comes back, so a caller can tell by comparing
  // that nothing moved.
  return at;
}

int SnapTopRow(int newTop, int prevTop) {
  if (!TMemSetupGridModel::IsDataRow(newTop)) return newTop;
  // Coming from 3, row 5 becomes 6; coming from 8, it becomes 4. The upper bound is 2046, the last
  // number row.
  const int t = newTop > prevTop ? newTop + 1 : newTop - 1;
  return qBound(0, t, TMemSetupGridModel::RowCount - 2);
}

int SelAfterScroll(int selParam, int currentRow, int newTop, int prevTop, int visibleRows) {
  if (currentRow >= newTop && currentRow < newTop + visibleRows) return selParam;
  // Two rows make one line of sixteen: scrolling down 6 rows moves the selection by 48 parameters.
  // At the ends it is limited to the first or last parameter, which can change its column.
  const int p = selParam + ((newTop - prevTop) / 2) * TMemSetupGridModel::ColCount;
  return qBound(0, p, int(TMemSetupGridModel::MaxParam));
}

void VisibleRange(int topRow, int visibleRows, int& startParam, int& stopParam) {
  const int row = TMemSetupGridModel::IsDataRow(topRow) ? topRow + 1 : topRow;
  startParam = (row / 2) * TMemSetupGridModel::ColCount;
  // With row 4 on top and 10 visible rows this gives 32 to 111. The end is not limited to MaxParam
  // here.
  stopParam = startParam + (visibleRows / 2) * TMemSetupGridModel::ColCount - 1;
}

}  // namespace MemGridNav

// --- the in-place editor ------------------------------------------------------

void TGridEditLogic::SetText(const QString& text) {
  bTooLarge = false;
  QString t = text;
  t.remove(QLatin1Char('$'));
  t.replace(QLatin1Char(' '), QLatin1Char('0'));
  bool ok = false;
  // Text that is no hexadecimal number, an empty one included, becomes $0000. Of a longer number
  // the low 16 bits stay, so 12345 gives $2345.
  const uint v = t.toUInt(&ok, 16);
  sText = QStringLiteral("$%1").arg(ok ? quint16(v) : 0, 4, 16, QLatin1Char('0')).toUpper();
}

quint16 TGridEditLogic::Value() const {
  return quint16(TConvert::HexToInt(sText));
}

void TGridEditLogic::SetData(quint32 value) {
  // Typing and stepping change just the text afterwards; Data keeps the full 32 bits set here,
  // while Value reads the text.
  sText = QStringLiteral("$") + TConvert::Convert(qint32(value), DWORD, HEX);
  fData = value;
  bTooLarge = false;
}

bool TGridEditLogic::KeyPress(QChar c) {
  if (c.unicode() == 8) {
    // Drops the last digit and fills from the left: $1234 becomes $0123.
    sText = QStringLiteral("$0") + sText.mid(1, 3);
    bTooLarge = false;
    return true;
  }
  const QChar u = c.toUpper();
  const bool hex =
      (u >= QLatin1Char('0') && u <= QLatin1Char('9')) || (u >= QLatin1Char('A') && u <= QLatin1Char('F'));
  if (!hex) return false;
  if (sText.at(1) != QLatin1Char('0')) {
    bTooLarge = true;  // its first digit would be lost
    return false;
  }
  // Drops the leading zero tested above and appends the digit, so $0123 and 4 give $1234, after
  // which a further digit is refused.
  sText = QStringLiteral("$") + sText.mid(2, 3) + u;
  return true;
}

void TGridEditLogic::Step(bool up) {
  // The cast wraps at both ends: $FFFF steps up to $0000, and $0000 down to $FFFF.
  const quint16 v = quint16(Value() + (up ? 1 : -1));
  sText = QStringLiteral("$%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}
