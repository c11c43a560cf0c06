/*
 * Lets the user cut margins off a picture by dragging a box over the editing area. An event filter
 * on the box feeds three handlers: the press records where the drag starts, moves change only the
 * rubber band, and the release hands the band's place to the box. The masks are then sized from
 * the box, and the margins are written into the four edits as percentages. Those edits hold the
 * pending crop, which reaches the item only through the apply button, while reset drops the item's
 * crop at once.
 */
#include "gui/effects/EffectCropPage.h"

#include <algorithm>
#include <memory>

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "effects/CropGeometry.h"
#include "effects/Effects.h"
#include "gui/effects/EffectWidgets.h"
#include "tasks/MediaInfo.h"

using namespace effect_ui;

namespace {

constexpr int kW = kEffectAreaWidth;
constexpr int kH = kEffectAreaHeight;

}  // namespace

TCropPage::TCropPage(QWidget* editArea, QWidget* preview, QWidget* parent) : QWidget(parent) {
  setObjectName("tsMargin");
  CreateBox(editArea, preview);
  CreateEdits();
}

void TCropPage::CreateBox(QWidget* editArea, QWidget* preview) {
  // The masks start empty, so nothing is covered until SizeMasks first runs. The style names the
  // mask's own object, so it does not spread to other widgets.
  auto makeMask = [preview](const char* name) {
    auto* mask = new QWidget(preview);
    mask->setObjectName(name);
    mask->setAttribute(Qt::WA_StyledBackground);
    mask->setStyleSheet(QString("QWidget#%1 { background: #3a6ea5; }").arg(name));
    mask->setGeometry(0, 0, 0, 0);
    return mask;
  };
  spnlhideTop = makeMask("spnlhideTop");
  spnlhideLeft = makeMask("spnlhideLeft");
  spnlhideRight = makeMask("spnlhideRight");
  spnlhideBtm = makeMask("spnlhideBtm");

  Shape1 = new TRubberBand(editArea);
  Shape1->setObjectName("Shape1");
  Shape1->hide();
  pbPreview = new TCropBox(editArea);
  pbPreview->setObjectName("pbPreview");
  pbPreview->setGeometry(0, 0, kW, kH);
  // Without tracking, moves would arrive only while a button is held, and the cursor could not
  // change when the mouse merely hovers over a handle.
  pbPreview->setMouseTracking(true);
  pbPreview->installEventFilter(this);
  // The box was created after the band and would otherwise cover it.
  Shape1->raise();
}

void TCropPage::CreateEdits() {
  MakeTip(this, tr("提示: 您可以拖动和缩放 [视频编辑区] 的蓝色框体以此来更改视频图像的大小和边距, "
                   "在视频预览区可以看到更改后的效果."));
  // One row per margin edit. Edit points at the member to fill, and the label is only marked for
  // translation here, since tr() looks it up in the loop.
  struct TEditDef {
    QLineEdit** Edit;
    const char* Name;
    const char* Label;
    int Left;
  };
  const TEditDef edits[] = {{&editTop, "editTop", QT_TR_NOOP("上边距(%)："), 10},
                            {&editLeft, "editLeft", QT_TR_NOOP("左边距(%)："), 135},
                            {&editRight, "editRight", QT_TR_NOOP("右边距(%)："), 260},
                            {&editBtm, "editBtm", QT_TR_NOOP("下边距(%)："), 385}};
  for (const TEditDef& d : edits) {
    MakeLabel(this, tr(d.Label), d.Left, 44);
    *d.Edit = MakeReadOnlyEdit(this, d.Name, "0", d.Left + 70, 40, 45);
    // The lambda keeps the edit's own pointer, because the table row is gone once this method
    // returns.
    QLineEdit* edit = *d.Edit;
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { editTopChange(edit); });
  }
  sbtbtnMarOK = MakeButton(this, "sbtbtnMarOK", tr("应用"), 522, 62, 75, 25);
  sbtbtnMarOK->setEnabled(false);
  sbtbtnMarCancel = MakeButton(this, "sbtbtnMarCancel", tr("重置图像"), 605, 62, 75, 25);
  connect(sbtbtnMarOK, &QPushButton::clicked, this, [this] { sbtbtnMarOKClick(); });
  connect(sbtbtnMarCancel, &QPushButton::clicked, this, [this] { sbtbtnMarCancelClick(); });
  lblCopyNote = MakeCopyNote(this, QRect(10, 66, 500, 24));
}

void TCropPage::ShowVideoCopied(const std::string& note) {
  DisablePage(this, lblCopyNote, note);
  pbPreview->setEnabled(false);
}

// ---- the item's crop ---------------------------------------------------------------------------

QString TCropPage::RealText(long double value) {
  // Turns 12.5 into "12.5" and 0.0000001 into "1E-07", as the exponent is put in upper case.
  QString text = QString::number(static_cast<double>(value), 'g', 15);
  if (text.contains('e')) text = text.toUpper();
  return text;
}

void TCropPage::LoadCrop() {
  // Whatever its flag says, the conversion cuts a crop the item has.
  const TCropEft* crop = FItem != nullptr ? FItem->CropEft.get() : nullptr;
  // With no crop the box stays the whole picture and the edits keep their "0".
  if (crop == nullptr) return;
  const TCropSpan x = CropBoxSpan(kW, crop->Left, crop->Right);
  const TCropSpan y = CropBoxSpan(kH, crop->Top, crop->Bottom);
  pbPreview->setGeometry(x.Start, y.Start, x.Length, y.Length);
  SizeMasks();
  // The texts carry up to 15 digits, not the four characters ShowMargins leaves, so applying
  // without a drag does not shorten the stored margins. A changed text also enables the apply
  // button through editTopChange.
  editTop->setText(RealText(crop->Top));
  editLeft->setText(RealText(crop->Left));
  editRight->setText(RealText(crop->Right));
  editBtm->setText(RealText(crop->Bottom));
}

// Reads "12.5" as 12.5. The reset text "0%" and a text that is no number both give 0.
long double TCropPage::EditPercent(const QLineEdit* edit) {
  if (edit->text() == "0%") return 0;
  bool ok = false;
  const double value = edit->text().toDouble(&ok);
  return ok ? value : 0;
}

TCropEft TCropPage::PendingCrop() const {
  TCropEft crop;
  // The crop is marked enabled even when all four margins are 0.
  crop.Enabled = true;
  crop.Left = EditPercent(editLeft);
  crop.Top = EditPercent(editTop);
  crop.Right = EditPercent(editRight);
  crop.Bottom = EditPercent(editBtm);
  return crop;
}

// Only the edit that just changed decides. "0%" is written by the reset alone, while a margin
// dragged to nothing reads "0" and can still be applied.
void TCropPage::editTopChange(QLineEdit* edit) { sbtbtnMarOK->setEnabled(edit->text() != "0%"); }

void TCropPage::sbtbtnMarOKClick() {
  if (FItem == nullptr) return;
  // An existing crop object is overwritten in place, and a new one is made only for an item
  // without a crop.
  if (!FItem->CropEft) FItem->CropEft = std::make_unique<TCropEft>();
  *FItem->CropEft = PendingCrop();
}

void TCropPage::sbtbtnMarCancelClick() {
  for (QLineEdit* edit : {editTop, editLeft, editRight, editBtm}) edit->setText("0%");
  pbPreview->setGeometry(0, 0, kW, kH);
  SizeMasks();
  // The item loses its crop right away, with no apply needed. This comes before CropReset, so its
  // receivers find the item, the box and the edits already reset.
  if (FItem != nullptr) FItem->CropEft.reset();
  sbtbtnMarOK->setEnabled(false);
  emit CropReset();
}

// ---- the box, its masks and margins -------------------------------------------------------------

void TCropPage::SizeMasks() {
  const QRect box = pbPreview->geometry();
  const int top = std::max(box.top(), 0);
  const int left = std::max(box.left(), 0);
  // Worked out from the width, because QRect::right() is one less than left plus width. A box at
  // 30 with width kW - 50 leaves 20 on the right. Negative margins become 0.
  const int right = std::max(kW - box.width() - box.left(), 0);
  const int bottom = std::max(kH - box.height() - box.top(), 0);
  // Top and bottom span the width; left and right fill the height between them.
  spnlhideTop->setGeometry(0, 0, kW, top);
  spnlhideBtm->setGeometry(0, kH - bottom, kW, bottom);
  const int middle = std::max(kH - top - bottom, 0);
  spnlhideLeft->setGeometry(0, top, left, middle);
  spnlhideRight->setGeometry(kW - right, top, right, middle);
}

void TCropPage::ShowMargins() {
  // Cuts to four characters without rounding: 12.3987 shows as "12.3" and 5.5678 as "5.56".
  auto percent = [](long double value) { return RealText(std::max<long double>(value, 0)).left(4); };
  const QRect box = pbPreview->geometry();
  editTop->setText(percent(box.top() * 100.0L / kH));
  editLeft->setText(percent(box.left() * 100.0L / kW));
  // The right and bottom margins are read back from the masks, so SizeMasks must have run for the
  // current box first.
  editRight->setText(percent(spnlhideRight->width() * 100.0L / kW));
  editBtm->setText(percent(spnlhideBtm->height() * 100.0L / kH));
}

// ---- dragging the box --------------------------------------------------------------------------

bool TCropPage::eventFilter(QObject* watched, QEvent* event) {
  // The three mouse events handled below return true and so never reach the box's own handlers.
  if (watched != pbPreview) return QWidget::eventFilter(watched, event);
  // Only mouse events are QMouseEvents: the type decides before the event is taken as one.
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      pbPreviewMouseDown(mouse->button(), mouse->position().toPoint());
      return true;
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      pbPreviewMouseMove(mouse->buttons(), mouse->position().toPoint());
      return true;
    }
    case QEvent::MouseButtonRelease:
      pbPreviewMouseUp();
      return true;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

bool TCropPage::HandleTest(QPoint at) {
  // Indexed like the rectangles of Handles(): four corners, then two that resize the height and
  // two that resize the width. The order of both must stay the same, and the first rectangle that
  // contains the point wins.
  static constexpr Qt::CursorShape kCursors[8] = {Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
                                                  Qt::SizeBDiagCursor, Qt::SizeVerCursor,   Qt::SizeVerCursor,
                                                  Qt::SizeHorCursor,   Qt::SizeHorCursor};
  const auto handles = pbPreview->Handles();
  for (size_t i = 0; i < handles.size(); ++i)
    if (handles[i].contains(at)) {
      pbPreview->setCursor(kCursors[i]);
      return true;
    }
  pbPreview->setCursor(Qt::SizeAllCursor);
  return false;
}

void TCropPage::pbPreviewMouseDown(Qt::MouseButton button, QPoint at) {
  FMouseDown = true;
  pbPreview->update();
  // Another button only switches on the hover feedback and records no start point.
  if (button != Qt::LeftButton) return;
  FDownX = at.x();
  FDownY = at.y();
  if (HandleTest(at)) {
    FResizing = true;
    FResizeCursor = pbPreview->cursor().shape();
  }
  // The band lies 2 pixels inside the box on each side: a box of 100 x 80 at (20, 10) gives a band
  // of 96 x 76 at (22, 12). It stays hidden until the mouse moves.
  Shape1->setGeometry(pbPreview->geometry().adjusted(2, 2, -2, -2));
}

QRect TCropPage::ResizedBand(Qt::CursorShape handle, QPoint at, QRect band) const {
  // The box does not change during a drag, so each move is worked out from the box and the press
  // point, and no rounding adds up.
  const QRect box = pbPreview->geometry();
  // A corner changes both axes, an edge handle only one. The other axis keeps the values of the
  // band passed in.
  const bool corner = handle == Qt::SizeFDiagCursor || handle == Qt::SizeBDiagCursor;
  if (corner || handle == Qt::SizeVerCursor) {
    const TCropSpan y = ResizedCropBand({box.top(), box.height()}, FDownY, at.y(), kH);
    band.setRect(band.left(), y.Start, band.width(), y.Length);
  }
  if (corner || handle == Qt::SizeHorCursor) {
    const TCropSpan x = ResizedCropBand({box.left(), box.width()}, FDownX, at.x(), kW);
    band.setRect(x.Start, band.top(), x.Length, band.height());
  }
  return band;
}

void TCropPage::pbPreviewMouseMove(Qt::MouseButtons buttons, QPoint at) {
  if (!FMouseDown) return;
  // This may change the cursor in the middle of a drag, which is why the resize below uses the
  // cursor saved at the press.
  HandleTest(at);
  QRect band = Shape1->geometry();
  if (FResizing) {
    Shape1->show();
    // FResizeCursor is set together with FResizing, so it holds a value here.
    Shape1->setGeometry(ResizedBand(*FResizeCursor, at, band));
  } else if (buttons & Qt::LeftButton) {
    Shape1->show();
    const QRect box = pbPreview->geometry();
    const int left = MovedCropBandStart({box.left(), box.width()}, FDownX, at.x(), band.width(), kW);
    const int top = MovedCropBandStart({box.top(), box.height()}, FDownY, at.y(), band.height(), kH);
    band.moveTo(left, top);
    Shape1->setGeometry(band);
  }
}

void TCropPage::pbPreviewMouseUp() {
  const QRect band = Shape1->geometry();
  if (FResizing) {
    FResizing = false;
    FResizeCursor.reset();
    // Undoes the 2-pixel inset. A handle pressed but not dragged leaves the band exactly 4 pixels
    // smaller than the box both ways, and the box then stays as it was.
    if (band.size() != pbPreview->size() - QSize(4, 4)) pbPreview->setGeometry(band.adjusted(-2, -2, 2, 2));
  } else if (Shape1->isVisible()) {
    // The band is shown only by a move, so a plain click does not get here.
    pbPreview->move(band.left() - 2, band.top() - 2);
  }
  Shape1->hide();
  // The order matters: ShowMargins reads the mask sizes, and receivers of BoxReleased read the
  // edits.
  SizeMasks();
  ShowMargins();
  emit BoxReleased();
}
