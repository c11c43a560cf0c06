// The media information window ("媒体文件信息"): a small tool window that shows the decoder's
// information report of one task item in a read-only, borderless memo that scrolls and lets its
// text be selected and copied.
//
// Ownership: created by the main window on first use of its item information command, owned by
// it. Threads: main thread only.
#pragma once

#include <string>

#include <QWidget>

class QPlainTextEdit;

class TItmDetailFM : public QWidget {
 public:
  // Shown translated (context "TItmDetailFM").
  static constexpr const char* kCaption = QT_TRANSLATE_NOOP("TItmDetailFM", "媒体文件信息");
  static constexpr const char* kNoInfo = QT_TRANSLATE_NOOP("TItmDetailFM", "暂无信息");
  static constexpr const char* kNoData = "No Datas";

  explicit TItmDetailFM(QWidget* owner);

  // Shows the report (its CR LF line breaks make the lines), or "No Datas" for an empty one.
  void ShowInfo(const std::string& text);

  QPlainTextEdit* mmoMdInfo;
};
