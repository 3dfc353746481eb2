#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

#include "app/AppModel.h"
#include "menu/CoverListModel.h"
#include "platform/Observed.h"
#include "platform/TaskRunner.h"

namespace sleevora::menu {

// The application model as the menu window sees it: the observed fields forwarded as one
// change signal, the values derived on each render (status text, crate caption, tint,
// display options), the settings written back through the model's setters, and the window's
// own state, the two-click confirmation of "Clear covers…", which disarms 3 s after the first
// click. Created with the window content, so the confirmation starts disarmed.
//
// Main thread only; the disarm task runs on the model's main loop and holds this weakly.
class MenuModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString artist READ artist NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool cantHearAudio READ cantHearAudio NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString desktopNote READ desktopNote NOTIFY changed)
    Q_PROPERTY(QString storageNote READ storageNote NOTIFY storageChanged)
    Q_PROPERTY(bool motionPaused READ motionPaused WRITE setMotionPaused NOTIFY changed)
    Q_PROPERTY(double coverScale READ coverScale WRITE setCoverScale NOTIFY changed)
    Q_PROPERTY(double coverSpeed READ coverSpeed WRITE setCoverSpeed NOTIFY changed)
    Q_PROPERTY(bool opensAtLogin READ opensAtLogin WRITE setOpensAtLogin NOTIFY changed)
    Q_PROPERTY(int syncOffsetMs READ syncOffsetMs WRITE setSyncOffsetMs NOTIFY changed)
    Q_PROPERTY(QString syncOffsetText READ syncOffsetText NOTIFY changed)
    Q_PROPERTY(int syncOffsetMinMs READ syncOffsetMinMs CONSTANT)
    Q_PROPERTY(int syncOffsetMaxMs READ syncOffsetMaxMs CONSTANT)
    Q_PROPERTY(int syncOffsetStepMs READ syncOffsetStepMs CONSTANT)
    Q_PROPERTY(QVariantList speedOptions READ speedOptions CONSTANT)
    Q_PROPERTY(QVariantList displayOptions READ displayOptions NOTIFY changed)
    Q_PROPERTY(bool showDisplayPicker READ showDisplayPicker NOTIFY changed)
    Q_PROPERTY(CoverListModel* covers READ covers CONSTANT)
    Q_PROPERTY(int coverCount READ coverCount NOTIFY coversChanged)
    Q_PROPERTY(QString crateCaption READ crateCaption NOTIFY coversChanged)
    Q_PROPERTY(QImage artwork READ artwork NOTIFY coversChanged)
    Q_PROPERTY(bool hasTint READ hasTint NOTIFY coversChanged)
    Q_PROPERTY(QColor tint READ tint NOTIFY coversChanged)
    Q_PROPERTY(bool confirmingClear READ confirmingClear NOTIFY confirmingClearChanged)
public:
    static constexpr double kClearDisarmSeconds = 3.0;

    struct Actions {
        std::function<void()> quit;               // ends the application
        std::function<void()> openSoundSettings;  // the can't-hear notice's button
    };

    MenuModel(std::shared_ptr<app::AppModel> model, Actions actions, QObject* parent = nullptr);
    ~MenuModel() override;

    QString title() const;
    QString artist() const;
    bool isPlaying() const { return model_->nowPlaying().isPlaying(); }
    bool locked() const { return model_->locked(); }
    bool cantHearAudio() const { return model_->cantHearAudio(); }
    QString statusText() const;
    QString desktopNote() const { return QString::fromStdString(model_->desktopNote()); }
    // Covers or settings that cannot be kept on disk, in one line; empty while all can be.
    QString storageNote() const;
    bool motionPaused() const { return model_->motionPaused(); }
    double coverScale() const { return model_->coverScale(); }
    double coverSpeed() const { return model_->coverSpeed(); }
    bool opensAtLogin() const { return model_->opensAtLogin(); }
    void setMotionPaused(bool value);
    void setCoverScale(double value);
    void setCoverSpeed(double value);
    void setOpensAtLogin(bool value);
    int syncOffsetMs() const { return model_->syncOffsetMs(); }
    void setSyncOffsetMs(int value);
    QString syncOffsetText() const;
    static int syncOffsetMinMs() { return app::AppModel::kSyncOffsetMinMs; }
    static int syncOffsetMaxMs() { return app::AppModel::kSyncOffsetMaxMs; }
    static int syncOffsetStepMs() { return app::AppModel::kSyncOffsetStepMs; }
    QVariantList speedOptions() const;
    QVariantList displayOptions() const;
    bool showDisplayPicker() const { return model_->displays().size() >= 2; }
    CoverListModel* covers() { return &covers_; }
    int coverCount() const { return covers_.coverCount(); }
    QString crateCaption() const;
    QImage artwork() const;
    bool hasTint() const;
    QColor tint() const;
    bool confirmingClear() const { return confirmingClear_; }

    Q_INVOKABLE void chooseDisplay(const QString& id);
    Q_INVOKABLE void removeCover(const QString& id);
    Q_INVOKABLE void clearClicked();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void openSoundSettings();

    // The window closed: the next opening starts with the confirmation disarmed.
    void resetConfirmation();

signals:
    void changed();
    void coversChanged();
    void confirmingClearChanged();
    void storageChanged();

private:
    void setConfirmingClear(bool value);
    // After a setting is written: the storage note follows whether it was kept.
    void noteSettingsWrite();

    std::shared_ptr<app::AppModel> model_;
    Actions actions_;
    CoverListModel covers_;
    bool confirmingClear_ = false;
    bool settingsWriteFailed_ = false;
    platform::Cancelable disarm_;
    std::vector<platform::Subscription> subscriptions_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // what the disarm task holds weakly
};

}  // namespace sleevora::menu
