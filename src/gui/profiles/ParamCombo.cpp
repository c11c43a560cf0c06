/*
 * Fills, clears and selects combo boxes and shows the notes that go with them. The fill, clear and
 * select helpers block the box's signals, so handlers connected to it do not take a change by the
 * program for a choice of the user. Catalogue texts and notes are translated at the moment they
 * are shown, each in its own translation context.
 */
#include "gui/profiles/ParamCombo.h"

#include <QCoreApplication>
#include <QSignalBlocker>

namespace {

// The Chinese captions the shipped catalogue uses in its choice lists and codec entry names, for
// the translation tools.
[[maybe_unused]] constexpr const char* kCatalogueCaptions[] = {
    QT_TRANSLATE_NOOP("Catalogue", "保持原始尺寸"),
    QT_TRANSLATE_NOOP("Catalogue", "保持原始"),
    QT_TRANSLATE_NOOP("Catalogue", "保持比例"),
    QT_TRANSLATE_NOOP("Catalogue", "拉伸全屏"),
    QT_TRANSLATE_NOOP("Catalogue", "裁剪填充"),
    QT_TRANSLATE_NOOP("Catalogue", "单声道"),
    QT_TRANSLATE_NOOP("Catalogue", "立体声"),
    QT_TRANSLATE_NOOP("Catalogue", "5.1声道"),
    // Codec entry names.
    QT_TRANSLATE_NOOP("Catalogue", "原声"),
    QT_TRANSLATE_NOOP("Catalogue", "原样复制"),
};

// A null list leaves the box empty. A position outside the list selects nothing: with five items,
// 4 selects the last one, while 5 or -1 gives -1.
void Fill(QComboBox* box, const TChoiceList& items, int selected, QString (*shown)(const std::string&)) {
  const QSignalBlocker blocker(box);
  box->clear();
  if (items)
    for (const auto& text : *items) box->addItem(shown(text));
  box->setCurrentIndex(selected >= 0 && selected < box->count() ? selected : -1);
}

QString NoteText(const std::string& note) {
  // The empty result clears a label's text or removes a tooltip.
  return note.empty() ? QString() : QCoreApplication::translate("TSettingsInUse", note.c_str());
}

}  // namespace

// A text without a translation comes back unchanged, so catalogue entries missing from the table
// above still show.
QString CatalogueCaption(const std::string& text) {
  return text.empty() ? QString() : QCoreApplication::translate("Catalogue", text.c_str());
}

void FillCaptionCombo(QComboBox* box, const TChoiceList& captions, int selected) {
  Fill(box, captions, selected, CatalogueCaption);
}

void FillCombo(QComboBox* box, const TChoiceList& items, int selected) { Fill(box, items, selected, ToQ); }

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
  // Wrapping makes the height depend on the width, which ShowSettingsNote relies on.
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Dark amber on the panels' light background: read as a remark, not as an error.
  label->setStyleSheet(QStringLiteral("color: #8a4b00; background: transparent;"));
  // An explicit hide keeps the label hidden when its parent is shown.
  label->hide();
  return label;
}

// Returns the height the note takes, 0 for none, so the caller can make room for it. The text must
// be set before the height is measured.
int ShowSettingsNote(QLabel* label, const std::string& note, int width) {
  label->setText(NoteText(note));
  label->setVisible(!note.empty());
  if (note.empty()) return 0;
  const int height = label->heightForWidth(width);
  label->resize(width, height);
  return height;
}

void EnableSettings(std::initializer_list<QComboBox*> boxes, bool enabled, const std::string& note) {
  for (QComboBox* box : boxes) {
    box->setEnabled(enabled);
    // Set on every call, so an empty note also removes the tooltip of an earlier one.
    box->setToolTip(NoteText(note));
  }
}
