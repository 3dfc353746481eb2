#pragma once

#include <QHash>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace sleevora::views {

// "image://sleevora-desktop/<generation>/<key>": pictures handed in by the desktop controller (the root
// window's background cut to each panel's screen). GUI (main) thread only.
class DesktopBackgroundProvider final : public QQuickImageProvider {
public:
    static constexpr const char* kName = "sleevora-desktop";

    DesktopBackgroundProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    void setImage(const QString& key, QImage image) { images_.insert(key, std::move(image)); }
    void remove(const QString& key) { images_.remove(key); }

    QImage requestImage(const QString& id, QSize* size, const QSize&) override {
        // The generation only makes a new picture a new address for the scene's cache.
        QImage image = images_.value(id.section(QLatin1Char('/'), 1));
        if (size) {
            *size = image.size();
        }
        return image;
    }

private:
    QHash<QString, QImage> images_;
};

}  // namespace sleevora::views
