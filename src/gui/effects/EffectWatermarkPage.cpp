/*
 * Edits a text watermark and shows it in two ways: as a sample label over the editing area and as
 * an overlay layer for the preview. The controls hold the pending state, and their change handlers
 * move or restyle the label and emit WatermarkChanged. PreviewOverlay builds its layer from the
 * controls, so it shows a watermark before it is applied. The item's record is written by the
 * apply button and dropped by the reset button; LoadWatermark goes the other way and fills the
 * controls from it.
 */
#include "gui/effects/EffectWatermarkPage.h"

#include <cmath>
#include <memory>

#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "effects/CropGeometry.h"
#include "effects/Effects.h"
#include "gui/medialib/UiFont.h"
#include "gui/effects/EffectWidgets.h"
#include "gui/effects/Watermark.h"
#include "tasks/MediaInfo.h"
#include "tasks/OptionsBuilder.h"

using namespace effect_ui;

namespace {

// Red sits in the lowest byte and blue in the third, so 0x0000FF is pure red and 0xFF0000 pure
// blue. FontRecordOf packs colours in the same order.
QColor ColourOf(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// The frame size the conversion writes for the item: its settings' frame size, else the source's.
QSize OutputFrameSize(const TMediaInfo& item, const std::string& outputDir, QSize source) {
  TOutputOptions options;
  std::string error;
  int width = 0, height = 0;
  // The tests run left to right: the size is split only once the options could be built, and width
  // and height count only after a successful split. If one step fails, the source's size is used.
  if (BuildOutputOptions(item, outputDir, "XXXX", options, error) && SplitFrameSize(options.FrameSize, width, height) &&
      width > 0 && height > 0)
    return QSize(width, height);
  return source;
}

}  // namespace

TWatermarkPage::TWatermarkPage(QWidget* editArea, const QWidget* cropBox, QWidget* parent)
    : QWidget(parent), FCropBox(cropBox) {
  setObjectName("tsWarterM");
  // A child of the editing area, not of this page, so hiding or disabling the page's own controls
  // does not reach it.
  lblWMInfo = new QLabel(tr(kSampleText), editArea);
  lblWMInfo->setObjectName("lblWMInfo");
  lblWMInfo->move(0, 0);
  lblWMInfo->setAutoFillBackground(true);
  SetLabelFont(UiFont(kSansFamily, 12), Qt::black);
  lblWMInfo->hide();
  // Comes after the label is made, because the handlers connected there use it.
  CreateControls();
}

void TWatermarkPage::CreateControls() {
  chkAlowWM = new QCheckBox(tr("在输出视频中使用水印效果"), this);
  chkAlowWM->setObjectName("chkAlowWM");
  chkAlowWM->setGeometry(10, 6, 690, 22);
  connect(chkAlowWM, &QCheckBox::toggled, this, [this] { chkAlowWMClick(); });
  editWMContent = new QLineEdit(this);
  editWMContent->setObjectName("editWMContent");
  editWMContent->setGeometry(10, 36, 300, 22);
  editWMContent->setEnabled(false);
  connect(editWMContent, &QLineEdit::textChanged, this, [this] { editWMContentChange(); });
  btnWMFont = MakeButton(this, "btnWMFont", tr("字体"), 318, 35, 60, 24);
  btnWMFont->setToolTip(tr("设置文字样式"));
  btnWMFont->setEnabled(false);
  connect(btnWMFont, &QPushButton::clicked, this, [this] { btnWMFontClick(); });
  // The caption is only marked for translation where makeSpin is called; tr() looks it up in here.
  // The box starts disabled at 0 percent and is enabled once there is a text.
  auto makeSpin = [this](const char* name, const char* label, int left) {
    MakeLabel(this, tr(label), left, 68);
    auto* spin = new QSpinBox(this);
    spin->setObjectName(name);
    spin->setGeometry(left + 50, 64, 56, 22);
    spin->setRange(0, 100);
    spin->setSingleStep(1);
    spin->setValue(0);
    spin->setEnabled(false);
    MakeLabel(this, "%", left + 110, 68);
    return spin;
  };
  editWRTop = makeSpin("editWRTop", QT_TR_NOOP("上边距："), 10);
  editWRLeft = makeSpin("editWRLeft", QT_TR_NOOP("左边距："), 150);
  // Connected only after both boxes exist, since each handler reads both of them through
  // PlaceSampleLabel.
  connect(editWRTop, &QSpinBox::textChanged, this, [this] { editWRTopChange(); });
  connect(editWRLeft, &QSpinBox::textChanged, this, [this] { editWRLeftChange(); });
  sbtbtnWMOK = MakeButton(this, "sbtbtnWMOK", tr("应用"), 522, 62, 75, 25);
  sbtbtnWMOK->setEnabled(false);
  sbtbtnWMCancel = MakeButton(this, "sbtbtnWMCancel", tr("重置水印"), 605, 62, 75, 25);
  connect(sbtbtnWMOK, &QPushButton::clicked, this, [this] { sbtbtnWMOKClick(); });
  connect(sbtbtnWMCancel, &QPushButton::clicked, this, [this] { sbtbtnWMCancelClick(); });
  lblCopyNote = MakeCopyNote(this, QRect(390, 32, 310, 30));
}

void TWatermarkPage::ShowVideoCopied(const std::string& note) {
  // Done first: switching the box off runs chkAlowWMClick, which hides the sample label.
  // DisablePage would not do that, as it goes through this page's children only.
  chkAlowWM->setChecked(false);
  DisablePage(this, lblCopyNote, note);
}

// ---- the sample label --------------------------------------------------------------------------

void TWatermarkPage::SetLabelFont(const QFont& font, const QColor& color) {
  lblWMInfo->setFont(font);
  QPalette palette = lblWMInfo->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Window, Qt::white);
  lblWMInfo->setPalette(palette);
  // The style sheet of the skin would otherwise decide the label's colours.
  lblWMInfo->setStyleSheet(QString("QLabel#lblWMInfo { color: %1; background: white; }").arg(color.name()));
  // The label is in no layout, so it must be resized by hand; PlaceSampleLabel works with its
  // width and height.
  lblWMInfo->adjustSize();
}

void TWatermarkPage::PlaceSampleLabel() {
  // At the percentages of the crop box, moved inside as the conversion moves the text.
  const QRect box = FCropBox->geometry();
  // Only the two margins are filled in, as the text's size is passed separately, taken from the
  // label.
  TWarterMarkEft at;
  at.Left = editWRLeft->value();
  at.Top = editWRTop->value();
  const TWatermarkPlace place = PlaceWatermark(at, box.width(), box.height(), lblWMInfo->width(), lblWMInfo->height());
  // The place is relative to the crop box, so the box's own corner is added: a box at (40, 30) and
  // a place of (10, 5) put the label at (50, 35).
  lblWMInfo->move(box.left() + place.X, box.top() + place.Y);
}

// Text made of blanks alone counts as no text, here and wherever the page asks.
bool TWatermarkPage::HasText() const { return !editWMContent->text().trimmed().isEmpty(); }

void TWatermarkPage::FollowCropBox() {
  if (chkAlowWM->isChecked() && HasText()) PlaceSampleLabel();
}

void TWatermarkPage::LoadWatermark() {
  // Whatever its flag says, the conversion draws a watermark with a text.
  const TWarterMarkEft* mark = FItem != nullptr ? FItem->WaterMarkEft.get() : nullptr;
  if (!WatermarkHasText(mark)) return;
  // Switching the box on and filling the edit run their change handlers, which show the label and
  // enable the margin boxes and the apply button.
  chkAlowWM->setChecked(true);
  editWMContent->setText(QString::fromStdString(mark->Text));
  // The boxes hold whole percents from 0 to 100; a stored 120 would show as 100.
  editWRTop->setValue(static_cast<int>(mark->Top));
  editWRLeft->setValue(static_cast<int>(mark->Left));
  // Set directly as well, since the edit sends no change signal when it already holds this very
  // text.
  lblWMInfo->setText(QString::fromStdString(mark->Text));
  lblWMInfo->adjustSize();
  // A record without a font name or with size 0 has no usable font, so the label keeps the one it
  // has.
  if (!mark->FontName.empty() && mark->FontSize != 0) {
    const TWatermarkFont font = WatermarkFontOf(*mark);
    SetLabelFont(WatermarkQFont(font), ColourOf(font.Color));
  }
}

// ---- the controls ------------------------------------------------------------------------------

void TWatermarkPage::chkAlowWMClick() {
  const bool on = chkAlowWM->isChecked();
  editWMContent->setEnabled(on);
  btnWMFont->setEnabled(on);
  lblWMInfo->setVisible(on);
  emit WatermarkChanged();
}

void TWatermarkPage::editWMContentChange() {
  const bool hasText = HasText();
  // With a blank text the label keeps its last words, so clearing the edit does not leave an empty
  // label.
  if (hasText) {
    lblWMInfo->setText(editWMContent->text());
    lblWMInfo->adjustSize();
  }
  editWRTop->setEnabled(hasText);
  editWRLeft->setEnabled(hasText);
  sbtbtnWMOK->setEnabled(hasText);
  PlaceSampleLabel();
  emit WatermarkChanged();
}

// Empty text is taken as a margin of 0 percent; other text moves the label at once. The signal
// goes out in both cases.
void TWatermarkPage::editWRTopChange() {
  if (editWRTop->text().isEmpty())
    editWRTop->setValue(0);
  else
    PlaceSampleLabel();
  emit WatermarkChanged();
}

void TWatermarkPage::editWRLeftChange() {
  if (editWRLeft->text().isEmpty())
    editWRLeft->setValue(0);
  else
    PlaceSampleLabel();
  emit WatermarkChanged();
}

TWatermarkFont TWatermarkPage::FontRecordOf(const TChosenFont& chosen) {
  TWatermarkFont font;
  font.Name = chosen.Font.family().toStdString();
  font.Size =
      chosen.Font.pointSize() > 0 ? chosen.Font.pointSize() : static_cast<int>(std::lround(chosen.Font.pointSizeF()));
  const QColor& c = chosen.Color;
  // The inverse of ColourOf: red 255, green 128 and blue 0 give 0x0080FF.
  font.Color =
      static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 | static_cast<uint32_t>(c.blue()) << 16;
  font.Style = TFontStyles{};
  if (chosen.Font.bold()) font.Style.Include(TFontStyle::Bold);
  if (chosen.Font.italic()) font.Style.Include(TFontStyle::Italic);
  if (chosen.Font.underline()) font.Style.Include(TFontStyle::Underline);
  if (chosen.Font.strikeOut()) font.Style.Include(TFontStyle::StrikeOut);
  return font;
}

// Asks for a font, then for a colour, and keeps both in FChosenFont. The item is not changed until
// sbtbtnWMOKClick. The dialogs open on the font of the item's record if that has a name and a
// size, otherwise on the label's.
void TWatermarkPage::btnWMFontClick() {
  QFont start = lblWMInfo->font();
  QColor colour = lblWMInfo->palette().color(QPalette::WindowText);
  if (FItem != nullptr && FItem->WaterMarkEft && !FItem->WaterMarkEft->FontName.empty() &&
      FItem->WaterMarkEft->FontSize != 0) {
    const TWatermarkFont font = WatermarkFontOf(*FItem->WaterMarkEft);
    start = WatermarkQFont(font);
    colour = ColourOf(font.Color);
  }
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, start, this, tr("字体"), QFontDialog::DontUseNativeDialog);
  // Cancelling the font dialog ends here with nothing changed.
  if (!ok) return;
  // The font dialog has no colour: the colour of the text is chosen right after it.
  const QColor picked = QColorDialog::getColor(colour, this, tr("字体颜色"), QColorDialog::DontUseNativeDialog);
  // A cancelled colour dialog returns an invalid colour; the new font is then kept with the colour
  // offered.
  if (picked.isValid()) colour = picked;
  FChosenFont = TChosenFont{chosen, colour};
  SetLabelFont(chosen, colour);
  emit WatermarkChanged();
}

void TWatermarkPage::sbtbtnWMOKClick() {
  // Comes before the item check, so the sample is shown even when there is no item to write to.
  chkAlowWM->setChecked(true);
  if (FItem == nullptr) return;
  if (!FItem->WaterMarkEft) FItem->WaterMarkEft = std::make_unique<TWarterMarkEft>();
  TWarterMarkEft& mark = *FItem->WaterMarkEft;
  mark.Enabled = true;
  mark.Text = editWMContent->text().toStdString();
  mark.Left = editWRLeft->value();
  mark.Top = editWRTop->value();
  // Without a font picked in this page the record keeps the font fields it had, so applying a new
  // text does not lose an earlier font.
  if (FChosenFont) {
    const TWatermarkFont font = FontRecordOf(*FChosenFont);
    mark.FontName = font.Name;
    mark.FontSize = font.Size;
    mark.FontColor = font.Color;
    mark.FontStyle = font.Style;
  }
}

void TWatermarkPage::sbtbtnWMCancelClick() {
  editWRTop->setValue(0);
  editWRLeft->setValue(0);
  lblWMInfo->setText(tr(kSampleText));
  QFont sample = UiFont(kSansFamily, 12);
  sample.setPointSize(9);
  SetLabelFont(sample, Qt::white);
  chkAlowWM->setChecked(false);
  // Runs editWMContentChange with no text, which disables the margin boxes but leaves the sample
  // text set above in the label.
  editWMContent->clear();
  if (FItem != nullptr) FItem->WaterMarkEft.reset();
  sbtbtnWMOK->setEnabled(false);
  // Sent once more at the end, because the signals from the handlers above went out while the item
  // still had its record.
  emit WatermarkChanged();
}

// ---- the preview's overlay ---------------------------------------------------------------------

TWatermarkFont TWatermarkPage::PendingFont() const {
  // A font picked here wins over the one in the item's record; with neither, a default font record
  // is used.
  if (FChosenFont) return FontRecordOf(*FChosenFont);
  return FItem != nullptr && FItem->WaterMarkEft ? WatermarkFontOf(*FItem->WaterMarkEft) : TWatermarkFont{};
}

// Builds the layer at the output's size and names the source area it covers. For a 1920 x 1080
// source cropped to 1440 x 1080 from x = 240 and written as 720 x 540, the layer is 720 x 540 and
// lies over (240, 0, 1440, 1080) of the source.
TWatermarkOverlay TWatermarkPage::PreviewOverlay(const TCropEft& crop, const std::string& outputDir) const {
  int sourceWidth = 0, sourceHeight = 0;
  // An empty overlay is the answer when there is no item, the video is copied, the box is off, the
  // text is blank or the source size cannot be read. The item is tested first because the later
  // tests use it.
  if (FItem == nullptr || FItem->CopiesVideo() || !chkAlowWM->isChecked() || !HasText() ||
      !SplitFrameSize(FItem->SourceFrameSize, sourceWidth, sourceHeight) || sourceWidth <= 0 || sourceHeight <= 0)
    return {};
  const QSize source(sourceWidth, sourceHeight);
  const QSize output = OutputFrameSize(*FItem, outputDir, source);
  const TPixelRect shown = ShownSourceRect(&crop, sourceWidth, sourceHeight);
  if (shown.Width <= 0 || shown.Height <= 0 || output.isEmpty()) return {};

  // The watermark as it will be applied, drawn by the conversion's own code and placed by its own
  // geometry, on a clear picture of the output's size; the output shows the part of the source
  // the crop leaves, so that is where the preview lays it.
  TWarterMarkEft pending;
  // Only text and margins go into this record; the font is passed beside it by PendingFont.
  pending.Text = editWMContent->text().toStdString();
  pending.Left = editWRLeft->value();
  pending.Top = editWRTop->value();
  const QImage layer = WatermarkLayer(pending, PendingFont(), output);
  if (layer.isNull()) return {};
  return {layer, QRect(shown.Left, shown.Top, shown.Width, shown.Height), source};
}
