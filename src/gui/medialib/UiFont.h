// The fonts of the windows: the family a control names when it is installed, otherwise
// "Noto Sans CJK SC", so that every Chinese text has its glyphs.
//
// Threads: main thread (font database).
#pragma once

#include <QFont>
#include <QString>

// Family names the windows use.
inline constexpr const char* kSansFamily = "Microsoft Sans Serif";
inline constexpr const char* kYaHeiFamily = "微软雅黑";
inline constexpr const char* kFallbackFamily = "Noto Sans CJK SC";

// `family` when installed, else the fallback family (else the system's sans font), at a height of
// `pixelHeight` pixels.
QFont UiFont(const QString& family, int pixelHeight, bool bold = false);
