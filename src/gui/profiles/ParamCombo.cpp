#include "gui/profiles/ParamCombo.h"

#include <QSignalBlocker>

void FillCombo(QComboBox* box, const TChoiceList& items, int selected) {
  const QSignalBlocker blocker(box);
  box->clear();
  if (items)
    for (const auto& text : *items) box->addItem(ToQ(text));
  box->setCurrentIndex(selected >= 0 && selected < box->count() ? selected : -1);
}

void ClearCombo(QComboBox* box) {
  const QSignalBlocker blocker(box);
  box->clear();
}

void SelectCombo(QComboBox* box, int position) {
  const QSignalBlocker blocker(box);
  box->setCurrentIndex(position >= 0 && position < box->count() ? position : -1);
}

QComboBox* NewParamCombo(QWidget* parent, const char* objectName) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(objectName));
  box->setEditable(false);
  box->setEnabled(false);
  return box;
}

QLabel* NewSettingsNote(QWidget* parent, const char* objectName) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Dark amber on the panels' light background: read as a remark, not as an error.
  label->setStyleSheet(QStringLiteral("color: #8a4b00; background: transparent;"));
  label->hide();
  return label;
}

int ShowSettingsNote(QLabel* label, const std::string& note, int width) {
  label->setText(ToQ(note));
  label->setVisible(!note.empty());
  if (note.empty()) return 0;
  const int height = label->heightForWidth(width);
  label->resize(width, height);
  return height;
}

void EnableSettings(std::initializer_list<QComboBox*> boxes, bool enabled, const std::string& note) {
  for (QComboBox* box : boxes) {
    box->setEnabled(enabled);
    box->setToolTip(ToQ(note));
  }
}
