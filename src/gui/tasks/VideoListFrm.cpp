#include "gui/tasks/VideoListFrm.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "gui/effects/Watermark.h"
#include "gui/medialib/Images.h"
#include "gui/medialib/UiFont.h"
#include "gui/tasks/VidoeItemFrm.h"
#include "profiles/PfDataAdapter.h"

namespace {

struct TSection {
  const char* Caption;
  int Width;
};
// The captions are shown translated (tr()).
constexpr TSection kSections[] = {
    {QT_TRANSLATE_NOOP("TVideoListFrm", " 预览"), 108},    {QT_TRANSLATE_NOOP("TVideoListFrm", "文件名称"), 160},
    {QT_TRANSLATE_NOOP("TVideoListFrm", "格式"), 60},      {QT_TRANSLATE_NOOP("TVideoListFrm", "总计时长"), 80},
    {QT_TRANSLATE_NOOP("TVideoListFrm", "转换方案"), 166}, {QT_TRANSLATE_NOOP("TVideoListFrm", "输出大小"), 68},
    {QT_TRANSLATE_NOOP("TVideoListFrm", "状态"), 100}};

QStringList LocalPaths(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

}  // namespace

TVideoListFrm::TVideoListFrm(TPfDataAdapter& adapter, TTaskListView& view, QWidget* parent)
    : QWidget(parent), FAdapter(adapter) {
  setObjectName("VideoListFrm");
  resize(kDesignWidth, kDesignHeight);
  setFocusPolicy(Qt::ClickFocus);
  setAcceptDrops(true);

  shdrcntrlHeader = new QHeaderView(Qt::Horizontal, this);
  shdrcntrlHeader->setObjectName("shdrcntrlHeader");
  auto* sections = new QStandardItemModel(0, static_cast<int>(std::size(kSections)), shdrcntrlHeader);
  for (int i = 0; i < static_cast<int>(std::size(kSections)); ++i)
    sections->setHeaderData(i, Qt::Horizontal, tr(kSections[i].Caption));
  shdrcntrlHeader->setModel(sections);
  shdrcntrlHeader->setFont(UiFont(kYaHeiFamily, 12));
  shdrcntrlHeader->setDefaultAlignment(Qt::AlignCenter);
  shdrcntrlHeader->setSectionsClickable(false);
  shdrcntrlHeader->setSectionsMovable(false);
  shdrcntrlHeader->setHighlightSections(false);
  shdrcntrlHeader->setSectionResizeMode(QHeaderView::Fixed);
  shdrcntrlHeader->setStretchLastSection(false);
  for (int i = 0; i < static_cast<int>(std::size(kSections)); ++i)
    shdrcntrlHeader->resizeSection(i, kSections[i].Width);

  scrlbxVLContent = new QScrollArea(this);
  scrlbxVLContent->setObjectName("scrlbxVLContent");
  scrlbxVLContent->setWidgetResizable(true);
  scrlbxVLContent->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrlbxVLContent->horizontalScrollBar()->setSingleStep(38);
  scrlbxVLContent->horizontalScrollBar()->setTracking(true);
  scrlbxVLContent->verticalScrollBar()->setTracking(true);
  scrlbxVLContent->installEventFilter(this);
  scrlbxContent = new QWidget;
  scrlbxContent->setObjectName("scrlbxContent");
  scrlbxContent->setAttribute(Qt::WA_StyledBackground);
  FRowsLayout = new QVBoxLayout(scrlbxContent);
  FRowsLayout->setContentsMargins(0, 0, 0, 0);
  FRowsLayout->setSpacing(0);
  FRowsLayout->addStretch(1);
  scrlbxVLContent->setWidget(scrlbxContent);
  scrlbxContent->installEventFilter(this);

  imgGuideInfo = new QLabel(scrlbxContent);
  imgGuideInfo->setObjectName("imgGuideInfo");
  imgGuideInfo->setPixmap(GuidePicture(0));
  imgGuideInfo->setGeometry(20, 20, 604, 198);
  imgIdxpic = new QLabel(scrlbxContent);
  imgIdxpic->setObjectName("imgIdxpic");
  imgIdxpic->setPixmap(GuidePicture(1));
  imgIdxpic->setGeometry(40, 304, 656, 139);

  resizeEvent(nullptr);
  FList = std::make_unique<TTaskList>(adapter, view);
  FList->SetWatermarkPainter(QtWatermarkPainter());
}

TVideoListFrm::~TVideoListFrm() {
  // The model goes first: a running batch ends while the row widgets and actions still exist.
  FList.reset();
}

TVidoeItemFrm* TVideoListFrm::RowWidget(const TTaskRow* row) const {
  auto it = FWidgets.find(row);
  return it == FWidgets.end() ? nullptr : it->second;
}

std::vector<TVidoeItemFrm*> TVideoListFrm::RowWidgets() const {
  std::vector<TVidoeItemFrm*> widgets;
  if (FList == nullptr) return widgets;
  for (const auto& row : FList->Rows())
    if (TVidoeItemFrm* w = RowWidget(row.get())) widgets.push_back(w);
  return widgets;
}

void TVideoListFrm::resizeEvent(QResizeEvent*) {
  shdrcntrlHeader->setGeometry(0, 0, std::max(width(), kDesignWidth), 20);
  scrlbxVLContent->setGeometry(0, 18, width(), height() - 18);
}

bool TVideoListFrm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == scrlbxVLContent) scrlbxVLContentResize();
    // The hint picture keeps its distance to the bottom of the box.
    if (watched == scrlbxContent) imgIdxpic->move(40, std::max(0, scrlbxContent->height() - 13 - 139));
  }
  return QWidget::eventFilter(watched, event);
}

void TVideoListFrm::keyPressEvent(QKeyEvent* event) {
  // A key event, not a shortcut of the frame's own: a window that binds Delete to a command of its
  // own takes the key first, and the two never compete for it.
  if (event->matches(QKeySequence::Delete)) {
    emit DeletePressed();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TVideoListFrm::scrlbxVLContentResize() {
  const int w = scrlbxVLContent->width();
  shdrcntrlHeader->resizeSection(1, w > 800 ? static_cast<int>(w * 0.28) + 2 : 150);
}

void TVideoListFrm::dragEnterEvent(QDragEnterEvent* event) {
  if (!LocalPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TVideoListFrm::dropEvent(QDropEvent* event) {
  const QStringList paths = LocalPaths(event->mimeData());
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  emit PathsDropped(paths);
}

// ---- the rows -------------------------------------------------------------------------------

TVidoeItemFrm* TVideoListFrm::NewRowWidget(const TTaskList::PRow& row) {
  auto* w = new TVidoeItemFrm(*FList, row, FAdapter.AppDir(), scrlbxContent);
  // A press on a row gives the list the focus (for the Delete key) before the row is selected.
  connect(w, &TVidoeItemFrm::Pressed, this, [this] { setFocus(Qt::MouseFocusReason); });
  connect(w, &TVidoeItemFrm::EffectsClicked, this, &TVideoListFrm::EffectsClicked);
  connect(w, &TVidoeItemFrm::ThumbnailClicked, this, &TVideoListFrm::ThumbnailClicked);
  connect(w, &TVidoeItemFrm::ProfileIconClicked, this, &TVideoListFrm::ProfileIconClicked);
  return w;
}

void TVideoListFrm::RowsChanged() {
  if (FList == nullptr) return;  // the model is going (its destructor ends a running batch)
  // Widgets of rows that left the list go (later: one of them may be handling its click).
  std::map<const TTaskRow*, bool> present;
  for (const auto& row : FList->Rows()) present[row.get()] = true;
  for (auto it = FWidgets.begin(); it != FWidgets.end();) {
    if (present.count(it->first) == 0) {
      FRowsLayout->removeWidget(it->second);
      it->second->hide();
      it->second->deleteLater();
      it = FWidgets.erase(it);
    } else {
      ++it;
    }
  }
  // New rows get widgets; all stack from the top in list order. Widgets already in their place
  // stay, so rows arriving one by one cost no relayout of the rows before them.
  int position = 0;
  for (const auto& row : FList->Rows()) {
    auto [it, created] = FWidgets.try_emplace(row.get(), nullptr);
    if (created) it->second = NewRowWidget(row);
    TVidoeItemFrm* w = it->second;
    QLayoutItem* there = FRowsLayout->itemAt(position);
    if (there == nullptr || there->widget() != w) {
      FRowsLayout->removeWidget(w);
      FRowsLayout->insertWidget(position, w);
    }
    if (created) w->show();
    ++position;
  }
  imgGuideInfo->setVisible(FList->GuidesVisible());
  imgIdxpic->setVisible(FList->GuidesVisible());
  scrlbxContent->update();
}

void TVideoListFrm::RowChanged(const TTaskRow& row) {
  if (TVidoeItemFrm* w = RowWidget(&row)) w->Refresh();
}
