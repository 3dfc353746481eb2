#include "views/StageImage.h"

#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QSGNode>

#include "views/PictureCells.h"

namespace sleevora::views {

namespace {

QSGTexture::Filtering filteringFor(bool smooth) {
    return smooth ? QSGTexture::Linear : QSGTexture::Nearest;
}

}  // namespace

StageImage::StageImage(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    // The scene graph is told of a new filtering the next time it draws the item.
    connect(this, &QQuickItem::smoothChanged, this, [this] { update(); });
}

void StageImage::registerType() {
    static const int type = qmlRegisterType<StageImage>("Sleevora.Stage", 1, 0, "StageImage");
    (void)type;
}

void StageImage::setSource(const QString& source) {
    if (source == source_) {
        return;
    }
    source_ = source;
    load();
    Q_EMIT sourceChanged();
}

void StageImage::setRequestSize(QSize size) {
    if (size == requestSize_) {
        return;
    }
    requestSize_ = size;
    load();
    Q_EMIT requestSizeChanged();
}

void StageImage::setPixelRatio(double ratio) {
    if (ratio == pixelRatio_ || !(ratio > 0)) {
        return;
    }
    pixelRatio_ = ratio;
    showImplicitSize();
    Q_EMIT pixelRatioChanged();
}

void StageImage::componentComplete() {
    QQuickItem::componentComplete();
    load();
}

void StageImage::load() {
    // Properties arrive one by one while the item is made: load once they are all set.
    if (!isComponentComplete()) {
        return;
    }
    QImage picture;
    const QString scheme = QStringLiteral("image://");
    QQmlEngine* engine = qmlEngine(this);
    if (engine && source_.startsWith(scheme)) {
        QString rest = source_.mid(scheme.size());
        qsizetype slash = rest.indexOf(QLatin1Char('/'));
        auto* provider = slash > 0 ? dynamic_cast<QQuickImageProvider*>(
                                         engine->imageProvider(rest.left(slash)))
                                   : nullptr;
        if (provider && provider->imageType() == QQmlImageProviderBase::Image) {
            QSize size;
            picture = provider->requestImage(rest.mid(slash + 1), &size,
                                             requestSize_.isValid() ? requestSize_ : QSize());
        }
    }
    picture_ = std::move(picture);
    pictureSize_ = picture_.size();
    pictureChanged_ = true;
    showImplicitSize();
    update();
}

void StageImage::showImplicitSize() {
    setImplicitSize(pictureSize_.width() / pixelRatio_, pictureSize_.height() / pixelRatio_);
}

void StageImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        update();
    }
}

QSGNode* StageImage::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    if (pictureChanged_) {
        delete old;
        old = window() ? PictureCells::build(*window(), picture_, filteringFor(smooth()))
                       : nullptr;
        pictureChanged_ = false;
        picture_ = QImage();
    }
    PictureCells::setFiltering(old, filteringFor(smooth()));
    PictureCells::lay(old, pictureSize_, boundingRect());
    return old;
}

}  // namespace sleevora::views
