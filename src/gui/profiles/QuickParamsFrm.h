// The quick parameters panel beside the preview: the selected task item's profile summary and
// four shortcuts over its settings (display ratio, frame size, video and audio quality level).
// For an item whose streams are copied, the shortcuts of a copied stream are disabled and a
// note under them says why.
// It edits only the selection service's current item, through the item's row model, and asks
// the task list to refresh the size estimates after a change.
//
// Owns its controls (Qt parent ownership); refers to the selection service and the task list,
// which outlive every notification it receives. Fills profile observer slot 2 and item observer
// slot 3 when created.
// Threads: main thread.
#pragma once

#include <QFrame>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class TMediaInfo;
class TPfDataAdapter;
class TProfile;
class TTaskList;
class TVideoItemModel;

class TQuickParamsFrm : public QFrame {
  Q_OBJECT

 public:
  static constexpr int DesignWidth = 236;
  static constexpr int DesignHeight = 236;
  // Texts of the four quality levels, by position in both quality boxes, and the summary without
  // a profile: the source texts, shown translated (tr).
  static const char* const QualityTexts[4];
  static constexpr const char* NoProfileText = QT_TRANSLATE_NOOP("TQuickParamsFrm", "未选择方案");

  TQuickParamsFrm(QWidget* parent, TPfDataAdapter& adapter, TTaskList& tasks);

  // Profile observer: refills from the current item.
  void ProfileChanged(const TProfile& profile);
  // Item observer: refills for an item with a profile, resets for anything else.
  void ItemChanged(TMediaInfo* item);
  // keepContent false: the summary shows NoProfileText, the size and ratio boxes lose their
  // entries and both quality boxes show "普通". Then the four boxes take the enabled state.
  void ResetControlsState(bool keepContent, bool enabled);
  // Shows the current item's settings; an editable item's boxes are enabled where its settings
  // reach the output.
  void FillControlData();

  QLabel* spnlQPTitle;
  QLabel* lblProname;
  QPlainTextEdit* mmoProDescrip;
  QLabel* lblScreen;
  QComboBox* cbbScreen;
  QLabel* lblFrmSize;
  QComboBox* cbbFrmSize;
  QLabel* lblVQuality;
  QComboBox* cbbVQuality;
  QLabel* lblAQuality;
  QComboBox* cbbAQuality;
  QLabel* lblCopyNote;  // under the boxes, shown for copied streams

 signals:
  // A change of the user that the detailed panel's video (audio) section shows.
  void VideoSectionChanged();
  void AudioSectionChanged();

 private:
  // The row model of the current item; null without one (or when its row is gone).
  TVideoItemModel* CurrentModel() const;
  void Show(TMediaInfo* item);
  // The note under the boxes (hidden when empty); the panel grows to hold it.
  void ShowNote(const std::string& note);
  void cbbFrmSizeChange(int index);
  void cbbScreenChange(int index);
  void cbbVQualityChange(int index);
  void cbbAQualityChange(int index);

  TPfDataAdapter& FAdapter;
  TTaskList& FTasks;
};
