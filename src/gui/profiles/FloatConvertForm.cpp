/*
 * Runs a pop-up in which moving the mouse is enough to browse profiles. Each show started by the
 * program rereads the categories; a mouse move over the left list goes through eventFilter to
 * lstCatelogMouseMove, which refills the right list with FillProfiles. Hovering or the two scroll
 * timers then move the selection there, and a click hands the selected line's profile to the
 * adapter and hides the window. The lists hold plain data lines, which delegates paint by calling
 * back into the form. The remembered category text survives hiding, so the next show can mark that
 * category again.
 */
#include "gui/profiles/FloatConvertForm.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "gui/medialib/Images.h"
#include "gui/medialib/UiFont.h"
#include "gui/profiles/ParamCombo.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/SettingText.h"

// Holds the whole comma-separated category line, not just its name, because both the hover check
// and FormShow compare complete lines.
std::string TFloatConvertForm::LastCategoryText;
// Holds a row label such as "Profile3", not the name of a profile.
std::string TFloatConvertForm::LastProfileText;

namespace {

const QColor kSelection(127, 193, 255);
const QColor kCategoryText(119, 119, 119);
const QColor kProfileText(91, 91, 91);
constexpr int kCategoryPictureWidth = 16;
constexpr int kProfilePictureSize = 32;
// Width of the category column; the profile column gets the rest, 492 - 153 = 339 pixels.
constexpr int kColumnWidth = 153;
constexpr int kButtonHeight = 24;
constexpr int kTitleHeight = 26;
constexpr int kProfileRole = Qt::UserRole;

// Draws the lines of an owner-drawn list box with the form's drawing handler.
class TOwnerDraw : public QStyledItemDelegate {
 public:
  using TDraw = std::function<void(QPainter&, int, const QRect&, bool)>;
  // The height must be the same for each line of a list, since the lists are set to uniform item
  // sizes.
  TOwnerDraw(QObject* parent, int height, TDraw draw)
      : QStyledItemDelegate(parent), FHeight(height), FDraw(std::move(draw)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Saving and restoring keeps the pen and font set by the drawing handler from leaking into the
    // next line the view paints.
    painter->save();
    FDraw(*painter, index.row(), option.rect, option.state & QStyle::State_Selected);
    painter->restore();
  }
  // Lines take the list's width (less its scroll bar) and a fixed height.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {1, FHeight}; }

 private:
  int FHeight;
  TDraw FDraw;
};

QListWidget* NewOwnerDrawList(QWidget* parent, const char* name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Lets the view measure one line and reuse the result, which holds because the delegate gives a
  // fixed height.
  list->setUniformItemSizes(true);
  list->setMouseTracking(true);
  list->viewport()->setMouseTracking(true);  // hover selects without a button held
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setFrameShape(QFrame::NoFrame);
  list->setFocusPolicy(Qt::NoFocus);
  QPalette palette = list->palette();
  palette.setColor(QPalette::Base, Qt::white);
  list->setPalette(palette);
  return list;
}

// Draws from (x, y) to the bottom right corner of bounds. QRect::right() is left + width - 1,
// hence the + 1: with bounds 153 wide at 0 and x = 30, the text gets 152 - 30 + 1 = 123 pixels.
void DrawTextAt(QPainter& painter, int x, int y, const QRect& bounds, const QString& text) {
  painter.drawText(QRect(x, y, bounds.right() - x + 1, bounds.bottom() - y + 1), Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace

TFloatConvertForm::TFloatConvertForm(TPfDataAdapter& adapter, QWidget* owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint), FAdapter(adapter) {
  setObjectName("FloatConvertForm");
  setFixedSize(DesignWidth, DesignHeight);
  setFont(UiFont(kSansFamily, 13));
  // Pictures are appended in index order, so the position in slphmglstFCvt is the icon number that
  // a category line names.
  for (int i = 0; i < ListImageCount(TImageList::Category); ++i)
    slphmglstFCvt.append(ListImage(TImageList::Category, i));

  scrlbxCatelog = new QWidget(this);
  scrlbxCatelog->setObjectName("scrlbxCatelog");
  scrlbxCatelog->setGeometry(0, 0, kColumnWidth, DesignHeight);
  spnlCattitle = new QLabel(tr("转换分类"), scrlbxCatelog);
  spnlCattitle->setObjectName("spnlCattitle");
  spnlCattitle->setGeometry(0, 0, kColumnWidth, kTitleHeight);
  spnlCattitle->setAlignment(Qt::AlignCenter);
  spnlCattitle->setFont(UiFont(kSansFamily, 13, true));
  lstCatelog = NewOwnerDrawList(scrlbxCatelog, "lstCatelog");
  lstCatelog->setGeometry(0, kTitleHeight, kColumnWidth, DesignHeight - kTitleHeight);
  // A scroll area's mouse events arrive at its viewport, so the filter goes there; the positions
  // are then already in the coordinates that itemAt expects.
  lstCatelog->viewport()->installEventFilter(this);
  // The view does not take ownership of a delegate; making the list its parent is what gets it
  // deleted.
  lstCatelog->setItemDelegate(
      new TOwnerDraw(lstCatelog, CategoryItemHeight,
                     [this](QPainter& p, int i, const QRect& r, bool s) { lstCatelogDrawItem(p, i, r, s); }));

  scrlbxProList = new QWidget(this);
  scrlbxProList->setObjectName("scrlbxProList");
  scrlbxProList->setGeometry(kColumnWidth, 0, DesignWidth - kColumnWidth, DesignHeight);
  scrlbxProList->setFocusPolicy(Qt::StrongFocus);
  const int listWidth = DesignWidth - kColumnWidth;
  btnScrollUP = new QToolButton(scrlbxProList);
  btnScrollUP->setObjectName("btnScrollUP");
  btnScrollUP->setText(tr("上一项"));
  btnScrollUP->setGeometry(0, 0, listWidth, kButtonHeight);
  btnScrollUP->setAutoRaise(true);
  btnScrollDown = new QToolButton(scrlbxProList);
  btnScrollDown->setObjectName("btnScrollDown");
  btnScrollDown->setText(tr("下一项"));
  btnScrollDown->setGeometry(0, DesignHeight - kButtonHeight, listWidth, kButtonHeight);
  btnScrollDown->setAutoRaise(true);
  for (QToolButton* b : {btnScrollUP, btnScrollDown}) {
    // Both buttons stay disabled until FillProfiles finds a category long enough to scroll.
    b->setEnabled(false);
    // The button has no signal for the mouse entering or leaving, so eventFilter picks up those
    // events to start and stop the timers.
    b->installEventFilter(this);
  }
  lstProfiles = NewOwnerDrawList(scrlbxProList, "lstProfiles");
  lstProfiles->setGeometry(0, kButtonHeight, listWidth, DesignHeight - 2 * kButtonHeight);
  lstProfiles->viewport()->installEventFilter(this);
  lstProfiles->setItemDelegate(
      new TOwnerDraw(lstProfiles, ProfileItemHeight,
                     [this](QPainter& p, int i, const QRect& r, bool s) { lstProfilesDrawItem(p, i, r, s); }));
  connect(lstProfiles, &QListWidget::clicked, this, [this] { lstProfilesClick(); });

  // A thin frame around the borderless window, over its columns and deaf to the mouse.
  auto* border = new QFrame(this);
  border->setObjectName("FloatConvertFormBorder");
  border->setGeometry(rect());
  border->setFrameShape(QFrame::Box);
  border->setStyleSheet("#FloatConvertFormBorder { border: 1px solid rgb(127, 157, 185); background: transparent; }");
  border->setAttribute(Qt::WA_TransparentForMouseEvents);
  border->raise();

  tmrScrollUP = new QTimer(this);
  // While the mouse rests on a button the selection moves one line per tick, about ten lines a
  // second.
  tmrScrollUP->setInterval(100);
  connect(tmrScrollUP, &QTimer::timeout, this, &TFloatConvertForm::tmrScrolUPTimer);
  tmrSrollDown = new QTimer(this);
  tmrSrollDown->setInterval(100);
  connect(tmrSrollDown, &QTimer::timeout, this, &TFloatConvertForm::tmrSrollDownTimer);
}

void TFloatConvertForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example on restoring a window; only a
  // show by the program refills the categories.
  if (!event->spontaneous()) FormShow();
}

void TFloatConvertForm::FormShow() {
  lstCatelog->clear();
  for (const auto& line : FAdapter.GetCategories()) lstCatelog->addItem(ToQ(line));
  // The profile list still shows the last category's profiles: mark that category.
  const auto shown = lstCatelog->findItems(ToQ(LastCategoryText), Qt::MatchExactly);
  // This only marks the line: filling the profiles hangs on mouse events, not on a change of the
  // current item. If no line equals the remembered text, nothing is marked.
  if (!shown.isEmpty()) lstCatelog->setCurrentItem(shown.front());
}

void TFloatConvertForm::FillProfiles(const std::string& categoryName) {
  // Holds back repainting until the list is complete, so the half-filled state is not drawn.
  lstProfiles->setUpdatesEnabled(false);
  lstProfiles->clear();
  const TProfileList* profiles = FAdapter.GetCategoryProfiles(categoryName);
  int count = 0;
  if (profiles) {
    for (const auto& profile : *profiles) {
      auto* line = new QListWidgetItem(QStringLiteral("Profile%1").arg(count++));
      // The line keeps a bare pointer to a profile owned by the category's list, so that profile
      // must live as long as the line does.
      line->setData(kProfileRole, QVariant::fromValue(static_cast<const void*>(profile.get())));
      lstProfiles->addItem(line);
    }
  }
  lstProfiles->setUpdatesEnabled(true);
  // The list is 409 - 2 * 24 = 361 pixels high and a line takes 44, so eight lines (352 pixels)
  // fit and the ninth needs scrolling.
  const bool scroll = count >= ScrollProfileCount;
  btnScrollUP->setEnabled(scroll);
  btnScrollDown->setEnabled(scroll);
  // Disabling a button does not stop a timer that is already running, so the timers are stopped
  // here as well.
  if (!scroll) {
    tmrScrollUP->stop();
    tmrSrollDown->stop();
  }
}

const TProfile* TFloatConvertForm::ProfileAt(int row) const {
  const QListWidgetItem* line = lstProfiles->item(row);
  // Reads the pointer back under the same type, const void*, that FillProfiles stored it with. A
  // row outside the list, such as -1 for no selection, gives null.
  return line ? static_cast<const TProfile*>(line->data(kProfileRole).value<const void*>()) : nullptr;
}

// Removes characters from the end until the rest plus ".." fits. If not even one character fits,
// the result is just "..".
QString TFloatConvertForm::FitLineText(const QString& text, int width) const {
  const QFontMetrics fm = fontMetrics();
  if (fm.horizontalAdvance(text) <= width) return text;
  QString cut = text;
  while (!cut.isEmpty() && fm.horizontalAdvance(cut + QStringLiteral("..")) > width) cut.chop(1);
  return cut + QStringLiteral("..");
}

QString TFloatConvertForm::ProfileDescText(const QString& desc) const {
  // The limit is in pixels but the cut is in characters. The result can still be wider than the
  // column, so the drawing code passes it through FitLineText too.
  if (fontMetrics().horizontalAdvance(desc) <= DescMaxWidth) return desc;
  return desc.left(DescCutLength) + QStringLiteral("..");
}

void TFloatConvertForm::lstCatelogDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const {
  const QListWidgetItem* line = lstCatelog->item(index);
  if (!line) return;
  // A line's parts are the category name, the icon number and the title; missing parts give an
  // empty title or no picture.
  const auto parts = ParseCommaText(FromQ(line->text()));
  std::string viewName = parts.size() > 2 ? parts[2] : std::string();
  // The line carries the Chinese title; its category gives the one of the interface's language.
  const TProfileAdp* category = parts.empty() ? nullptr : FAdapter.Service().General().FindCategory(parts[0]);
  // The title is replaced only when it is the category's own Chinese one; a line with a different
  // title is drawn as it stands.
  if (category && category->ViewName == viewName) viewName = category->ShownViewName();
  const int icon = parts.size() > 1 ? ParseDecimal(parts[1]).value_or(-1) : -1;
  painter.fillRect(rect, Qt::white);
  painter.setPen(kCategoryText);
  if (selected) {
    // The highlight starts at 24, to the right of the 16-pixel picture drawn at 4, so the picture
    // keeps its white background.
    painter.fillRect(QRect(QPoint(rect.left() + 24, rect.top()), rect.bottomRight()), kSelection);
    painter.setPen(Qt::black);
  }
  // An icon number that names no picture leaves the picture out.
  if (icon >= 0 && icon < slphmglstFCvt.size())
    painter.drawPixmap(rect.left() + 4, rect.top() + 5, slphmglstFCvt[icon]);
  painter.setFont(font());
  DrawTextAt(painter, rect.left() + kCategoryPictureWidth + 14, rect.top() + 7, rect, ToQ(viewName));
}

void TFloatConvertForm::lstProfilesDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const {
  const TProfile* profile = ProfileAt(index);
  if (!profile) return;
  // Read for every line drawn; the program's own picture when the file is missing.
  QPixmap picture(ToQ(FAdapter.AppDir() + "Resource/mp4.jpg"));
  if (picture.isNull()) picture = ProfilePicture(kProfilePictureSize);
  painter.fillRect(rect, Qt::white);
  painter.setPen(kProfileText);
  if (selected) {
    painter.fillRect(QRect(QPoint(rect.left() + 40, rect.top()), rect.bottomRight()), kSelection);
    painter.setPen(Qt::black);
  }
  painter.drawPixmap(rect.left() + 4, rect.top() + 4, picture);
  // FitLineText measures with the form's font, so the text must be drawn in that same font for the
  // cut to be right.
  painter.setFont(font());
  const int textLeft = rect.left() + picture.width() + 10;
  const int textWidth = rect.right() - textLeft - 3;
  DrawTextAt(painter, textLeft, rect.top() + 6, rect,
             FitLineText(ToQ(profile->ShownFullName() + "(." + profile->ExtName + ")"), textWidth));
  DrawTextAt(painter, textLeft, rect.top() + 25, rect,
             FitLineText(ProfileDescText(ToQ(profile->ShownDesc())), textWidth));
}

bool TFloatConvertForm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // A press counts as well, so a category can be chosen without a preceding mouse move.
  if (watched == lstCatelog->viewport() && (type == QEvent::MouseMove || type == QEvent::MouseButtonPress)) {
    lstCatelogMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
  } else if (watched == lstProfiles->viewport() && type == QEvent::MouseMove) {
    lstProfilesMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
  } else if (watched == btnScrollUP || watched == btnScrollDown) {
    QTimer* timer = watched == btnScrollUP ? tmrScrollUP : tmrSrollDown;
    // btnScrollUPMouseEnter/Leave, btnScrollDownMouseEnter/Leave
    if (type == QEvent::Enter && static_cast<QWidget*>(watched)->isEnabled())
      timer->start();
    else if (type == QEvent::Leave)
      timer->stop();
  }
  // The base class returns false, so the event still reaches its widget; the lists need it for
  // their own press and click handling.
  return QWidget::eventFilter(watched, event);
}

void TFloatConvertForm::lstCatelogMouseMove(const QPoint& pos) {
  const QListWidgetItem* line = lstCatelog->itemAt(pos);
  // Over the empty space below the lines, the last category and its profiles stay.
  if (!line) return;
  const std::string text = FromQ(line->text());
  if (text == LastCategoryText) return;  // no refill while the mouse stays on one category
  lstCatelog->setCurrentItem(const_cast<QListWidgetItem*>(line));
  LastCategoryText = text;
  const auto parts = ParseCommaText(text);
  // The first part of the line is the name under which the adapter finds the category's profiles.
  FillProfiles(parts.empty() ? std::string() : parts[0]);
}

void TFloatConvertForm::lstProfilesMouseMove(const QPoint& pos) {
  if (const QListWidgetItem* line = lstProfiles->itemAt(pos)) {
    const std::string text = FromQ(line->text());
    if (text != LastProfileText) {
      LastProfileText = text;
      lstProfiles->setCurrentItem(const_cast<QListWidgetItem*>(line));
    }
  }
  scrlbxProList->setFocus();
}

void TFloatConvertForm::lstProfilesClick() {
  // The press that begins a click already makes its line the current one in the view, so the
  // current row is the clicked line.
  const TProfile* profile = ProfileAt(lstProfiles->currentRow());
  if (!profile) return;
  FAdapter.SetCurrentProfile(*profile);
  hide();
}

void TFloatConvertForm::SelectProfileRow(int row) {
  lstProfiles->setCurrentRow(row);
  lstProfiles->scrollToItem(lstProfiles->item(row));
}

void TFloatConvertForm::tmrScrolUPTimer() {
  const int row = lstProfiles->currentRow();
  // Stops at the first line, and does nothing when no line is selected (row -1).
  if (lstProfiles->count() > 0 && row > 0) SelectProfileRow(row - 1);
}

void TFloatConvertForm::tmrSrollDownTimer() {
  const int row = lstProfiles->currentRow();
  // Stops at the last line: with nine profiles, row 7 moves to 8 and row 8 stays. With nothing
  // selected it begins at row 0.
  if (lstProfiles->count() > 0 && row < lstProfiles->count() - 1) SelectProfileRow(row < 0 ? 0 : row + 1);
}
