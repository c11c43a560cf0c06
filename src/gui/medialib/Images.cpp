/*
 * Paints the interface's pictures in code with QPainter. For the numbered lists, ListImage turns a
 * list and an index into a call of one drawing function, which composes the picture from the Sym
 * functions on a clear canvas, and Cached keeps the result. The splash and guide pictures use the
 * same cache and enlarge ActionImage tiles, while ProfilePicture draws anew on every call. Cache
 * keys carry no language, so translated text in a cached picture stays in the language that was
 * installed when it was first drawn.
 */
#include "gui/medialib/Images.h"

#include <QCoreApplication>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <functional>

#include "BuildConfig.h"
#include "gui/medialib/UiFont.h"

namespace {

// Colours of one drawing: the tile or symbol colour and the colour of what is drawn on it.
struct TInk {
  QColor Base;
  QColor Mark = Qt::white;
};

constexpr QColor kGreen{0x2e, 0x9e, 0x44};
constexpr QColor kRed{0xd0, 0x3b, 0x2f};
constexpr QColor kBlue{0x1f, 0x6f, 0xd1};
constexpr QColor kOrange{0xe8, 0x8a, 0x00};
constexpr QColor kPurple{0x7d, 0x4c, 0xc2};
constexpr QColor kTeal{0x12, 0x8f, 0x9a};
constexpr QColor kSlate{0x4f, 0x6d, 0x8a};
constexpr QColor kGold{0xd9, 0xa4, 0x06};
// Greys of the disabled pictures: the first two replace tile and mark in ActionImage, the third
// replaces the symbol colour in PlayerImage, which has no tile.
constexpr QColor kGreyBase{0xa9, 0xad, 0xb2};
constexpr QColor kGreyMark{0xf2, 0xf2, 0xf2};
constexpr QColor kGreySymbol{0x9c, 0xa0, 0xa5};

// A new QPixmap holds undefined pixels, so the fill must come before any painting. It also gives
// the pixmap an alpha channel, which keeps the area around the shapes clear.
QPixmap Canvas(int w, int h) {
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  return pm;
}

// A rounded tile with a soft vertical gradient, the ground of the 43 x 43 action images.
void Tile(QPainter& p, const QRectF& r, const QColor& base) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, base.lighter(135));
  g.setColorAt(1, base.darker(115));
  p.setPen(QPen(base.darker(140), 1));
  p.setBrush(g);
  // The half-pixel inset makes the 1-pixel border fall on whole pixels. For the 41-pixel square at
  // (1, 1) the outline runs from 1.5 to 41.5, so its sides fill pixel columns 1 and 41 instead of
  // blurring over two columns each.
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.width() * 0.2, r.height() * 0.2);
  // A light band across the upper half.
  QLinearGradient shine(r.topLeft(), QPointF(r.left(), r.center().y()));
  // The band ends at the tile's middle, exactly where this gradient reaches alpha 0, so it fades
  // out without a visible lower edge. For the 41-pixel tile both lie at y = 21.5.
  shine.setColorAt(0, QColor(255, 255, 255, 90));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  p.drawRoundedRect(r.adjusted(2, 2, -2, -r.height() / 2), r.width() * 0.16, r.height() * 0.16);
}

// With round caps drawPoint paints a disc as wide as the pen; SymList and SymInfo rely on this for
// their dots.
QPen Stroke(const QColor& c, qreal width) { return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// ---- symbols, drawn into a square `r` -------------------------------------------------------

void SymStop(QPainter& p, const QRectF& r, const QColor& c) {
  // The Sym functions take their sizes as fractions of r's width, so the same code serves 43-pixel
  // tiles and 16-pixel icons. Vertical offsets use the width too, which is why r must be square.
  // They set the pen and brush they need and do not restore the old ones.
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  const qreal s = r.width() * 0.46;
  p.drawRoundedRect(QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), s * 0.12, s * 0.12);
}

// The triangle spans 0.34 to 0.78 of the width, which looks off centre, but its centre of gravity
// lies at (0.34 + 0.34 + 0.78) / 3 = 0.49. The thin stroke in the fill colour rounds the corners.
void SymPlay(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  QPolygonF tri{QPointF(r.left() + w * 0.34, r.top() + w * 0.24), QPointF(r.left() + w * 0.34, r.top() + w * 0.76),
                QPointF(r.left() + w * 0.78, r.top() + w * 0.5)};
  p.setPen(Stroke(c, w * 0.04));
  p.setBrush(c);
  p.drawPolygon(tri);
}

// The bars cover 0.28 to 0.43 and 0.57 to 0.72 of the width, so they mirror each other about the
// middle. Changing one offset means changing the other.
void SymPause(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(r.left() + w * 0.28, r.top() + w * 0.24, w * 0.15, w * 0.52), w * 0.03, w * 0.03);
  p.drawRoundedRect(QRectF(r.left() + w * 0.57, r.top() + w * 0.24, w * 0.15, w * 0.52), w * 0.03, w * 0.03);
}

void SymDocument(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  // The edges of the sheet: left, top, right (rr, since r is the rectangle) and bottom. The
  // sheet's middle is at 0.46 of the width, left of centre, towards the side away from the badge
  // ActionImage adds.
  const qreal l = r.left() + w * 0.24, t = r.top() + w * 0.16, rr = r.left() + w * 0.68, b = r.top() + w * 0.84;
  const qreal fold = w * 0.14;
  QPainterPath path;
  path.moveTo(l, t);
  // The outline cuts the top right corner diagonally by fold; the two lines drawn after the path
  // close the small triangle that reads as the turned-down corner.
  path.lineTo(rr - fold, t);
  path.lineTo(rr, t + fold);
  path.lineTo(rr, b);
  path.lineTo(l, b);
  path.closeSubpath();
  p.setPen(Stroke(c, w * 0.06));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.drawLine(QPointF(rr - fold, t), QPointF(rr - fold, t + fold));
  p.drawLine(QPointF(rr - fold, t + fold), QPointF(rr, t + fold));
}

// Draws the folder as an outline in c, or filled with c, with a darker edge and a light line
// across the front. The tab is 0.24 of the width long and then slopes down by 0.08 to the top edge
// of the body.
void SymFolder(QPainter& p, const QRectF& r, const QColor& c, bool filled) {
  const qreal w = r.width();
  QPainterPath path;
  const qreal l = r.left() + w * 0.14, t = r.top() + w * 0.26, rr = r.left() + w * 0.86, b = r.top() + w * 0.78;
  path.moveTo(l, b);
  path.lineTo(l, t);
  path.lineTo(l + w * 0.24, t);
  path.lineTo(l + w * 0.31, t + w * 0.08);
  path.lineTo(rr, t + w * 0.08);
  path.lineTo(rr, b);
  path.closeSubpath();
  p.setPen(Stroke(filled ? c.darker(130) : c, w * (filled ? 0.06 : 0.06)));
  p.setBrush(filled ? QBrush(c) : QBrush(Qt::NoBrush));
  p.drawPath(path);
  if (filled) {
    p.setPen(Stroke(c.lighter(140), w * 0.05));
    p.drawLine(QPointF(l + w * 0.04, t + w * 0.2), QPointF(rr - w * 0.04, t + w * 0.2));
  }
}

// A small badge (plus, minus or cross) in the lower right, on a disc of the tile colour.
enum class TBadge { Plus, Minus, Cross };
// Call this after the symbol, because the filled disc has to cover the symbol's corner. The centre
// is at 0.7 of the width and the radius is 0.2, so with half its stroke the disc ends at 0.92,
// inside r. The strokes of the mark reach 0.55 of the radius from the centre along each axis.
void Badge(QPainter& p, const QRectF& r, TBadge kind, const QColor& disc, const QColor& mark) {
  const qreal w = r.width();
  const QPointF c(r.left() + w * 0.7, r.top() + w * 0.7);
  const qreal rad = w * 0.2;
  p.setPen(Stroke(mark, w * 0.04));
  p.setBrush(disc);
  p.drawEllipse(c, rad, rad);
  p.setPen(Stroke(mark, w * 0.065));
  const qreal a = rad * 0.55;
  switch (kind) {
    case TBadge::Plus:
      p.drawLine(QPointF(c.x() - a, c.y()), QPointF(c.x() + a, c.y()));
      p.drawLine(QPointF(c.x(), c.y() - a), QPointF(c.x(), c.y() + a));
      break;
    case TBadge::Minus:
      p.drawLine(QPointF(c.x() - a, c.y()), QPointF(c.x() + a, c.y()));
      break;
    case TBadge::Cross:
      p.drawLine(QPointF(c.x() - a, c.y() - a), QPointF(c.x() + a, c.y() + a));
      p.drawLine(QPointF(c.x() - a, c.y() + a), QPointF(c.x() + a, c.y() - a));
      break;
  }
}

void SymList(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  p.setPen(Stroke(c, w * 0.07));
  for (int i = 0; i < 3; ++i) {
    // The rows lie at 0.3, 0.47 and 0.64 of the width. The last line stops at 0.55 instead of 0.8,
    // so less of it runs under the badge that ActionImage puts in that corner.
    const qreal y = r.top() + w * (0.3 + 0.17 * i);
    p.drawPoint(QPointF(r.left() + w * 0.2, y));
    p.drawLine(QPointF(r.left() + w * 0.33, y), QPointF(r.left() + w * (i == 2 ? 0.55 : 0.8), y));
  }
}

void SymScissors(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  p.setPen(Stroke(c, w * 0.065));
  p.setBrush(Qt::NoBrush);
  const QPointF l(r.left() + w * 0.3, r.top() + w * 0.72), rr(r.left() + w * 0.7, r.top() + w * 0.72);
  const qreal rad = w * 0.11;
  p.drawEllipse(l, rad, rad);
  p.drawEllipse(rr, rad, rad);
  // Each blade starts on the rim of its ring, as 0.7 of the radius both across and up is about 45
  // degrees, and ends above the opposite ring. That is what makes the two blades cross.
  p.drawLine(QPointF(l.x() + rad * 0.7, l.y() - rad * 0.7), QPointF(r.left() + w * 0.68, r.top() + w * 0.18));
  p.drawLine(QPointF(rr.x() - rad * 0.7, rr.y() - rad * 0.7), QPointF(r.left() + w * 0.32, r.top() + w * 0.18));
}

void SymInfo(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  p.setPen(Stroke(c, w * 0.06));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(r.center(), w * 0.32, w * 0.32);
  p.setPen(Stroke(c, w * 0.09));
  p.drawPoint(QPointF(r.center().x(), r.top() + w * 0.33));
  p.drawLine(QPointF(r.center().x(), r.top() + w * 0.46), QPointF(r.center().x(), r.top() + w * 0.68));
}

// Two arrows chasing each other round a circle: the convert symbol.
void SymConvert(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  const QRectF ring = QRectF(r.left() + w * 0.22, r.top() + w * 0.22, w * 0.56, w * 0.56);
  p.setPen(Stroke(c, w * 0.075));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The arcs
  // cover 30 to 160 and 210 to 340 degrees, which leaves two gaps of 50 degrees for the arrow
  // heads.
  p.drawArc(ring, 30 * 16, 130 * 16);
  p.drawArc(ring, 210 * 16, 130 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // Draws one arrow head on the ring at angleDeg. The sine is subtracted because y grows downwards
  // on the screen while the angle runs counter-clockwise. The point named tip is the middle of the
  // triangle's base; the sharp end lies s further along the direction of travel.
  auto head = [&](qreal angleDeg, qreal dir) {
    const qreal a = qDegreesToRadians(angleDeg);
    const QPointF tip(ring.center().x() + std::cos(a) * ring.width() / 2,
                      ring.center().y() - std::sin(a) * ring.height() / 2);
    // Tangent direction of travel (counter-clockwise when dir = 1).
    const QPointF t(-std::sin(a) * dir, -std::cos(a) * dir);
    // Unit vector pointing outwards from the ring's centre. It is at right angles to t, so the
    // base of the head, 1.6 times s wide, lies across the arc.
    const QPointF n(std::cos(a), -std::sin(a));
    const qreal s = w * 0.13;
    QPolygonF tri{tip + t * s, tip - n * s * 0.8, tip + n * s * 0.8};
    p.drawPolygon(tri);
  };
  // These are the end angles of the two arcs, 30 + 130 and 210 + 130, and must change with them.
  head(160, 1);
  head(340, 1);
}

void SymGrid(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // The block of four is 2 * s + g wide, 0.52 of the width, and starting at the centre minus s and
  // half a gap puts it in the middle. On a 41-pixel tile the squares are about 9 pixels and the
  // gap 3.3.
  const qreal s = w * 0.22, g = w * 0.08, x0 = r.center().x() - s - g / 2, y0 = r.center().y() - s - g / 2;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) p.drawRoundedRect(QRectF(x0 + i * (s + g), y0 + j * (s + g), s, s), s * 0.2, s * 0.2);
}

void SymArrow(QPainter& p, const QRectF& r, const QColor& c, bool up) {
  const qreal w = r.width();
  p.setPen(Stroke(c, w * 0.13));
  const qreal cx = r.center().x();
  const qreal tip = up ? r.top() + w * 0.22 : r.bottom() - w * 0.22;
  const qreal tail = up ? r.bottom() - w * 0.2 : r.top() + w * 0.2;
  // The barbs must run back from the tip towards the tail, so the sign follows the direction. In a
  // 16-pixel square the down arrow has its tip at y = 12.48 and its barbs end at 12.48 - 4.16 =
  // 8.32.
  const qreal d = up ? w * 0.26 : -w * 0.26;
  p.drawLine(QPointF(cx, tip), QPointF(cx, tail));
  p.drawLine(QPointF(cx, tip), QPointF(cx - w * 0.26, tip + d));
  p.drawLine(QPointF(cx, tip), QPointF(cx + w * 0.26, tip + d));
}

void SymCross(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  p.setPen(Stroke(c, w * 0.15));
  p.drawLine(QPointF(r.left() + w * 0.25, r.top() + w * 0.25), QPointF(r.right() - w * 0.25, r.bottom() - w * 0.25));
  p.drawLine(QPointF(r.left() + w * 0.25, r.bottom() - w * 0.25), QPointF(r.right() - w * 0.25, r.top() + w * 0.25));
}

void SymStar(QPainter& p, const QRectF& r, const QColor& c, bool filled) {
  QPolygonF star;
  for (int i = 0; i < 10; ++i) {
    // Ten corners 36 degrees apart, alternating between the outer and the inner radius. The first
    // is at -90 degrees, which is straight up because y grows downwards.
    const qreal a = qDegreesToRadians(-90.0 + i * 36.0);
    const qreal rad = r.width() * (i % 2 == 0 ? 0.46 : 0.2);
    // The centre is lowered by 0.03 of the width to balance the shape: the top point reaches 0.46
    // above it, but the lower points only 0.46 * cos 36 = 0.37 below.
    star << QPointF(r.center().x() + std::cos(a) * rad, r.center().y() + 0.03 * r.width() + std::sin(a) * rad);
  }
  p.setPen(Stroke(c.darker(125), r.width() * 0.07));
  p.setBrush(filled ? QBrush(c) : QBrush(Qt::NoBrush));
  p.drawPolygon(star);
}

// A wand with a spark: edit the effects.
void SymWand(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  p.setPen(Stroke(c, w * 0.14));
  p.drawLine(QPointF(r.left() + w * 0.18, r.bottom() - w * 0.18), QPointF(r.left() + w * 0.62, r.top() + w * 0.38));
  // The spark is gold whatever c is; c colours the stick alone.
  p.setPen(Stroke(kGold, w * 0.08));
  const QPointF s(r.left() + w * 0.74, r.top() + w * 0.26);
  p.drawLine(s - QPointF(w * 0.17, 0), s + QPointF(w * 0.17, 0));
  p.drawLine(s - QPointF(0, w * 0.17), s + QPointF(0, w * 0.17));
}

void SymCamera(QPainter& p, const QRectF& r, const QColor& c) {
  const qreal w = r.width();
  p.setPen(Stroke(c, w * 0.08));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(r.left() + w * 0.1, r.top() + w * 0.3, w * 0.8, w * 0.55), w * 0.08, w * 0.08);
  p.drawRect(QRectF(r.left() + w * 0.35, r.top() + w * 0.16, w * 0.3, w * 0.14));
  // 0.575 is the middle of the camera body, which runs from 0.3 to 0.85 of the width, and not of
  // the whole square.
  p.drawEllipse(QPointF(r.center().x(), r.top() + w * 0.575), w * 0.15, w * 0.15);
}

void SymSpeaker(QPainter& p, const QRectF& r, const QColor& c, bool muted) {
  const qreal w = r.width();
  QPolygonF body{QPointF(r.left() + w * 0.1, r.top() + w * 0.38),  QPointF(r.left() + w * 0.28, r.top() + w * 0.38),
                 QPointF(r.left() + w * 0.52, r.top() + w * 0.16), QPointF(r.left() + w * 0.52, r.top() + w * 0.84),
                 QPointF(r.left() + w * 0.28, r.top() + w * 0.62), QPointF(r.left() + w * 0.1, r.top() + w * 0.62)};
  p.setPen(Stroke(c, w * 0.05));
  p.setBrush(c);
  p.drawPolygon(body);
  p.setBrush(Qt::NoBrush);
  p.setPen(Stroke(c, w * 0.08));
  if (muted) {
    p.drawLine(QPointF(r.left() + w * 0.64, r.top() + w * 0.36), QPointF(r.left() + w * 0.9, r.top() + w * 0.64));
    p.drawLine(QPointF(r.left() + w * 0.64, r.top() + w * 0.64), QPointF(r.left() + w * 0.9, r.top() + w * 0.36));
  } else {
    // Starting 50 degrees below three o'clock and sweeping 100 degrees gives waves that open to
    // the right and are even above and below the middle. Both rectangles are centred at half the
    // height, so the larger wave lies around the smaller one.
    p.drawArc(QRectF(r.left() + w * 0.36, r.top() + w * 0.3, w * 0.4, w * 0.4), -50 * 16, 100 * 16);
    p.drawArc(QRectF(r.left() + w * 0.3, r.top() + w * 0.14, w * 0.66, w * 0.72), -50 * 16, 100 * 16);
  }
}

// ---- list drawings ---------------------------------------------------------------------------

QPixmap ActionImage(int index, bool disabled) {
  // Tile colours by index. The table has 11 entries, so a new picture needs an entry here, a wider
  // range check, a case in the switch and a higher count in ListImageCount.
  static const QColor bases[] = {kRed, kGreen, kGreen, kRed, kPurple, kSlate, kOrange, kRed, kBlue, kTeal, kOrange};
  if (index < 0 || index > 10) return {};
  QPixmap pm = Canvas(43, 43);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(1, 1, 41, 41);
  // Disabling swaps the two colours and nothing else, so both states of a picture have the same
  // shape.
  const QColor base = disabled ? kGreyBase : bases[index];
  const QColor mark = disabled ? kGreyMark : QColor(Qt::white);
  Tile(p, r, base);
  switch (index) {
    case 0:
      SymStop(p, r, mark);
      break;
    case 1:
      // The sheet moves up and left to make room for the badge, which is drawn second to lie on
      // top. The badge's disc takes base.darker(115), the colour at the lower end of the tile's
      // gradient.
      SymDocument(p, r.translated(-3, -2), mark);
      Badge(p, r, TBadge::Plus, base.darker(115), mark);
      break;
    case 2:
      SymFolder(p, r.translated(-2, -3), mark, false);
      Badge(p, r, TBadge::Plus, base.darker(115), mark);
      break;
    case 3:
      SymList(p, r.translated(-3, -3), mark);
      Badge(p, r, TBadge::Cross, base.darker(115), mark);
      break;
    case 4:
      SymScissors(p, r, mark);
      break;
    case 5:
      SymInfo(p, r, mark);
      break;
    case 6:
      SymPause(p, r, mark);
      break;
    case 7:
      SymDocument(p, r.translated(-3, -2), mark);
      Badge(p, r, TBadge::Minus, base.darker(115), mark);
      break;
    case 8:
      SymConvert(p, r, mark);
      break;
    case 9:
      SymGrid(p, r, mark);
      break;
    case 10:
      SymPlay(p, r, mark);
      break;
  }
  return pm;
}

QPixmap SmallImage(int index) {
  if (index < 0 || index > 7) return {};
  QPixmap pm = Canvas(16, 16);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, 16, 16);
  switch (index) {
    case 0:
      // The grid fills just 0.52 of its square, so it gets a square one pixel larger on every
      // side: 18 pixels instead of 16 make the block 9.4 pixels wide instead of 8.3. The info
      // symbol below is enlarged in the same way.
      SymGrid(p, r.adjusted(-1, -1, 1, 1), kTeal);
      break;
    case 1:
      SymFolder(p, r, kGold, true);
      break;
    case 2:
      SymCross(p, r, kRed);
      break;
    case 3:
      SymInfo(p, r.adjusted(-1, -1, 1, 1), kBlue);
      break;
    case 4:
      SymArrow(p, r, kBlue, false);
      break;
    case 5:
      SymArrow(p, r, kBlue, true);
      break;
    case 6:
      SymStar(p, r, kGold, true);
      break;
    case 7:
      SymWand(p, r, kSlate);
      break;
  }
  return pm;
}

QPixmap PlayerImage(int index, bool disabled) {
  if (index < 0 || index > 5) return {};
  // Symbol colours by index, used in the enabled state. The six entries match the range check
  // above and the count ListImageCount gives for both player lists.
  static const QColor inks[] = {kRed, kBlue, kGreen, kSlate, kRed, kSlate};
  QPixmap pm = Canvas(16, 16);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, 16, 16);
  const QColor c = disabled ? kGreySymbol : inks[index];
  switch (index) {
    case 0:
      // SymStop's square takes 0.46 of the width, small next to the other symbols. Growing r to 22
      // pixels makes the side 10.1 pixels instead of 7.4 and still fits the canvas.
      SymStop(p, r.adjusted(-3, -3, 3, 3), c);
      break;
    case 1:
      SymPause(p, r.adjusted(-1, -1, 1, 1), c);
      break;
    case 2:
      SymPlay(p, r.adjusted(-1, -1, 1, 1), c);
      break;
    case 3:
      SymCamera(p, r, c);
      break;
    case 4:
      SymSpeaker(p, r, c, true);
      break;
    case 5:
      SymSpeaker(p, r, c, false);
      break;
  }
  return pm;
}

QPixmap LargeImage(int index) {
  if (index < 0 || index > 1) return {};
  QPixmap pm = Canvas(64, 64);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(2, 2, 60, 60);
  // The light centre sits up and left at (24, 22), as if lit from there. The radius of 44 reaches
  // past the far edge of the disc, which is about 42.8 away, so the gradient covers the whole
  // button.
  QRadialGradient g(r.center() - QPointF(8, 10), 44);
  g.setColorAt(0, QColor(255, 255, 255, 235));
  g.setColorAt(1, QColor(200, 206, 214, 210));
  p.setPen(QPen(QColor(90, 100, 112, 200), 2));
  p.setBrush(g);
  p.drawEllipse(r);
  const QColor mark(60, 70, 84);
  if (index == 0)
    SymPlay(p, r.translated(2, 0), mark);
  else
    SymPause(p, r, mark);
  return pm;
}

QPixmap CategoryImage(int index) {
  if (index < 0 || index > 8) return {};
  QPixmap pm = Canvas(16, 16);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Used by the star in the last case alone. The other cases give fixed coordinates for the 16 x
  // 16 canvas and would not follow a change of its size.
  const QRectF r(0, 0, 16, 16);
  switch (index) {
    case 0: {  // film frame
      p.setPen(Qt::NoPen);
      p.setBrush(kBlue);
      p.drawRoundedRect(QRectF(1, 3, 14, 10), 1.5, 1.5);
      p.setBrush(Qt::white);
      // Four pairs of holes at x = 2.5, 5.7, 8.9 and 12.1. The last ends at 13.7, inside the
      // film's right edge at 15.
      for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(2.5 + i * 3.2, 4, 1.6, 1.4));
        p.drawRect(QRectF(2.5 + i * 3.2, 10.6, 1.6, 1.4));
      }
      break;
    }
    case 1: {  // HD badge
      p.setPen(Qt::NoPen);
      p.setBrush(kPurple);
      p.drawRoundedRect(QRectF(0.5, 3, 15, 10), 2, 2);
      QFont f = UiFont("DejaVu Sans", 8, true);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(QRectF(0.5, 3, 15, 10), Qt::AlignCenter, "HD");
      break;
    }
    case 2: {  // disc
      // The highlight is up and left of the disc's centre; a radius of 10 just covers the far
      // edge, 9.8 away.
      QRadialGradient g(QPointF(6, 6), 10);
      g.setColorAt(0, QColor(235, 240, 248));
      g.setColorAt(1, QColor(150, 165, 190));
      p.setPen(QPen(kSlate, 1));
      p.setBrush(g);
      p.drawEllipse(QPointF(8, 8), 7, 7);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(8, 8), 2, 2);
      break;
    }
    case 3: {  // globe
      p.setPen(QPen(kTeal, 1.3));
      p.setBrush(QColor(0xd8, 0xf1, 0xf3));
      p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(8, 8), 3, 6.5);
      p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
      break;
    }
    case 4: {  // phone
      p.setPen(QPen(kSlate.darker(120), 1.2));
      p.setBrush(kSlate);
      p.drawRoundedRect(QRectF(4.5, 1, 7, 14), 1.5, 1.5);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xcf, 0xe6, 0xff));
      p.drawRect(QRectF(5.6, 3, 4.8, 8.5));
      break;
    }
    case 5: {  // tablet
      p.setPen(QPen(kSlate.darker(120), 1.2));
      p.setBrush(kSlate);
      p.drawRoundedRect(QRectF(1.5, 2, 13, 12), 1.5, 1.5);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xcf, 0xe6, 0xff));
      p.drawRect(QRectF(3, 3.4, 10, 9.2));
      break;
    }
    case 6: {  // portable player with a wheel
      p.setPen(QPen(kOrange.darker(130), 1.1));
      p.setBrush(kOrange);
      p.drawRoundedRect(QRectF(3.5, 1, 9, 14), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(5, 2.5, 6, 4.5));
      p.drawEllipse(QPointF(8, 11), 2.4, 2.4);
      break;
    }
    case 7: {  // note
      p.setPen(Stroke(kGreen, 1.6));
      p.drawLine(QPointF(6.5, 12), QPointF(6.5, 3));
      p.drawLine(QPointF(6.5, 3), QPointF(13, 2));
      p.drawLine(QPointF(13, 2), QPointF(13, 10.5));
      p.setPen(Qt::NoPen);
      p.setBrush(kGreen);
      // Each head is centred 1.9 left of its stem and is 2.4 wide on either side, so it overlaps
      // the stem and leaves no gap.
      p.drawEllipse(QPointF(4.6, 12.3), 2.4, 1.9);
      p.drawEllipse(QPointF(11.1, 10.8), 2.4, 1.9);
      break;
    }
    case 8:
      SymStar(p, r, kGold, true);
      break;
  }
  return pm;
}

// Pictures drawn once per process. Kept until the process ends and never destroyed, so that no
// pixmap outlives the application object's platform.
QPixmap Cached(const QString& name, const std::function<QPixmap()>& draw) {
  static auto* cache = new QHash<QString, QPixmap>;
  // The name is the whole key: two pictures sharing a name would both show the one drawn first. A
  // pixmap returned from here shares its data with the cache, and painting on that copy detaches
  // it without changing the stored picture.
  auto it = cache->find(name);
  if (it == cache->end()) it = cache->insert(name, draw());
  return *it;
}

// A text drawn with the fallback-aware font in the given pixel height.
void Text(QPainter& p, const QRectF& r, const QString& text, int px, bool bold, const QColor& c, int flags) {
  // The painter keeps this font and pen afterwards, so a caller that draws lines next has to set
  // its own pen again, as GuidePicture does for its arrows.
  p.setFont(UiFont(kYaHeiFamily, px, bold));
  p.setPen(c);
  p.drawText(r, flags, text);
}

}  // namespace

// The number of valid indexes of a list. ListImage checks against it, so it has to agree with the
// range check in the list's drawing function; a value outside the enumeration gives 0, which makes
// every index invalid.
int ListImageCount(TImageList list) {
  switch (list) {
    case TImageList::Action43:
    case TImageList::Action43Disabled:
      return 11;
    case TImageList::Small16:
      return 8;
    case TImageList::Player16:
    case TImageList::Player16Disabled:
      return 6;
    case TImageList::Large64:
      return 2;
    case TImageList::Category:
      return 9;
  }
  return 0;
}

QPixmap ListImage(TImageList list, int index) {
  if (index < 0 || index >= ListImageCount(list)) return {};
  // The key joins the list's number and the index, so list 2 and index 5 make "list2.5". Bad
  // indexes were turned away above and leave no entry. Capturing by reference is fine because
  // Cached runs the function before it returns.
  return Cached(QString("list%1.%2").arg(static_cast<int>(list)).arg(index), [&]() -> QPixmap {
    switch (list) {
      case TImageList::Action43:
        return ActionImage(index, false);
      case TImageList::Action43Disabled:
        return ActionImage(index, true);
      case TImageList::Small16:
        return SmallImage(index);
      case TImageList::Player16:
        return PlayerImage(index, false);
      case TImageList::Player16Disabled:
        return PlayerImage(index, true);
      case TImageList::Large64:
        return LargeImage(index);
      case TImageList::Category:
        return CategoryImage(index);
    }
    return {};
  });
}

QIcon ListIcon(TImageList list, int index) {
  QIcon icon;
  const QPixmap normal = ListImage(list, index);
  if (normal.isNull()) return icon;
  icon.addPixmap(normal, QIcon::Normal);
  // Two lists have their own drawn disabled pictures. For the others nothing is added, and Qt
  // derives the disabled look from the normal picture.
  QPixmap disabled;
  if (list == TImageList::Action43)
    disabled = ListImage(TImageList::Action43Disabled, index);
  else if (list == TImageList::Player16)
    disabled = ListImage(TImageList::Player16Disabled, index);
  if (!disabled.isNull()) icon.addPixmap(disabled, QIcon::Disabled);
  return icon;
}

QPixmap SplashPicture() {
  return Cached("splash", [] {
    // No clear fill is needed here, since the gradient below covers every pixel.
    QPixmap pm(400, 260);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 260);
    g.setColorAt(0, QColor(0x2b, 0x4f, 0x7e));
    g.setColorAt(1, QColor(0x10, 0x22, 0x3d));
    p.fillRect(pm.rect(), g);
    // A film strip across the lower part.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawRect(QRectF(0, 168, 400, 46));
    p.setBrush(QColor(255, 255, 255, 60));
    // The holes run from x = 6 to x = 384 in steps of 18. Both rows stay 4 pixels from the strip's
    // edges: the strip spans y = 168 to 214, the rows 172 to 178 and 204 to 210.
    for (int x = 6; x < 400; x += 18) {
      p.drawRoundedRect(QRectF(x, 172, 9, 6), 1.5, 1.5);
      p.drawRoundedRect(QRectF(x, 204, 9, 6), 1.5, 1.5);
    }
    // Five frames, 66 wide with gaps of 12, from x = 14 to 392. The hue goes from 200 to 300 in
    // steps of 25, so it stays below the limit of 360.
    for (int i = 0; i < 5; ++i) {
      QLinearGradient fg(0, 182, 0, 200);
      fg.setColorAt(0, QColor::fromHsv(200 + i * 25, 120, 230));
      fg.setColorAt(1, QColor::fromHsv(200 + i * 25, 160, 160));
      p.setBrush(fg);
      p.drawRect(QRectF(14 + i * 78, 182, 66, 18));
    }
    // The convert symbol on a tile, and the title.
    const QPixmap tile = ActionImage(8, false).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap(28, 44, tile);
    Text(p, QRectF(106, 40, 290, 36), "TravikMTS/M2TS", 28, true, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    Text(p, QRectF(106, 76, 290, 30), QCoreApplication::translate("Images", "视频转换器"), 22, true,
         QColor(0xd6, 0xe6, 0xfb), Qt::AlignLeft | Qt::AlignVCenter);
    // The version replaces %1 after the translation, so a translated text can put the number
    // wherever its language needs it.
    Text(p, QRectF(106, 112, 290, 20), QCoreApplication::translate("Images", "版本 %1").arg(MTS_VERSION), 13, false,
         QColor(0xb0, 0xc4, 0xe0), Qt::AlignLeft | Qt::AlignVCenter);
    Text(p, QRectF(20, 226, 360, 22), QCoreApplication::translate("Images", "正在加载, 请稍候..."), 13, false,
         QColor(0xd0, 0xdc, 0xee), Qt::AlignLeft | Qt::AlignVCenter);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, 399, 259));
    return pm;
  });
}

QPixmap GuidePicture(int index) {
  if (index == 0) {
    return Cached("guide0", [] {
      QPixmap pm = Canvas(604, 198);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(QColor(0xb9, 0xc3, 0xcf), 1, Qt::DashLine));
      p.setBrush(QColor(0xf7, 0xf9, 0xfc));
      p.drawRoundedRect(QRectF(0.5, 0.5, 603, 197), 10, 10);
      Text(p, QRectF(0, 12, 604, 28), QCoreApplication::translate("Images", "三步完成视频转换"), 18, true,
           QColor(0x33, 0x44, 0x55), Qt::AlignCenter);
      // Image is an index for ActionImage. The two strings are source texts: QT_TRANSLATE_NOOP
      // merely marks them for the translation tools, and the lookup happens in the loop below.
      struct TStep {
        int Image;
        const char* Title;
        const char* Text;
      };
      // Painted translated (context "Images").
      const TStep steps[] = {{1, QT_TRANSLATE_NOOP("Images", "1. 添加文件"),
                              QT_TRANSLATE_NOOP("Images", "点击\"添加文件\"按钮,\n选择MTS/M2TS视频")},
                             {9, QT_TRANSLATE_NOOP("Images", "2. 选择转换方案"),
                              QT_TRANSLATE_NOOP("Images", "点击方案图标或\n\"选择转换方案\"框")},
                             {8, QT_TRANSLATE_NOOP("Images", "3. 开始转换"),
                              QT_TRANSLATE_NOOP("Images", "选中文件后点击\n\"开始转换\"按钮")}};
      for (int i = 0; i < 3; ++i) {
        // Columns 170 wide start at x = 30, 224 and 418, and the last ends at 588 of 604. The
        // 50-pixel tile at x + 60 is centred in its column, as 60 + 25 is half of 170.
        const qreal x = 30 + i * 194;
        p.drawPixmap(QPointF(x + 60, 52),
                     ActionImage(steps[i].Image, false).scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        Text(p, QRectF(x, 108, 170, 24), QCoreApplication::translate("Images", steps[i].Title), 15, true,
             QColor(0x1f, 0x4e, 0x8c), Qt::AlignCenter);
        Text(p, QRectF(x, 134, 170, 48), QCoreApplication::translate("Images", steps[i].Text), 12, false,
             QColor(0x55, 0x60, 0x6c), Qt::AlignHCenter | Qt::AlignTop);
        // Arrows stand between the steps, so the last step has none. Their height, 77, is the
        // middle of the tiles, which run from 52 to 102. For the first step the arrow goes from x
        // = 208 to 234.
        if (i < 2) {
          p.setPen(Stroke(QColor(0x9a, 0xa8, 0xb8), 3));
          const qreal ax = x + 178;
          p.drawLine(QPointF(ax, 77), QPointF(ax + 26, 77));
          p.drawLine(QPointF(ax + 26, 77), QPointF(ax + 18, 70));
          p.drawLine(QPointF(ax + 26, 77), QPointF(ax + 18, 84));
        }
      }
      return pm;
    });
  }
  if (index == 1) {
    return Cached("guide1", [] {
      QPixmap pm = Canvas(656, 139);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(QColor(0xc9, 0xd2, 0xdc), 1));
      p.setBrush(QColor(0xfb, 0xfc, 0xfe));
      p.drawRoundedRect(QRectF(0.5, 0.5, 655, 138), 10, 10);
      p.drawPixmap(QPointF(26, 35),
                   ActionImage(2, false).scaled(70, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      Text(p, QRectF(120, 22, 520, 30), QCoreApplication::translate("Images", "将MTS/M2TS文件或文件夹拖放到这里"), 17,
           true, QColor(0x33, 0x44, 0x55), Qt::AlignLeft | Qt::AlignVCenter);
      Text(p, QRectF(120, 58, 520, 60),
           QCoreApplication::translate(
               "Images",
               "也可以使用菜单\"文件\"中的\"添加文件...\"和\"添加文件目录...\"。\n按住[Ctrl]或[Shift]"
               "点击可同时选中多个文件。"),
           12, false, QColor(0x5a, 0x66, 0x72), Qt::AlignLeft | Qt::AlignTop);
      return pm;
    });
  }
  // Indexes other than 0 and 1 give a null pixmap.
  return {};
}

QPixmap ProfilePicture(int size) {
  QPixmap pm(size, size);
  // The ground is white and not clear, so the corners outside the rounded tile show white on any
  // background.
  pm.fill(Qt::white);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(1, 1, size - 2, size - 2);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, kBlue.lighter(140));
  g.setColorAt(1, kBlue.darker(110));
  p.setPen(QPen(kBlue.darker(140), 1));
  p.setBrush(g);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), size * 0.14, size * 0.14);
  // A play mark over the word of the format.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 230));
  // The coordinates below are written for a 42-pixel picture and scaled by s. With size 84, s is 2
  // and the play mark's corners become (32, 14), (32, 38) and (54, 26).
  const qreal s = size / 42.0;
  p.drawPolygon(QPolygonF{QPointF(16 * s, 7 * s), QPointF(16 * s, 19 * s), QPointF(27 * s, 13 * s)});
  // The font does not go below 8 pixels: size 84 gives 24, while size 21 would give 6 and is
  // raised to 8.
  p.setFont(UiFont("DejaVu Sans", qMax(8, int(12 * s)), true));
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 20 * s, size, 17 * s), Qt::AlignCenter, "MP4");
  return pm;
}
