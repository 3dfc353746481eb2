#include "library/CoverLibrary.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "library/AlbumKey.h"
#include "library/AtomicFile.h"
#include "library/CoverImages.h"
#include "library/CoverIndex.h"
#include "library/Uuid.h"
#include "platform/BindWeak.h"
#include "platform/XdgPaths.h"

namespace sleevora::library {

namespace {

constexpr char kIndexName[] = "index.json";
constexpr char kQueueLabel[] = "com.brightmeadowlabs.Sleevora.covers";
// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

std::span<const std::uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::shared_ptr<CoverLibrary> CoverLibrary::make(platform::Context context,
                                                 std::shared_ptr<const platform::ImageCodec> codec,
                                                 Options options) {
    std::shared_ptr<CoverLibrary> library(
        new CoverLibrary(std::move(context), std::move(codec), std::move(options)));
    library->load();
    return library;
}

CoverLibrary::CoverLibrary(platform::Context context,
                           std::shared_ptr<const platform::ImageCodec> codec, Options options)
    : context_(std::move(context)),
      codec_(std::move(codec)),
      directory_(options.directory.empty() ? defaultDirectory() : std::move(options.directory)),
      now_(options.now ? std::move(options.now) : std::function<double()>(&referenceNow)) {
    background_ = context_.makeQueue(kQueueLabel, platform::QueuePriority::utility);
}

std::filesystem::path CoverLibrary::defaultDirectory() {
    return platform::dataHome() / "Sleevora" / "Covers";
}

double CoverLibrary::referenceNow() {
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - kReferenceDateUnixSeconds;
}

std::string CoverLibrary::albumKey(std::string_view artist, std::string_view album,
                                   std::string_view title) {
    return library::albumKey(artist, album, title);
}

platform::Subscription CoverLibrary::observeCovers(std::function<void()> observer) {
    return covers_.observe(std::move(observer));
}

platform::Subscription CoverLibrary::observeForcedRemovals(std::function<void()> observer) {
    return forcedRemovals_.observe(std::move(observer));
}

double CoverLibrary::now() const {
    return now_();
}

std::filesystem::path CoverLibrary::jpegPath(const std::string& id) const {
    return directory_ / (id + ".jpg");
}

void CoverLibrary::deleteJpeg(const std::string& id) {
    // Only a canonical id can name a file, so nothing outside the folder is ever deleted.
    if (isUuid(id)) {
        std::error_code ignored;
        std::filesystem::remove(jpegPath(id), ignored);
    }
}

void CoverLibrary::load() {
    std::error_code ignored;
    std::filesystem::create_directories(directory_, ignored);

    auto bytes = readWholeFile(directory_ / kIndexName, std::numeric_limits<std::uintmax_t>::max());
    if (!bytes) {
        return;
    }
    auto decoded = decodeCoverIndex(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!decoded) {
        return;
    }
    std::vector<Cover> present;
    for (Cover& cover : *decoded) {
        std::error_code error;
        if (std::filesystem::is_regular_file(jpegPath(cover.id), error)) {
            present.push_back(std::move(cover));
        }
    }
    // Newest first; equal times keep their file order (a stable sort, spelled with the file
    // position as the tie-breaker).
    std::vector<std::size_t> order(present.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&present](std::size_t a, std::size_t b) {
        if (present[a].lastPlayed != present[b].lastPlayed) {
            return present[a].lastPlayed > present[b].lastPlayed;
        }
        return a < b;
    });
    std::vector<Cover> sorted;
    for (std::size_t i = 0; i < order.size() && sorted.size() < kMaxCovers; ++i) {
        sorted.push_back(std::move(present[order[i]]));
    }
    covers_ = std::move(sorted);
}

bool CoverLibrary::save() {
    return writeFileAtomically(directory_ / kIndexName, asBytes(encodeCoverIndex(covers_.get())));
}

std::shared_ptr<const platform::RgbaImage> CoverLibrary::image(const std::string& id) {
    if (auto it = images_.find(id); it != images_.end()) {
        return it->second;
    }
    if (!isUuid(id)) {
        return nullptr;
    }
    auto bytes = readWholeFile(jpegPath(id), platform::ImageCodec::kMaxEncodedBytes);
    if (!bytes) {
        return nullptr;
    }
    auto decoded = codec_->decode(*bytes);
    if (!decoded) {
        return nullptr;
    }
    auto shared = std::make_shared<const platform::RgbaImage>(std::move(*decoded));
    images_[id] = shared;
    return shared;
}

bool CoverLibrary::touch(std::string key) {
    std::vector<Cover> covers = covers_.get();
    auto it = std::find_if(covers.begin(), covers.end(),
                           [&key](const Cover& c) { return c.key == key; });
    if (it == covers.end()) {
        return false;
    }
    Cover cover = std::move(*it);
    covers.erase(it);
    cover.lastPlayed = now();
    covers.insert(covers.begin(), std::move(cover));
    covers_ = std::move(covers);
    save();
    return true;
}

void CoverLibrary::add(std::vector<std::uint8_t> artwork, std::string key, std::string title,
                       std::string artist, std::string album) {
    auto finish = platform::bindWeak(
        weak_from_this(), [key = std::move(key), title = std::move(title),
                           artist = std::move(artist), album = std::move(album)](
                              CoverLibrary& self, PreparedArtwork& prepared) {
            self.store(std::move(prepared), key, title, artist, album);
        });
    // The codec is stateless and shared; the library itself is reached only through finish.
    background_->post([codec = codec_, main = context_.main, artwork = std::move(artwork),
                       finish = std::move(finish)]() mutable {
        auto prepared = prepareArtwork(*codec, artwork);
        artwork = {};
        if (!prepared) {
            return;
        }
        main->post([finish = std::move(finish), prepared = std::move(*prepared)]() mutable {
            finish(prepared);
        });
    });
}

void CoverLibrary::store(PreparedArtwork prepared, const std::string& key,
                         const std::string& title, const std::string& artist,
                         const std::string& album) {
    // Another add or a replay may have stored the album while this one was being prepared.
    if (touch(key)) {
        return;
    }
    std::vector<Cover> covers = covers_.get();
    auto same = std::find_if(covers.begin(), covers.end(), [&prepared](const Cover& c) {
        return sameArtwork(prepared.hash, prepared.tint, c.hash, c.tint);
    });
    if (same != covers.end()) {
        Cover cover = std::move(*same);
        covers.erase(same);
        cover.lastPlayed = now();
        covers.insert(covers.begin(), std::move(cover));
        covers_ = std::move(covers);
        save();
        return;
    }

    Cover cover;
    cover.id = makeUuid(*context_.random);
    if (!writeFileAtomically(jpegPath(cover.id), prepared.jpeg)) {
        return;
    }
    cover.key = key;
    cover.title = title;
    cover.artist = artist;
    cover.album = album;
    cover.hash = prepared.hash;
    cover.tint = std::move(prepared.tint);
    cover.lastPlayed = now();
    covers.insert(covers.begin(), std::move(cover));

    // Evicted images stay cached, so a tile still on the desktop keeps its picture until
    // trimImages drops it.
    std::vector<std::string> evicted;
    while (covers.size() > kMaxCovers) {
        evicted.push_back(covers.back().id);
        covers.pop_back();
    }
    covers_ = std::move(covers);
    // Deleted only once the saved index no longer names them; if saving failed, the files
    // stay for the index on disk that still lists them.
    if (save()) {
        for (const std::string& id : evicted) {
            deleteJpeg(id);
        }
    }
}

void CoverLibrary::remove(std::string id) {
    std::vector<Cover> covers = covers_.get();
    std::erase_if(covers, [&id](const Cover& c) { return c.id == id; });
    covers_ = std::move(covers);
    std::set<std::string> forced = forcedRemovals_.get();
    forced.insert(id);
    forcedRemovals_ = std::move(forced);
    images_.erase(id);
    if (save()) {
        deleteJpeg(id);
    }
}

void CoverLibrary::removeAll() {
    std::vector<Cover> removed = covers_.get();
    std::set<std::string> forced = forcedRemovals_.get();
    for (const Cover& cover : removed) {
        forced.insert(cover.id);
    }
    forcedRemovals_ = std::move(forced);
    for (const Cover& cover : removed) {
        images_.erase(cover.id);
    }
    covers_ = std::vector<Cover>{};
    if (save()) {
        for (const Cover& cover : removed) {
            deleteJpeg(cover.id);
        }
    }
}

void CoverLibrary::clearForcedRemovals() {
    forcedRemovals_ = std::set<std::string>{};
}

void CoverLibrary::trimImages(const std::set<std::string>& keep) {
    std::set<std::string> listed;
    for (const Cover& cover : covers_.get()) {
        listed.insert(cover.id);
    }
    std::erase_if(images_, [&](const auto& entry) {
        return !keep.contains(entry.first) && !listed.contains(entry.first);
    });
}

}  // namespace sleevora::library
