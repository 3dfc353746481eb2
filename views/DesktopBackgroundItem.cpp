/*
 * Moves each picture handed in on to the base class, which shows it.
 */
#include "views/DesktopBackgroundItem.h"

namespace sleevora::views {

DesktopBackgroundItem::DesktopBackgroundItem(QQuickItem* parent) : PictureCellsItem(parent) {}

void DesktopBackgroundItem::setPicture(QImage picture) {
    showPicture(std::move(picture));
}

}  // namespace sleevora::views
