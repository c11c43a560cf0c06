// The quick parameters panel over the real catalogue and rows of real recordings: filling from
// the selected item, the quality level rule, the user's changes and their follow-ups, resets,
// and the shortcuts of copied streams.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "PanelHarness.h"
#include "gui/profiles/QuickParamsFrm.h"
#include "tasks/SettingText.h"

class QuickParamsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TPanelHarness> H;
  std::unique_ptr<QWidget> Host;
  TQuickParamsFrm* Frm = nullptr;

  // The panel over two rows of real recordings; the first is selected with the MP4 profile.
  bool SetUpRows() {
    const auto files = RealRecordings();
    if (files.size() < 2) return false;
    H = std::make_unique<TPanelHarness>();
    Host = std::make_unique<QWidget>();
    Frm = new TQuickParamsFrm(Host.get(), *H->Adapter, *H->List);
    H->View.OnResetQuick = [this](bool keep, bool enabled) { Frm->ResetControlsState(keep, enabled); };
    if (H->Add(files) != 2) return false;
    H->Click(0);
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    return true;
  }
  const TVideoCodc& Video() const { return *H->Item(0).VideoCodc; }

 private slots:
  void init() {
    if (!SetUpRows()) QSKIP("the shared recordings are not there");
  }
  void cleanup() {
    Host.reset();
    H.reset();
  }

  void FillsFromTheSelectedItem() {
    const TMediaInfo& item = H->Item(0);
    const TProfile& mp4 = *item.Profile;
    QCOMPARE(Frm->mmoProDescrip->toPlainText(),
             Q(mp4.FullName + "(." + mp4.ExtName + ")\n" + std::string(31, '-') + "\n" + mp4.Desc));
    QCOMPARE(Entries(Frm->cbbFrmSize), ToQList(Video().SizeItems));
    QCOMPARE(Entries(Frm->cbbScreen), ToQList(Video().AspectItems));
    QCOMPARE(Frm->cbbFrmSize->currentIndex(), PositionIn(Video().SizeItemData, item.FrameSize));
    QCOMPARE(Frm->cbbScreen->currentIndex(), PositionIn(Video().AspectItemData, item.AspectRatio));
    QCOMPARE(Entries(Frm->cbbVQuality), (QStringList{"高(输出文件大)", "普通", "低(输出文件小)", "自定义"}));
    for (QComboBox* box : {Frm->cbbScreen, Frm->cbbFrmSize, Frm->cbbVQuality, Frm->cbbAQuality})
      QVERIFY(box->isEnabled());
  }

  // First entry low, last high, the entry's default (neither first nor last) normal, any other
  // value custom; shown whenever the item is selected again.
  void LevelRule() {
    const auto& rates = *Video().BitrateItems;
    QVERIFY(rates.size() >= 3);
    const std::string def = Video().Bitrate;
    QVERIFY(def != rates.front() && def != rates.back());
    const std::pair<std::string, int> cases[] = {{rates.front(), 2}, {rates.back(), 0}, {def, 1}, {"777K", 3}};
    for (const auto& [value, position] : cases) {
      H->Item(0).VideoBitrate = value;
      H->Adapter->SetCurrentItem(&H->Item(0));
      QCOMPARE(Frm->cbbVQuality->currentIndex(), position);
    }
  }

  void QualityChoicesWriteTheBitrateAndRefreshTheEstimate() {
    QSignalSpy video(Frm, &TQuickParamsFrm::VideoSectionChanged);
    TMediaInfo& item = H->Item(0);
    const auto& rates = *Video().BitrateItems;

    QVERIFY(Choose(Frm->cbbVQuality, 2));
    QCOMPARE(item.VideoBitrate, rates.front());
    const std::string lowSize = H->Row(0).Item.SizeText;
    QVERIFY(!lowSize.empty());
    QCOMPARE(video.count(), 1);

    // "普通" writes "default"; the estimate right after puts the entry's default bitrate in.
    QVERIFY(Choose(Frm->cbbVQuality, 1));
    QCOMPARE(item.VideoBitrate, Video().Bitrate);
    QVERIFY(H->Row(0).Item.SizeText != lowSize);
    QCOMPARE(Frm->cbbVQuality->currentIndex(), 1);

    QVERIFY(Choose(Frm->cbbVQuality, 0));
    QCOMPARE(item.VideoBitrate, rates.back());
    QVERIFY(Choose(Frm->cbbVQuality, 3));
    QCOMPARE(item.VideoBitrate, rates.back());

    const auto& audioRates = *item.AudioCodc->BitrateItems;
    QVERIFY(Choose(Frm->cbbAQuality, 2));
    QCOMPARE(item.AudioBitrate, audioRates.front());
    QVERIFY(Choose(Frm->cbbAQuality, 0));
    QCOMPARE(item.AudioBitrate, audioRates.back());
  }

  void FrameSizeAndRatioChoices() {
    QSignalSpy video(Frm, &TQuickParamsFrm::VideoSectionChanged);
    TMediaInfo& item = H->Item(0);
    const int last = Frm->cbbFrmSize->count() - 1;
    QVERIFY(Choose(Frm->cbbFrmSize, last));
    QCOMPARE(item.FrameSize, Video().SizeItemData->at(last));
    QVERIFY(Choose(Frm->cbbScreen, 1));
    QCOMPARE(item.AspectRatio, Video().AspectItemData->at(1));
    QCOMPARE(video.count(), 2);
    QVERIFY(H->View.RowChanges > 0);

    // An empty ratio shows the first text without changing the item.
    item.AspectRatio.clear();
    H->Adapter->SetCurrentItem(&item);
    QCOMPARE(Frm->cbbScreen->currentIndex(), 0);
    QCOMPARE(item.AspectRatio, std::string());
  }

  void ConvertingItemShowsItsSettingsDisabled() {
    TMediaInfo& item = H->Item(0);
    H->Row(0).Item.SetState(isConverting, 10);
    H->Adapter->SetCurrentItem(&item);
    for (QComboBox* box : {Frm->cbbScreen, Frm->cbbFrmSize, Frm->cbbVQuality, Frm->cbbAQuality})
      QVERIFY(!box->isEnabled());
    QCOMPARE(Frm->cbbFrmSize->currentIndex(), PositionIn(Video().SizeItemData, item.FrameSize));
    QVERIFY(Frm->mmoProDescrip->toPlainText().startsWith(Q(item.Profile->FullName)));
    // Choosing a profile meanwhile keeps the converting item's controls disabled.
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    QVERIFY(!Frm->cbbFrmSize->isEnabled());
    H->Row(0).Item.SetState(isFinished, 0);
  }

  void ClearingTheSelectionResets() {
    QVERIFY(Choose(Frm->cbbVQuality, 0));
    H->List->UnselectAll();
    QCOMPARE(H->Adapter->CurrentItem(), nullptr);
    QCOMPARE(Frm->mmoProDescrip->toPlainText(), QString("未选择方案"));
    QCOMPARE(Frm->cbbFrmSize->count(), 0);
    QCOMPARE(Frm->cbbScreen->count(), 0);
    QCOMPARE(Frm->cbbVQuality->currentIndex(), 1);
    QCOMPARE(Frm->cbbAQuality->currentIndex(), 1);
    for (QComboBox* box : {Frm->cbbScreen, Frm->cbbFrmSize, Frm->cbbVQuality, Frm->cbbAQuality})
      QVERIFY(!box->isEnabled());
    // A row without a profile resets the same way.
    H->Click(1);
    QCOMPARE(Frm->mmoProDescrip->toPlainText(), QString("未选择方案"));
    QVERIFY(!Frm->cbbVQuality->isEnabled());
  }

  // An entry without a bitrate list shows no level but keeps the four levels for later items.
  void EntryWithoutBitrateList() {
    TProfile bare;
    bare.Name = bare.FullName = "bare";
    bare.ExtName = "mp4";
    bare.DefaultVCodec = "V";
    bare.DefaultACodec = "A";
    bare.VideoCodecs.push_back(std::make_unique<TVideoCodc>());
    bare.VideoCodecs[0]->Name = "V";
    bare.VideoCodecs[0]->Codec = "libx264";
    bare.VideoCodecs[0]->Bitrate = "1000K";
    bare.AudioCodecs.push_back(std::make_unique<TAudioCodc>());
    bare.AudioCodecs[0]->Name = "A";
    bare.AudioCodecs[0]->Codec = "aac";
    bare.AudioCodecs[0]->Bitrate = "128K";
    H->Adapter->SetCurrentProfile(bare);
    QCOMPARE(Frm->cbbVQuality->currentIndex(), -1);
    QCOMPARE(Frm->cbbAQuality->currentIndex(), -1);
    QCOMPARE(Frm->cbbVQuality->count(), 4);
    QCOMPARE(Frm->cbbFrmSize->count(), 0);
    // High has no list to take from; normal still means the entry's default.
    QVERIFY(Choose(Frm->cbbVQuality, 0));
    QCOMPARE(H->Item(0).VideoBitrate, std::string("1000K"));

    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    QVERIFY(Frm->cbbVQuality->currentIndex() >= 0);
  }

  // The shortcuts of a copied stream are disabled, their hint and the note under them say why;
  // selected again the item shows the same, and a profile that encodes enables them again.
  void CopiedStreams_data() {
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("note");
    QTest::newRow("remux") << "Remux-MP4" << false << false << QString::fromUtf8(TSettingsInUse::kRemuxNote);
    QTest::newRow("audio copied") << "TV-MKV" << true << false << QString::fromUtf8(TSettingsInUse::kAudioCopyNote);
    QTest::newRow("both encoded") << "MP4" << true << true << QString();
  }
  void CopiedStreams() {
    QFETCH(QString, profile);
    QFETCH(bool, video);
    QFETCH(bool, audio);
    QFETCH(QString, note);
    const auto check = [&](bool videoOn, bool audioOn, const QString& text) {
      for (QComboBox* box : {Frm->cbbScreen, Frm->cbbFrmSize, Frm->cbbVQuality}) {
        QCOMPARE(box->isEnabled(), videoOn);
        QCOMPARE(box->toolTip(), videoOn ? QString() : QString::fromUtf8(TSettingsInUse::kVideoCopyNote));
      }
      QCOMPARE(Frm->cbbAQuality->isEnabled(), audioOn);
      QCOMPARE(Frm->cbbAQuality->toolTip(), audioOn ? QString() : QString::fromUtf8(TSettingsInUse::kAudioCopyNote));
      QCOMPARE(Frm->lblCopyNote->isVisibleTo(Frm), !text.isEmpty());
      if (text.isEmpty()) return;
      QCOMPARE(Frm->lblCopyNote->text(), text);
      // Every line of the note is inside the panel, below the boxes.
      QVERIFY(Frm->lblCopyNote->geometry().top() > Frm->cbbAQuality->geometry().bottom());
      QVERIFY(Frm->lblCopyNote->height() >= Frm->lblCopyNote->heightForWidth(Frm->lblCopyNote->width()));
      QVERIFY(Frm->lblCopyNote->geometry().bottom() < Frm->minimumHeight());
    };
    H->Adapter->SetCurrentProfile(H->ProfileNamed(profile.toStdString()));
    check(video, audio, note);
    H->Click(1);  // no profile: nothing to explain
    QVERIFY(!Frm->lblCopyNote->isVisibleTo(Frm));
    H->Click(0);
    check(video, audio, note);
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    check(true, true, QString());
  }

  // An audio-only profile shows no frame size, ratio or video quality.
  void AudioOnlyProfile() {
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP3"));
    QCOMPARE(Frm->cbbFrmSize->count(), 0);
    QCOMPARE(Frm->cbbScreen->count(), 0);
    QCOMPARE(Frm->cbbVQuality->currentIndex(), -1);
    QVERIFY(!Frm->cbbFrmSize->isEnabled());
    QVERIFY(!Frm->cbbVQuality->isEnabled());
    QVERIFY(Frm->cbbAQuality->isEnabled());
    QVERIFY(Frm->cbbAQuality->currentIndex() >= 0);
  }
};

QTEST_MAIN(QuickParamsTest)
#include "tst_QuickParamsFrm.moc"
