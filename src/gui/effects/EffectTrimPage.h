// The duration page "  时长编辑  " of the effect editor: the start and end marks, set on the
// preview's position bar, and the trim they make of the item. A mark already gives the item an
// empty trim record; only apply (or "完成") makes it a trim the conversion uses.
//
// Ownership: a page of the editor's page control. The position bar and the item are not owned;
// both outlive the page's use.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include <QWidget>

class QLineEdit;
class QPushButton;
class TDurationEft;
class TMediaInfo;
class TSelectionSlider;

class TTrimPage : public QWidget {
  Q_OBJECT

 public:
  // `bar` is the editor's position bar, whose selection shows the marks.
  explicit TTrimPage(TSelectionSlider* bar, QWidget* parent = nullptr);

  // The item edited; null before the editor was shown with one.
  void SetItem(TMediaInfo* item) { FItem = item; }
  // Shows the item's applied trim (a trim that was only marked does not apply and is not shown).
  void LoadTrim();
  // A mark at the bar's position, `position` microseconds into the source.
  void MarkStart(std::int64_t position);
  void MarkEnd(std::int64_t position);
  std::int64_t TrimStart() const { return FTrimStart; }
  std::int64_t TrimEnd() const { return FTrimEnd; }

  void sbtbtnDuraOKClick();
  void sbtbtnDuraCancelClick();

  QLineEdit* sTimePickerStart;
  QLineEdit* sTimePickerEnd;
  QPushButton* sbtbtnDuraOK;
  QPushButton* sbtbtnDuraCancel;

 private:
  // The item's trim, attached empty when it has none.
  TDurationEft& ItemTrim();

  TSelectionSlider* FBar;
  TMediaInfo* FItem = nullptr;
  std::int64_t FTrimStart = 0;  // the marks set since the editor opened
  std::int64_t FTrimEnd = 0;
};
