// The play control panel on real widgets over the real player and generated media: starting,
// pausing, stopping, the position bar following playback and seeking, the display shapes while
// paused, snapshots, mute and volume, new selections and the player's release for the editor.
#include <QtTest>

#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "../GuiTestSupport.h"
#include "Fixtures.h"
#include "gui/app/MainApp.h"
#include "gui/app/QtMainThread.h"
#include "gui/tasks/VideoListFrm.h"
#include "gui/tasks/VidoeItemFrm.h"
#include "gui/player/PlayControlFrm.h"
#include "gui/player/PlayerPanel.h"
#include "medialib/FFLoader.h"
#include "player/FFPlayer.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/MediaInfo.h"

// Drives the play control form as a user would, with clicks and synthesised mouse events, and
// reads the result from its buttons, labels, log and player. One data adapter lasts for the whole
// run and carries the selected item, the output folder and the log, while each test gets a new
// form and a new folder. Tests usually make an item with Item, select and start it with
// StartPlaying, then wait for state and pictures with the QTRY macros, which keep the event loop
// running. The form is made from the adapter, so it is destroyed first.
class TestPlayControlFrm : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void noItemThenItem();
  void playPauseStopAndPlayAgain();
  void muteAndVolume();
  void openFailureGoesToTheLog();
  void shapesWhilePaused();
  void snapshotMatchesThePanel();
  void snapshotWithoutVideoWritesNothing();
  void stopsInTheLastSecond();
  void playsAClipShorterThanASecond();
  void seekWithTheBar();
  void newSelectionStopsAndResetsTheBar();
  void positionStaysAliveAfterDeselection();
  void releaseAndRecreatePlayer();
  void inTheMainWindow();

 private:
  TMediaInfo* Item(const std::string& fixture);
  void StartPlaying(TMediaInfo* item);
  void WaitForPicture();
  // Reads the form's Stop button and not the player, so it stays true for a clip that has reached
  // its end while its file is still open.
  bool Playing() const { return Frm->btnStop->isEnabled(); }
  TPlayerPanel* Panel() const { return Frm->spnlPlay; }
  QStringList Snapshots() const { return QDir(OutDir->path()).entryList({"*.jpg"}, QDir::Files); }
  static void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons);

  std::unique_ptr<TPfDataAdapter> Adapter;
  std::unique_ptr<QTemporaryDir> OutDir;
  std::unique_ptr<TPlayControlFrm> Frm;
  std::string Log;
  // Keeps each item until the test object goes, because the adapter and the form are handed plain
  // pointers to them.
  std::vector<std::unique_ptr<TMediaInfo>> Items;
};

void TestPlayControlFrm::initTestCase() {
  InstallQtMainThreadDispatcher();
  // The path is relative to the current directory, so the test has to be started where Skin lies;
  // if the sheet cannot be opened, none of the tests run.
  QFile sheet(QDir::currentPath() + "/Skin/Aluminium.qss");
  QVERIFY(sheet.open(QIODevice::ReadOnly));
  qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
  Adapter = std::make_unique<TPfDataAdapter>();
  // Copies the adapter's log into Log. A replacing write drops everything before it; other writes
  // are joined by a line break, so "a" then "b" gives "a\nb". The snapshot test tells the two
  // kinds apart by that break.
  Adapter->SetLogWriter([this](const std::string& text, bool replace) {
    if (replace)
      Log = text;
    else
      Log += (Log.empty() ? "" : "\n") + text;
  });
}

// Assigning a new temporary folder removes the previous one. The log is cleared before the form is
// made, so a failure to load the libraries is reported with only the lines written from then on.
// If a check fails here, the test function itself is not run.
void TestPlayControlFrm::init() {
  OutDir = std::make_unique<QTemporaryDir>();
  Adapter->SetOutputDir(OutDir->path().toStdString());
  Log.clear();
  Frm = std::make_unique<TPlayControlFrm>(*Adapter);
  Frm->show();
  QVERIFY(QTest::qWaitForWindowExposed(Frm.get()));
  QVERIFY2(Frm->Player()->LibrariesLoaded(), Log.c_str());
}

// The form goes first, so no form is left to react when the selection is cleared. Clearing it
// matters to the next test, whose form has to start without an item, as noItemThenItem checks.
void TestPlayControlFrm::cleanup() {
  Frm.reset();
  Adapter->SetCurrentItem(nullptr);
}

void TestPlayControlFrm::cleanupTestCase() {
  Adapter.reset();
  RemoveQtMainThreadDispatcher();
}

// The result stays owned by Items. When the vector grows it moves the unique_ptrs and not the
// objects, so pointers returned earlier remain valid.
TMediaInfo* TestPlayControlFrm::Item(const std::string& fixture) {
  Items.push_back(std::make_unique<TMediaInfo>());
  Items.back()->SourcePath = fixtures::Path(fixture);
  return Items.back().get();
}

// A failed check in here returns from this helper only: the failure is recorded, but the calling
// test runs on.
void TestPlayControlFrm::StartPlaying(TMediaInfo* item) {
  Adapter->SetCurrentItem(item);
  QVERIFY(Frm->sbtbtnCanPlay->isVisible());
  QTest::mouseClick(Frm->sbtbtnCanPlay, Qt::LeftButton);
  QTRY_VERIFY(Playing());
  QVERIFY(!Frm->sbtbtnCanPlay->isVisible());
}

// Playing() can be true before the first picture has arrived, so tests that pause and then look at
// the panel wait here first.
void TestPlayControlFrm::WaitForPicture() { QTRY_VERIFY(!Panel()->CurrentImage().isNull()); }

// The button is fixed to the left one; buttons is the state after the event, so a press passes
// LeftButton and a release NoButton. sendEvent delivers at once, and callers can check the effect
// on the next line.
void TestPlayControlFrm::SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}

void TestPlayControlFrm::noItemThenItem() {
  QCOMPARE(Frm->size(), QSize(236, 270));
  // Only direct children are compared, because their geometry is in the form's coordinates; deeper
  // ones are placed relative to their own parent.
  for (QWidget* child : Frm->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    QVERIFY2(Frm->rect().contains(child->geometry()), qPrintable(child->objectName()));
  QCOMPARE(Frm->spnlPlay->geometry(), QRect(7, 32, 220, 157));
  QCOMPARE(Frm->Caption(), QString("无视频"));
  QVERIFY(Frm->sbtbtnCanPlay->isHidden());
  for (QWidget* control :
       std::initializer_list<QWidget*>{Frm->strckbrProcess, Frm->cbbScreen, Frm->btnPlayPause, Frm->btnStop,
                                       Frm->strckbrVolumn, Frm->btnSnap, Frm->btnSilent})
    QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  // Image 2 on btnPlayPause goes with stopped or paused, 1 with playback running. btnSilent has 5
  // while sound is on and 4 while muted.
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnPlayPause), 2);
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnStop), 0);
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnSilent), 5);
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnSnap), 3);
  QCOMPARE(Frm->strckbrVolumn->value(), 64);
  QCOMPARE(Frm->cbbScreen->count(), 6);
  QCOMPARE(Frm->cbbScreen->currentIndex(), 0);

  TMediaInfo* item = Item("small_240p.mts");
  Adapter->SetCurrentItem(item);
  QCOMPARE(Frm->CurrentItem(), item);
  QVERIFY(Frm->sbtbtnCanPlay->isVisible());
  QCOMPARE(Frm->Caption(), QString());
  // Selecting an item offers only the big button; btnPlayPause stays disabled until a file has
  // been opened, and after a stop it remains enabled to start again.
  QVERIFY(!Frm->btnPlayPause->isEnabled());
}

void TestPlayControlFrm::playPauseStopAndPlayAgain() {
  StartPlaying(Item("long_240p.mts"));
  // The two log lines of the opening: the information report, then duration and frame size.
  QVERIFY2(Log.find("Format Name:") != std::string::npos, Log.c_str());
  QVERIFY2(Log.find("Duration: 00:00:20, Resolution: 320x240") != std::string::npos, Log.c_str());
  QVERIFY(Log.find("Format Name:") < Log.find("Duration: 00:00:20"));
  QCOMPARE(Frm->lblDuration->text(), QString("00:00:20"));
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnPlayPause), 1);
  QVERIFY(Frm->cbbScreen->isEnabled() && Frm->btnSnap->isEnabled() && Frm->strckbrVolumn->isEnabled());
  // One step of the bar per pixel of its width.
  QCOMPARE(Frm->strckbrProcess->maximum(), Frm->strckbrProcess->width());

  // The bar and the time follow playback: the bar stands where the player's position puts it.
  QTRY_VERIFY_WITH_TIMEOUT(Frm->strckbrProcess->value() >= 15, 10000);
  // Times are zero-padded and of equal length, so comparing them as text also orders them by time.
  QVERIFY(Frm->lblTime->text() >= QString("00:00:01"));
  const std::int64_t position = Frm->Player()->CurrentPosition();
  // Positions are in microseconds, so the 20 s file is 20000000 long: at 10 s the bar should stand
  // at 224 * 10000000 / 20000000 = 112. The product is computed in 64 bits because position is.
  // The tolerance of 4 steps is about 0.36 s, for the time between the bar's last update and this
  // reading.
  const int expected = static_cast<int>(224 * position / 20000000);
  QVERIFY2(std::abs(Frm->strckbrProcess->value() - expected) <= 4,
           qPrintable(QString("bar %1, position %2").arg(Frm->strckbrProcess->value()).arg(position)));

  QTest::mouseClick(Frm->btnPlayPause, Qt::LeftButton);
  QVERIFY(Frm->Player()->Paused());
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnPlayPause), 2);
  QTest::mouseClick(Frm->btnPlayPause, Qt::LeftButton);
  QVERIFY(!Frm->Player()->Paused());
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnPlayPause), 1);

  QTest::mouseClick(Frm->btnStop, Qt::LeftButton);
  // Checked without waiting: the file has to be closed by the time the click returns.
  QVERIFY(!Frm->Player()->FileOpen());
  QVERIFY(Frm->sbtbtnCanPlay->isVisible());
  QCOMPARE(Frm->strckbrProcess->value(), 0);
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnPlayPause), 2);
  QVERIFY(Frm->btnPlayPause->isEnabled());
  QVERIFY(!Frm->btnStop->isEnabled() && !Frm->btnSnap->isEnabled() && !Frm->strckbrProcess->isEnabled());
  QVERIFY(Panel()->CurrentImage().isNull());

  // Play after stop opens the file again from its start.
  QTest::mouseClick(Frm->btnPlayPause, Qt::LeftButton);
  QTRY_VERIFY(Playing());
  QCOMPARE(Frm->lblTime->text(), QString("00:00:00"));
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnPlayPause), 1);
  QVERIFY(!Frm->sbtbtnCanPlay->isVisible());
  QTRY_VERIFY(Frm->Player()->CurrentPosition() >= 0);
  QVERIFY(Frm->Player()->CurrentPosition() < 5000000);
}

void TestPlayControlFrm::muteAndVolume() {
  StartPlaying(Item("long_240p.mts"));
  // The bar starts at 64 and the player at full volume until the bar is first moved.
  QCOMPARE(Frm->Player()->AudioVolume.load(), 128);
  // The value must differ from the bar's 64, since a slider signals nothing when it is set to the
  // value it already has.
  Frm->strckbrVolumn->setValue(30);
  QCOMPARE(Frm->Player()->AudioVolume.load(), 30);

  QTest::mouseClick(Frm->btnSilent, Qt::LeftButton);
  QVERIFY(Frm->Player()->Mute);
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnSilent), 4);
  QVERIFY(!Frm->strckbrVolumn->isEnabled());
  QTest::mouseClick(Frm->btnSilent, Qt::LeftButton);
  QVERIFY(!Frm->Player()->Mute);
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnSilent), 5);
  QVERIFY(Frm->strckbrVolumn->isEnabled());
}

void TestPlayControlFrm::openFailureGoesToTheLog() {
  TMediaInfo* item = Item("small_240p.mts");
  // Points the item at a file that does not exist in this test's empty folder, so that opening
  // fails.
  item->SourcePath = OutDir->path().toStdString() + "/gone.mts";
  Adapter->SetCurrentItem(item);
  QTest::mouseClick(Frm->sbtbtnCanPlay, Qt::LeftButton);
  // The entry has the path, a colon and then the reason. It is looked for right after the click,
  // so the failure has to be reported before the click returns.
  QVERIFY2(Log.find(item->SourcePath + ": ") != std::string::npos, Log.c_str());
  QVERIFY(Frm->sbtbtnCanPlay->isHidden());
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnPlayPause), 1);
  QVERIFY(!Frm->btnPlayPause->isEnabled() && !Frm->btnStop->isEnabled());
}

void TestPlayControlFrm::shapesWhilePaused() {
  StartPlaying(Item("long_240p.mts"));
  WaitForPicture();
  // Paused first, so that each new shape has to come from laying out the picture already shown and
  // not from the next one decoded.
  QTest::mouseClick(Frm->btnPlayPause, Qt::LeftButton);
  QVERIFY(Frm->Player()->Paused());

  // A 320 x 240 picture in the 220 x 157 panel.
  struct TCase {
    // Index is the entry in cbbScreen. Ratio is what the player then holds: width over height, or
    // -1 to fill the panel, or 0 for the stream's own shape. Place is the resulting rectangle in
    // panel coordinates.
    int Index;
    float Ratio;
    QRect Place;
  };
  // The places fit a size rounded to the nearest pixel, then down to an even number, and centred.
  // For 16:9 the full width of 220 gives 123.75, so 124 high, with (157 - 124) / 2 = 16 above. For
  // 4:3 the full height of 157 gives 209.3, so 208 wide, with 6 at the left.
  const TCase cases[] = {
      {1, -1.0f, QRect(0, 0, 220, 157)},  // fill the panel
      {3, 16.0f / 9.0f, QRect(0, 16, 220, 124)}, {5, 2.35f, QRect(0, 31, 220, 94)},
      {4, 1.85f, QRect(0, 19, 220, 118)},        {2, 4.0f / 3.0f, QRect(6, 0, 208, 157)},
      {1, -1.0f, QRect(0, 0, 220, 157)},         {0, 0.0f, QRect(6, 0, 208, 157)},  // the stream's own shape
  };
  // The order matters: entries 2 and 0 lead to the same rectangle, so the fill case stands between
  // them. Without it the wait for the last case would pass on the rectangle left by the one
  // before.
  for (const TCase& c : cases) {
    Frm->cbbScreen->setCurrentIndex(c.Index);
    QCOMPARE(Frm->Player()->AspectRatio(), c.Ratio);
    QTRY_COMPARE(Panel()->CurrentPlace(), c.Place);
    // The picture reaches the panel already scaled to its place.
    QCOMPARE(Panel()->CurrentImage().size(), c.Place.size());
    QVERIFY(Frm->Player()->Paused());
  }
  // The box has entries 0 to 5. An index past the end, or Qt's -1 for no selection, falls back to
  // 0, the stream's own shape.
  QCOMPARE(TPlayControlFrm::ScreenAspectRatio(6), 0.0f);
  QCOMPARE(TPlayControlFrm::ScreenAspectRatio(-1), 0.0f);
}

void TestPlayControlFrm::snapshotMatchesThePanel() {
  StartPlaying(Item("long_240p.mts"));
  WaitForPicture();
  QTest::mouseClick(Frm->btnPlayPause, Qt::LeftButton);
  Frm->cbbScreen->setCurrentIndex(1);
  QTRY_COMPARE(Panel()->CurrentPlace(), QRect(0, 0, 220, 157));
  // Text written straight into Log, bypassing the adapter; it has to vanish, which shows that the
  // snapshot message replaces the log instead of adding to it.
  Log = "earlier lines";

  QTest::mouseClick(Frm->btnSnap, Qt::LeftButton);
  const QStringList files = Snapshots();
  QCOMPARE(files.size(), 1);
  const QString path = OutDir->path() + "/" + files[0];
  QVERIFY(QRegularExpression("^[A-Za-z]{16}\\.jpg$").match(files[0]).hasMatch());
  QCOMPARE(QString::fromStdString(Log), "截图成功: " + path);

  QImageReader reader(path);
  QCOMPARE(reader.format(), QByteArray("jpeg"));
  // The saved height is the stream's 240 and the width follows the panel's shape: 240 * 220 / 157
  // = 336.3, so 336.
  const QImage snap = reader.read();
  // The shape on screen: 320 x 240 stretched over the 220 x 157 panel is saved at 336 x 240.
  QCOMPARE(snap.size(), QSize(336, 240));

  // What the panel shows on screen, against the snapshot scaled to the same rectangle.
  QApplication::processEvents();
  const QImage shown = Frm->spnlPlay->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Both images are brought to the same size and pixel format, so that equal coordinates can be
  // compared channel by channel.
  const QImage scaled =
      snap.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
  // Mean absolute difference per colour channel, on a scale of 0 to 255. Every third pixel is
  // taken, leaving out a border of 4: on a 220 x 157 grab that is 71 * 50 points and 10650
  // samples. The limit of 12 leaves room for JPEG loss and for two different scalings.
  double difference = 0;
  int samples = 0;
  for (int y = 4; y < shown.height() - 4; y += 3)
    for (int x = 4; x < shown.width() - 4; x += 3) {
      const QRgb a = shown.pixel(x, y), b = scaled.pixel(x, y);
      difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
      samples += 3;
    }
  qInfo("snapshot against the panel: mean difference %.2f", difference / samples);
  QVERIFY2(difference / samples < 12, qPrintable(QString("mean difference %1").arg(difference / samples)));

  // Another picture gives a different file; the log again holds only the last one.
  QTest::mouseClick(Frm->btnSnap, Qt::LeftButton);
  QCOMPARE(Snapshots().size(), 2);
  // rfind with position 0 succeeds only if the log starts with the message; the absence of a line
  // break shows that the first message was replaced.
  QVERIFY(Log.rfind("截图成功: ", 0) == 0 && Log.find('\n') == std::string::npos);

  // A folder that cannot take the file: a message, no file, the log unchanged.
  Adapter->SetOutputDir(OutDir->path().toStdString() + "/missing");
  const std::string before = Log;
  // Has to exist before the click, so that it is there to collect the text of the message the
  // click brings up.
  TModalWatcher watcher;
  QTest::mouseClick(Frm->btnSnap, Qt::LeftButton);
  QCOMPARE(watcher.Texts.size(), 1);
  QVERIFY2(watcher.Texts[0].contains(OutDir->path() + "/missing/"), qPrintable(watcher.Texts[0]));
  QCOMPARE(Log, before);
  QVERIFY(!QFileInfo::exists(OutDir->path() + "/missing"));
}

void TestPlayControlFrm::snapshotWithoutVideoWritesNothing() {
  StartPlaying(Item("audio_only.mts"));
  // A file without a picture reports its size as -1 by -1. The snapshot button then leaves both
  // the folder and the log alone.
  QVERIFY2(Log.find("Resolution: -1x-1") != std::string::npos, Log.c_str());
  const std::string before = Log;
  QTest::mouseClick(Frm->btnSnap, Qt::LeftButton);
  QVERIFY(Snapshots().isEmpty());
  QCOMPARE(Log, before);
}

void TestPlayControlFrm::stopsInTheLastSecond() {
  StartPlaying(Item("small_240p.mts"));
  QCOMPARE(Frm->lblDuration->text(), QString("00:00:02"));
  // Nothing clicks Stop here: the form stops by itself, and the big button's return is the sign of
  // it. The time label keeps the last time while the bar goes back to 0.
  QTRY_VERIFY_WITH_TIMEOUT(Frm->sbtbtnCanPlay->isVisible(), 15000);
  QCOMPARE(Frm->lblTime->text(), QString("00:00:02"));
  QVERIFY(!Frm->Player()->FileOpen());
  QVERIFY(!Playing());
  QVERIFY(Frm->btnPlayPause->isEnabled());
  QCOMPARE(TPlayControlFrm::ImageIndex(Frm->btnPlayPause), 2);
  QCOMPARE(Frm->strckbrProcess->value(), 0);
}

void TestPlayControlFrm::playsAClipShorterThanASecond() {
  // 0.54 s: its position and duration texts are both "00:00:00" from the first position on.
  const std::string clip = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
  // An empty path means that the recording is not on this machine, so the test is skipped and not
  // failed.
  if (clip.empty()) QSKIP("shared recordings not available");
  TMediaInfo* item = Item("small_240p.mts");
  item->SourcePath = clip;
  StartPlaying(item);
  QCOMPARE(Frm->lblDuration->text(), QString("00:00:00"));
  // Here the form does not stop by itself: the player reaches its end state while the file stays
  // open and Stop stays enabled, unlike the two-second clip in stopsInTheLastSecond.
  QTRY_VERIFY_WITH_TIMEOUT(Frm->Player()->PlayState() == psEnd, 10000);
  // More than 0.3 s of the 0.54 s clip, so the end came from playing it and not at once.
  QVERIFY(Frm->Player()->CurrentPosition() > 300000);
  QVERIFY(Playing());
  QVERIFY(Frm->Player()->FileOpen());

  // A new selection closes the ended file too.
  Adapter->SetCurrentItem(Item("small_240p.mts"));
  QVERIFY(!Frm->Player()->FileOpen());
  QVERIFY(!Playing() && Frm->sbtbtnCanPlay->isVisible());
  QVERIFY(Panel()->CurrentImage().isNull());
}

void TestPlayControlFrm::seekWithTheBar() {
  StartPlaying(Item("long_240p.mts"));
  WaitForPicture();
  QSlider* bar = Frm->strckbrProcess;
  // The slider's own initStyleOption is protected, so the option is filled by hand. initFrom sets
  // just the general widget fields; orientation, range and position must follow, or the style
  // would compute the handle for another place.
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = option.sliderValue = bar->value();
  // The press has to land on the handle for the slider to count as held; elsewhere on the bar it
  // would not begin a drag.
  const QPoint handle = bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();

  // Pressing the bar pauses; dragging seeks; releasing resumes.
  SendMouse(bar, QEvent::MouseButtonPress, handle, Qt::LeftButton);
  QVERIFY(Frm->Player()->Paused());
  // With the handle held down this acts as a drag: the slider reports the move and, as it tracks,
  // takes the new value at once.
  bar->setSliderPosition(bar->maximum() / 2);
  QCOMPARE(bar->value(), bar->maximum() / 2);
  SendMouse(bar, QEvent::MouseButtonRelease, handle, Qt::NoButton);
  QVERIFY(!Frm->Player()->Paused());
  // Half of the 20 s file is 10 s. The lower limit of 9 s allows for a seek that lands a little
  // early, and the upper one shows that it did not overshoot by much.
  QTRY_VERIFY_WITH_TIMEOUT(Frm->lblTime->text() >= QString("00:00:09"), 10000);
  QVERIFY(Frm->lblTime->text() < QString("00:00:15"));
  QTRY_VERIFY(bar->value() >= bar->maximum() / 2);
}

void TestPlayControlFrm::newSelectionStopsAndResetsTheBar() {
  StartPlaying(Item("long_240p.mts"));
  // The bar must have left 0 first, otherwise the reset checked below would prove nothing.
  QTRY_VERIFY_WITH_TIMEOUT(Frm->strckbrProcess->value() > 5, 10000);
  TMediaInfo* next = Item("small_240p.mts");
  Adapter->SetCurrentItem(next);
  QVERIFY(!Frm->Player()->FileOpen());
  QCOMPARE(Frm->strckbrProcess->value(), 0);
  QVERIFY(!Playing() && !Frm->btnPlayPause->isEnabled());
  QVERIFY(Frm->sbtbtnCanPlay->isVisible());
  QVERIFY(Panel()->CurrentImage().isNull());
  QCOMPARE(Frm->CurrentItem(), next);
}

void TestPlayControlFrm::positionStaysAliveAfterDeselection() {
  TMediaInfo* item = Item("long_240p.mts");
  StartPlaying(item);
  Adapter->SetCurrentItem(nullptr);
  QVERIFY(!Frm->Player()->FileOpen());
  QCOMPARE(Frm->Caption(), QString("无视频"));
  QVERIFY(Frm->sbtbtnCanPlay->isHidden());
  QVERIFY(!Frm->btnPlayPause->isEnabled());

  // The same item is started a second time on the same form: label and bar have to move again
  // after the selection was empty in between.
  StartPlaying(item);
  QTRY_VERIFY_WITH_TIMEOUT(Frm->lblTime->text() >= QString("00:00:01"), 10000);
  QTRY_VERIFY(Frm->strckbrProcess->value() > 0);
}

void TestPlayControlFrm::releaseAndRecreatePlayer() {
  TMediaInfo* item = Item("long_240p.mts");
  StartPlaying(item);
  TFFPlayer* first = Frm->Player();
  Frm->ReleasePlayer();
  QVERIFY(Frm->Player() == nullptr);
  QVERIFY(!first->FileOpen());
  QVERIFY(Frm->sbtbtnCanPlay->isVisible());
  QVERIFY(!Frm->btnPlayPause->isEnabled() && !Frm->btnStop->isEnabled());
  // Without a player the controls do nothing.
  Frm->btnSnapClick();
  // Called directly because btnPlayPause is disabled at this point, and a simulated click on a
  // disabled button does not reach its handler.
  Frm->btnPlayPauseClick();
  QVERIFY(Snapshots().isEmpty());

  Frm->RecreatePlayer();
  QVERIFY(Frm->Player() != nullptr && Frm->Player() != first);
  // The item is still selected after the player was replaced, so the big button starts it without
  // a new selection.
  QTest::mouseClick(Frm->sbtbtnCanPlay, Qt::LeftButton);
  QTRY_VERIFY(Playing());
  QTRY_VERIFY_WITH_TIMEOUT(Frm->lblTime->text() >= QString("00:00:01"), 10000);
}

// The panel as the main window places it: at the bottom of the preview area, released and made
// again around the effect editor's command, its player released when the window closes.
void TestPlayControlFrm::inTheMainWindow() {
  // The main window makes a panel of its own, so the one from init is dropped; cleanup later
  // resets an empty pointer, which does nothing.
  Frm.reset();
  // As at the program's start: the task list loads the media libraries before the panel is
  // made, and the panel still loads the sound library for its player.
  FFLoader().UnloadLibrary(TLibrary::SDL);
  auto window = std::make_unique<TMainApp>();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  TPlayControlFrm* frm = window->PlayControlFrm;
  QVERIFY(frm != nullptr);
  QCOMPARE(frm->parentWidget(), window->panelPlay);
  QCOMPARE(frm->geometry().bottom(), window->panelPlay->rect().bottom());

  QVERIFY(AddAndWait(*window, {QString::fromStdString(fixtures::Path("long_240p.mts"))}));
  QTRY_COMPARE(window->VideoListFrm->RowWidgets().size(), size_t(1));
  QWidget* row = window->VideoListFrm->RowWidgets()[0];
  // Finds whichever child lies at that point of the row. The click goes to this child, so the
  // point has to be converted from the row's coordinates to its own.
  QWidget* name = row->childAt(QPoint(180, 20));
  QVERIFY(name != nullptr);
  QTest::mouseClick(name, Qt::LeftButton, {}, name->mapFrom(row, QPoint(180, 20)));
  QTRY_VERIFY(frm->sbtbtnCanPlay->isVisible());
  QTest::mouseClick(frm->sbtbtnCanPlay, Qt::LeftButton);
  QTRY_VERIFY(frm->btnStop->isEnabled());
  // Sound here shows that the library unloaded above was loaded again for this panel.
  QVERIFY2(frm->Player()->Clocks().HasAudio, "the panel's player has sound");

  QVERIFY(window->actClip->isEnabled());
  TFFPlayer* before = frm->Player();
  // Has to be in place before the action is triggered: the editor is opened and closed within
  // trigger(), so the count is already 1 on the next line.
  TEditorCloser closer;
  window->actClip->trigger();
  QCOMPARE(closer.Closed, 1);
  QVERIFY(frm->Player() != nullptr && frm->Player() != before);
  QVERIFY(!before->FileOpen());
  QVERIFY(frm->sbtbtnCanPlay->isVisible() && !frm->btnStop->isEnabled());

  // Playback runs again before the window is closed, so that closing has to deal with an open
  // file.
  QTest::mouseClick(frm->sbtbtnCanPlay, Qt::LeftButton);
  QTRY_VERIFY(frm->btnStop->isEnabled());
  QVERIFY(frm->Player()->FileOpen());
  QVERIFY(window->close());
  // Closing the window already gives up the panel, while the window object itself lives until the
  // reset below; the check therefore reads the window's member and not frm.
  QVERIFY(window->PlayControlFrm == nullptr);
  window.reset();
}

QTEST_MAIN(TestPlayControlFrm)
#include "tst_PlayControlFrm.moc"
