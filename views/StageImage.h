#pragma once

#include <QSize>
#include <QString>

#include "views/PictureCellsItem.h"

namespace sleevora::views {

// A picture of one of the stage's image providers ("image://<provider>/<id>"), requested
// synchronously at `requestSize` device pixels (the provider's own size when not set) and
// drawn stretched over the item in short cells (PictureCells), so that a step repaints a
// covered tile on the GUI thread; the `smooth` property chooses linear or nearest
// filtering. Its implicit size is the picture's in points: its pixels over `pixelRatio`.
// An unknown provider or an empty picture draws nothing. GUI (main) thread only, but for
// the scene graph's own calls.
//
//     StageImage { source: "image://sleevora-shadow/140"; smooth: false }
// Not final: QML makes its elements as a subclass.
class StageImage : public PictureCellsItem {
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QSize requestSize READ requestSize WRITE setRequestSize NOTIFY requestSizeChanged)
    Q_PROPERTY(double pixelRatio READ pixelRatio WRITE setPixelRatio NOTIFY pixelRatioChanged)
public:
    explicit StageImage(QQuickItem* parent = nullptr);

    // The QML type, for the stage's files ("import Sleevora.Stage"); once per process.
    static void registerType();

    const QString& source() const { return source_; }
    void setSource(const QString& source);
    QSize requestSize() const { return requestSize_; }
    void setRequestSize(QSize size);
    double pixelRatio() const { return pixelRatio_; }
    void setPixelRatio(double ratio);

Q_SIGNALS:
    void sourceChanged();
    void requestSizeChanged();
    void pixelRatioChanged();

protected:
    void componentComplete() override;

private:
    void load();
    void showImplicitSize();

    QString source_;
    QSize requestSize_;
    double pixelRatio_ = 1;
};

}  // namespace sleevora::views
