// SPDX-License-Identifier: GPL-3.0-or-later
// The memory grid's data: 16384 parameters sixteen to a line, each line a
// pair of rows (the parameter numbers above, their values below), the cell
// texts, their looks as roles a view paints, the key table's moves, the
// in-place editor's typing and the export text of the visible part.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "common/VornTypes.h"

class TMemSetupGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int ColCount = 16;
  static constexpr int RowCount = 2048;
  static constexpr int MaxParam = 0x3FFF;
  // A separator line follows every eighth row (every 64 parameters).
  static constexpr int SeparatorEvery = 8;
  static constexpr const char* SilentText = "Silent";
  // The line failed (not the module): no bus, port gone or held.
  static constexpr const char* NoBusText = "No bus";

  enum TCellKind { ckNumber, ckData, ckSilent };
  enum TRoles {
    CellKindRole = Qt::UserRole + 1,  // TCellKind
    BackgroundRgbRole,                // 0xRRGGBB of a data cell; -1: the view's button face
    BoldRole,                         // bool
    ParamNrRole,                      // the cell's parameter number
    SeparatorBelowRole                // bool: the 3-pixel line below this row
  };

  explicit TMemSetupGridModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  static bool IsDataRow(int row) { return (row & 1) != 0; }
  static bool ValidParam(int p) { return p >= 0 && p <= MaxParam; }
  // (row div 2) * 16 + col, or $3FFF beyond the last parameter.
  static int GetParamNr(int col, int row);
  static int DataRowOf(int p) { return 2 * (p / ColCount) + 1; }
  static int NumberRowOf(int p) { return 2 * (p / ColCount); }
  static int ColOf(int p) { return p % ColCount; }

  // The data cell's text with blanks read as "0"; "" for an invalid p.
  QString rParamText(int p) const;
  // The cell as it stands (no blank replaced).
  QString CellText(int p) const;
  void wParamText(int p, const QString& text);
  // The data cell read as hexadecimal; 0 when empty, "Silent" or unreadable.
  quint16 rParam(int p) const;
  // "$" and the four digits of the low 16 bits.
  void wParam(int p, qint64 value);
  // The number cell in Base (doubled with ByteParam, "$" before HEX).
  QString rParamNrText(int p) const;
  void wParamNrText(int p, const QString& text);
  QString NumberCell(int p) const;
  void MarkSilent(int p) { wParamText(p, QString::fromLatin1(SilentText)); }
  void MarkNoBus(int p) { wParamText(p, QString::fromLatin1(NoBusText)); }

  TBase Base() const { return fBase; }
  void SetBase(TBase base);
  bool ByteParam() const { return sByteParam; }
  void SetByteParam(bool on);
  // Background of the data cells, as the settings keep colours ($00BBGGRR).
  qint32 Color() const { return fColor; }
  void SetColor(qint32 color);
  // 0xRRGGBB of a settings colour.
  static quint32 ToRgb(qint32 color);

  // Every data cell emptied, every number cell its decimal number.
  void Reset();
  // Every data cell emptied (not read yet); the view keeps its selection.
  void ForgetValues();

  // The export: the header, then per visible row its label ("Param" or
  // "Data"), sep, each visible cell and sep, then two line breaks.
  QString ContentToText(const QString& sep, const QString& header, int topRow, int visibleRows,
                        int leftCol = 0, int visibleCols = ColCount) const;
  // The visible parameters as CSV: one line per data row, the first field
  // the row's first parameter number, then the values.
  QString VisibleAsCsv(int topRow, int visibleRows) const;

 private:
  void CellChanged(int row, int col);
  QVector<QString> fData;
  QVector<QString> fNumbers;
  TBase fBase = UNSIGNED_DEC;
  bool sByteParam = false;
  qint32 fColor = 0xFFFFFF;
};

// The grid's key table and scrolling, as moves of the current cell.
namespace MemGridNav {
// Up: the previous data row; the first data row stays.
int RowAfterUp(int row);
// Down: the next data row; the last stays.
int RowAfterDown(int row);
struct TCell {
  int row;
  int col;
  bool operator==(const TCell&) const = default;
};
// Tab: one column right, or from the last visible column to column 0 of the
// next data row (not past the last one).
TCell AfterTab(TCell at, int lastVisibleCol);
// A top row that is a data row moves one more row in the direction of the
// change, so a number row is on top.
int SnapTopRow(int newTop, int prevTop);
// The selected parameter after the view scrolled from prevTop to newTop: it
// stays while its row is still in view, otherwise it travels with the view.
int SelAfterScroll(int selParam, int currentRow, int newTop, int prevTop, int visibleRows);
// The parameters the view shows: from the first number row at or below top.
void VisibleRange(int topRow, int visibleRows, int& startParam, int& stopParam);
}  // namespace MemGridNav

// The in-place editor's text: always "$" and four hexadecimal digits; typed
// digits shift in from the right, backspace shifts them out.
class TGridEditLogic {
 public:
  QString Text() const { return sText; }
  // Any text; one that is not "$" and four hex digits is read as hex.
  void SetText(const QString& text);
  quint16 Value() const;
  // "$" and the high 16 bits.
  void SetData(quint32 value);
  quint32 Data() const { return fData; }
  // A typed character: true when it changed the text (hex digits, backspace 8).
  // A digit beyond the four a parameter holds is refused and marks the
  // entry too large, until a backspace or a new text.
  bool KeyPress(QChar c);
  bool TooLarge() const { return bTooLarge; }
  // +1 / -1 within 16 bits.
  void Step(bool up);

 private:
  QString sText = QStringLiteral("$0000");
  quint32 fData = 0;
  bool bTooLarge = false;
};
