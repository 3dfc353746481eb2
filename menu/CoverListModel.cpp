/*
 * Presents a library's covers to the views as a fixed number of cells, so a change in the covers
 * resets the contents but not the row count. covers_ is a snapshot replaced by reload(), and
 * data() serves rows from it. image() decodes on demand into images_, which reload() prunes and
 * setPixelRatio() empties.
 */
#include "menu/CoverListModel.h"

#include <QSet>

#include <algorithm>
#include <cmath>

#include "menu/MenuTexts.h"

namespace sleevora::menu {

CoverListModel::CoverListModel(std::shared_ptr<library::CoverLibrary> library, QObject* parent)
    : QAbstractListModel(parent), library_(std::move(library)) {
    covers_ = library_->covers();
    subscription_ = library_->observeCovers([this] { reload(); });
}

void CoverListModel::reload() {
    beginResetModel();
    covers_ = library_->covers();
    QSet<QString> kept;
    for (const auto& c : covers_) {
        kept.insert(QString::fromStdString(c.id));
    }
    // Drops the pictures of covers that left and keeps the rest, so a reset does not decode them
    // again.
    for (auto it = images_.begin(); it != images_.end();) {
        it = kept.contains(it.key()) ? std::next(it) : images_.erase(it);
    }
    endResetModel();
    emit coversChanged();
}

void CoverListModel::setPixelRatio(double ratio) {
    // Rounded up: a ratio of 1.25 gives 65 pixels, 1.5 gives 78, and anything above 4 stays at
    // 208.
    int pixels = static_cast<int>(std::ceil(kThumbnailPoints * std::clamp(ratio, 1.0, 4.0)));
    if (pixels == thumbnailPixels_) {
        return;
    }
    thumbnailPixels_ = pixels;
    // The cache is keyed by id alone, so pictures of the old size must go before the views ask
    // again.
    images_.clear();
    emit dataChanged(index(0), index(kCells - 1), {ImageRole});
    emit coversChanged();
}

int CoverListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a cell, which has no children.
    return parent.isValid() ? 0 : kCells;
}

int CoverListModel::coverCount() const {
    // Also the bound that keeps data() inside covers_: 25 covers give 20, 3 give 3.
    return static_cast<int>(std::min<std::size_t>(covers_.size(), kCells));
}

QVariant CoverListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= kCells) {
        return {};
    }
    bool filled = index.row() < coverCount();
    if (role == FilledRole) {
        return filled;
    }
    if (!filled) {
        // For these roles an empty slot answers with an empty value of the usual type, not an
        // invalid variant.
        switch (role) {
            case CoverIdRole:
            case TooltipRole:
                return QString();
            case ImageRole:
                return QImage();
            default:
                return {};
        }
    }
    const auto& cover = covers_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case CoverIdRole:
            return QString::fromStdString(cover.id);
        case TooltipRole:
            return QString::fromStdString(coverHelp(cover));
        case ImageRole:
            return image(cover.id);
        default:
            return {};
    }
}

QImage CoverListModel::image(const std::string& id) const {
    QString key = QString::fromStdString(id);
    auto it = images_.find(key);
    if (it != images_.end()) {
        return *it;
    }
    auto picture = library_->image(id);
    // A missing picture is not remembered: the file may appear later.
    auto decoded = picture ? picture->decode(thumbnailPixels_, thumbnailPixels_) : std::nullopt;
    if (!decoded || !decoded->valid()) {
        return QImage();
    }
    QImage converted = toQImage(*decoded);
    images_.insert(key, converted);
    return converted;
}

QImage CoverListModel::toQImage(const platform::RgbaImage& image) {
    // The view only borrows the source's pixels; the copy has its own, so the result may outlive
    // the source.
    QImage view(image.pixels.data(), image.width, image.height, image.width * 4,
                QImage::Format_RGBA8888_Premultiplied);
    return view.copy();
}

QHash<int, QByteArray> CoverListModel::roleNames() const {
    return {{FilledRole, "filled"}, {CoverIdRole, "coverId"}, {TooltipRole, "tooltip"}, {ImageRole, "image"}};
}

}  // namespace sleevora::menu
