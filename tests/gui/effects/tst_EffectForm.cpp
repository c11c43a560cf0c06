// The effect editor on real widgets over the real player and generated media: what it shows of an
// item's effects (every one that applies; none of crop and watermark for a copied video), the
// trim marks, the crop box (resize, move, flip, percentages, masks), the watermark page, the
// preview's watermark and "完成".
#include <QtTest>

#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <memory>
#include <string>

#include "Fixtures.h"
#include "../GuiTestSupport.h"
#include "EffectTestSupport.h"
#include "gui/app/QtMainThread.h"
#include "gui/effects/EffectForm.h"
#include "gui/effects/Watermark.h"
#include "gui/player/PositionBar.h"
#include "player/FFPlayer.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/MediaInfo.h"

namespace {

// A black 320x240 recording of 6 seconds with sound: bright pixels in a frame are watermark.
std::string BlackClip() {
  const std::string path = fixtures::Dir() + "/black_6s_240p.mts";
  if (!QFileInfo::exists(QString::fromStdString(path)))
    fixtures::Run(
        "ffmpeg -nostdin -v error -y -f lavfi -i color=black:s=320x240:r=25:d=6 -f lavfi -i "
        "sine=f=440:d=6:sample_rate=48000 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a ac3 -b:a 128k -f mpegts " +
        fixtures::ShellQuote(path));
  return path;
}

}  // namespace

class TestEffectForm : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void layoutAtOpening();
  void showsEveryEffectThatApplies();
  void videoCopiedDisablesCropAndWatermark();
  void trimMarksAndApply();
  void cropBoxResizeMoveAndFlip();
  void watermarkPageAndDone();
  void fontChoiceIsApplied();
  void clearAll();
  void previewDrawsThePendingWatermark();

 private:
  TMediaInfo* NewItem(const std::string& path, const std::string& frameSize);
  std::unique_ptr<TEffectForm> OpenEditor(TMediaInfo* item);
  static void WaitForPicture(TEffectForm& form);

  std::unique_ptr<TPfDataAdapter> Adapter;
  std::unique_ptr<QTemporaryDir> OutDir;
  std::string Log;
  std::vector<std::unique_ptr<TMediaInfo>> Items;
};

void TestEffectForm::initTestCase() {
  InstallQtMainThreadDispatcher();
  QFile sheet(QDir::currentPath() + "/Skin/Aluminium.qss");
  QVERIFY(sheet.open(QIODevice::ReadOnly));
  qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
  Adapter = std::make_unique<TPfDataAdapter>();
  Adapter->SetLogWriter([this](const std::string& text, bool replace) {
    if (replace)
      Log = text;
    else
      Log += (Log.empty() ? "" : "\n") + text;
  });
}

void TestEffectForm::init() {
  OutDir = std::make_unique<QTemporaryDir>();
  Adapter->SetOutputDir(OutDir->path().toStdString());
  Log.clear();
}

void TestEffectForm::cleanup() { Adapter->SetCurrentItem(nullptr); }

void TestEffectForm::cleanupTestCase() {
  Adapter.reset();
  RemoveQtMainThreadDispatcher();
}

TMediaInfo* TestEffectForm::NewItem(const std::string& path, const std::string& frameSize) {
  Items.push_back(std::make_unique<TMediaInfo>());
  TMediaInfo* item = Items.back().get();
  item->SourcePath = path;
  item->SourceFrameSize = frameSize;
  item->FrameSize = "ignore_me";
  return item;
}

std::unique_ptr<TEffectForm> TestEffectForm::OpenEditor(TMediaInfo* item) {
  Adapter->SetCurrentItem(item);
  auto form = std::make_unique<TEffectForm>(*Adapter);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
  return form;
}

void TestEffectForm::WaitForPicture(TEffectForm& form) {
  QTRY_VERIFY_WITH_TIMEOUT(!form.spnlOriginalVdo->CurrentImage().isNull(), 10000);
}

void TestEffectForm::layoutAtOpening() {
  auto form = OpenEditor(NewItem(fixtures::Path("small_240p.mts"), "320x240"));
  QVERIFY(form);
  QCOMPARE(form->windowTitle(), QString("编辑影片效果"));
  for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    QVERIFY2(form->rect().contains(child->geometry()), qPrintable(child->objectName()));
  QCOMPARE(form->spnlOriginalVdo->geometry(), QRect(10, 32, 345, 260));
  QCOMPARE(form->spnlOpparea->geometry(), QRect(368, 32, 345, 260));
  QCOMPARE(form->pbPreview->geometry(), QRect(0, 0, 345, 260));
  QCOMPARE(form->strckbrProcess->geometry(), QRect(4, 298, 717, 34));
  QCOMPARE(form->lTSPageEffect->currentIndex(), 0);
  QCOMPARE(form->lTSPageEffect->count(), 3);
  // Created checked: the text edit and the font button are usable and the sample shows.
  QVERIFY(form->chkAlowWM->isChecked());
  QVERIFY(form->editWMContent->isEnabled() && form->btnWMFont->isEnabled());
  QVERIFY(form->lblWMInfo->isVisible());
  QCOMPARE(form->lblWMInfo->text(), QString("示例水印文字"));
  QVERIFY(!form->sbtbtnDuraOK->isEnabled() && !form->sbtbtnMarOK->isEnabled() && !form->sbtbtnWMOK->isEnabled());
  QVERIFY(!form->editWRTop->isEnabled() && !form->editWRLeft->isEnabled());
  // The source opened: the player controls are enabled and the duration is shown.
  QTRY_COMPARE(form->lblDuration->text(), QString("00:00:02"));
  for (QWidget* control :
       std::initializer_list<QWidget*>{form->strckbrProcess, form->btnPlayPause, form->btnStop, form->strckbrVolumn,
                                       form->btnSilent, form->btnSetBegin, form->btnSetEnd})
    QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
  QCOMPARE(form->strckbrProcess->maximum(), 717);
  QCOMPARE(form->strckbrVolumn->value(), 64);
  WaitForPicture(*form);
  // The picture fills the panel, which the crop box and the masks take for the whole picture.
  QCOMPARE(form->spnlOriginalVdo->CurrentPlace(), QRect(0, 0, 344, 260));

  // A source the player cannot open leaves the controls disabled and logs the reason.
  auto broken = OpenEditor(NewItem(fixtures::Path("zero.mts"), ""));
  QVERIFY(broken);
  QVERIFY(!broken->btnSetBegin->isEnabled() && !broken->strckbrProcess->isEnabled());
  QVERIFY2(Log.find("zero.mts") != std::string::npos, Log.c_str());
}

void TestEffectForm::showsEveryEffectThatApplies() {
  struct TCase {
    const char* Name;
    bool TrimApplied;
  };
  for (const TCase& c : {TCase{"marked trim", false}, TCase{"applied trim", true}}) {
    TMediaInfo* item = NewItem(fixtures::Path("small_240p.mts"), "320x240");
    item->DurationEft = std::make_unique<TDurationEft>();
    item->DurationEft->Enabled = c.TrimApplied;
    item->DurationEft->SelStart = 100;
    item->DurationEft->SelEnd = 300;
    item->DurationEft->StartTime = c.TrimApplied ? 500000 : 0;
    item->DurationEft->Duration = c.TrimApplied ? 1000000 : 0;
    // The conversion cuts a crop and draws a watermark whatever their flags say.
    item->CropEft = std::make_unique<TCropEft>();
    item->CropEft->Enabled = c.TrimApplied;
    item->CropEft->Top = 10;
    item->CropEft->Left = 20;
    item->CropEft->Right = 5;
    item->CropEft->Bottom = 12.5;
    item->WaterMarkEft = std::make_unique<TWarterMarkEft>();
    item->WaterMarkEft->Enabled = c.TrimApplied;
    item->WaterMarkEft->Text = "ABC";
    item->WaterMarkEft->Left = 30;
    item->WaterMarkEft->Top = 40;
    auto form = OpenEditor(item);
    QVERIFY(form);
    if (c.TrimApplied) {
      QCOMPARE(form->strckbrProcess->SelStart(), 100);
      QCOMPARE(form->strckbrProcess->SelEnd(), 300);
      QCOMPARE(form->sTimePickerStart->text(), QString("00:00:00"));
      QCOMPARE(form->sTimePickerEnd->text(), QString("00:00:01"));
    } else {
      // A trim that was only marked does not apply and is not shown; the crop and the watermark
      // that do apply are.
      QCOMPARE(form->strckbrProcess->SelStart(), 0);
      QCOMPARE(form->sTimePickerEnd->text(), QString("00:00:00"));
      QVERIFY(!form->sbtbtnDuraOK->isEnabled());
    }
    // top 26, left 69, width trunc(276 - 17.25) = 258, height trunc(234 - 32.5) = 201
    QCOMPARE(form->pbPreview->geometry(), QRect(69, 26, 258, 201));
    QCOMPARE(form->spnlhideTop->height(), 26);
    QCOMPARE(form->spnlhideLeft->width(), 69);
    QCOMPARE(form->spnlhideRight->width(), 345 - 258 - 69);
    QCOMPARE(form->spnlhideBtm->height(), 260 - 201 - 26);
    QCOMPARE(form->editTop->text(), QString("10"));
    QCOMPARE(form->editBtm->text(), QString("12.5"));
    QCOMPARE(form->editWMContent->text(), QString("ABC"));
    QCOMPARE(form->editWRLeft->value(), 30);
    QCOMPARE(form->editWRTop->value(), 40);
    QCOMPARE(form->lblWMInfo->text(), QString("ABC"));
    QVERIFY(!form->tsMargin->lblCopyNote->isVisible() && !form->tsWarterM->lblCopyNote->isVisible());
  }
}

void TestEffectForm::videoCopiedDisablesCropAndWatermark() {
  TMediaInfo* item = NewItem(BlackClip(), "320x240");
  item->VideoCodec = kStreamCopyCodec;
  item->CropEft = std::make_unique<TCropEft>();
  item->CropEft->Left = 20;
  item->WaterMarkEft = std::make_unique<TWarterMarkEft>();
  item->WaterMarkEft->Text = "ABC";
  auto form = OpenEditor(item);
  QVERIFY(form);
  WaitForPicture(*form);
  // Neither applies to a copied video: not shown, the pages disabled with the note saying why.
  for (auto [page, note] : {std::pair<QWidget*, QLabel*>{form->tsMargin, form->tsMargin->lblCopyNote},
                            std::pair<QWidget*, QLabel*>{form->tsWarterM, form->tsWarterM->lblCopyNote}}) {
    form->lTSPageEffect->setCurrentWidget(page);
    QVERIFY(note->isVisible() && note->isEnabled());
    QCOMPARE(note->text(), QString::fromUtf8(TSettingsInUse::kVideoCopyNote));
  }
  for (QWidget* control : std::initializer_list<QWidget*>{form->pbPreview, form->editTop, form->sbtbtnMarOK,
                                                          form->sbtbtnMarCancel, form->chkAlowWM, form->editWMContent,
                                                          form->btnWMFont, form->sbtbtnWMOK, form->sbtbtnWMCancel})
    QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  QCOMPARE(form->pbPreview->geometry(), QRect(0, 0, 345, 260));
  QCOMPARE(form->spnlhideLeft->width(), 0);
  QVERIFY(!form->lblWMInfo->isVisible());
  QVERIFY(form->spnlOriginalVdo->OverlayLayer().isNull());
  // The trim still applies to a copy.
  QVERIFY(form->btnSetBegin->isEnabled() && form->btnSetEnd->isEnabled());
  QTest::mouseClick(form->btnAllEffect, Qt::LeftButton);
  QCOMPARE(static_cast<double>(item->CropEft->Left), 20.0);
  QCOMPARE(item->WaterMarkEft->Text, std::string("ABC"));
}

void TestEffectForm::trimMarksAndApply() {
  TMediaInfo* item = NewItem(BlackClip(), "320x240");
  auto form = OpenEditor(item);
  QVERIFY(form);
  QTRY_COMPARE(form->lblDuration->text(), QString("00:00:06"));
  WaitForPicture(*form);
  QTest::mouseClick(form->btnPlayPause, Qt::LeftButton);  // pause: the marks are set on a still picture
  QVERIFY(form->Player().Paused());

  // A mark is the picture on screen: the bar moves, the player lands on the bar's time (the bar
  // passes every other change on, so the test seeks there itself; a second seek while the
  // bar's is pending is ignored), and the mark takes that picture, at most one picture earlier
  // (the bar then follows the picture).
  const auto landOnTheBar = [&] {
    const std::int64_t asked = form->CurrentPos();
    form->Player().Seek(0, false, asked);
    return asked;
  };
  // The end mark first: the start is still 0, so apply is enabled for any end after 0.
  form->strckbrProcess->setValue(358);
  QCOMPARE(form->CurrentPos(), std::int64_t(std::llround(358.0 / 717 * form->Duration())));
  const std::int64_t endAsked = landOnTheBar();
  QTRY_VERIFY(!form->Player().Seeking());
  const std::int64_t end = form->Player().ShownPosition();
  QVERIFY2(end <= endAsked + 1 && end > endAsked - 40000, qPrintable(QString("%1 for %2").arg(end).arg(endAsked)));
  const int endBar = form->strckbrProcess->value();
  QTest::mouseClick(form->btnSetEnd, Qt::LeftButton);
  QVERIFY(form->sbtbtnDuraOK->isEnabled());
  QCOMPARE(form->strckbrProcess->SelEnd(), endBar);
  QCOMPARE(form->sTimePickerEnd->text(), QString("00:00:02"));
  // The mark made a trim that is not applied yet.
  QVERIFY(item->DurationEft);
  QVERIFY(!item->DurationEft->Enabled);
  QCOMPARE(item->DurationEft->SelEnd, endBar);
  QCOMPARE(item->DurationEft->Duration, 0);

  // A start after the end disables apply; one before it enables it again.
  form->strckbrProcess->setValue(500);
  landOnTheBar();
  QTRY_VERIFY(!form->Player().Seeking());
  QTest::mouseClick(form->btnSetBegin, Qt::LeftButton);
  QVERIFY(!form->sbtbtnDuraOK->isEnabled());
  form->strckbrProcess->setValue(120);
  const std::int64_t startAsked = landOnTheBar();
  QTRY_VERIFY(!form->Player().Seeking());
  const std::int64_t start = form->Player().ShownPosition();
  QVERIFY2(start <= startAsked + 1 && start > startAsked - 40000,
           qPrintable(QString("%1 for %2").arg(start).arg(startAsked)));
  const int startBar = form->strckbrProcess->value();
  QTest::mouseClick(form->btnSetBegin, Qt::LeftButton);
  QVERIFY(form->sbtbtnDuraOK->isEnabled());
  QCOMPARE(item->DurationEft->SelStart, startBar);
  QCOMPARE(form->sTimePickerStart->text(), PlayTimeText(start));

  QTest::mouseClick(form->sbtbtnDuraOK, Qt::LeftButton);
  QVERIFY(item->DurationEft->Enabled);
  QCOMPARE(item->DurationEft->StartTime, start);
  QCOMPARE(item->DurationEft->Duration, end - start);

  QTest::mouseClick(form->sbtbtnDuraCancel, Qt::LeftButton);
  QVERIFY(!item->DurationEft);
  QVERIFY(!form->sbtbtnDuraOK->isEnabled());
  QCOMPARE(form->sTimePickerStart->text(), QString("00:00:00"));
  QCOMPARE(form->sTimePickerEnd->text(), QString("00:00:00"));
  QCOMPARE(form->strckbrProcess->SelStart(), 0);
  QCOMPARE(form->strckbrProcess->SelEnd(), 0);

  // Stop, then play again from the start.
  QTest::mouseClick(form->btnStop, Qt::LeftButton);
  QVERIFY(!form->Player().FileOpen());
  QVERIFY(form->sbtbtnCanPlay->isVisible());
  QVERIFY(!form->btnSetBegin->isEnabled() && form->btnPlayPause->isEnabled());
  QCOMPARE(TEffectForm::ImageIndex(form->btnPlayPause), TEffectForm::imgPlay);
  QTest::mouseClick(form->btnPlayPause, Qt::LeftButton);
  QTRY_VERIFY(form->Player().FileOpen());
  QVERIFY(form->btnSetBegin->isEnabled());
  QVERIFY(!form->sbtbtnCanPlay->isVisible());
}

void TestEffectForm::cropBoxResizeMoveAndFlip() {
  TMediaInfo* item = NewItem(fixtures::Path("small_240p.mts"), "320x240");
  auto form = OpenEditor(item);
  QVERIFY(form);

  // The top-left handle dragged to (36, 28): the box's left is 34 and its top 26.
  DragBox(*form, QPoint(2, 2), QPoint(36, 28));
  QCOMPARE(form->pbPreview->geometry(), QRect(34, 26, 311, 234));
  QCOMPARE(form->editLeft->text(), QString("9.85"));  // 9.855... cut to four characters
  QCOMPARE(form->editTop->text(), QString("10"));
  QCOMPARE(form->editRight->text(), QString("0"));
  QCOMPARE(form->editBtm->text(), QString("0"));
  QCOMPARE(form->spnlhideTop->geometry(), QRect(0, 0, 345, 26));
  QCOMPARE(form->spnlhideLeft->geometry(), QRect(0, 26, 34, 234));
  QCOMPARE(form->spnlhideRight->width(), 0);
  QVERIFY(form->sbtbtnMarOK->isEnabled());
  QVERIFY(form->Shape1->isHidden());

  // The bottom-right handle (at the inset's corner) up to (211, 154): the box shrinks.
  DragBox(*form, QPoint(309, 232), QPoint(211, 154));
  QCOMPARE(form->pbPreview->geometry(), QRect(34, 26, 213, 156));
  QCOMPARE(form->spnlhideRight->width(), 345 - 213 - 34);
  QCOMPARE(form->spnlhideBtm->height(), 260 - 156 - 26);
  QCOMPARE(form->editRight->text(), QString("28.4"));  // 98 * 100 / 345 = 28.405...

  // Moving by the body keeps the band (the box less 2 pixels each side) inside the area.
  DragBox(*form, QPoint(100, 80), QPoint(400, 80));
  QCOMPARE(form->pbPreview->geometry(), QRect(345 - 209 - 2, 26, 213, 156));
  QCOMPARE(form->editRight->text(), QString("0"));  // a negative margin shows as 0

  // The bottom-right handle dragged up and left beyond the top-left corner flips the band to the
  // other side of the fixed corner.
  const QRect box = form->pbPreview->geometry();
  SendMouse(form->pbPreview, QEvent::MouseButtonPress, QPoint(box.width() - 2, box.height() - 2), Qt::LeftButton,
            Qt::LeftButton);
  SendMouse(form->pbPreview, QEvent::MouseMove, QPoint(-30, -20), Qt::NoButton, Qt::LeftButton);
  QVERIFY(form->Shape1->isVisible());
  QCOMPARE(form->Shape1->geometry(), QRect(box.left() - 30 + 2, box.top() - 20 + 2, 30, 20));
  QCOMPARE(form->Shape1->geometry().bottomRight() + QPoint(1, 1), box.topLeft() + QPoint(2, 2));
  SendMouse(form->pbPreview, QEvent::MouseButtonRelease, QPoint(-30, -20), Qt::LeftButton, Qt::NoButton);
  QCOMPARE(form->pbPreview->geometry(), QRect(box.left() - 30, box.top() - 20, 34, 24));

  // Apply stores the four edits; reset takes the crop away.
  QTest::mouseClick(form->sbtbtnMarOK, Qt::LeftButton);
  QVERIFY(item->CropEft && item->CropEft->Enabled);
  QCOMPARE(static_cast<double>(item->CropEft->Left), form->editLeft->text().toDouble());
  QCOMPARE(static_cast<double>(item->CropEft->Top), form->editTop->text().toDouble());
  QTest::mouseClick(form->sbtbtnMarCancel, Qt::LeftButton);
  QVERIFY(!item->CropEft);
  QCOMPARE(form->editTop->text(), QString("0%"));
  QCOMPARE(form->pbPreview->geometry(), QRect(0, 0, 345, 260));
  QCOMPARE(form->spnlhideTop->height(), 0);
  QVERIFY(!form->sbtbtnMarOK->isEnabled());
}

void TestEffectForm::watermarkPageAndDone() {
  TMediaInfo* item = NewItem(fixtures::Path("small_240p.mts"), "320x240");
  {
    // A blank text leaves apply disabled, and "完成" then applies no watermark.
    auto form = OpenEditor(item);
    QVERIFY(form);
    form->lTSPageEffect->setCurrentIndex(2);
    QTest::keyClicks(form->editWMContent, "   ");
    QVERIFY(!form->sbtbtnWMOK->isEnabled());
    QVERIFY(!form->editWRTop->isEnabled());
    QTest::mouseClick(form->btnAllEffect, Qt::LeftButton);
    QVERIFY(!form->isVisible());
    QVERIFY(!item->WaterMarkEft);
    QVERIFY(!item->DurationEft && !item->CropEft);
  }
  {
    auto form = OpenEditor(item);
    QVERIFY(form);
    DragBox(*form, QPoint(2, 2), QPoint(36, 28));
    QTest::keyClicks(form->editWMContent, "ABC");
    QVERIFY(form->sbtbtnWMOK->isEnabled() && form->editWRTop->isEnabled());
    QCOMPARE(form->lblWMInfo->text(), QString("ABC"));
    form->editWRTop->setValue(50);
    form->editWRLeft->setValue(20);
    // The sample label sits at the percentages of the crop box.
    QCOMPARE(form->lblWMInfo->pos(), QPoint(34 + static_cast<int>(0.2 * 311), 26 + 117));
    QTest::mouseClick(form->btnAllEffect, Qt::LeftButton);
    QVERIFY(!form->isVisible());
    // Both pending applies ran: the crop and the watermark, without a font choice.
    QVERIFY(item->CropEft && item->CropEft->Enabled);
    QVERIFY(item->WaterMarkEft && item->WaterMarkEft->Enabled);
    QCOMPARE(item->WaterMarkEft->Text, std::string("ABC"));
    QCOMPARE(static_cast<double>(item->WaterMarkEft->Top), 50.0);
    QCOMPARE(static_cast<double>(item->WaterMarkEft->Left), 20.0);
    QCOMPARE(item->WaterMarkEft->FontName, std::string());
    QCOMPARE(item->WaterMarkEft->FontSize, 0);
  }
  {
    // Reset: the sample is white on its white ground, the box unchecked, the watermark gone.
    auto form = OpenEditor(item);
    QVERIFY(form);
    QCOMPARE(form->editWMContent->text(), QString("ABC"));
    QTest::mouseClick(form->sbtbtnWMCancel, Qt::LeftButton);
    QVERIFY(!item->WaterMarkEft);
    QVERIFY(!form->chkAlowWM->isChecked());
    QVERIFY(!form->editWMContent->isEnabled() && !form->lblWMInfo->isVisible());
    QCOMPARE(form->editWMContent->text(), QString());
    QCOMPARE(form->editWRTop->value(), 0);
    QCOMPARE(form->lblWMInfo->text(), QString("示例水印文字"));
    form->chkAlowWM->setChecked(true);
    const QImage sample = form->lblWMInfo->grab().toImage();
    for (int y = 0; y < sample.height(); ++y)
      for (int x = 0; x < sample.width(); ++x) QVERIFY(qGray(sample.pixel(x, y)) > 240);
  }
}

void TestEffectForm::fontChoiceIsApplied() {
  TMediaInfo* item = NewItem(BlackClip(), "320x240");
  auto form = OpenEditor(item);
  QVERIFY(form);
  QTest::keyClicks(form->editWMContent, "ABC");
  form->editWRLeft->setValue(10);
  form->editWRTop->setValue(10);
  const QImage before = form->spnlOriginalVdo->OverlayLayer();
  QCOMPARE(BrightBox(before, before.rect()).isNull(), false);

  // The font dialog is answered with a 30-point face in its regular weight (the default font is
  // bold), the colour dialog after it with red.
  QFont chosen(DefaultWatermarkFamily());
  chosen.setPointSize(30);
  chosen.setBold(false);
  int dialogs = 0;
  const TExpectModal answeredHere;
  QTimer answer;
  answer.setInterval(20);
  connect(&answer, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* fonts = qobject_cast<QFontDialog*>(w); fonts != nullptr && fonts->isVisible()) {
      fonts->setCurrentFont(chosen);
      fonts->accept();
      ++dialogs;
    } else if (auto* colours = qobject_cast<QColorDialog*>(w); colours != nullptr && colours->isVisible()) {
      colours->setCurrentColor(QColor(255, 0, 0));
      colours->accept();
      ++dialogs;
    }
  });
  answer.start();
  QTest::mouseClick(form->btnWMFont, Qt::LeftButton);
  answer.stop();
  QCOMPARE(dialogs, 2);
  QCOMPARE(form->lblWMInfo->font().pointSize(), 30);

  // The preview's text is red and larger; apply stores the face, size, colour and style.
  const QImage layer = form->spnlOriginalVdo->OverlayLayer();
  QRect red;
  for (int y = 0; y < layer.height(); ++y)
    for (int x = 0; x < layer.width(); ++x) {
      const QColor c = layer.pixelColor(x, y);
      if (c.alpha() > 200 && c.red() > 200 && c.green() < 60) red |= QRect(x, y, 1, 1);
    }
  QVERIFY(!red.isNull());
  QVERIFY2(red.height() > BrightBox(before, before.rect()).height(), qPrintable(QString::number(red.height())));
  QTest::mouseClick(form->sbtbtnWMOK, Qt::LeftButton);
  QVERIFY(item->WaterMarkEft);
  QCOMPARE(QString::fromStdString(item->WaterMarkEft->FontName), chosen.family());
  QCOMPARE(item->WaterMarkEft->FontSize, 30);
  QCOMPARE(item->WaterMarkEft->FontColor, 0x000000FFu);
  QCOMPARE(item->WaterMarkEft->FontStyle, TFontStyles{});
}

void TestEffectForm::clearAll() {
  TMediaInfo* item = NewItem(fixtures::Path("small_240p.mts"), "320x240");
  auto form = OpenEditor(item);
  QVERIFY(form);
  QTRY_VERIFY(form->btnSetEnd->isEnabled());
  form->strckbrProcess->setValue(300);
  QTest::mouseClick(form->btnSetEnd, Qt::LeftButton);
  QTest::mouseClick(form->sbtbtnDuraOK, Qt::LeftButton);
  DragBox(*form, QPoint(2, 2), QPoint(50, 50));
  QTest::mouseClick(form->sbtbtnMarOK, Qt::LeftButton);
  QTest::keyClicks(form->editWMContent, "X");
  QTest::mouseClick(form->sbtbtnWMOK, Qt::LeftButton);
  QVERIFY(item->DurationEft && item->CropEft && item->WaterMarkEft);
  QTest::mouseClick(form->btnClearall, Qt::LeftButton);
  QVERIFY(!item->DurationEft && !item->CropEft && !item->WaterMarkEft);
  QVERIFY(!form->sbtbtnDuraOK->isEnabled() && !form->sbtbtnMarOK->isEnabled() && !form->sbtbtnWMOK->isEnabled());
}

void TestEffectForm::previewDrawsThePendingWatermark() {
  TMediaInfo* item = NewItem(BlackClip(), "320x240");
  auto form = OpenEditor(item);
  QVERIFY(form);
  WaitForPicture(*form);
  QTest::mouseClick(form->btnPlayPause, Qt::LeftButton);
  const QRect picture = form->spnlOriginalVdo->CurrentPlace();
  QCOMPARE(BrightBox(form->spnlOriginalVdo->grab().toImage(), picture), QRect());

  QTest::keyClicks(form->editWMContent, "ABC");
  form->editWRLeft->setValue(50);
  form->editWRTop->setValue(50);
  // Without a crop the output is the source picture: the text starts at the picture's middle.
  QTRY_VERIFY(!BrightBox(form->spnlOriginalVdo->grab().toImage(), picture).isNull());
  QRect ink = BrightBox(form->spnlOriginalVdo->grab().toImage(), picture);
  // (The ink begins below the text cell's top by the font's internal leading.)
  QVERIFY2(std::abs(ink.left() - picture.width() / 2) <= 4 && ink.top() >= picture.height() / 2 &&
               ink.top() - picture.height() / 2 <= 16,
           qPrintable(QString("ink at %1,%2").arg(ink.left()).arg(ink.top())));
  // The text is as tall relative to the picture as it is in a 320x240 output (about 18 of 240 rows).
  QVERIFY2(ink.height() > 10 && ink.height() < 30, qPrintable(QString::number(ink.height())));

  // Unchecking the box takes the text off the preview.
  form->chkAlowWM->setChecked(false);
  QTRY_COMPARE(BrightBox(form->spnlOriginalVdo->grab().toImage(), picture), QRect());
}

QTEST_MAIN(TestEffectForm)
#include "tst_EffectForm.moc"
