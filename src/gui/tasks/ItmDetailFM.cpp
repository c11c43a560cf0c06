/*
 * Shows one text report in a fixed-size tool window; the constructor puts up a placeholder, and
 * each ShowInfo call replaces the whole text.
 */
#include "gui/tasks/ItmDetailFM.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "gui/medialib/UiFont.h"

TItmDetailFM::TItmDetailFM(QWidget* owner) : QWidget(owner, Qt::Tool) {
  setObjectName("ItmDetailFM");
  setWindowTitle(QCoreApplication::translate("TItmDetailFM", kCaption));
  setFixedSize(464, 262);
  mmoMdInfo = new QPlainTextEdit(this);
  mmoMdInfo->setObjectName("mmoMdInfo");
  mmoMdInfo->setFrameStyle(QFrame::NoFrame);
  // Read-only, but it scrolls and its text can be selected and copied: a camcorder's report is
  // longer than the window.
  mmoMdInfo->setReadOnly(true);
  // This must follow setReadOnly, which resets the interaction flags and would drop selection by
  // keyboard.
  mmoMdInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  mmoMdInfo->setFont(UiFont(kSansFamily, 12));
  QPalette palette = mmoMdInfo->palette();
  // Setting all three groups keeps the text dark red when the window loses focus.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Text, QColor(0x80, 0x00, 0x00));
  mmoMdInfo->setPalette(palette);
  mmoMdInfo->setPlainText(QCoreApplication::translate("TItmDetailFM", kNoInfo));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mmoMdInfo);
}

void TItmDetailFM::ShowInfo(const std::string& text) {
  // The empty-report text is shown untranslated, unlike the placeholder. Otherwise "a\r\nb"
  // becomes "a\nb".
  if (text.empty())
    mmoMdInfo->setPlainText(kNoData);
  else
    mmoMdInfo->setPlainText(QString::fromStdString(text).replace("\r\n", "\n"));
}
