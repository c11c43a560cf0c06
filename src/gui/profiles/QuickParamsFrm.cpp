/*
 * Keeps four drop-down lists and a summary in step with the current task item, and writes the
 * user's picks back to that item's row model. Both observers lead through Show, which sets the
 * coarse enabled state and then lets FillControlData load the values and narrow that state for
 * each stream. In the other direction a pick reaches a handler, which asks CurrentModel for an
 * editable row, applies the position there and announces the changed section only if the model
 * accepted it.
 */
#include "gui/profiles/QuickParamsFrm.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include <algorithm>

#include "gui/profiles/ParamCombo.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/SettingText.h"
#include "tasks/TaskList.h"

const char* const TQuickParamsFrm::QualityTexts[4] = {
    QT_TRANSLATE_NOOP("TQuickParamsFrm", "高(输出文件大)"), QT_TRANSLATE_NOOP("TQuickParamsFrm", "普通"),
    QT_TRANSLATE_NOOP("TQuickParamsFrm", "低(输出文件小)"), QT_TRANSLATE_NOOP("TQuickParamsFrm", "自定义")};

namespace {

constexpr const char* kRule = "-------------------------------";  // 31 hyphens
// The last box starts at 118 + 3 * 29 = 205 and is 22 high, so it ends at 227 and the note begins
// 5 pixels below it. Changing the row geometry in the constructor means changing kNoteTop too.
constexpr int kNoteTop = 232, kNoteWidth = 220;                   // below the last box

// The level a quality box shows for a bitrate list; -1 (no level) for an entry without a list.
int LevelPosition(const TChoiceList& bitrates, const std::string& value, const std::string& def) {
  // The enumerator's number doubles as the box position, so the order of TQualityLevel and of
  // QualityTexts must stay the same.
  const auto level = QualityLevelOf(bitrates, value, def);
  return level ? static_cast<int>(*level) : -1;
}

}  // namespace

TQuickParamsFrm::TQuickParamsFrm(QWidget* parent, TPfDataAdapter& adapter, TTaskList& tasks)
    : QFrame(parent), FAdapter(adapter), FTasks(tasks) {
  setObjectName("QuickParamsFrm");
  resize(DesignWidth, DesignHeight);
  setMinimumHeight(DesignHeight);

  spnlQPTitle = new QLabel(tr("快速参数设置"), this);
  spnlQPTitle->setObjectName("spnlQPTitle");
  spnlQPTitle->setGeometry(0, 0, DesignWidth, 24);
  spnlQPTitle->setIndent(6);
  QFont titleFont = spnlQPTitle->font();
  titleFont.setBold(true);
  spnlQPTitle->setFont(titleFont);

  lblProname = new QLabel(tr("当前选择的转换方案"), this);
  lblProname->setObjectName("lblProname");
  lblProname->setGeometry(8, 30, 220, 18);

  mmoProDescrip = new QPlainTextEdit(this);
  mmoProDescrip->setObjectName("mmoProDescrip");
  mmoProDescrip->setGeometry(8, 50, 220, 60);
  mmoProDescrip->setReadOnly(true);
  mmoProDescrip->setPlainText(tr(NoProfileText));

  auto row = [this](int index, const QString& caption, const char* labelName, const char* boxName, QLabel*& label,
                    QComboBox*& box) {
    // Rows are 29 pixels apart: row 0 is at 118 and row 3 at 205.
    const int top = 118 + index * 29;
    label = new QLabel(caption, this);
    label->setObjectName(labelName);
    label->setGeometry(8, top, 70, 22);
    box = NewParamCombo(this, boxName);
    box->setGeometry(80, top, 148, 22);
  };
  row(0, tr("显示比例:"), "lblScreen", "cbbScreen", lblScreen, cbbScreen);
  row(1, tr("屏幕大小:"), "lblFrmSize", "cbbFrmSize", lblFrmSize, cbbFrmSize);
  row(2, tr("视频质量:"), "lblVQuality", "cbbVQuality", lblVQuality, cbbVQuality);
  row(3, tr("音频质量:"), "lblAQuality", "cbbAQuality", lblAQuality, cbbAQuality);
  // These entries are added once and stay for the panel's life; later only the selection moves. Qt
  // selects the first entry added to an empty box, hence the explicit choice of the normal level
  // afterwards.
  for (QComboBox* box : {cbbVQuality, cbbAQuality}) {
    for (const char* text : QualityTexts) box->addItem(tr(text));
    SelectCombo(box, qlNormal);
  }
  lblCopyNote = NewSettingsNote(this, "lblCopyNote");
  lblCopyNote->move(8, kNoteTop);

  // Only the user's choices run the handlers (activated is not emitted for filling).
  connect(cbbFrmSize, &QComboBox::activated, this, &TQuickParamsFrm::cbbFrmSizeChange);
  connect(cbbScreen, &QComboBox::activated, this, &TQuickParamsFrm::cbbScreenChange);
  connect(cbbVQuality, &QComboBox::activated, this, &TQuickParamsFrm::cbbVQualityChange);
  connect(cbbAQuality, &QComboBox::activated, this, &TQuickParamsFrm::cbbAQualityChange);

  // The slots outlive the panel (the selection service goes last): guard them.
  QPointer<TQuickParamsFrm> self(this);
  FAdapter.SetProfileObserver(TObserverSlot::ProfileQuickParams, [self](const TProfile& profile) {
    if (self) self->ProfileChanged(profile);
  });
  FAdapter.SetItemObserver(TObserverSlot::ItemQuickParams, [self](TMediaInfo* item) {
    if (self) self->ItemChanged(item);
  });
}

TVideoItemModel* TQuickParamsFrm::CurrentModel() const {
  const TMediaInfo* item = FAdapter.CurrentItem();
  TTaskRow* row = FTasks.RowOfItem(item);
  // The row is tested first, so the item is dereferenced only after a row was found for it. A
  // converting item yields null, which turns all four change handlers into no-ops.
  return row && !item->Converting ? &row->Item : nullptr;
}

void TQuickParamsFrm::ProfileChanged(const TProfile&) {
  // A converting item keeps its settings and its disabled controls.
  if (TMediaInfo* item = FAdapter.CurrentItem()) Show(item);
}

void TQuickParamsFrm::ItemChanged(TMediaInfo* item) { Show(item); }

void TQuickParamsFrm::Show(TMediaInfo* item) {
  if (item && item->Profile) {
    // This must run before FillControlData, because it enables all four boxes alike; in the
    // reverse order the boxes of a copied stream would become editable again.
    ResetControlsState(true, !item->Converting);
    FillControlData();
  } else {
    ResetControlsState(false, false);
  }
}

void TQuickParamsFrm::ResetControlsState(bool keepContent, bool enabled) {
  if (!keepContent) {
    mmoProDescrip->setPlainText(tr(NoProfileText));
    ClearCombo(cbbFrmSize);
    ClearCombo(cbbScreen);
    SelectCombo(cbbVQuality, qlNormal);
    SelectCombo(cbbAQuality, qlNormal);
    ShowNote({});
  }
  for (QComboBox* box : {cbbScreen, cbbFrmSize, cbbVQuality, cbbAQuality}) box->setEnabled(enabled);
}

void TQuickParamsFrm::ShowNote(const std::string& note) {
  const int height = ShowSettingsNote(lblCopyNote, note, kNoteWidth);
  // A note 30 pixels high needs 232 + 30 + 4 = 266, so the minimum height rises from 236 to 266.
  // An empty note brings it back to DesignHeight.
  setMinimumHeight(height > 0 ? std::max(DesignHeight, kNoteTop + height + 4) : DesignHeight);
}

void TQuickParamsFrm::FillControlData() {
  const TMediaInfo* item = FAdapter.CurrentItem();
  if (!item) {
    for (QComboBox* box : {cbbScreen, cbbFrmSize, cbbVQuality, cbbAQuality}) box->setEnabled(false);
    ShowNote({});
    return;
  }
  // A profile named "A" with the extension "mp4" gives the heading "A(.mp4)", followed by the rule
  // and the description on lines of their own.
  if (const TProfile* profile = item->Profile)
    mmoProDescrip->setPlainText(
        ToQ(profile->ShownFullName() + "(." + profile->ExtName + ")\n" + kRule + "\n" + profile->ShownDesc()));

  if (const TVideoCodc* v = item->VideoCodc) {
    FillCaptionCombo(cbbFrmSize, v->SizeItems, PositionIn(v->SizeItemData, item->FrameSize));
    // The lists show captions, but the selection is looked up among the matching data values. An
    // empty aspect ratio selects the first entry instead of being searched for.
    FillCaptionCombo(cbbScreen, v->AspectItems,
                     item->AspectRatio.empty() ? 0 : PositionIn(v->AspectItemData, item->AspectRatio));
    SelectCombo(cbbVQuality, LevelPosition(v->BitrateItems, item->VideoBitrate, v->Bitrate));
  } else {
    // No video entry (an audio-only profile): nothing of another profile's video stays shown.
    ClearCombo(cbbFrmSize);
    ClearCombo(cbbScreen);
    SelectCombo(cbbVQuality, -1);
  }
  if (const TAudioCodc* a = item->AudioCodc)
    SelectCombo(cbbAQuality, LevelPosition(a->BitrateItems, item->AudioBitrate, a->Bitrate));
  else
    SelectCombo(cbbAQuality, -1);

  // A converting item keeps its boxes disabled; a copied stream's settings do not reach the output.
  const TSettingsInUse use = item->SettingsInUse();
  const bool editable = item->Profile && !item->Converting;
  // Video and audio are judged separately, so an audio-only profile disables three boxes and can
  // still leave the audio box editable.
  EnableSettings({cbbScreen, cbbFrmSize, cbbVQuality}, editable && item->VideoCodc && use.Video, use.VideoNote);
  EnableSettings({cbbAQuality}, editable && item->AudioCodc && use.Audio, use.AudioNote);
  ShowNote(use.Note);
}

void TQuickParamsFrm::cbbFrmSizeChange(int index) {
  TVideoItemModel* model = CurrentModel();
  // The index is a position in the list FillControlData loaded from the item's video codec entry.
  // A refused change causes neither a refresh nor a signal.
  if (!model || !model->SetFrameSizeAt(index)) return;
  FTasks.RefreshEstimates();
  emit VideoSectionChanged();
}

void TQuickParamsFrm::cbbScreenChange(int index) {
  TVideoItemModel* model = CurrentModel();
  // Unlike the other three handlers, this one does not refresh the size estimates.
  if (!model || !model->SetAspectRatioAt(index)) return;
  emit VideoSectionChanged();
}

void TQuickParamsFrm::cbbVQualityChange(int index) {
  TVideoItemModel* model = CurrentModel();
  // The cast relies on the box holding the levels in enumerator order, the reverse of
  // LevelPosition.
  if (!model || !model->SetVideoQuality(static_cast<TQualityLevel>(index))) return;
  FTasks.RefreshEstimates();
  emit VideoSectionChanged();
}

void TQuickParamsFrm::cbbAQualityChange(int index) {
  TVideoItemModel* model = CurrentModel();
  if (!model || !model->SetAudioQuality(static_cast<TQualityLevel>(index))) return;
  FTasks.RefreshEstimates();
  emit AudioSectionChanged();
}
