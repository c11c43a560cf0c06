// The profile chooser: a borderless pop-up with the catalogue's categories on the left and the
// profiles of the category under the mouse on the right. Pointing at a category shows its
// profiles at once; pointing at a profile selects it; a click announces the profile through the
// selection service and hides the window. Two scroll buttons move the selection while the
// mouse rests on them. Escape or a click outside dismisses it without a choice.
//
// The main window creates it on first use, owns it (Qt parent) and places and shows it; the
// window never moves itself. Refers to the selection service, which outlives it.
// Threads: main thread.
#pragma once

#include <string>

#include <QList>
#include <QPixmap>
#include <QWidget>

class QLabel;
class QListWidget;
class QTimer;
class QToolButton;
class TPfDataAdapter;
class TProfile;

class TFloatConvertForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int DesignWidth = 492;
  static constexpr int DesignHeight = 409;
  static constexpr int CategoryItemHeight = 34;
  static constexpr int ProfileItemHeight = 44;
  // From this many profiles on, the list needs its scroll buttons.
  static constexpr int ScrollProfileCount = 9;
  // A description wider than this in the window's font is cut to DescCutLength characters + "..".
  static constexpr int DescMaxWidth = 450;
  static constexpr int DescCutLength = 48;

  // The category line and the profile line the mouse last selected: shared by every chooser
  // of the process and kept while it is hidden.
  static std::string LastCategoryText;
  static std::string LastProfileText;

  TFloatConvertForm(TPfDataAdapter& adapter, QWidget* owner);

  // Fills the category list from the selection service (run whenever the window is shown).
  void FormShow();
  // The profile lines of a category ("Profile0", "Profile1", ...); an unknown name gives none.
  // The scroll buttons are enabled exactly when the category has ScrollProfileCount or more.
  void FillProfiles(const std::string& categoryName);
  // The second text line of a profile line for this description.
  QString ProfileDescText(const QString& desc) const;
  // A line's text as drawn into `width` pixels: whole when it fits, else cut and ended with "..",
  // so that no text runs out of the window.
  QString FitLineText(const QString& text, int width) const;
  // The profile a line of lstProfiles carries (null for none).
  const TProfile* ProfileAt(int row) const;

  QWidget* scrlbxCatelog;
  QLabel* spnlCattitle;
  QListWidget* lstCatelog;
  QWidget* scrlbxProList;
  QToolButton* btnScrollUP;
  QToolButton* btnScrollDown;
  QListWidget* lstProfiles;
  QList<QPixmap> slphmglstFCvt;  // category pictures by icon number 0..8
  QTimer* tmrScrollUP;
  QTimer* tmrSrollDown;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void lstCatelogDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const;
  void lstProfilesDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const;
  void lstCatelogMouseMove(const QPoint& pos);  // also the mouse-down handler
  void lstProfilesMouseMove(const QPoint& pos);
  void lstProfilesClick();
  void tmrScrolUPTimer();
  void tmrSrollDownTimer();
  void SelectProfileRow(int row);

  TPfDataAdapter& FAdapter;
};
