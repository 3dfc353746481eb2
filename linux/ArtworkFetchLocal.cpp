#include "linux/ArtworkFetchLocal.h"

#include <QByteArray>
#include <QUrl>

#include "platform/Format.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sleevora::linux_qt::artwork {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::optional<Bytes> decodeDataUri(const std::string& uri) {
    auto comma = uri.find(',');
    if (comma == std::string::npos) {
        return std::nullopt;
    }
    // The caller has already matched the five characters of "data:". In
    // "data:image/png;base64,AAAA" the comma is at 21, so the header is the 16 characters
    // "image/png;base64".
    std::string header = uri.substr(5, comma - 5);
    // Borrows the text of uri without copying it, so payload must not outlive uri.
    QByteArray payload = QByteArray::fromRawData(uri.data() + comma + 1,
                                                 static_cast<qsizetype>(uri.size() - comma - 1));
    // Base64 grows by a third: refuse before decoding what cannot fit the cap.
    if (static_cast<std::size_t>(payload.size()) / 4 * 3 > kMaxArtworkBytes + 3) {
        return std::nullopt;
    }
    QByteArray data;
    const std::string base64 = ";base64";
    if (header.size() >= base64.size() &&
        header.compare(header.size() - base64.size(), base64.size(), base64) == 0) {
        auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return std::nullopt;
        }
        data = *decoded;
    } else {
        data = QByteArray::fromPercentEncoding(payload);
    }
    // The earlier test estimates from the encoded length with a little slack; this one is exact.
    if (data.isEmpty() || static_cast<std::size_t>(data.size()) > kMaxArtworkBytes) {
        return std::nullopt;
    }
    return Bytes(data.begin(), data.end());
}

}  // namespace

bool isLocal(const std::string& url) {
    return startsWith(url, "data:") || localPath(url).has_value();
}

std::optional<std::string> localPath(const std::string& url) {
    if (startsWith(url, "/")) {
        return url;
    }
    if (!startsWith(url, "file://")) {
        return std::nullopt;
    }
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.isLocalFile()) {
        return std::nullopt;
    }
    std::string path = parsed.toLocalFile().toStdString();
    if (path.empty() || path[0] != '/') {
        return std::nullopt;
    }
    return path;
}

std::optional<Bytes> readRegularFile(const std::string& path, std::size_t cap) {
    // Non-blocking, so that a named pipe put where a picture should be cannot stall the read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<Bytes> result;
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::size_t>(info.st_size) <= cap) {
        Bytes bytes(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        // A read may return less than asked for. An error or an early end leaves got short, and
        // the result is then none rather than half a picture.
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got == bytes.size()) {
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::string> sourceIdentity(const std::string& url) {
    if (startsWith(url, "data:")) {
        return "data " + std::to_string(url.size()) + " " +
               std::to_string(std::hash<std::string>{}(url));
    }
    auto path = localPath(url);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0) {
        return std::nullopt;
    }
    // The path comes last because it may contain spaces itself. The change time also catches a
    // rewrite that kept the size and put the modification time back.
    return platform::format("file %ju %ju %jd %jd.%09ld %jd.%09ld ",
                            static_cast<std::uintmax_t>(info.st_dev),
                            static_cast<std::uintmax_t>(info.st_ino),
                            static_cast<std::intmax_t>(info.st_size),
                            static_cast<std::intmax_t>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                            static_cast<std::intmax_t>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec) +
           *path;
}

bool looksLikeImage(const Bytes& b) {
    auto has = [&b](std::size_t at, const char* magic, std::size_t n) {
        // The length is tested first, so input shorter than the signature is never read past its
        // end.
        return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
    };
    return has(0, "\xFF\xD8\xFF", 3) || has(0, "\x89PNG\r\n\x1A\n", 8) || has(0, "GIF8", 4) ||
           (has(0, "RIFF", 4) && has(8, "WEBP", 4)) || has(0, "BM", 2);
}

std::optional<Bytes> readLocal(const std::string& url) {
    std::optional<Bytes> bytes;
    if (startsWith(url, "data:")) {
        bytes = decodeDataUri(url);
    } else if (auto path = localPath(url)) {
        bytes = readRegularFile(*path, kMaxArtworkBytes);
    }
    if (!bytes || !looksLikeImage(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace sleevora::linux_qt::artwork
