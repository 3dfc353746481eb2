#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

namespace sleevora::menu {

// A picture stretched over the item with smooth scaling and clipped to a rounded rectangle;
// the fallback colour fills the shape when there is no picture. Painted, so it draws the
// same with the software renderer as on the GPU. Main thread only.
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QColor fallbackColor READ fallbackColor WRITE setFallbackColor NOTIFY fallbackColorChanged)
public:
    explicit RoundedImage(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    bool hasImage() const { return !image_.isNull(); }
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    QColor fallbackColor() const { return fallbackColor_; }
    void setFallbackColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void radiusChanged();
    void fallbackColorChanged();

private:
    QImage image_;
    QImage scaled_;  // image_ at the last painted size
    qreal radius_ = 0;
    QColor fallbackColor_;
};

}  // namespace sleevora::menu
