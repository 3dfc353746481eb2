#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>

#include <memory>

#include "library/CoverLibrary.h"
#include "platform/Observed.h"

namespace sleevora::menu {

// The crate's 20 cells over the library's covers, newest first: a cell below the number of
// covers is filled with that cover, the rest are empty slots. Pictures are converted when a
// cell first asks for them and kept while their cover stays. Main thread only.
class CoverListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int coverCount READ coverCount NOTIFY coversChanged)
public:
    static constexpr int kCells = 20;
    // The side of the pictures handed to the views, in points: the 52-point artwork (the
    // crate's tiles are a little smaller), decoded at the screen's pixel density, so a
    // 600-pixel cover is reduced once and kept at the size it is drawn.
    static constexpr int kThumbnailPoints = 52;
    enum Role { FilledRole = Qt::UserRole + 1, CoverIdRole, TooltipRole, ImageRole };

    explicit CoverListModel(std::shared_ptr<library::CoverLibrary> library, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int coverCount() const;
    // The cover's picture, thumbnailPixels() square, or a null image when it has none.
    QImage image(const std::string& id) const;
    int thumbnailPixels() const { return thumbnailPixels_; }
    // The window's device pixels per point; pictures made for another ratio are made again.
    void setPixelRatio(double ratio);

    // A library picture as a QImage (its pixels are premultiplied RGBA).
    static QImage toQImage(const platform::RgbaImage& image);

signals:
    void coversChanged();

private:
    void reload();

    std::shared_ptr<library::CoverLibrary> library_;
    std::vector<library::Cover> covers_;
    mutable QHash<QString, QImage> images_;
    int thumbnailPixels_ = kThumbnailPoints;
    platform::Subscription subscription_;
};

}  // namespace sleevora::menu
