/*
 * Shows the updater's messages in message boxes and sets up the updater that uses them. The boxes
 * do not block: a call returns while its box is still open, and the answer to an update offer
 * arrives later through the callback. A box is filled completely before openAsPlainText() shows
 * it. The class holds no state of its own, so several boxes can be open at once.
 */
#include "menu/UpdateDialogs.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

#include "platform/XdgPaths.h"
#include "updates/Updater.h"

namespace sleevora::menu {
namespace {

// The box has no parent and outlives the calling function; closing it deletes it, so don't keep
// the pointer beyond that.
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, QStringLiteral("Sleevora"), text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// The feed's version, build and notes and the errors that quote them come from outside:
// every label shows them as typed, with no markup, pictures or links. The box makes its
// informative label when that text is first set, so this runs once all texts are in.
void openAsPlainText(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    for (auto* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    box->open();
}

}  // namespace

void UpdateDialogs::showUpdateFound(const linux_qt::UpdateOffer& offer,
                                    std::function<void(bool install)> reply) {
    // Version 1.4 with build 212 reads "1.4 (212)". Passing both values to one arg() call fills
    // the markers in a single pass, so a "%2" inside the version stays literal.
    QString version = offer.build.isEmpty() ? offer.version
                                            : QStringLiteral("%1 (%2)").arg(offer.version, offer.build);
    auto* box = makeBox(QMessageBox::Information,
                        QStringLiteral("Sleevora %1 is available. Install it now?").arg(version));
    if (!offer.notes.isEmpty()) {
        box->setInformativeText(offer.notes);
    }
    // Must come before the renaming below: button() returns null for a button the box does not
    // have yet.
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Install"));
    box->button(QMessageBox::No)->setText(QStringLiteral("Not Now"));
    // The callback is moved into the connection and must not be empty. Any result but Yes counts
    // as a refusal, including closing the box with Escape.
    QObject::connect(box, &QMessageBox::finished, box,
                     [reply = std::move(reply)](int result) { reply(result == QMessageBox::Yes); });
    openAsPlainText(box);
}

void UpdateDialogs::showUpToDate() {
    openAsPlainText(makeBox(QMessageBox::Information, QStringLiteral("Sleevora is up to date.")));
}

void UpdateDialogs::showError(const QString& message) {
    openAsPlainText(makeBox(QMessageBox::Warning, message));
}

void UpdateDialogs::openPackage(const QString& path) {
    // fromLocalFile() keeps characters such as "#" or "%" as part of the path, where parsing it as
    // a URL would give them a meaning.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

platform::UpdateControllerFactory UpdateDialogs::controllerFactory(
    std::shared_ptr<platform::SystemLog> log) {
    auto info = updates::buildInformation();
    linux_qt::FeedUpdaterOptions options;
    options.currentVersion =
        QString::fromStdString(info.value(updates::UpdaterModel::kShortVersionKey, std::string()));
    options.currentBuild =
        QString::fromStdString(info.value(updates::UpdaterModel::kBuildKey, std::string()));
    options.downloadFolder =
        QString::fromStdString((platform::stateHome() / "Sleevora" / "Updates").string());
    options.settingsFile =
        QString::fromStdString((platform::configHome() / "Sleevora" / "Updates.conf").string());
    options.log = std::move(log);
    // Asked anew at each call, so the answer follows the application's focus rather than its state
    // at set-up.
    options.inImmediateFocus = [] {
        return QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    return linux_qt::feedUpdaterFactory(options, std::make_shared<UpdateDialogs>());
}

}  // namespace sleevora::menu
