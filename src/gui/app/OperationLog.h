// The operation log box of the control panel. It keeps every line written to it and shows one:
// the newest that is not empty, from its start, cut with "…" when it is wider than the box (the
// whole line is then the box's tooltip); it never scrolls sideways. A double click opens a larger
// read-only view of the whole log, which follows new lines and whose text can be selected and
// copied.
//
// Ownership: a child of the control panel; the larger view is its own tool window.
// Threads: main thread only.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

class QDialog;
class QPlainTextEdit;

class TOperationLog : public QFrame {
  Q_OBJECT

 public:
  // Shown translated (tr()).
  static constexpr const char* kViewCaption = QT_TRANSLATE_NOOP("TOperationLog", "系统操作日志");
  static constexpr const char* kOpenHint = QT_TRANSLATE_NOOP("TOperationLog", "双击查看全部日志");

  explicit TOperationLog(QWidget* parent);

  // The whole log becomes `text` (its line breaks make the lines).
  void SetText(const QString& text);
  // `text` becomes the last line (or lines); an empty text adds an empty line.
  void AppendLine(const QString& text);

  // The whole log, lines joined by "\n".
  QString toPlainText() const { return FLines.join('\n'); }
  // The line the box shows, as drawn (cut or whole).
  QString VisibleText() const { return FShown; }
  // Opens (or raises) the larger view of the whole log.
  void OpenFullView();
  // The larger view's text box; null until it was first opened.
  QPlainTextEdit* FullView() const { return FFullText; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void ShowNewest();

  QStringList FLines;
  QString FShown;
  QDialog* FFullWindow = nullptr;
  QPlainTextEdit* FFullText = nullptr;
};
