#pragma once

#include <QImage>
#include <QQuickItem>
#include <QSGTexture>
#include <QSize>

namespace sleevora::views {

// An item that draws one picture stretched over itself in PictureCells. The picture is held
// only until the scene graph has made its texture; a null picture draws nothing. GUI (main)
// thread only, but for the scene graph's own calls.
class PictureCellsItem : public QQuickItem {
    Q_OBJECT
public:
    explicit PictureCellsItem(QQuickItem* parent = nullptr);

protected:
    // The picture in device pixels, drawn from the next frame on.
    void showPicture(QImage picture);
    QSize pictureSize() const { return pictureSize_; }
    void setCellFiltering(QSGTexture::Filtering filtering);

    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QImage picture_;     // until the scene graph has made its texture
    QSize pictureSize_;  // the picture shown, in device pixels
    bool pictureChanged_ = false;
    QSGTexture::Filtering filtering_ = QSGTexture::Nearest;
    bool filteringChanged_ = false;
};

}  // namespace sleevora::views
