#include "desktop/InfinityIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

#include "linux/X11Desktop.h"

namespace sleevora::desktop {

namespace {

// Renders the SVG at the exact size asked for instead of scaling a bitmap.
class SvgEngine final : public QIconEngine {
public:
    explicit SvgEngine(QByteArray svg) : svg_(std::move(svg)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        QSvgRenderer renderer(svg_);
        renderer.render(painter, rect);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return out;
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

    QIconEngine* clone() const override { return new SvgEngine(svg_); }
    QString key() const override { return QStringLiteral("sleevora-infinity"); }

private:
    QByteArray svg_;
};

}  // namespace

QByteArray InfinityIcon::svg(const QColor& glyph) {
    QFile file(QStringLiteral(":/sleevora/desktop/infinity.svg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray text = file.readAll();
    return text.replace("#000000", glyph.name(QColor::HexRgb).toLatin1());
}

QIcon InfinityIcon::make(const QColor& glyph) {
    return QIcon(new SvgEngine(svg(glyph)));
}

QColor InfinityIcon::glyphForPanel() {
    if (auto foreground = linux_qt::X11Desktop::trayForeground()) {
        return *foreground;
    }
    QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x20, 0x20, 0x20);
}

}  // namespace sleevora::desktop
