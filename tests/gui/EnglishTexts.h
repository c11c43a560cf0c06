// Checks of the texts a window shows, for the tests of the English interface: Chinese left in a
// visible control, and captions wider than their control or cut off with an ellipsis.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>

inline bool HasChinese(const QString& text) {
  static const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
  return text.contains(han);
}

inline bool HasDigit(const QString& text) {
  for (const QChar c : text)
    if (c.isDigit()) return true;
  return false;
}

// The width a combo box gives the text of its current entry.
inline int TextWidthOf(const QComboBox* box) {
  QStyleOptionComboBox option;
  option.initFrom(box);
  return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
}

// True when a label's text runs into an input control or button beside it on its row.
inline bool RunsIntoNeighbour(const QLabel* label) {
  if (label->wordWrap() || label->parentWidget() == nullptr) return false;
  const int end = label->x() + label->contentsRect().left() + label->fontMetrics().horizontalAdvance(label->text());
  for (const QWidget* other : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const bool control = qobject_cast<const QLineEdit*>(other) || qobject_cast<const QAbstractSpinBox*>(other) ||
                         qobject_cast<const QComboBox*>(other) || qobject_cast<const QAbstractButton*>(other);
    const QRect g = other->geometry();
    if (control && other->isVisible() && g.left() > label->x() && g.top() < label->geometry().bottom() &&
        g.bottom() > label->y() && end + 2 > g.left())
      return true;
  }
  return false;
}

// What is wrong with `root` and its visible controls: Chinese texts (captions, hints, entries,
// the window's title), captions wider than their control and labels the code had to cut off.
// Numbers and sizes in the boxes are data, so only entries without digits count as captions there;
// `chineseOnly` checks the language alone (for controls whose widths are not the window's own).
inline QStringList TextFaults(QWidget* root, bool chineseOnly = false) {
  QStringList faults;
  auto check = [&faults, chineseOnly](const QWidget* w, const QString& text, int room) {
    if (HasChinese(text)) faults << w->objectName() + ": Chinese: " + text;
    if (chineseOnly) return;
    if (room >= 0 && w->fontMetrics().horizontalAdvance(text) > room)
      faults << w->objectName() + QStringLiteral(": does not fit %1 px: ").arg(room) + text;
    if (text.endsWith(QChar(0x2026))) faults << w->objectName() + ": cut off: " + text;
  };
  check(root, root->windowTitle(), -1);
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root)) continue;
    check(w, w->toolTip(), -1);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const int room = label->wordWrap() ? -1 : label->contentsRect().width() - qMax(0, label->indent());
      check(w, label->text(), room);
      if (!chineseOnly && RunsIntoNeighbour(label))
        faults << w->objectName() + ": runs into its neighbour: " + label->text();
    } else if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
      check(w, tool->text(), -1);
    } else if (auto* push = qobject_cast<QPushButton*>(w)) {
      check(w, push->text(), push->contentsRect().width() - 8 - (push->icon().isNull() ? 0 : push->iconSize().width()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      check(w, button->text(), button->width() - 24);  // a check box's mark, the section titles' arrow
    } else if (auto* box = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < box->count(); ++i)
        check(w, box->itemText(i), HasDigit(box->itemText(i)) ? -1 : TextWidthOf(box));
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
      check(w, memo->toPlainText(), -1);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      check(w, edit->text(), -1);
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) check(w, tabs->tabText(i), tabs->tabRect(i).width());
    } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
      for (int i = 0; i < header->count(); ++i)
        check(w, header->model()->headerData(i, header->orientation()).toString(), header->sectionSize(i) - 8);
    }
  }
  return faults;
}
