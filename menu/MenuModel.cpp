/*
 * Stands between the application model and the menu's QML. Changes come in through subscriptions
 * and leave as a few coarse signals, after which QML reads the getters again; these compute from
 * the model at that moment, apart from the settings-failure flag, which is a copy. Settings go the
 * other way: a setter writes to the model, then compares the outcome with that copy. The clear
 * confirmation lives here, as a flag and one delayed task that are changed together.
 */
#include "menu/MenuModel.h"

#include <QVariantMap>

#include <algorithm>

#include "menu/MenuTexts.h"
#include "platform/BindWeak.h"

namespace sleevora::menu {

// The model must not be null: covers_ is built from model_, which is declared before it and so is
// initialised first.
MenuModel::MenuModel(std::shared_ptr<app::AppModel> model, Actions actions, QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      actions_(std::move(actions)),
      covers_(model_->libraryPointer()) {
    auto forward = [this] { emit changed(); };
    auto& m = *model_;
    subscriptions_.push_back(m.nowPlaying().title.observe(forward));
    subscriptions_.push_back(m.nowPlaying().artist.observe(forward));
    subscriptions_.push_back(m.nowPlaying().observeIsPlaying(forward));
    subscriptions_.push_back(m.observeLocked(forward));
    subscriptions_.push_back(m.observeCantHearAudio(forward));
    subscriptions_.push_back(m.observeMotionPaused(forward));
    subscriptions_.push_back(m.observeCoverScale(forward));
    subscriptions_.push_back(m.observeCoverSpeed(forward));
    subscriptions_.push_back(m.observeOpensAtLogin(forward));
    subscriptions_.push_back(m.observeSyncOffsetMs(forward));
    subscriptions_.push_back(m.observeDisplays(forward));
    subscriptions_.push_back(m.observeDisplayChoice(forward));
    subscriptions_.push_back(m.observeDesktopNote(forward));
    subscriptions_.push_back(m.library().observeCannotStore([this] { emit storageChanged(); }));
    // Taken without a signal, as the baseline for noteSettingsWrite(). A write that had already
    // failed shows in the note from the start.
    settingsWriteFailed_ = m.settingsWriteFailed();
    // The caption, artwork and tint read the library directly but notify through coversChanged, so
    // this relay is what makes QML read them again.
    connect(&covers_, &CoverListModel::coversChanged, this, &MenuModel::coversChanged);
}

MenuModel::~MenuModel() {
    disarm_.cancel();
}

QString MenuModel::title() const {
    return QString::fromStdString(model_->nowPlaying().title.get());
}

QString MenuModel::artist() const {
    return QString::fromStdString(model_->nowPlaying().artist.get());
}

QString MenuModel::statusText() const {
    return QString::fromStdString(menu::statusText(isPlaying(), motionPaused(), locked()));
}

QString MenuModel::syncOffsetText() const {
    return QString::fromStdString(menu::syncOffsetLabel(syncOffsetMs()));
}

QString MenuModel::storageNote() const {
    return QString::fromStdString(
        menu::storageNote(model_->library().cannotStore(), settingsWriteFailed_));
}

// Signals on a change of outcome: a first failed write shows the note, further failures stay
// silent, and the next write that succeeds clears it.
void MenuModel::noteSettingsWrite() {
    const bool failed = model_->settingsWriteFailed();
    if (failed != settingsWriteFailed_) {
        settingsWriteFailed_ = failed;
        emit storageChanged();
    }
}

// The order matters here and in the other setters: the write comes first, because
// noteSettingsWrite() reads the outcome it leaves in the model.
void MenuModel::setMotionPaused(bool value) {
    model_->setMotionPaused(value);
    noteSettingsWrite();
}

void MenuModel::setCoverScale(double value) {
    model_->setCoverScale(value);
    noteSettingsWrite();
}

void MenuModel::setCoverSpeed(double value) {
    model_->setCoverSpeed(value);
    noteSettingsWrite();
}

void MenuModel::setSyncOffsetMs(int value) {
    model_->setSyncOffsetMs(value);
    noteSettingsWrite();
}

void MenuModel::setOpensAtLogin(bool value) {
    model_->setOpensAtLogin(value);
    noteSettingsWrite();
    // A failed registration brings the setting back: let the switch show the real state
    // even when the value ends where it started.
    emit changed();
}

QVariantList MenuModel::speedOptions() const {
    QVariantList options;
    for (double speed : app::AppModel::kSpeedTable) {
        options.append(QVariantMap{{"value", speed},
                                   {"label", QString::fromStdString(speedLabel(speed))}});
    }
    return options;
}

QVariantList MenuModel::displayOptions() const {
    QVariantList options;
    // The menu:: is needed: the bare name would find this member function, which takes no
    // arguments.
    for (const auto& o : menu::displayOptions(model_->displays(), model_->resolvedDisplayChoice())) {
        options.append(QVariantMap{{"id", QString::fromStdString(o.id)},
                                   {"name", QString::fromStdString(o.name)},
                                   {"selected", o.selected}});
    }
    return options;
}

QString MenuModel::crateCaption() const {
    return QString::fromStdString(menu::crateCaption(model_->library().covers().size()));
}

// The front cover is the newest. An empty crate gives a null image, checked first because front()
// on an empty list is undefined.
QImage MenuModel::artwork() const {
    const auto& all = model_->library().covers();
    return all.empty() ? QImage() : covers_.image(all.front().id);
}

bool MenuModel::hasTint() const {
    return newestTint(model_->library().covers()).has_value();
}

QColor MenuModel::tint() const {
    auto t = newestTint(model_->library().covers());
    if (!t) {
        return {};
    }
    // A damaged index may hold anything: keep the colour a colour.
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    // Components (1.4, NaN, 0.25) become (1, 0, 0.25). NaN needs the finite test, as clamp alone
    // would pass it through.
    return QColor::fromRgbF(static_cast<float>(unit((*t)[0])), static_cast<float>(unit((*t)[1])),
                            static_cast<float>(unit((*t)[2])), 1.0f);
}

void MenuModel::chooseDisplay(const QString& id) {
    model_->setDisplayChoice(id.toStdString());
    noteSettingsWrite();
}

void MenuModel::removeCover(const QString& id) {
    model_->library().remove(id.toStdString());
}

// The first click arms, a second one while armed clears. An empty crate stops a first click but
// not a second, so a crate emptied in between still ends disarmed.
void MenuModel::clearClicked() {
    if (model_->library().covers().empty() && !confirmingClear_) {
        return;  // the button is disabled then; a stray activation does nothing
    }
    // Cancelled before either path, so an old task can't cut a later arming short: armed at 0 s,
    // cleared at 1 s and armed again at 2 s, it disarms at 5 s, not 3 s.
    disarm_.cancel();
    if (confirmingClear_) {
        model_->library().removeAll();
        setConfirmingClear(false);
        return;
    }
    setConfirmingClear(true);
    disarm_ = model_->context().main->postAfter(
        kClearDisarmSeconds, platform::bindWeak(alive_, [this](int&) { setConfirmingClear(false); }));
}

void MenuModel::resetConfirmation() {
    disarm_.cancel();
    setConfirmingClear(false);
}

// The flag is stored before the signal, so a handler that reads confirmingClear() gets the new
// value.
void MenuModel::setConfirmingClear(bool value) {
    if (value == confirmingClear_) {
        return;
    }
    confirmingClear_ = value;
    emit confirmingClearChanged();
}

void MenuModel::quit() {
    // An action may be left unset; calling an empty std::function would throw.
    if (actions_.quit) {
        actions_.quit();
    }
}

void MenuModel::openSoundSettings() {
    if (actions_.openSoundSettings) {
        actions_.openSoundSettings();
    }
}

}  // namespace sleevora::menu
