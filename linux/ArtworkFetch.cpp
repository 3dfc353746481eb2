#include "linux/ArtworkFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "platform/BindWeak.h"
#include "platform/SerialQueue.h"
#include "linux/ArtworkFetchEmbedded.h"
#include "linux/ArtworkFetchLocal.h"

namespace sleevora::linux_qt {

std::shared_ptr<ArtworkFetch> ArtworkFetch::make(std::shared_ptr<platform::MainLoop> main,
                                                 std::chrono::milliseconds deadline) {
    return std::shared_ptr<ArtworkFetch>(new ArtworkFetch(std::move(main), deadline));
}

ArtworkFetch::ArtworkFetch(std::shared_ptr<platform::MainLoop> main,
                           std::chrono::milliseconds deadline)
    : main_(std::move(main)),
      deadline_(deadline),
      network_(std::make_unique<QNetworkAccessManager>()),
      embedded_(std::make_shared<ArtworkReadCache<std::optional<Bytes>>>()),
      files_(std::make_shared<platform::SerialQueue>("com.brightmeadowlabs.Sleevora.artwork",
                                           platform::QueuePriority::utility)) {
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ArtworkFetch::~ArtworkFetch() {
    // The last owner may let go on the player queue; the manager and its replies belong to
    // the main thread and are deleted there. Replies still running are aborted then, unanswered.
    network_.release()->deleteLater();
}

void ArtworkFetch::fetch(const std::string& url, Done done) {
    if (artwork::isLocal(url)) {
        readOnFiles([url] { return artwork::readLocal(url); }, std::move(done));
        return;
    }
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty()) {
        // Answer later, like every other fetch, so callers see one order of events.
        main_->post(platform::bindWeak(shared_from_this(), [done = std::move(done)](ArtworkFetch&) {
            done(std::nullopt);
        }));
        return;
    }
    download(url, std::move(done));
}

void ArtworkFetch::fetchEmbedded(const std::string& trackUrl, Done done) {
    newestEmbedded_ = std::make_shared<const int>(0);
    readOnFiles(
        [cache = embedded_, trackUrl, wanted = std::weak_ptr<const int>(newestEmbedded_)]()
            -> std::optional<Bytes> {
            if (wanted.expired()) {
                return std::nullopt;
            }
            return cache->get(trackUrl, [](const std::string& url) {
                return artwork::readEmbedded(url);
            });
        },
        std::move(done));
}

void ArtworkFetch::readOnFiles(std::function<std::optional<Bytes>()> read, Done done) {
    std::weak_ptr<ArtworkFetch> weak = shared_from_this();
    files_->post([weak, main = main_, read = std::move(read), done = std::move(done)]() mutable {
        auto bytes = read();
        main->post(platform::bindWeak(weak, [bytes = std::move(bytes), done = std::move(done)](
                                      ArtworkFetch&) mutable { done(std::move(bytes)); }));
    });
}

void ArtworkFetch::download(const std::string& url, Done done) {
    QNetworkRequest request(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    request.setTransferTimeout(static_cast<int>(deadline_.count()));
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QNetworkReply* reply = network_->get(request);
    // The transfer time-out fires only while no byte arrives; a host that trickles would keep
    // the request, and one of the few connections allowed per host, open for good. Aborting
    // answers none through finished; the timer goes with the reply.
    QTimer::singleShot(deadline_, reply, [reply] { reply->abort(); });
    // The reply belongs to the manager; it is deleted once it has answered, or with the
    // manager, whose destruction aborts it without calling done.
    // Given up as soon as the announced length or the bytes received pass the cap.
    auto cap = static_cast<qint64>(artwork::kMaxArtworkBytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap) {
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, cap] {
        if (reply->bytesAvailable() > cap) {
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt);
            return;
        }
        QByteArray body = reply->readAll();
        Bytes bytes(body.begin(), body.end());
        if (bytes.size() > artwork::kMaxArtworkBytes || !artwork::looksLikeImage(bytes)) {
            done(std::nullopt);
            return;
        }
        done(std::move(bytes));
    });
}

}  // namespace sleevora::linux_qt
