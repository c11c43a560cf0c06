/*
 * Shows the current item's conversion settings in collapsible sections and writes the user's
 * choices back to it. The selection adapter reports a new item or profile, Show resets the boxes
 * and then fills them from the item and its profile. In the other direction a choice in a box goes
 * through CurrentModel to the item's row model, after which the handler refills dependent boxes,
 * refreshes the estimates or signals the quick panel as needed. Sections are addressed by the
 * position at which they were added, so the order of the AddSection calls is part of the design.
 */
#include "gui/profiles/AllParamsFrm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/profiles/ParamCombo.h"
#include "gui/profiles/QuickParamsFrm.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/SettingText.h"
#include "tasks/TaskList.h"

namespace {

constexpr int kFrameWidth = 207;  // the scroll box's width inside the panel, without its bar
constexpr int kLabelLeft = 6, kLabelWidth = 70;
constexpr int kBoxLeft = 82, kBoxWidth = 120, kBoxHeight = 22;
const char* const kVolumes[] = {"0%", "20%", "50%", "100%", "150%", "200%", "300%"};
// Index of "100%" in kVolumes; it has to move with that list.
constexpr int kVolume100 = 3;
constexpr int kNoteGap = 2;  // between the stripes, the note and the frame's bottom

QLabel* RowLabel(QWidget* parent, int row, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setGeometry(kLabelLeft, row * TStripedParamFrm::RowHeight + 3, kLabelWidth, kBoxHeight);
  return label;
}

void PlaceBox(QWidget* box, int row) {
  box->setGeometry(kBoxLeft, row * TStripedParamFrm::RowHeight + 3, kBoxWidth, kBoxHeight);
}

// Names of a profile's codec entries, in order.
template <typename List>
TChoiceList EntryNames(const List& entries) {
  // The order is kept, so a position in the box is also the entry's position in the profile.
  // EntryNameAt relies on this.
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e->Name);
  return names;
}

// The name of the entry at a position; empty for a position outside the list.
template <typename List>
std::string EntryNameAt(const List& entries, int position) {
  // The size is cast to int so that a position of -1, meaning no selection, compares as negative.
  return position >= 0 && position < static_cast<int>(entries.size()) ? entries[position]->Name : std::string();
}

// The captions of the deinterlacing choices, in the order of their values, translated.
TChoiceList DeinterlaceCaptions() {
  std::vector<std::string> texts;
  for (const TSettingChoice& c : DeinterlaceChoices())
    texts.push_back(FromQ(QCoreApplication::translate("TMediaInfo", c.Caption)));
  return texts;
}

int DeinterlacePosition(const std::string& value) {
  const auto& choices = DeinterlaceChoices();
  // A linear search over the same list that DeinterlaceCaptions walks, so the result fits the box
  // filled from those captions.
  for (size_t i = 0; i < choices.size(); ++i)
    if (value == choices[i].Value) return static_cast<int>(i);
  return 0;  // the default
}

// The macro only marks the text for translation; the lookup happens in FillVideoSubItemData
// through tr, whose context is the class named here.
constexpr const char* kDeinterlaceHint = QT_TRANSLATE_NOOP("TAllParamsFrm",
                                                           "隔行扫描的片源如何转换:\n"
                                                           "自动: 隔行片源去隔行, 帧率不变\n"
                                                           "双倍帧率: 每一场成为一帧 (50i 得到 50p)\n"
                                                           "保持隔行: 编码器和格式支持时按隔行编码, 否则同自动\n"
                                                           "关闭: 不去隔行");

QTimeEdit* NewTimePicker(QWidget* parent, const char* name, int row) {
  auto* picker = new QTimeEdit(parent);
  picker->setObjectName(QString::fromLatin1(name));
  picker->setDisplayFormat("HH:mm:ss");
  picker->setTime(QTime(0, 0));
  picker->setEnabled(false);  // shown only: the user cannot change it
  PlaceBox(picker, row);
  return picker;
}

}  // namespace

// ---- section bar -----------------------------------------------------------------------------

TSectionBar::TSectionBar(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // This stretch stays the last layout item and takes up spare height, which keeps the sections
  // packed at the top.
  layout->addStretch(1);
}

int TSectionBar::AddSection(const QString& caption, QWidget* frame) {
  // The position is the index in FSections. Sections are only appended, so the number captured by
  // the click handler below stays valid.
  const int position = static_cast<int>(FSections.size());
  auto* title = new QToolButton(this);
  title->setObjectName(QStringLiteral("sfrmbrTitle%1").arg(position));
  title->setText(caption);
  title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  title->setFixedHeight(TitleHeight);
  title->setAutoRaise(false);
  frame->setParent(this);
  // Freezes the height the frame has now, so a frame must have its size before it is added.
  frame->setFixedHeight(frame->height());
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // Both inserts go in front of the stretch. In an empty bar the count is 1: the title goes to 0,
  // the count becomes 2, the frame goes to 1 and the stretch ends up at 2.
  layout->insertWidget(layout->count() - 1, title);
  layout->insertWidget(layout->count() - 1, frame);
  FSections.push_back({title, frame});
  connect(title, &QToolButton::clicked, this,
          [this, position] { SetSectionOpen(position, !FSections[position].Open); });
  // Brings the arrow and the visibility in line with the section's initial flags.
  Update(position);
  return position;
}

void TSectionBar::SetSectionOpen(int position, bool open) {
  // The position is used unchecked and must be one that AddSection returned; the same holds for
  // the other section methods.
  FSections[position].Open = open;
  Update(position);
}

bool TSectionBar::SectionOpen(int position) const { return FSections[position].Open; }

void TSectionBar::SetSectionVisible(int position, bool visible) {
  FSections[position].Visible = visible;
  Update(position);
}

bool TSectionBar::SectionVisible(int position) const { return FSections[position].Visible; }

// Applies a section's two flags to its widgets. Hiding a section leaves Open untouched, so it
// comes back as it was, folded or unfolded.
void TSectionBar::Update(int position) {
  const TSection& s = FSections[position];
  s.Title->setArrowType(s.Open ? Qt::DownArrow : Qt::RightArrow);
  s.Title->setVisible(s.Visible);
  s.Frame->setVisible(s.Visible && s.Open);
}

// ---- sub-frames ------------------------------------------------------------------------------

TStripedParamFrm::TStripedParamFrm(QWidget* parent, int rows) : QWidget(parent), FRows(rows) {
  resize(kFrameWidth, rows * RowHeight);
  lblCopyNote = NewSettingsNote(this, "lblCopyNote");
  // The note sits just below the last stripe, outside the height set above; SetNote makes room for
  // it.
  lblCopyNote->move(kLabelLeft, rows * RowHeight + kNoteGap);
}

void TStripedParamFrm::SetNote(const std::string& note) {
  // The note is given 195 pixels of width, the frame less the label margin on both sides. A note
  // 30 pixels high adds 34 to the frame, and a height of 0 brings it back to the stripes alone.
  const int height = ShowSettingsNote(lblCopyNote, note, kFrameWidth - 2 * kLabelLeft);
  // The section bar keeps each frame at a fixed height.
  setFixedHeight(FRows * RowHeight + (height > 0 ? height + 2 * kNoteGap : 0));
}

void TStripedParamFrm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Stripes cover the rows only; whatever SetNote added below them gets the note's background.
  const int rowsHeight = FRows * RowHeight;
  for (int top = 0, i = 0; top < rowsHeight; top += RowHeight, ++i)
    painter.fillRect(QRect(1, top, 206, RowHeight), i % 2 == 0 ? QColor(220, 233, 242) : QColor(245, 250, 255));
  if (height() > rowsHeight) painter.fillRect(QRect(1, rowsHeight, 206, height() - rowsHeight), QColor(255, 248, 230));
  painter.setPen(QColor(198, 198, 198));
  // The divider runs between the labels, which end at 76, and the boxes, which begin at 82.
  painter.drawLine(78, 0, 78, rowsHeight - 1);
}

// The box is a child of this frame and is deleted with it; callers keep the pointer only to fill
// and read it.
QComboBox* TStripedParamFrm::AddRow(int row, const QString& caption, const char* boxName) {
  RowLabel(this, row, caption);
  QComboBox* box = NewParamCombo(this, boxName);
  PlaceBox(box, row);
  return box;
}

TParamCommenFrm::TParamCommenFrm(QWidget* parent) : QWidget(parent) {
  setObjectName("ParamCommenFrm");
  resize(kFrameWidth, 3 * TStripedParamFrm::RowHeight);
  RowLabel(this, 0, TAllParamsFrm::tr("文件扩展名:"));
  cbbExtName = NewParamCombo(this, "cbbExtName");
  PlaceBox(cbbExtName, 0);
  RowLabel(this, 1, TAllParamsFrm::tr("开始时间:"));
  // The time pickers start disabled, and the reset methods never enable them: they change the
  // times only.
  sTimePickerStart = NewTimePicker(this, "sTimePickerStart", 1);
  RowLabel(this, 2, TAllParamsFrm::tr("结束时间:"));
  sTimePickerEnd = NewTimePicker(this, "sTimePickerEnd", 2);
}

// The row count fixes the frame's height and the number of stripes, so it must grow with the
// AddRow calls below.
TParamVideoFrm::TParamVideoFrm(QWidget* parent) : TStripedParamFrm(parent, 7) {
  setObjectName("ParamVideoFrm");
  cbbVCdec = AddRow(0, TAllParamsFrm::tr("视频编码器:"), "cbbVCdec");
  cbbFrmSize = AddRow(1, TAllParamsFrm::tr("视频分辨率:"), "cbbFrmSize");
  cbbBitrate = AddRow(2, TAllParamsFrm::tr("比特率:"), "cbbBitrate");
  cbbFRate = AddRow(3, TAllParamsFrm::tr("帧率:"), "cbbFRate");
  cbbZoom = AddRow(4, TAllParamsFrm::tr("缩放模式:"), "cbbZoom");
  cbbScreen = AddRow(5, TAllParamsFrm::tr("宽高比:"), "cbbScreen");
  cbbDeint = AddRow(6, TAllParamsFrm::tr("隔行处理:"), "cbbDeint");
}

TParamAudioFrm::TParamAudioFrm(QWidget* parent) : TStripedParamFrm(parent, 5) {
  setObjectName("ParamAudioFrm");
  cbbACdc = AddRow(0, TAllParamsFrm::tr("音频编码器:"), "cbbACdc");
  cbbSRate = AddRow(1, TAllParamsFrm::tr("采样率:"), "cbbSRate");
  cbbABitrate = AddRow(2, TAllParamsFrm::tr("码率:"), "cbbABitrate");
  cbbAChanel = AddRow(3, TAllParamsFrm::tr("声道:"), "cbbAChanel");
  cbbVolumn = AddRow(4, TAllParamsFrm::tr("音量:"), "cbbVolumn");
  // The volume list does not depend on the codec, so it is filled once here; later code only moves
  // the selection.
  for (const char* text : kVolumes) cbbVolumn->addItem(QString::fromLatin1(text));
  SelectCombo(cbbVolumn, kVolume100);
}

TParamMetadataFrm::TParamMetadataFrm(QWidget* parent) : QWidget(parent) {
  setObjectName("ParamMetadataFrm");
  // The frame holds no controls and reserves the height of one row.
  resize(kFrameWidth, TStripedParamFrm::RowHeight);
}

// ---- panel -----------------------------------------------------------------------------------

TAllParamsFrm::TAllParamsFrm(QWidget* parent, TPfDataAdapter& adapter, TTaskList& tasks)
    : QFrame(parent), FAdapter(adapter), FTasks(tasks) {
  setObjectName("AllParamsFrm");
  resize(DesignWidth, DesignHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  spnlHeader = new QLabel(tr("详细转换参数设置"), this);
  spnlHeader->setObjectName("spnlHeader");
  spnlHeader->setFixedHeight(24);
  spnlHeader->setIndent(6);
  QFont headerFont = spnlHeader->font();
  headerFont.setBold(true);
  spnlHeader->setFont(headerFont);
  layout->addWidget(spnlHeader);

  scrlbxParams = new QScrollArea(this);
  scrlbxParams->setObjectName("scrlbxParams");
  // Lets the section bar take the width of the view instead of keeping its own.
  scrlbxParams->setWidgetResizable(true);
  scrlbxParams->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrlbxParams->setFrameShape(QFrame::NoFrame);
  sfrmbrParams = new TSectionBar(scrlbxParams);
  sfrmbrParams->setObjectName("sfrmbrParams");
  // sfrmbrParamsItems0CreateFrame .. Items3CreateFrame: each section makes its sub-frame.
  CommenFrm = new TParamCommenFrm(sfrmbrParams);
  VideoFrm = new TParamVideoFrm(sfrmbrParams);
  AudioFrm = new TParamAudioFrm(sfrmbrParams);
  MetadataFrm = new TParamMetadataFrm(sfrmbrParams);
  // The order must match the Section constants, which index the sections from here on.
  sfrmbrParams->AddSection(tr(" 一般设置"), CommenFrm);
  sfrmbrParams->AddSection(tr(" 视频设置"), VideoFrm);
  sfrmbrParams->AddSection(tr(" 音频设置"), AudioFrm);
  sfrmbrParams->AddSection(tr(" 标签数据设置"), MetadataFrm);
  // The scroll area takes ownership of the section bar.
  scrlbxParams->setWidget(sfrmbrParams);
  layout->addWidget(scrlbxParams, 1);

  spnlFooter = new QWidget(this);
  spnlFooter->setObjectName("spnlFooter");
  spnlFooter->setFixedHeight(8);
  layout->addWidget(spnlFooter);

  // Every box exists by now, and the handlers are connected before an observer can fill anything.
  ConnectHandlers();

  // The slots outlive the panel (the selection service goes last): guard them.
  QPointer<TAllParamsFrm> self(this);
  FAdapter.SetItemObserver(TObserverSlot::ItemAllParams, [self](TMediaInfo* item) {
    if (self) self->ItemChanged(item);
  });
  FAdapter.SetProfileObserver(TObserverSlot::ProfileAllParams, [self](const TProfile& profile) {
    if (self) self->ProfileChanged(profile);
  });
  // Opens the sections that are visible at this moment; UpdateMetadataSection opens the metadata
  // section when it appears later.
  for (int i = SectionCommon; i <= SectionMetadata; ++i)
    if (sfrmbrParams->SectionVisible(i)) sfrmbrParams->SetSectionOpen(i, true);
}

// Gives the model through which the current item may be edited, or null when it has no row in the
// task list or is converting. The item is read only after a row was found.
TVideoItemModel* TAllParamsFrm::CurrentModel() const {
  const TMediaInfo* item = FAdapter.CurrentItem();
  TTaskRow* row = FTasks.RowOfItem(item);
  return row && !item->Converting ? &row->Item : nullptr;
}

void TAllParamsFrm::ProfileChanged(const TProfile&) {
  UpdateMetadataSection();
  // A converting item keeps its settings and its disabled controls.
  if (TMediaInfo* item = FAdapter.CurrentItem()) Show(item);
}

void TAllParamsFrm::ItemChanged(TMediaInfo* item) {
  // The metadata section is settled first, since it depends on the profile and not on the boxes
  // that Show fills.
  UpdateMetadataSection();
  Show(item);
}

void TAllParamsFrm::Show(TMediaInfo* item) {
  // An item without a profile offers no choices and is treated like no item: the boxes are emptied
  // and disabled.
  if (item && item->Profile) {
    // The reset must come before the fill. It enables every box of an item that is not converting,
    // and the fill then disables those whose settings are not in use; in the other order they
    // would end up enabled.
    ResetAllControls(true, !item->Converting);
    FillAllData();
  } else {
    ResetAllControls(false, false);
  }
}

void TAllParamsFrm::UpdateMetadataSection() {
  const TMediaInfo* item = FAdapter.CurrentItem();
  // With no item or no profile the section keeps its last state.
  if (!item || !item->Profile) return;
  const bool shown = item->Profile->Metadata != nullptr;
  sfrmbrParams->SetSectionVisible(SectionMetadata, shown);
  // The section unfolds again on each update, even if the user had folded it.
  if (shown) sfrmbrParams->SetSectionOpen(SectionMetadata, true);
}

// keepContent leaves the boxes' lists and selections in place and changes only whether they can be
// used.
void TAllParamsFrm::ResetAllControls(bool keepContent, bool enabled) {
  ResetCommonControls(keepContent, enabled);
  ResetVideoControls(keepContent, enabled);
  ResetAudioControls(keepContent, enabled);
}

void TAllParamsFrm::FillAllData() {
  FillCommonData();
  FillVideoData();
  FillAudioData();
}

// These two refill what depends on the codec entry and leave the codec box itself as it is.
void TAllParamsFrm::RefreshVideoSection() { FillVideoSubItemData(); }
void TAllParamsFrm::RefreshAudioSection() { FillAudioSubItemData(); }

void TAllParamsFrm::ResetCommonControls(bool keepContent, bool enabled) {
  if (!keepContent) {
    ClearCombo(CommenFrm->cbbExtName);
    CommenFrm->sTimePickerStart->setTime(QTime(0, 0));
    CommenFrm->sTimePickerEnd->setTime(QTime(0, 0));
  }
  CommenFrm->cbbExtName->setEnabled(enabled);
}

void TAllParamsFrm::ResetVideoControls(bool keepContent, bool enabled) {
  const TParamVideoFrm& f = *VideoFrm;
  for (QComboBox* box : {f.cbbVCdec, f.cbbFrmSize, f.cbbBitrate, f.cbbFRate, f.cbbZoom, f.cbbScreen, f.cbbDeint}) {
    if (!keepContent) ClearCombo(box);
    box->setEnabled(enabled);
  }
  // An empty note also returns the frame to the height of its rows.
  if (!keepContent) VideoFrm->SetNote({});
}

void TAllParamsFrm::ResetAudioControls(bool keepContent, bool enabled) {
  const TParamAudioFrm& f = *AudioFrm;
  for (QComboBox* box : {f.cbbACdc, f.cbbSRate, f.cbbABitrate, f.cbbAChanel}) {
    if (!keepContent) ClearCombo(box);
    box->setEnabled(enabled);
  }
  // The volume box keeps its list, which is never refilled, and goes back to 100% instead of being
  // cleared.
  if (!keepContent) SelectCombo(f.cbbVolumn, kVolume100);
  f.cbbVolumn->setEnabled(enabled);
  if (!keepContent) AudioFrm->SetNote({});
}

void TAllParamsFrm::FillCommonData() {
  const TMediaInfo* item = FAdapter.CurrentItem();
  if (!item || !item->Profile) return;
  // The item's own extension, which the user may have changed from the profile's default.
  FillCombo(CommenFrm->cbbExtName, item->Profile->ExtNameItems, PositionIn(item->Profile->ExtNameItems, item->ExtName));
  // Text that is not a time of day, such as an empty one or "25:00:00", parses as invalid and is
  // shown as zero.
  const QTime end = QTime::fromString(ToQ(item->DurationText), "HH:mm:ss");
  CommenFrm->sTimePickerEnd->setTime(end.isValid() ? end : QTime(0, 0));
}

void TAllParamsFrm::FillVideoData() {
  const TMediaInfo* item = FAdapter.CurrentItem();
  if (!item || !item->Profile) return;
  const TProfile& profile = *item->Profile;
  // A profile without video entries, or an item that uses none, leaves the whole section empty and
  // disabled. This undoes the enabling done by the reset before it.
  if (profile.VideoCodecs.empty() || !item->VideoCodc) {
    ResetVideoControls(false, false);
    return;
  }
  // The entry the item uses, which the user may have changed from the profile's default.
  const TChoiceList names = EntryNames(profile.VideoCodecs);
  FillCaptionCombo(VideoFrm->cbbVCdec, names, PositionIn(names, item->VideoCodc->Name));
  FillVideoSubItemData();
}

void TAllParamsFrm::FillVideoSubItemData() {
  const TMediaInfo* item = FAdapter.CurrentItem();
  // Checked again here because the quick panel's signal and the codec handler come straight to
  // this method, without passing FillVideoData.
  if (!item || !item->VideoCodc) return;
  const TVideoCodc& v = *item->VideoCodc;
  const TParamVideoFrm& f = *VideoFrm;
  // Captions and values are parallel lists: the box shows SizeItems, while the item's value is
  // looked up in SizeItemData, and the position found serves for both. Aspect, frame rate and zoom
  // work the same way.
  FillCaptionCombo(f.cbbFrmSize, v.SizeItems, PositionIn(v.SizeItemData, item->FrameSize));
  FillCaptionCombo(f.cbbScreen, v.AspectItems,
                   item->AspectRatio.empty() ? 0 : PositionIn(v.AspectItemData, item->AspectRatio));
  // Bitrates have no separate value list, so the text shown is the value itself, and the change
  // handler stores that text.
  FillCombo(f.cbbBitrate, v.BitrateItems, PositionIn(v.BitrateItems, item->VideoBitrate));
  FillCaptionCombo(f.cbbFRate, v.FrameRateItems, PositionIn(v.FrameRateItemData, item->FrameRate));
  FillCaptionCombo(f.cbbZoom, v.ZoomItems, PositionIn(v.ZoomItemData, item->ZoomMode));
  FillCombo(f.cbbDeint, DeinterlaceCaptions(), DeinterlacePosition(item->Deinterlace));
  // A converting item keeps its boxes disabled; a copied video's settings do not reach the output
  // (nor can a copied picture be deinterlaced).
  const TSettingsInUse use = item->SettingsInUse();
  EnableSettings({f.cbbFrmSize, f.cbbBitrate, f.cbbFRate, f.cbbZoom, f.cbbScreen, f.cbbDeint},
                 !item->Converting && use.Video, use.VideoNote);
  // The explanation of the choices is set only when there is no note about why the settings are
  // not in use.
  if (use.VideoNote.empty()) f.cbbDeint->setToolTip(tr(kDeinterlaceHint));
  VideoFrm->SetNote(use.VideoNote);
}

void TAllParamsFrm::FillAudioData() {
  const TMediaInfo* item = FAdapter.CurrentItem();
  if (!item || !item->Profile) return;
  const TProfile& profile = *item->Profile;
  // As with video, a missing list or entry empties and disables the section, and the boxes below
  // the codec are not filled.
  if (profile.AudioCodecs.empty() || !item->AudioCodc) {
    ResetAudioControls(false, false);
    return;
  }
  const TChoiceList names = EntryNames(profile.AudioCodecs);
  FillCaptionCombo(AudioFrm->cbbACdc, names, PositionIn(names, item->AudioCodc->Name));
  FillAudioSubItemData();
}

void TAllParamsFrm::FillAudioSubItemData() {
  // Guards the direct calls from the quick panel and the codec handler.
  const TMediaInfo* item = FAdapter.CurrentItem();
  if (!item || !item->AudioCodc) return;
  const TAudioCodc& a = *item->AudioCodc;
  const TParamAudioFrm& f = *AudioFrm;
  FillCombo(f.cbbSRate, a.SampleRateItems, PositionIn(a.SampleRateItems, item->SampleRate));
  FillCombo(f.cbbABitrate, a.BitrateItems, PositionIn(a.BitrateItems, item->AudioBitrate));
  FillCaptionCombo(f.cbbAChanel, a.ChannelsItems, PositionIn(a.ChannelsItemData, item->Channels));
  // The item's volume (every item starts at 100%).
  SelectCombo(f.cbbVolumn, f.cbbVolumn->findText(QStringLiteral("%1%").arg(item->Volume)));
  const TSettingsInUse use = item->SettingsInUse();
  // The volume is disabled along with the rest when the audio settings are not in use, while the
  // codec box stays out of this list so that another entry can still be chosen.
  EnableSettings({f.cbbSRate, f.cbbABitrate, f.cbbAChanel, f.cbbVolumn}, !item->Converting && use.Audio, use.AudioNote);
  AudioFrm->SetNote(use.AudioNote);
}

void TAllParamsFrm::ConnectHandlers() {
  // Only the user's choices run the handlers (activated is not emitted for filling). Each
  // handler edits the current item through its row model and runs its follow-ups when the
  // item changed.
  auto on = [this](QComboBox* box, auto edit) {
    // Passing this panel as context ends the connection with it, so the captured pointers are not
    // used afterwards.
    connect(box, &QComboBox::activated, this, [this, box, edit](int index) {
      // The model is looked up at the moment of the choice, so one connection serves whichever
      // item is current, and a choice made during a conversion changes nothing.
      if (TVideoItemModel* model = CurrentModel()) edit(*model, index, FromQ(box->itemText(index)));
    });
  };
  auto estimates = [this] { FTasks.RefreshEstimates(); };
  auto quick = [this] { emit QuickPanelChanged(); };

  on(CommenFrm->cbbExtName, [=](TVideoItemModel& m, int, const std::string& text) {  // cbbExtNameChange
    // Stored by text, since the extension list has no separate values.
    m.SetExtName(text);
    estimates();
  });
  // The entry boxes show the entries' names translated: the entry is the one at the position.
  on(VideoFrm->cbbVCdec, [=, this](TVideoItemModel& m, int index, const std::string&) {  // cbbVCdecChange
    const TProfile* profile = m.MediaInfo().Profile;
    // An index outside the list becomes an empty name. When the model reports no change, the
    // boxes, the quick panel and the estimates are left alone.
    if (!profile || !m.ChooseVideoCodec(EntryNameAt(profile->VideoCodecs, index))) return;
    // The chosen entry has its own sizes, bitrates and rates, so the boxes below it are filled
    // again. Filling does not emit activated, so no other handler runs.
    FillVideoSubItemData();
    quick();
    estimates();
  });
  on(VideoFrm->cbbFrmSize, [=](TVideoItemModel& m, int index, const std::string&) {  // cbbFrmSizeChange
    // Sizes are chosen by position because the box shows captions, not values.
    if (!m.SetFrameSizeAt(index)) return;
    quick();
    estimates();
  });
  on(VideoFrm->cbbBitrate, [=](TVideoItemModel& m, int, const std::string& text) {  // cbbBitrateChange
    m.SetVideoBitrate(text);
    quick();
    estimates();
  });
  // Frame rate and zoom are written to the item with no follow-up: neither the quick panel nor the
  // estimates are refreshed.
  on(VideoFrm->cbbFRate, [](TVideoItemModel& m, int index, const std::string&) { m.SetFrameRateAt(index); });
  on(VideoFrm->cbbZoom, [](TVideoItemModel& m, int index, const std::string&) { m.SetZoomModeAt(index); });
  // The estimate goes by bitrate and length, which the choice leaves as they are.
  on(VideoFrm->cbbDeint, [](TVideoItemModel& m, int index, const std::string&) { m.SetDeinterlaceAt(index); });
  on(VideoFrm->cbbScreen, [=](TVideoItemModel& m, int index, const std::string&) {  // cbbScreenChange
    // A new aspect ratio concerns the quick panel but does not refresh the estimates.
    if (m.SetAspectRatioAt(index)) quick();
  });
  on(AudioFrm->cbbACdc, [=, this](TVideoItemModel& m, int index, const std::string&) {  // cbbACdcChange
    const TProfile* profile = m.MediaInfo().Profile;
    if (!profile || !m.ChooseAudioCodec(EntryNameAt(profile->AudioCodecs, index))) return;
    // Sample rates, bitrates and channels come from the chosen entry, so their boxes are refilled
    // before the quick panel is told.
    FillAudioSubItemData();
    quick();
    estimates();
  });
  on(AudioFrm->cbbSRate, [](TVideoItemModel& m, int, const std::string& text) { m.SetSampleRate(text); });
  on(AudioFrm->cbbABitrate, [=](TVideoItemModel& m, int, const std::string& text) {  // cbbABitrateChange
    m.SetAudioBitrate(text);
    quick();
    estimates();
  });
  on(AudioFrm->cbbAChanel, [](TVideoItemModel& m, int index, const std::string&) { m.SetChannelsAt(index); });
  // The model receives the text as shown, percent sign included, for example "150%".
  on(AudioFrm->cbbVolumn, [](TVideoItemModel& m, int, const std::string& text) { m.SetVolumeText(text); });
}

// Keeps the two panels showing the same item settings in both directions. The refresh slots only
// refill boxes and never emit QuickPanelChanged, so a change made in the quick panel is not sent
// back to it. Qt drops the connections when either panel is destroyed.
void ConnectParamPanels(TQuickParamsFrm& quick, TAllParamsFrm& all) {
  QObject::connect(&quick, &TQuickParamsFrm::VideoSectionChanged, &all, &TAllParamsFrm::RefreshVideoSection);
  QObject::connect(&quick, &TQuickParamsFrm::AudioSectionChanged, &all, &TAllParamsFrm::RefreshAudioSection);
  QObject::connect(&all, &TAllParamsFrm::QuickPanelChanged, &quick, &TQuickParamsFrm::FillControlData);
}
