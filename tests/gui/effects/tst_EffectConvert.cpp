// A row edited in the real effect editor of the main window (trim marks, a crop dragged on two
// corners, a watermark near the bottom right corner) and converted at 1280x720 from a 640x360
// source: the output shows what the editor's preview showed, crop and watermark within 1 % of
// the picture, and the command-line converter given the same settings makes the same picture.
#include <QtTest>

#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>
#include <string>
#include <vector>

#include "../GuiTestSupport.h"
#include "EffectTestSupport.h"
#include "Fixtures.h"
#include "PictureProbe.h"
#include "gui/app/QtMainThread.h"
#include "gui/player/PlayControlFrm.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/MediaInfo.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// Where the watermark is looked for, relative to the picture: the bottom right corner, black in
// the source (beyond its ramps).
const QRectF kCorner(0.88, 0.92, 0.12, 0.08);

// What a converted picture shows of the edge ramps fixture: where its edges were in the source
// (percent) and the watermark's box in the corner (relative to the picture).
struct TOutputLook {
  double Left = 0, Right = 0, Top = 0, Bottom = 0;
  QRectF Ink;
};

TOutputLook LookOf(const std::string& file, int picture) {
  const fixtures::TYuvPicture p = fixtures::DecodePicture(file, picture);
  TOutputLook look;
  if (p.Width != kWidth || p.Height != kHeight) return look;
  look.Left = fixtures::RampColumnPercent(p, 0);
  look.Right = fixtures::RampColumnPercent(p, p.Width - 1);
  look.Top = fixtures::LumaRampRowPercent(p, 0);
  look.Bottom = fixtures::LumaRampRowPercent(p, p.Height - 1);
  QRect ink;
  for (int y = static_cast<int>(kCorner.top() * p.Height); y < p.Height; ++y)
    for (int x = static_cast<int>(kCorner.left() * p.Width); x < p.Width; ++x)
      if (p.LumaAt(x, y) > 128) ink |= QRect(x, y, 1, 1);
  look.Ink = QRectF(double(ink.left()) / p.Width, double(ink.top()) / p.Height, double(ink.width()) / p.Width,
                    double(ink.height()) / p.Height);
  return look;
}

QString Describe(const TOutputLook& l) {
  return QString("edges %1 %2 %3 %4, ink %5,%6 %7x%8")
      .arg(l.Left)
      .arg(l.Right)
      .arg(l.Top)
      .arg(l.Bottom)
      .arg(l.Ink.left())
      .arg(l.Ink.top())
      .arg(l.Ink.width())
      .arg(l.Ink.height());
}

// Every side of two boxes within `tolerance` (fractions of the picture).
bool Near(const QRectF& a, const QRectF& b, double tolerance) {
  return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.right() - b.right()) <= tolerance &&
         std::abs(a.top() - b.top()) <= tolerance && std::abs(a.bottom() - b.bottom()) <= tolerance;
}

}  // namespace

class TestEffectConvert : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { InstallQtMainThreadDispatcher(); }
  void cleanupTestCase() { RemoveQtMainThreadDispatcher(); }
  void editedConvertedAndTheSameFromTheCommandLine();
};

void TestEffectConvert::editedConvertedAndTheSameFromTheCommandLine() {
  QTemporaryDir out;
  QVERIFY(QDir().mkpath(out.path() + "/window"));
  const std::string clip = fixtures::Path("edge_ramps_360p.mts");
  auto app = NewMainApp(out.path() + "/window");
  TModalWatcher watcher;
  QVERIFY(AddAndWait(*app, Strings({clip})));
  ClickRow(Rows(*app)[0]);
  TPfDataAdapter& adapter = app->DataAdapter();
  const TProfile* mp4 = FindProfile(adapter, "MP4");
  QVERIFY(mp4 != nullptr);
  adapter.SetCurrentProfile(*mp4);
  TMediaInfo* item = adapter.CurrentItem();
  QVERIFY(item != nullptr);
  item->FrameSize = "1280x720";

  // What the preview shows once edited: the part of the picture the masks leave, and the text.
  QRectF previewCrop, previewInk;
  bool edited = false;
  auto edit = [&](TEffectForm* form) {
    QVERIFY(app->PlayControlFrm->Player() == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!form->spnlOriginalVdo->CurrentImage().isNull(), 10000);
    QTest::mouseClick(form->btnPlayPause, Qt::LeftButton);
    // A mark takes the picture on screen: each is set once the player has landed where the bar
    // was moved (as a release of the bar seeks), not wherever the playback has got to.
    const auto markAt = [&](int bar, QPushButton* mark) {
      form->strckbrProcess->setValue(bar);
      form->Player().Seek(0, false, form->CurrentPos());
      QTRY_VERIFY(!form->Player().Seeking());
      QTest::mouseClick(mark, Qt::LeftButton);
    };
    markAt(120, form->btnSetBegin);
    markAt(358, form->btnSetEnd);
    QVERIFY(form->sbtbtnDuraOK->isEnabled());
    // The top-left handle to (36, 28), then the bottom-right one (at the inset's corner) in.
    DragBox(*form, QPoint(2, 2), QPoint(36, 28));
    DragBox(*form, QPoint(309, 232), QPoint(280, 200));
    QCOMPARE(form->pbPreview->geometry(), QRect(34, 26, 282, 202));
    form->lTSPageEffect->setCurrentIndex(2);
    QTest::keyClicks(form->editWMContent, "ABC");
    form->editWRLeft->setValue(97);  // the text would reach past both edges: moved inside
    form->editWRTop->setValue(95);
    const int w = TEffectForm::kAreaWidth, h = TEffectForm::kAreaHeight;
    previewCrop = QRectF(100.0 * form->spnlhideLeft->width() / w, 100.0 * form->spnlhideTop->height() / h,
                         100.0 * (w - form->spnlhideLeft->width() - form->spnlhideRight->width()) / w,
                         100.0 * (h - form->spnlhideTop->height() - form->spnlhideBtm->height()) / h);
    QTRY_VERIFY(!form->spnlOriginalVdo->OverlayTarget().isEmpty());
    const QRectF target = form->spnlOriginalVdo->OverlayTarget();
    const QRect corner =
        QRectF(target.left() + kCorner.left() * target.width(), target.top() + kCorner.top() * target.height(),
               kCorner.width() * target.width(), kCorner.height() * target.height())
            .toAlignedRect();
    QTRY_VERIFY(!BrightBox(form->spnlOriginalVdo->grab().toImage(), corner).isNull());
    const QRect ink = BrightBox(form->spnlOriginalVdo->grab().toImage(), corner);
    previewInk = QRectF((ink.left() - target.left()) / target.width(), (ink.top() - target.top()) / target.height(),
                        ink.width() / target.width(), ink.height() / target.height());
    // The text lies inside what the masks leave of the picture.
    QVERIFY(target.contains(QRectF(ink)));
    edited = true;
    QTest::mouseClick(form->btnAllEffect, Qt::LeftButton);
  };
  const TExpectModal drivenHere;
  QTimer poll;
  poll.setInterval(20);
  connect(&poll, &QTimer::timeout, [&] {
    auto* form = qobject_cast<TEffectForm*>(QApplication::activeModalWidget());
    if (form == nullptr || !form->isVisible()) return;
    poll.stop();
    edit(form);
    if (!edited) form->close();  // a failed step leaves the editor open: close it so the test ends
  });
  poll.start();
  app->actClip->trigger();
  QVERIFY(edited);
  QVERIFY2(item->DurationEft && item->DurationEft->Enabled, "no trim applied");
  QVERIFY2(item->CropEft && item->WaterMarkEft, "no crop or no watermark applied");

  app->actConvert->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!app->VideoListFrm->List().Converting(), 120000);
  const std::string windowOutput = app->VideoListFrm->List().Rows()[0]->OutputFile;
  QVERIFY2(QFileInfo::exists(QString::fromStdString(windowOutput)), windowOutput.c_str());

  // The picture is what the preview showed: the masks' part of the source fills it, and the text
  // is where the preview put it, as large.
  const TOutputLook window = LookOf(windowOutput, 5);
  const QString where = QString("preview crop %1,%2 %3x%4 ink %5,%6 %7x%8; output %9")
                            .arg(previewCrop.left())
                            .arg(previewCrop.top())
                            .arg(previewCrop.width())
                            .arg(previewCrop.height())
                            .arg(previewInk.left())
                            .arg(previewInk.top())
                            .arg(previewInk.width())
                            .arg(previewInk.height())
                            .arg(Describe(window));
  QVERIFY2(std::abs(window.Left - previewCrop.left()) <= 1 && std::abs(window.Right - previewCrop.right()) <= 1 &&
               std::abs(window.Top - previewCrop.top()) <= 1 && std::abs(window.Bottom - previewCrop.bottom()) <= 1,
           qPrintable(where));
  QVERIFY2(Near(window.Ink, previewInk, 0.01), qPrintable(where));
  QVERIFY2(window.Ink.right() <= 1.0 && window.Ink.bottom() <= 1.0 && window.Ink.right() > 0.95, qPrintable(where));
  const double expected = item->DurationEft->Duration / 1e6;
  const double duration = std::stod(fixtures::ProbeEntry(windowOutput, "", "duration"));
  QVERIFY2(std::abs(duration - expected) < 0.2, qPrintable(QString("%1 s, expected %2 s").arg(duration).arg(expected)));

  // The command-line converter with the same settings makes the same picture.
  const TCropEft& crop = *item->CropEft;
  const QString cli = QString::fromStdString(std::string(MTS_STAGE_DIR) + "/mtsconverter-cli");
  const QString cliOut = out.path() + "/cli";
  QProcess run;
  run.start(cli, {"convert",
                  "--profile",
                  "MP4",
                  "--size",
                  "1280x720",
                  "--output",
                  cliOut,
                  "--start",
                  QString::number(item->DurationEft->StartTime / 1e6, 'f', 6),
                  "--length",
                  QString::number(item->DurationEft->Duration / 1e6, 'f', 6),
                  "--crop",
                  QString("%1,%2,%3,%4")
                      .arg(double(crop.Left), 0, 'g', 15)
                      .arg(double(crop.Top), 0, 'g', 15)
                      .arg(double(crop.Right), 0, 'g', 15)
                      .arg(double(crop.Bottom), 0, 'g', 15),
                  "--watermark",
                  "ABC",
                  "--wm-left",
                  "97",
                  "--wm-top",
                  "95",
                  QString::fromStdString(clip)});
  QVERIFY(run.waitForFinished(120000));
  QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
  const QStringList made = QDir(cliOut).entryList({"*.mp4"}, QDir::Files);
  QCOMPARE(made.size(), 1);
  const std::string cliOutput = (cliOut + "/" + made[0]).toStdString();
  const TOutputLook fromCli = LookOf(cliOutput, 5);
  const QString both = "window " + Describe(window) + "; command line " + Describe(fromCli);
  QVERIFY2(std::abs(fromCli.Left - window.Left) <= 0.3 && std::abs(fromCli.Right - window.Right) <= 0.3 &&
               std::abs(fromCli.Top - window.Top) <= 0.3 && std::abs(fromCli.Bottom - window.Bottom) <= 0.3,
           qPrintable(both));
  QVERIFY2(Near(fromCli.Ink, window.Ink, 0.002), qPrintable(both));
  QCOMPARE(std::stod(fixtures::ProbeEntry(cliOutput, "", "duration")), duration);
}

QTEST_MAIN(TestEffectConvert)
#include "tst_EffectConvert.moc"
