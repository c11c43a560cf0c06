/*
 * Holds the log as a list of lines and derives both displays from it. SetText and AppendLine
 * change the list, update the larger view if it exists, and end in ShowNewest, which prepares the
 * cut text and tooltip that paintEvent relies on. The larger view is built at its first opening;
 * closing it only hides it, so it keeps receiving lines.
 */
#include "gui/app/OperationLog.h"

#include <algorithm>

#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kTextMargin = 4;

// Accepts "\n" and "\r\n" breaks. Empty parts are kept, so an empty text yields one empty line,
// and a trailing break yields an extra empty line.
QStringList LinesOf(const QString& text) {
  QStringList lines = text.split('\n');
  for (QString& line : lines)
    if (line.endsWith('\r')) line.chop(1);
  return lines;
}

}  // namespace

TOperationLog::TOperationLog(QWidget* parent) : QFrame(parent) {
  setObjectName("mmoLog");
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setAttribute(Qt::WA_StyledBackground);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
}

void TOperationLog::SetText(const QString& text) {
  FLines = LinesOf(text);
  if (FFullText != nullptr) FFullText->setPlainText(toPlainText());
  ShowNewest();
}

void TOperationLog::AppendLine(const QString& text) {
  const QStringList lines = LinesOf(text);
  FLines << lines;
  if (FFullText != nullptr) {
    // The view stays at its end unless the user scrolled up to read.
    QScrollBar* bar = FFullText->verticalScrollBar();
    // Must be read before appending: new lines raise the maximum, and the comparison would then
    // fail even for a user who was at the end.
    const bool atEnd = bar->value() == bar->maximum();
    for (const QString& line : lines) FFullText->appendPlainText(line);
    if (atEnd) bar->setValue(bar->maximum());
  }
  ShowNewest();
}

void TOperationLog::ShowNewest() {
  // Empty lines only separate: the box shows the last line that says something.
  QString newest;
  for (auto it = FLines.crbegin(); it != FLines.crend(); ++it)
    if (!it->trimmed().isEmpty()) {
      newest = *it;
      break;
    }
  // A box narrower than both margins gives 0, not a negative width; a contents width of 200 leaves
  // 192.
  const int room = std::max(0, contentsRect().width() - 2 * kTextMargin);
  FShown = fontMetrics().elidedText(newest, Qt::ElideRight, room);
  setToolTip(FShown != newest ? newest : tr(kOpenHint));
  update();
}

void TOperationLog::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  p.setPen(palette().color(QPalette::Text));
  const QRect text = contentsRect().adjusted(kTextMargin, 0, -kTextMargin, 0);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, FShown);
}

// The cut depends on the width, so it is worked out again at each resize.
void TOperationLog::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  ShowNewest();
}

void TOperationLog::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) OpenFullView();
  QFrame::mouseDoubleClickEvent(event);
}

void TOperationLog::OpenFullView() {
  if (FFullWindow == nullptr) {
    FFullWindow = new QDialog(window(), Qt::Tool);
    FFullWindow->setObjectName("dlgOperationLog");
    FFullWindow->setWindowTitle(tr(kViewCaption));
    FFullWindow->resize(720, 420);
    FFullText = new QPlainTextEdit(FFullWindow);
    FFullText->setObjectName("mmoLogFull");
    FFullText->setReadOnly(true);
    FFullText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FFullText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* layout = new QVBoxLayout(FFullWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FFullText);
    // Loads what was logged before the first opening; later lines arrive through SetText and
    // AppendLine.
    FFullText->setPlainText(toPlainText());
  }
  FFullWindow->show();
  FFullWindow->raise();
  FFullWindow->activateWindow();
  FFullText->moveCursor(QTextCursor::End);
  FFullText->ensureCursorVisible();
}
