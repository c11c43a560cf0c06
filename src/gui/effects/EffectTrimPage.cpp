/*
 * Turns two marks on the position bar into the trim of the item. MarkStart and MarkEnd keep the
 * marked times in the page, move the bar's selection and note the bar places in the item's record.
 * The apply button then writes start time and duration and switches the trim on, while the reset
 * button drops the record. SetItem has to come before LoadTrim, which shows nothing without an
 * item.
 */
#include "gui/effects/EffectTrimPage.h"

#include <memory>

#include <QLineEdit>
#include <QPushButton>

#include "effects/Effects.h"
#include "gui/effects/EffectWidgets.h"
#include "gui/player/PositionBar.h"
#include "tasks/MediaInfo.h"

using namespace effect_ui;

TTrimPage::TTrimPage(TSelectionSlider* bar, QWidget* parent) : QWidget(parent), FBar(bar) {
  setObjectName("tsDuration");
  MakeTip(this, tr("提示: 您可以在影片的播放进度中点击 [设置开时间点] 和 [结束时间点] 来设定影片时长."));
  MakeLabel(this, tr("开始时间点："), 10, 44);
  sTimePickerStart = MakeReadOnlyEdit(this, "sTimePickerStart", "00:00:00", 90, 40, 90);
  MakeLabel(this, tr("结束时间点："), 210, 44);
  sTimePickerEnd = MakeReadOnlyEdit(this, "sTimePickerEnd", "00:00:00", 290, 40, 90);
  sbtbtnDuraOK = MakeButton(this, "sbtbtnDuraOK", tr("应用"), 522, 62, 75, 25);
  sbtbtnDuraOK->setEnabled(false);
  sbtbtnDuraCancel = MakeButton(this, "sbtbtnDuraCancel", tr("重置时长"), 605, 62, 75, 25);
  connect(sbtbtnDuraOK, &QPushButton::clicked, this, [this] { sbtbtnDuraOKClick(); });
  connect(sbtbtnDuraCancel, &QPushButton::clicked, this, [this] { sbtbtnDuraCancelClick(); });
}

void TTrimPage::LoadTrim() {
  const TDurationEft* trim = FItem != nullptr ? FItem->DurationEft.get() : nullptr;
  if (!TrimApplied(trim)) return;
  FBar->SetSelStart(trim->SelStart);
  FBar->SetSelEnd(trim->SelEnd);
  sTimePickerStart->setText(PlayTimeText(trim->StartTime));
  // The record keeps a length, not an end, so the end mark shown is the sum of both.
  sTimePickerEnd->setText(PlayTimeText(trim->StartTime + trim->Duration));
}

TDurationEft& TTrimPage::ItemTrim() {
  if (!FItem->DurationEft) FItem->DurationEft = std::make_unique<TDurationEft>();
  return *FItem->DurationEft;
}

void TTrimPage::MarkStart(std::int64_t position) {
  // Two scales are in play: the selection takes the bar's own value, the text and FTrimStart take
  // microseconds.
  FBar->SetSelStart(FBar->value());
  sTimePickerStart->setText(PlayTimeText(position));
  FTrimStart = position;
  // Apply needs an end after the start; equal marks, or a start mark alone, leave it disabled.
  sbtbtnDuraOK->setEnabled(FTrimStart < FTrimEnd);
  if (FItem != nullptr) ItemTrim().SelStart = FBar->SelStart();
}

void TTrimPage::MarkEnd(std::int64_t position) {
  FBar->SetSelEnd(FBar->value());
  sTimePickerEnd->setText(PlayTimeText(position));
  FTrimEnd = position;
  sbtbtnDuraOK->setEnabled(FTrimStart < FTrimEnd);
  if (FItem != nullptr) ItemTrim().SelEnd = FBar->SelEnd();
}

void TTrimPage::sbtbtnDuraOKClick() {
  if (FItem == nullptr) return;
  TDurationEft& trim = ItemTrim();
  trim.Enabled = true;
  trim.StartTime = FTrimStart;
  // Marks at 5,000,000 and 12,000,000 give a Duration of 7,000,000 microseconds.
  trim.Duration = FTrimEnd - FTrimStart;
}

void TTrimPage::sbtbtnDuraCancelClick() {
  sTimePickerStart->setText("00:00:00");
  sTimePickerEnd->setText("00:00:00");
  FBar->SetSelEnd(0);
  FBar->SetSelStart(0);
  if (FItem != nullptr) FItem->DurationEft.reset();
  sbtbtnDuraOK->setEnabled(false);
}
