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
