/*
 * Builds the toolbar once, in the constructor, from the actions and menus the caller passes in.
 * Each button takes its icon, tooltip and enabled state from its default action and triggers it
 * when clicked, so no click handling is needed here. The information panel with its two labels
 * comes last in the row.
 */
#include "gui/app/ToolBarFrm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "gui/medialib/UiFont.h"

namespace {

QWidget* Gap(QWidget* parent, int width) {
  auto* gap = new QWidget(parent);
  gap->setFixedSize(width, 49);
  return gap;
}

// A vertical divider line in the middle of a gap.
QWidget* Divider(QWidget* parent, int width) {
  auto* gap = Gap(parent, width);
  auto* line = new QWidget(gap);
  line->setObjectName("toolDivider");
  line->setAttribute(Qt::WA_StyledBackground);
  // For a width of 16 the line starts at x 7 and is 2 wide, leaving 7 pixels on both sides;
  // vertically 6 + 37 + 6 fills the gap's height of 49.
  line->setGeometry(width / 2 - 1, 6, 2, 37);
  return gap;
}

}  // namespace

TToolBarFrm::TToolBarFrm(const TToolBarActions& actions, QWidget* parent) : QWidget(parent) {
  setObjectName("ToolBarFrm");
  resize(990, 60);
  setFixedHeight(60);
  // A plain QWidget subclass paints a style sheet background only with this attribute set.
  setAttribute(Qt::WA_StyledBackground);

  tbMain = new QToolBar(this);
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->setFloatable(false);
  tbMain->setIconSize(QSize(43, 43));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tbMain);

  // Creates a button and appends it to the toolbar at once, so the order of the calls below is the
  // order from left to right.
  auto button = [this](QAction* action, const char* name, QMenu* menu = nullptr) {
    auto* b = new QToolButton(tbMain);
    b->setObjectName(name);
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setIconSize(QSize(43, 43));
    b->setAutoRaise(true);
    if (menu != nullptr) {
      // The button does not take ownership of the menu, which must be kept alive by its owner.
      b->setMenu(menu);
      // Splits the button: its main part triggers the action, and only the arrow opens the menu.
      b->setPopupMode(QToolButton::MenuButtonPopup);
      b->setFixedSize(50 + 14, 49);  // the button and its drop-down arrow
    } else {
      b->setFixedSize(50, 49);
    }
    tbMain->addWidget(b);
    return b;
  };

  tbMain->addWidget(Gap(tbMain, 12));
  tbtnAddFile = button(actions.AddFile, "tbtnAddFile", actions.AddMenu);
  tbtnRmvFile = button(actions.RmvItem, "tbtnRmvFile", actions.RmvMenu);
  tbMain->addWidget(Divider(tbMain, 16));
  tbtnClip = button(actions.Clip, "tbtnClip");
  tbMain->addWidget(Divider(tbMain, 16));
  tbtnConvert = button(actions.Convert, "tbtnConvert");
  tbtnPause = button(actions.CvtPause, "tbtnPause");
  tbtnStop = button(actions.CvtStop, "tbtnStop");

  spnlInfo = new QWidget(tbMain);
  spnlInfo->setObjectName("spnlInfo");
  spnlInfo->setAttribute(Qt::WA_StyledBackground);
  spnlInfo->setFixedSize(600, 49);
  lblTipInfo = new QLabel(QCoreApplication::translate("TToolBarFrm", kTip), spnlInfo);
  lblTipInfo->setObjectName("lblTipInfo");
  lblTipInfo->setFont(UiFont(kYaHeiFamily, 13, true));
  // The panel has no layout, so the labels are placed by hand. They are sized after the font is
  // set, since the size follows from text and font.
  lblTipInfo->move(24, 5);
  lblTipInfo->adjustSize();
  lblTipInfo1 = new QLabel(QCoreApplication::translate("TToolBarFrm", kTip1), spnlInfo);
  lblTipInfo1->setObjectName("lblTipInfo1");
  lblTipInfo1->setFont(UiFont(kYaHeiFamily, 12, true));
  lblTipInfo1->move(24, 27);
  lblTipInfo1->adjustSize();
  tbMain->addWidget(spnlInfo);
}
