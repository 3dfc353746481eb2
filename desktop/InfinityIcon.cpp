#include "desktop/InfinityIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>

#include "linux/X11Desktop.h"

namespace sleevora::desktop {

namespace {

// The halo's width: one device pixel at the usual tray sizes, a little more on large icons.
int haloPixels(QSize size) {
    return std::max(1, std::min(size.width(), size.height()) / 24);
}

// Renders the SVG at the exact size asked for instead of scaling a bitmap, the glyph over
// its halo.
class SvgEngine final : public QIconEngine {
public:
    SvgEngine(QByteArray glyph, QByteArray halo, qreal haloOpacity, QString name)
        : glyph_(std::move(glyph)),
          halo_(std::move(halo)),
          haloOpacity_(haloOpacity),
          name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        QImage shape = render(halo_, size);
        QImage halo(size, QImage::Format_ARGB32_Premultiplied);
        halo.fill(Qt::transparent);
        {
            QPainter painter(&halo);
            int r = haloPixels(size);
            for (int dx = -r; dx <= r; ++dx) {
                for (int dy = -r; dy <= r; ++dy) {
                    painter.drawImage(QPoint(dx, dy), shape);
                }
            }
        }
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.setOpacity(haloOpacity_);
        painter.drawImage(QPoint(), halo);
        painter.setOpacity(1.0);
        painter.drawImage(QPoint(), render(glyph_, size));
        painter.end();
        return QPixmap::fromImage(out);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap out = pixmap(size * scale, mode, state);
        out.setDevicePixelRatio(scale);
        return out;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}};
    }

    // What the tray is told the icon is called: hosts that find it in the icon theme
    // recolour it to match the panel.
    QString iconName() override { return name_; }

    QIconEngine* clone() const override {
        return new SvgEngine(glyph_, halo_, haloOpacity_, name_);
    }
    QString key() const override { return QStringLiteral("sleevora-infinity"); }

private:
    static QImage render(const QByteArray& svg, QSize size) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(svg).render(&painter, QRectF(QPointF(), size));
        return image;
    }

    QByteArray glyph_;
    QByteArray halo_;
    qreal haloOpacity_;
    QString name_;
};

}  // namespace

QByteArray InfinityIcon::svg(const QColor& glyph) {
    QFile file(QStringLiteral(":/sleevora/desktop/sleevora-symbolic.svg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll().replace("currentColor", glyph.name(QColor::HexRgb).toLatin1());
}

QColor InfinityIcon::haloFor(const QColor& glyph) {
    return glyph.lightness() < 128 ? QColor(255, 255, 255, 160) : QColor(0, 0, 0, 160);
}

QIcon InfinityIcon::make(const QColor& glyph) {
    QColor halo = haloFor(glyph);
    // Named only where the icon theme has it (it is installed): a tray given a name it
    // cannot find may show nothing rather than the pixels sent beside it.
    QString name = QIcon::hasThemeIcon(QString::fromLatin1(kIconName))
                       ? QString::fromLatin1(kIconName)
                       : QString();
    return QIcon(new SvgEngine(svg(glyph), svg(halo), halo.alphaF(), std::move(name)));
}

QColor InfinityIcon::glyphForPanel() {
    if (auto foreground = linux_qt::X11Desktop::trayForeground()) {
        return *foreground;
    }
    QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x20, 0x20, 0x20);
}

}  // namespace sleevora::desktop
