/*
 * Draws the icon at any pixel size by scaling one fixed drawing on a 64-unit grid, then offers the
 * drawn sizes as the fallback for a themed icon.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace posella {

QImage posellaIconImage(int sizePixels) {
    QImage image(sizePixels, sizePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling by size/64 maps the grid to pixels; at 16 pixels one unit is 0.25 px.
    painter.scale(sizePixels / 64.0, sizePixels / 64.0);
    // Drawn on a 64-unit grid: a leaf, six petals round a golden heart.
    painter.setPen(Qt::NoPen);
    QPainterPath leaf;
    leaf.moveTo(32, 60);
    leaf.cubicTo(30, 48, 38, 40, 54, 40);
    leaf.cubicTo(52, 52, 42, 58, 32, 60);
    painter.setBrush(QColor(0x4f, 0x8a, 0x4b));
    painter.drawPath(leaf);
    const QPointF centre(30, 28);
    for (int i = 0; i < 6; ++i) {
        painter.save();
        painter.translate(centre);
        // Six petals 60 degrees apart, offset by 15 degrees; each ellipse spans y from -25 to -4
        // in the rotated frame, above the centre.
        painter.rotate(60.0 * i + 15);
        // Gradient centred at (0, -12) in the rotated frame, so it follows each petal.
        QRadialGradient petal(QPointF(0, -12), 14);
        petal.setColorAt(0, QColor(0xff, 0xc2, 0xcf));
        petal.setColorAt(1, QColor(0xe0, 0x5a, 0x7e));
        painter.setBrush(petal);
        painter.setPen(QPen(QColor(0xa8, 0x2f, 0x55, 160), 0.8));
        painter.drawEllipse(QRectF(-7.5, -25, 15, 21));
        painter.restore();
    }
    // Drawn last, with radius 6.5, so the heart covers the petals' inner ends at 4 units from the
    // centre; the gradient's focus sits 1.5 units up and left.
    QRadialGradient heart(centre - QPointF(1.5, 1.5), 7.5);
    heart.setColorAt(0, QColor(0xff, 0xe8, 0x8a));
    heart.setColorAt(1, QColor(0xd8, 0x9a, 0x1c));
    painter.setBrush(heart);
    painter.setPen(QPen(QColor(0x9a, 0x6a, 0x10, 180), 0.8));
    painter.drawEllipse(centre, 6.5, 6.5);
    return image;
}

QIcon posellaIcon() {
    QIcon drawn;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        drawn.addPixmap(QPixmap::fromImage(posellaIconImage(size)));
    // The installed theme icon wins when present; the drawn sizes are used otherwise.
    return QIcon::fromTheme("app.posella.Posella", drawn);
}

}  // namespace posella
