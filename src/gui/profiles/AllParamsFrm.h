// The detailed parameters panel: a header, a bar of collapsible sections (general, video,
// audio and, for profiles with a metadata marker, metadata) and an empty footer. It shows every
// setting of the selection service's current item that the item's profile offers and edits the
// item through its row model; the task list refreshes the size estimates after a change. The
// settings of a copied stream are disabled, with a note in its section saying why.
//
// Owns its controls and sub-frames (Qt parent ownership); refers to the selection service and
// the task list, which outlive every notification it receives. Fills profile and item
// observer slot 5 when created.
// Threads: main thread.
#pragma once

#include <QFrame>
#include <QWidget>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QScrollArea;
class QTimeEdit;
class QToolButton;
class TMediaInfo;
class TPfDataAdapter;
class TProfile;
class TTaskList;
class TVideoItemModel;

// A bar of collapsible sections: each section is a 26-pixel title button over its sub-frame;
// clicking the title opens or closes the section. A hidden section shows neither.
class TSectionBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int TitleHeight = 26;

  explicit TSectionBar(QWidget* parent);
  // Appends a section (the bar takes `frame` as its child); returns its position.
  int AddSection(const QString& caption, QWidget* frame);
  void SetSectionOpen(int position, bool open);
  bool SectionOpen(int position) const;
  void SetSectionVisible(int position, bool visible);
  bool SectionVisible(int position) const;
  QToolButton* Title(int position) const { return FSections[position].Title; }
  QWidget* Frame(int position) const { return FSections[position].Frame; }

 private:
  struct TSection {
    QToolButton* Title;
    QWidget* Frame;
    bool Open = false;
    bool Visible = true;
  };
  void Update(int position);
  std::vector<TSection> FSections;
};

// A sub-frame whose background is striped so that each label and its combo box, placed 28
// pixels apart, sit on one stripe, with a grey line between the label and the box columns.
// Under the stripes it can show a note (why some of its settings do not apply); the frame
// grows by the note's height.
class TStripedParamFrm : public QWidget {
 public:
  static constexpr int RowHeight = 28;
  TStripedParamFrm(QWidget* parent, int rows);
  // Shows the note under the stripes, or hides it for an empty one.
  void SetNote(const std::string& note);

  QLabel* lblCopyNote;

 protected:
  void paintEvent(QPaintEvent* event) override;  // pb1Paint
  // A label and its combo box on stripe `row`.
  QComboBox* AddRow(int row, const QString& caption, const char* boxName);

 private:
  int FRows;
};

class TParamCommenFrm : public QWidget {
 public:
  explicit TParamCommenFrm(QWidget* parent);
  QComboBox* cbbExtName;
  QTimeEdit* sTimePickerStart;
  QTimeEdit* sTimePickerEnd;
};

class TParamVideoFrm : public TStripedParamFrm {
 public:
  explicit TParamVideoFrm(QWidget* parent);
  QComboBox* cbbVCdec;
  QComboBox* cbbFrmSize;
  QComboBox* cbbBitrate;
  QComboBox* cbbFRate;
  QComboBox* cbbZoom;
  QComboBox* cbbScreen;
  QComboBox* cbbDeint;  // how an interlaced source is converted (a row setting)
};

class TParamAudioFrm : public TStripedParamFrm {
 public:
  explicit TParamAudioFrm(QWidget* parent);
  QComboBox* cbbACdc;
  QComboBox* cbbSRate;
  QComboBox* cbbABitrate;
  QComboBox* cbbAChanel;
  QComboBox* cbbVolumn;
};

// Empty: the metadata section only marks profiles that carry metadata.
class TParamMetadataFrm : public QWidget {
 public:
  explicit TParamMetadataFrm(QWidget* parent);
};

class TAllParamsFrm : public QFrame {
  Q_OBJECT

 public:
  static constexpr int DesignWidth = 224;
  static constexpr int DesignHeight = 588;
  // Section positions in the bar.
  enum { SectionCommon = 0, SectionVideo = 1, SectionAudio = 2, SectionMetadata = 3 };

  TAllParamsFrm(QWidget* parent, TPfDataAdapter& adapter, TTaskList& tasks);

  // Profile observer: refills from the current item.
  void ProfileChanged(const TProfile& profile);
  // Item observer: refills for an item with a profile, clears and disables otherwise.
  void ItemChanged(TMediaInfo* item);
  // keepContent false empties the lists (the volume shows "100%"); then every control that
  // can be enabled takes the enabled state.
  void ResetAllControls(bool keepContent, bool enabled);
  void FillAllData();
  // Refill the video (audio) lists from the current item's codec entry, after a change the
  // quick panel made.
  void RefreshVideoSection();
  void RefreshAudioSection();
  // Shows the metadata section exactly when the current item's profile has a metadata marker
  // (no current item or no profile: unchanged).
  void UpdateMetadataSection();

  QLabel* spnlHeader;
  QScrollArea* scrlbxParams;
  TSectionBar* sfrmbrParams;
  QWidget* spnlFooter;
  TParamCommenFrm* CommenFrm;
  TParamVideoFrm* VideoFrm;
  TParamAudioFrm* AudioFrm;
  TParamMetadataFrm* MetadataFrm;

 signals:
  // A change of the user that the quick panel shows (its FillControlData should follow).
  void QuickPanelChanged();

 private:
  TVideoItemModel* CurrentModel() const;
  void Show(TMediaInfo* item);
  void ResetCommonControls(bool keepContent, bool enabled);
  void ResetVideoControls(bool keepContent, bool enabled);
  void ResetAudioControls(bool keepContent, bool enabled);
  void FillCommonData();
  void FillVideoData();
  void FillAudioData();
  void FillVideoSubItemData();
  void FillAudioSubItemData();
  void ConnectHandlers();

  TPfDataAdapter& FAdapter;
  TTaskList& FTasks;
};

class TQuickParamsFrm;
// Wires the two panels' follow-ups: a quick panel change refreshes the detailed panel's video
// or audio section, a detailed panel change refills the quick panel.
void ConnectParamPanels(TQuickParamsFrm& quick, TAllParamsFrm& all);
