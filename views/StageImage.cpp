/*
 * Resolves an image URL through the QML engine's image providers and passes the picture to the
 * base item to draw. Changes of source or request size load again, but only once the component is
 * complete; a new pixel ratio merely recalculates the implicit size.
 */
#include "views/StageImage.h"

#include <QQmlEngine>
#include <QQuickImageProvider>

namespace sleevora::views {

namespace {

QSGTexture::Filtering filteringFor(bool smooth) {
    return smooth ? QSGTexture::Linear : QSGTexture::Nearest;
}

}  // namespace

StageImage::StageImage(QQuickItem* parent) : PictureCellsItem(parent) {
    // The signal reports only later changes, so the starting value is applied by hand.
    setCellFiltering(filteringFor(smooth()));
    connect(this, &QQuickItem::smoothChanged, this,
            [this] { setCellFiltering(filteringFor(smooth())); });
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
    // Written as a negation so that NaN is refused along with zero and negative ratios, which the
    // implicit size is divided by.
    if (ratio == pixelRatio_ || !(ratio > 0)) {
        return;
    }
    pixelRatio_ = ratio;
    showImplicitSize();
    Q_EMIT pixelRatioChanged();
}

void StageImage::componentComplete() {
    // The base call comes first: it marks the component complete, which load() checks.
    QQuickItem::componentComplete();
    load();
}

void StageImage::load() {
    // Properties arrive one by one while the item is made: load once they are all set.
    if (!isComponentComplete()) {
        return;
    }
    // Stays null on every failure below, so a source that can't be resolved clears the previous
    // picture.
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
    showPicture(std::move(picture));
    // Must follow showPicture(), which sets the pictureSize() used here: 280 pixels at ratio 2
    // make 140 points.
    showImplicitSize();
}

void StageImage::showImplicitSize() {
    setImplicitSize(pictureSize().width() / pixelRatio_, pictureSize().height() / pixelRatio_);
}

}  // namespace sleevora::views
