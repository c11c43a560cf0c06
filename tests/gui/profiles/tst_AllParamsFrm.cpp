// The detailed parameters panel over the real catalogue and rows of real recordings: sections,
// filling (never a user change), the user's changes with their follow-ups in the quick panel
// and the estimate, converting items, the settings of copied streams, the row's deinterlacing
// choice (kept across profiles, reaching a 1080i conversion), and an audio-only profile after a
// video profile on the same row converting to a valid audio file.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <algorithm>
#include <cstdio>

#include "PanelHarness.h"
#include "gui/profiles/AllParamsFrm.h"
#include "gui/profiles/QuickParamsFrm.h"
#include "tasks/SettingText.h"

namespace {

// Every setting a panel can write, to compare an item before and after.
std::vector<std::string> Settings(const TMediaInfo& m) {
  // Copies the values into one list of strings, the volume as text, so two snapshots compare with
  // a single QCOMPARE. The result doesn't change when the item does later.
  return {m.ExtName,    m.VideoCodec, m.FrameSize,    m.VideoBitrate, m.AspectRatio, m.FrameRate,
          m.ZoomMode,   m.AudioCodec, m.AudioBitrate, m.SampleRate,   m.Channels,    std::to_string(m.Volume),
          m.Deinterlace};
}

// The kind of picture idet's multi-frame detection counts most often in a file.
QString IdetVerdict(const std::string& file) {
  // ffmpeg logs idet's totals on stderr, hence the 2>&1 before grep. The null muxer discards the
  // decoded pictures, so the command writes no file.
  const std::string out = fixtures::Capture("ffmpeg -nostdin -i " + fixtures::ShellQuote(file) +
                                            " -vf idet -an -f null - 2>&1 | grep 'Multi frame detection'");
  // Same order as the names below, because the index of the largest count picks the name. Counts
  // of 0, 0 and 250 give index 2, "Progressive". On a tie max_element returns the first, so the
  // earlier name wins.
  int counts[3] = {0, 0, 0};
  const auto at = out.find("TFF:");
  // "none" matches no verdict a test expects, so a missing idet line shows up in the failed
  // comparison.
  if (at == std::string::npos) return "none";
  // Scanning starts at "TFF:", past ffmpeg's log prefix. A blank in the format matches any run of
  // blanks, so padded numbers are read too.
  std::sscanf(out.c_str() + at, "TFF: %d BFF: %d Progressive: %d", &counts[0], &counts[1], &counts[2]);
  const char* names[] = {"TFF", "BFF", "Progressive"};
  return names[std::max_element(counts, counts + 3) - counts];
}

}  // namespace

// Drives the panel through its real combo boxes and then looks at three places: the item's fields,
// the boxes of this panel and those of the quick panel. init builds the harness and both panels
// anew for each test function and data row, so no test depends on what an earlier one chose.
class AllParamsTest : public QObject {
  Q_OBJECT

 private:
  // Owns the adapter, the task list and its view, which the panels are built on. Declared before
  // Host, so that Host, and the panels with it, would also go first in plain member destruction.
  std::unique_ptr<TPanelHarness> H;
  std::unique_ptr<QWidget> Host;
  // Both panels are children of Host, which deletes them. These pointers are valid from SetUpRows
  // until cleanup resets Host.
  TAllParamsFrm* Frm = nullptr;
  TQuickParamsFrm* Quick = nullptr;

  // Builds the state the tests start from: two rows, row 0 selected and given the profile "MP4".
  // Row 1 gets no profile here, so a test that needs one there clicks the row and sets it. False
  // means that a recording is missing or the list didn't take both files.
  bool SetUpRows() {
    const auto files = RealRecordings();
    if (files.size() < 2) return false;
    H = std::make_unique<TPanelHarness>();
    Host = std::make_unique<QWidget>();
    // The panels and the view's hooks are in place before any row is added, so resets that the
    // list sends while adding or selecting already reach them.
    Quick = new TQuickParamsFrm(Host.get(), *H->Adapter, *H->List);
    Frm = new TAllParamsFrm(Host.get(), *H->Adapter, *H->List);
    ConnectParamPanels(*Quick, *Frm);
    // The hooks capture this and read the panel pointer when called. They live in the harness's
    // view and disappear with it.
    H->View.OnResetQuick = [this](bool keep, bool enabled) { Quick->ResetControlsState(keep, enabled); };
    H->View.OnResetDetailed = [this](bool keep, bool enabled) { Frm->ResetAllControls(keep, enabled); };
    if (H->Add(files) != 2) return false;
    H->Click(0);
    // Comes after the click, because the profile goes to the item that is current at that moment.
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    return true;
  }
  // A catalogue profile with two or more entries of both kinds (and a metadata marker).
  const TProfile* ProfileWithChoices() const {
    // Takes the first match in catalogue order. The catalogue keeps ownership, so the pointer is
    // good only as long as the harness lives.
    for (const auto& c : H->Adapter->Service().General().Categories)
      for (const auto& p : c.Category->Profiles)
        if (p->VideoCodecs.size() >= 2 && p->AudioCodecs.size() >= 2 && p->Metadata) return p.get();
    // The caller skips its test on null, since the catalogue's contents decide whether such a
    // profile exists.
    return nullptr;
  }
  // findChildren searches recursively, so this includes the boxes nested in the section frames.
  QList<QComboBox*> Boxes() const { return Frm->findChildren<QComboBox*>(); }

 private slots:
  void init() {
    // QSKIP returns from the function it stands in, so it is used here and not in SetUpRows, which
    // has a bool to return.
    if (!SetUpRows()) QSKIP("the shared recordings are not there");
  }
  void cleanup() {
    // The panels were built on the harness's adapter and list, so they must be gone before it is.
    Host.reset();
    H.reset();
  }

  void FillsEverySectionFromTheItem() {
    const TMediaInfo& item = H->Item(0);
    const TProfile& mp4 = *item.Profile;
    QCOMPARE(Frm->spnlHeader->text(), QString("详细转换参数设置"));
    QCOMPARE(Frm->sfrmbrParams->Title(0)->text(), QString(" 一般设置"));
    QCOMPARE(Frm->sfrmbrParams->Title(3)->text(), QString(" 标签数据设置"));
    for (int s = 0; s < 3; ++s) QVERIFY(Frm->sfrmbrParams->SectionOpen(s));

    QCOMPARE(Entries(Frm->CommenFrm->cbbExtName), ToQList(mp4.ExtNameItems));
    QCOMPARE(Frm->CommenFrm->cbbExtName->currentText(), Q(item.ExtName));
    QVERIFY(!item.DurationText.empty());
    // The picker's text has two digits in each part, so a length of 65 s has to be stored as
    // "00:01:05" to match.
    QCOMPARE(Frm->CommenFrm->sTimePickerEnd->time().toString("HH:mm:ss"), Q(item.DurationText));
    QCOMPARE(Frm->CommenFrm->sTimePickerStart->time().toString("HH:mm:ss"), QString("00:00:00"));
    // Both pickers only display the times here; they stay disabled even though the item can be
    // edited.
    QVERIFY(!Frm->CommenFrm->sTimePickerStart->isEnabled());
    QVERIFY(!Frm->CommenFrm->sTimePickerEnd->isEnabled());

    const TParamVideoFrm& v = *Frm->VideoFrm;
    const TVideoCodc& entry = *item.VideoCodc;
    QCOMPARE(v.cbbVCdec->count(), static_cast<int>(mp4.VideoCodecs.size()));
    QCOMPARE(v.cbbVCdec->currentText(), Q(mp4.DefaultVCodec));
    QCOMPARE(Entries(v.cbbFrmSize), ToQList(entry.SizeItems));
    // Sizes, frame rates, zoom and aspect have two parallel lists, one of captions and one of
    // stored values. The item holds the stored value, so its position there must be the box's
    // index. A bitrate is stored as shown and is compared as text.
    QCOMPARE(v.cbbFrmSize->currentIndex(), PositionIn(entry.SizeItemData, item.FrameSize));
    QCOMPARE(v.cbbBitrate->currentText(), Q(item.VideoBitrate));
    QCOMPARE(v.cbbFRate->currentIndex(), PositionIn(entry.FrameRateItemData, item.FrameRate));
    QCOMPARE(v.cbbZoom->currentIndex(), PositionIn(entry.ZoomItemData, item.ZoomMode));
    QCOMPARE(v.cbbScreen->currentIndex(), PositionIn(entry.AspectItemData, item.AspectRatio));
    QCOMPARE(Entries(v.cbbDeint), (QStringList{"自动", "双倍帧率", "保持隔行", "关闭"}));
    QCOMPARE(v.cbbDeint->currentText(), QString("自动"));
    QVERIFY(v.cbbDeint->toolTip().contains("双倍帧率"));

    const TParamAudioFrm& a = *Frm->AudioFrm;
    QCOMPARE(a.cbbACdc->currentText(), Q(mp4.DefaultACodec));
    QCOMPARE(a.cbbSRate->currentText(), Q(item.SampleRate));
    QCOMPARE(a.cbbABitrate->currentText(), Q(item.AudioBitrate));
    QCOMPARE(a.cbbAChanel->currentIndex(), PositionIn(item.AudioCodc->ChannelsItemData, item.Channels));
    QCOMPARE(Entries(a.cbbVolumn), (QStringList{"0%", "20%", "50%", "100%", "150%", "200%", "300%"}));
    QCOMPARE(a.cbbVolumn->currentText(), QString("100%"));
    // "MP4" encodes both picture and sound, so no box is disabled on account of a copied stream.
    for (QComboBox* box : Boxes()) QVERIFY2(box->isEnabled(), qPrintable(box->objectName()));
  }

  // Filling runs no change handler: selecting rows back and forth changes no setting.
  void FillingIsNoUserChange() {
    // Written straight to the item, behind the panel's back, and different from the default
    // "auto". If filling wrote a box's value back, this setting would be lost.
    H->Item(0).Deinterlace = "off";
    H->Click(1);
    // Row 1 gets an audio-only profile, so each switch between the rows empties or refills the
    // whole video section.
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP3"));
    const auto before0 = Settings(H->Item(0)), before1 = Settings(H->Item(1));
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so a count of 0
    // shows that the boxes were filled by code alone. QSignalSpy can't be copied, hence the
    // pointers.
    for (QComboBox* box : Boxes()) spies.push_back(std::make_unique<QSignalSpy>(box, &QComboBox::activated));
    // Row 1 is current at the start, so each of the six clicks really changes the current item.
    for (int i = 0; i < 3; ++i) {
      H->Click(0);
      H->Click(1);
    }
    QCOMPARE(Settings(H->Item(0)), before0);
    QCOMPARE(Settings(H->Item(1)), before1);
    for (const auto& spy : spies) QCOMPARE(spy->count(), 0);
    // The value set at the top must also reach the box, not just survive in the item.
    H->Click(0);
    QCOMPARE(Frm->VideoFrm->cbbDeint->currentText(), QString("关闭"));
  }

  void CodecEntryChangeReplacesTheFieldsButNotTheVolume() {
    const TProfile* profile = ProfileWithChoices();
    if (!profile) QSKIP("no profile of the catalogue has two video and two audio entries");
    H->Adapter->SetCurrentProfile(*profile);
    TMediaInfo& item = H->Item(0);
    // Set away from 100% before the entries change, so that a reset to the default would be
    // noticed.
    QVERIFY(ChooseText(Frm->AudioFrm->cbbVolumn, "150%"));
    QCOMPARE(item.Volume, 150);

    const TVideoCodc& other = *profile->VideoCodecs[1];
    // Created after the profile was set, so it counts just the signals that follow the codec
    // choice.
    QSignalSpy quick(Frm, &TAllParamsFrm::QuickPanelChanged);
    QVERIFY(Choose(Frm->VideoFrm->cbbVCdec, 1));
    // The item points at the catalogue's own entry, so the addresses are compared, not the
    // contents.
    QCOMPARE(item.VideoCodc, &other);
    QCOMPARE(item.VideoCodec, other.Codec);
    QCOMPARE(item.FrameSize, other.Size);
    QCOMPARE(item.AspectRatio, other.Aspect);
    QCOMPARE(item.FrameRate, other.FrameRate);
    QCOMPARE(item.ZoomMode, other.Zoom);
    QCOMPARE(Entries(Frm->VideoFrm->cbbFrmSize), ToQList(other.SizeItems));
    QCOMPARE(Entries(Frm->VideoFrm->cbbBitrate), ToQList(other.BitrateItems));
    QCOMPARE(Entries(Frm->VideoFrm->cbbFRate), ToQList(other.FrameRateItems));
    QCOMPARE(Entries(Frm->VideoFrm->cbbZoom), ToQList(other.ZoomItems));
    QCOMPARE(Entries(Frm->VideoFrm->cbbScreen), ToQList(other.AspectItems));
    QCOMPARE(Entries(Quick->cbbFrmSize), ToQList(other.SizeItems));
    // Five fields changed, but the quick panel is told once. Checked before the audio choice,
    // which could add signals of its own.
    QCOMPARE(quick.count(), 1);

    const TAudioCodc& otherAudio = *profile->AudioCodecs[1];
    QVERIFY(Choose(Frm->AudioFrm->cbbACdc, 1));
    QCOMPARE(item.AudioCodc, &otherAudio);
    QCOMPARE(item.AudioCodec, otherAudio.Codec);
    QCOMPARE(item.SampleRate, otherAudio.SampleRate);
    QCOMPARE(item.Channels, otherAudio.Channels);
    QCOMPARE(Entries(Frm->AudioFrm->cbbABitrate), ToQList(otherAudio.BitrateItems));
    QCOMPARE(item.Volume, 150);

    // Selected again, the item shows the entries it uses and its own volume; another item
    // shows its own.
    H->Click(1);
    // Row 1 has had no profile so far. It gets the same one, yet must show its own volume and not
    // the 150% of row 0.
    H->Adapter->SetCurrentProfile(*profile);
    QCOMPARE(Frm->AudioFrm->cbbVolumn->currentText(), QString("100%"));
    H->Click(0);
    QCOMPARE(Frm->VideoFrm->cbbVCdec->currentText(), Q(other.Name));
    QCOMPARE(Frm->AudioFrm->cbbACdc->currentText(), Q(otherAudio.Name));
    QCOMPARE(Entries(Frm->VideoFrm->cbbFrmSize), ToQList(other.SizeItems));
    QCOMPARE(Frm->AudioFrm->cbbVolumn->currentText(), QString("150%"));
  }

  void SettingChoicesAndTheirFollowUps() {
    TMediaInfo& item = H->Item(0);
    const TVideoCodc& entry = *item.VideoCodc;
    // A copy, because the row's text is expected to change when the bitrate does.
    const std::string sizeBefore = H->Row(0).Item.SizeText;

    // The last extension. In a list of one it is entry 0, and the choice still has to work.
    const int ext = Frm->CommenFrm->cbbExtName->count() - 1;
    QVERIFY(Choose(Frm->CommenFrm->cbbExtName, ext));
    QCOMPARE(item.ExtName, item.Profile->ExtNameItems->at(ext));

    QVERIFY(Choose(Frm->VideoFrm->cbbBitrate, 0));
    QCOMPARE(item.VideoBitrate, entry.BitrateItems->front());
    // Entry 0 of the bitrates corresponds to index 2 of the quality box, so the two indexes are
    // not interchangeable.
    QCOMPARE(Quick->cbbVQuality->currentIndex(), 2);  // the quick panel shows the low level
    // The size estimate depends on the bitrate, so the row's text must follow without a new
    // selection.
    QVERIFY(H->Row(0).Item.SizeText != sizeBefore);

    QVERIFY(Choose(Frm->VideoFrm->cbbFrmSize, 1));
    // Checked against the stored values by index: choosing caption 1 must write
    // SizeItemData->at(1), not the caption itself.
    QCOMPARE(item.FrameSize, entry.SizeItemData->at(1));
    QCOMPARE(Quick->cbbFrmSize->currentIndex(), 1);
    QVERIFY(Choose(Frm->VideoFrm->cbbScreen, 2));
    QCOMPARE(item.AspectRatio, entry.AspectItemData->at(2));
    QCOMPARE(Quick->cbbScreen->currentIndex(), 2);
    QVERIFY(Choose(Frm->VideoFrm->cbbFRate, 1));
    QCOMPARE(item.FrameRate, entry.FrameRateItemData->at(1));
    QVERIFY(Choose(Frm->VideoFrm->cbbZoom, 1));
    QCOMPARE(item.ZoomMode, entry.ZoomItemData->at(1));

    const TAudioCodc& audio = *item.AudioCodc;
    QVERIFY(Choose(Frm->AudioFrm->cbbABitrate, 0));
    QCOMPARE(item.AudioBitrate, audio.BitrateItems->front());
    QCOMPARE(Quick->cbbAQuality->currentIndex(), 2);
    QVERIFY(Choose(Frm->AudioFrm->cbbSRate, 0));
    QCOMPARE(item.SampleRate, audio.SampleRateItems->front());
    QVERIFY(Choose(Frm->AudioFrm->cbbAChanel, 0));
    QCOMPARE(item.Channels, audio.ChannelsItemData->front());
    QVERIFY(ChooseText(Frm->AudioFrm->cbbVolumn, "0%"));
    // 0 is a real volume, and must be stored as such and not be taken for "not set".
    QCOMPARE(item.Volume, 0);

    // A quick panel change refills the detailed video section.
    QVERIFY(Choose(Quick->cbbFrmSize, 0));
    QCOMPARE(Frm->VideoFrm->cbbFrmSize->currentIndex(), 0);
  }

  void MetadataSectionFollowsTheProfile() {
    QVERIFY(H->Item(0).Profile->Metadata);
    QVERIFY(Frm->sfrmbrParams->SectionVisible(TAllParamsFrm::SectionMetadata));
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP3"));
    // Secures the premise: if the catalogue gave "MP3" a metadata marker, the next check would say
    // nothing about the panel.
    QVERIFY(!H->ProfileNamed("MP3").Metadata);
    QVERIFY(!Frm->sfrmbrParams->SectionVisible(TAllParamsFrm::SectionMetadata));
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    QVERIFY(Frm->sfrmbrParams->SectionVisible(TAllParamsFrm::SectionMetadata));
    // A click on a section title closes and opens it.
    QTest::mouseClick(Frm->sfrmbrParams->Title(1), Qt::LeftButton);
    // Open is the fold state a click toggles; it is separate from SectionVisible, which follows
    // the profile.
    QVERIFY(!Frm->sfrmbrParams->SectionOpen(1));
    QTest::mouseClick(Frm->sfrmbrParams->Title(1), Qt::LeftButton);
    QVERIFY(Frm->sfrmbrParams->SectionOpen(1));
  }

  void ConvertingItemShowsItsSettingsDisabled() {
    // Only the state is set and no conversion runs, so the panel has to be made to look at the
    // item again by the next call.
    H->Row(0).Item.SetState(isConverting, 5);
    H->Adapter->SetCurrentItem(&H->Item(0));
    for (QComboBox* box : Boxes()) QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
    QCOMPARE(Frm->VideoFrm->cbbBitrate->currentText(), Q(H->Item(0).VideoBitrate));
    QCOMPARE(Frm->CommenFrm->cbbExtName->currentText(), Q(H->Item(0).ExtName));
    // Ends the converting state, so that the disabled boxes below are due to the empty selection
    // alone.
    H->Row(0).Item.SetState(isFinished, 0);

    // Nothing selected: empty and disabled, the volume back at 100%.
    H->List->UnselectAll();
    QCOMPARE(Frm->VideoFrm->cbbVCdec->count(), 0);
    QCOMPARE(Frm->CommenFrm->cbbExtName->count(), 0);
    QCOMPARE(Frm->AudioFrm->cbbVolumn->currentText(), QString("100%"));
    for (QComboBox* box : Boxes()) QVERIFY(!box->isEnabled());
  }

  // The settings of a copied stream are disabled with a note in its section; the extension and
  // the codec choices stay open. Choosing an encoding entry enables the section in both panels.
  void CopiedStreams_data() {
    // The two flags say whether the settings of the video and audio sections are expected to be
    // enabled: "Remux-MP4" copies both streams, "TV-MKV" just the sound, "MP4" none.
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audio");
    QTest::newRow("remux") << "Remux-MP4" << false << false;
    QTest::newRow("audio copied") << "TV-MKV" << true << false;
    QTest::newRow("both encoded") << "MP4" << true << true;
  }
  void CopiedStreams() {
    QFETCH(QString, profile);
    QFETCH(bool, video);
    QFETCH(bool, audio);
    const TParamVideoFrm& v = *Frm->VideoFrm;
    const TParamAudioFrm& a = *Frm->AudioFrm;
    // Checks one section: the boxes follow `on`, the note is its opposite. A failed check inside a
    // lambda leaves just the lambda, but is still recorded against the test.
    const auto section = [](TStripedParamFrm& frame, std::initializer_list<QComboBox*> boxes, bool on,
                            const char* note) {
      for (QComboBox* box : boxes) QVERIFY2(box->isEnabled() == on, qPrintable(box->objectName()));
      // Host is never shown in this test, so isVisible() would be false throughout. isVisibleTo
      // asks whether the note would show if its frame did.
      QCOMPARE(frame.lblCopyNote->isVisibleTo(&frame), !on);
      if (on) return;
      QCOMPARE(frame.lblCopyNote->text(), QString::fromUtf8(note));
      // The note must lie below all rows, the listed boxes plus the codec box: 6 + 1 = 7 row
      // heights in the video section, 4 + 1 = 5 in the audio section.
      QVERIFY(frame.lblCopyNote->geometry().top() >= static_cast<int>(boxes.size() + 1) * TStripedParamFrm::RowHeight);
      // The frame must have grown enough for the note not to be cut off at the bottom.
      QVERIFY(frame.lblCopyNote->geometry().bottom() < frame.height());
    };
    const auto check = [&](bool videoOn, bool audioOn) {
      for (QComboBox* box : {Frm->CommenFrm->cbbExtName, v.cbbVCdec, a.cbbACdc}) QVERIFY(box->isEnabled());
      section(*Frm->VideoFrm, {v.cbbFrmSize, v.cbbBitrate, v.cbbFRate, v.cbbZoom, v.cbbScreen, v.cbbDeint}, videoOn,
              TSettingsInUse::kVideoCopyNote);
      section(*Frm->AudioFrm, {a.cbbSRate, a.cbbABitrate, a.cbbAChanel, a.cbbVolumn}, audioOn,
              TSettingsInUse::kAudioCopyNote);
    };
    H->Adapter->SetCurrentProfile(H->ProfileNamed(profile.toStdString()));
    check(video, audio);
    // Going to the other row and back refills the panel from the item, which must give the same
    // state as setting the profile did.
    H->Click(1);
    H->Click(0);
    check(video, audio);

    // The entry that encodes the sound: the audio section and the quick panel's quality open.
    const TProfile& chosen = *H->Item(0).Profile;
    for (int i = 0; i < static_cast<int>(chosen.AudioCodecs.size()); ++i) {
      // Passes over the copying entries and uses the first that encodes; the break below ends the
      // search there. For "MP4" this may be the entry already in use.
      if (chosen.AudioCodecs[static_cast<size_t>(i)]->IsStreamCopy()) continue;
      QVERIFY(Choose(a.cbbACdc, i));
      check(video, true);
      QVERIFY(Quick->cbbAQuality->isEnabled());
      // The quick panel has one note for both streams. With the sound now encoded it depends on
      // the video: still shown for "Remux-MP4", hidden for the other two.
      QCOMPARE(Quick->lblCopyNote->isVisibleTo(Quick), !video);
      QVERIFY(ChooseText(a.cbbVolumn, "150%"));
      QCOMPARE(H->Item(0).Volume, 150);
      break;
    }
    // Back on a profile that encodes both, the boxes must open again and the notes disappear.
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    check(true, true);
  }

  // The deinterlacing choice is the row's: it survives profile changes, even through an
  // audio-only profile that empties the video section, and each row shows its own.
  void DeinterlaceChoiceIsTheRows() {
    TMediaInfo& item = H->Item(0);
    QSignalSpy quick(Frm, &TAllParamsFrm::QuickPanelChanged);
    QVERIFY(ChooseText(Frm->VideoFrm->cbbDeint, "双倍帧率"));
    QCOMPARE(item.Deinterlace, std::string("double"));
    // The quick panel has no deinterlacing box to refresh, so this choice must not send the
    // signal.
    QCOMPARE(quick.count(), 0);
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP3"));
    // The box is empty under an audio-only profile, so the choice can come back afterwards only
    // from the item.
    QCOMPARE(Frm->VideoFrm->cbbDeint->count(), 0);
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    QCOMPARE(Frm->VideoFrm->cbbDeint->currentText(), QString("双倍帧率"));
    H->Click(1);
    H->Adapter->SetCurrentProfile(H->ProfileNamed("MP4"));
    QCOMPARE(Frm->VideoFrm->cbbDeint->currentText(), QString("自动"));
    H->Click(0);
    QCOMPARE(Frm->VideoFrm->cbbDeint->currentText(), QString("双倍帧率"));
    QCOMPARE(item.Deinterlace, std::string("double"));
  }

  // Two rows of a moving 1080i scene, one set to "关闭" and one left at "自动" in the panel: idet
  // finds the first output interlaced and the second progressive.
  void DeinterlaceChoiceReachesTheOutput() {
    const std::filesystem::path out = std::filesystem::path(fixtures::Dir()) / "panels_deinterlace";
    // Clears the results of an earlier run, so the files measured below come from this conversion.
    // remove_all accepts a missing folder.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    H->Adapter->SetOutputDir(out.string());
    const std::string source = fixtures::Path("motion_1080i25.m2ts");
    H->List->ClearAll();
    // The same file twice must give two separate rows, so both outputs come from one source and
    // differ just by the deinterlacing choice.
    QCOMPARE(H->Add({source, source}), 2);
    const TProfile& profile = H->ProfileNamed("TS-1080p");
    const char* choices[] = {"关闭", "自动"};
    for (int i = 0; i < 2; ++i) {
      // Click first, then profile, then choice: the last two act on the current item.
      H->Click(i);
      H->Adapter->SetCurrentProfile(profile);
      QVERIFY(ChooseText(Frm->VideoFrm->cbbDeint, choices[i]));
    }
    QCOMPARE(H->Item(0).Deinterlace, std::string("off"));
    QCOMPARE(H->Item(1).Deinterlace, std::string("auto"));
    // The loop leaves row 1 alone selected; both rows have to be selected for the conversion to
    // take both.
    H->List->SelectAll();
    QVERIFY(H->List->StartConversion());
    // Events must be processed while waiting, or the list could not finish its work. After five
    // minutes the wait gives up and the check fails.
    QVERIFY(WaitWhilePumping([this] { return !H->List->Converting(); }, std::chrono::milliseconds(5),
                             std::chrono::minutes(5)));
    // Same order as the choices: "off" keeps the fields of the source, top field first, and "auto"
    // must remove them.
    const char* expected[] = {"TFF", "Progressive"};
    for (int i = 0; i < 2; ++i) {
      // The state comes first, so a failed conversion is reported as that and not as a wrong
      // picture type.
      QCOMPARE(H->Row(i).Item.StateText, std::string("转换完成"));
      QCOMPARE(IdetVerdict(H->Row(i).OutputFile), QString(expected[i]));
    }
  }

  // A video profile, then an audio-only one on the same row: no video settings shown or left
  // on the row, and the row converts to a file with one audio stream.
  void AudioOnlyAfterVideoConvertsToAnAudioFile() {
    const std::filesystem::path out = std::filesystem::path(fixtures::Dir()) / "panels_audio_only";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    H->Adapter->SetOutputDir(out.string());
    const TProfile& mp3 = H->ProfileNamed("MP3");
    QVERIFY(mp3.VideoCodecs.empty());
    H->Adapter->SetCurrentProfile(mp3);

    const TMediaInfo& item = H->Item(0);
    // Row 0 had the video settings of "MP4" from the setup, so empty values here show that the new
    // profile removed them.
    QCOMPARE(item.VideoCodc, nullptr);
    QCOMPARE(item.VideoCodec, std::string());
    QCOMPARE(item.FrameSize, std::string());
    const TParamVideoFrm& v = *Frm->VideoFrm;
    for (QComboBox* box : {v.cbbVCdec, v.cbbFrmSize, v.cbbBitrate, v.cbbFRate, v.cbbZoom, v.cbbScreen, v.cbbDeint}) {
      QCOMPARE(box->count(), 0);
      QVERIFY(!box->isEnabled());
    }
    QVERIFY(Frm->AudioFrm->cbbACdc->isEnabled());
    QCOMPARE(Frm->AudioFrm->cbbACdc->currentText(), Q(mp3.DefaultACodec));

    // Row 0 is still selected from the setup, so it is the row that gets converted.
    QVERIFY(H->List->StartConversion());
    QVERIFY(!Frm->AudioFrm->cbbACdc->isEnabled());  // disabled during the conversion
    QVERIFY(WaitWhilePumping([this] { return !H->List->Converting(); }, std::chrono::milliseconds(5),
                             std::chrono::minutes(5)));
    const std::string file = H->Row(0).OutputFile;
    QVERIFY(std::filesystem::exists(file));
    QCOMPARE(fixtures::ProbeEntry(file, "", "format_name"), std::string("mp3"));
    // ffprobe prints one line per stream. Comparing the whole output also rules out a second
    // stream: a cover picture would add a line "video".
    QCOMPARE(
        fixtures::Capture("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + fixtures::ShellQuote(file)),
        std::string("audio\n"));
    // Decodes the whole file. With -xerror ffmpeg stops at an error and exits with a non-zero
    // status, so 0 means that the sound decoded to the end.
    QCOMPARE(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(file) + " -f null -"), 0);
  }
};

// Creates the QApplication that the widgets need and runs the private slots as tests. The moc file
// is included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(AllParamsTest)
#include "tst_AllParamsFrm.moc"
