#include "library/CoverLibrary.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "library/AlbumKey.h"
#include "library/AtomicFile.h"
#include "library/CoverImages.h"
#include "library/CoverIndex.h"
#include "library/Uuid.h"
#include "platform/BindWeak.h"
#include "platform/Format.h"
#include "platform/XdgPaths.h"

namespace sleevora::library {

namespace {

constexpr char kIndexName[] = "index.json";
// Where an index that could not be read is kept, for the user to look at or mend.
constexpr char kSetAsideIndexName[] = "index.json.unreadable";
// Twenty covers take a few kilobytes; anything near this is not an index the library wrote.
constexpr std::uintmax_t kMaxIndexBytes = 16u * 1024u * 1024u;
constexpr char kLogCategory[] = "covers";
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

platform::Subscription CoverLibrary::observeCannotStore(std::function<void()> observer) {
    return cannotStore_.observe(std::move(observer));
}

double CoverLibrary::now() const {
    return now_();
}

std::filesystem::path CoverLibrary::jpegPath(const std::string& id) const {
    return directory_ / (id + ".jpg");
}

bool CoverLibrary::deleteJpeg(const std::string& id) {
    // Only UUID text can name a file, so nothing outside the folder is ever deleted.
    if (!isUuid(id)) {
        return true;
    }
    if (::unlink(jpegPath(id).c_str()) == 0 || errno == ENOENT) {
        return true;
    }
    reportFailure("picture " + id + ".jpg", "could not be deleted", errno);
    return false;
}

void CoverLibrary::load() {
    std::error_code ignored;
    std::filesystem::create_directories(directory_, ignored);
    // Known before the first album: a folder that cannot be written keeps no cover.
    if (::access(directory_.c_str(), W_OK | X_OK) != 0) {
        reportFailure("covers", "cannot be stored", errno);
    }

    const std::filesystem::path indexPath = directory_ / kIndexName;
    std::error_code statError;
    if (!std::filesystem::exists(std::filesystem::symlink_status(indexPath, statError))) {
        return;  // a first launch: nothing listed
    }
    std::optional<std::vector<Cover>> decoded;
    if (auto bytes = readWholeFile(indexPath, kMaxIndexBytes)) {
        decoded = decodeCoverIndex(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    if (!decoded) {
        setAsideIndex();
        return;
    }
    // While an index that could not be read is kept beside this one, the pictures it listed
    // are kept too: this index was written by a launch that never knew them.
    std::error_code setAsideError;
    const bool keepStrays = std::filesystem::exists(
        std::filesystem::symlink_status(directory_ / kSetAsideIndexName, setAsideError));
    removeUnlisted(*decoded, keepStrays ? Strays::keep : Strays::remove);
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

void CoverLibrary::setAsideIndex() {
    // The library starts empty and its first save would replace the index: moved aside first,
    // it stays for the user (a FIFO, a huge or damaged file), and with it the pictures it
    // listed, which no later load deletes while it is there.
    const std::filesystem::path setAside = directory_ / kSetAsideIndexName;
    const bool moved = std::rename((directory_ / kIndexName).c_str(), setAside.c_str()) == 0;
    const int error = errno;
    if (!context_.log) {
        return;
    }
    context_.log->write(
        platform::LogLevel::error, kLogCategory,
        moved ? platform::format("the covers index in %s could not be read: kept as %s, covers "
                                 "start empty and no picture is deleted",
                                 directory_.c_str(), kSetAsideIndexName)
              : platform::format("the covers index in %s could not be read, nor set aside: %s",
                                 directory_.c_str(), std::strerror(error)));
}

void CoverLibrary::removeUnlisted(const std::vector<Cover>& listed, Strays strays) {
    // Pictures left by a store that was cut off before its index was saved (unless told to
    // keep them), and the temporary files of writes cut off midway. Only called with an index
    // that was read whole, so an unreadable index never costs a picture; other files in the
    // folder are not the library's and stay. Names are compared without case: on a file
    // system that ignores case, a stray upper-case name is the very file a lower-case id
    // names.
    auto upper = [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return name;
    };
    std::set<std::string> named;
    for (const Cover& cover : listed) {
        named.insert(upper(cover.id + ".jpg"));
    }
    auto isCoverFile = [](const std::string& name) {
        return name.size() == 40 && name.ends_with(".jpg") && isUuid(name.substr(0, 36));
    };
    std::error_code error;
    std::vector<std::filesystem::path> unlisted;
    for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        auto target = temporaryFileTarget(name);
        if ((target && (*target == kIndexName || isCoverFile(*target))) ||
            (strays == Strays::remove && isCoverFile(name) && !named.contains(upper(name)))) {
            unlisted.push_back(it->path());
        }
    }
    for (const auto& path : unlisted) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

bool CoverLibrary::save(const std::string& what) {
    return save(covers_.get(), what);
}

bool CoverLibrary::save(const std::vector<Cover>& covers, const std::string& what) {
    if (!writeFileAtomically(directory_ / kIndexName, asBytes(encodeCoverIndex(covers)))) {
        reportFailure(what, "not saved: the index could not be written", errno);
        return false;
    }
    noteWritten();
    return true;
}

void CoverLibrary::reportFailure(const std::string& what, const char* failure, int error) {
    cannotStore_ = true;
    // Once per kind of failure and cause until something is written again: a folder that
    // cannot be written fails every album the same way.
    if (!loggedFailures_.insert(std::string(failure) + '\n' + std::strerror(error)).second ||
        !context_.log) {
        return;
    }
    context_.log->write(platform::LogLevel::error, kLogCategory,
                        platform::format("%s %s in %s: %s", what.c_str(), failure,
                                         directory_.c_str(), std::strerror(error)));
}

void CoverLibrary::noteWritten() {
    loggedFailures_.clear();
    cannotStore_ = false;
}

std::shared_ptr<const CoverImage> CoverLibrary::image(const std::string& id) {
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
    auto header = codec_->sniff(*bytes);
    // Decoded once, as small as the codec can, so that a file that does not decode is never
    // cached; the pixels go at once.
    if (!header || !codec_->decodeReduced(*bytes, 1)) {
        return nullptr;
    }
    auto shared = std::make_shared<const CoverImage>(codec_, std::move(*bytes), header->width,
                                                     header->height);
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
    save("covers' order");
    return true;
}

void CoverLibrary::add(std::vector<std::uint8_t> artwork, std::string key, std::string title,
                       std::string artist, std::string album,
                       std::optional<std::weak_ptr<const void>> wanted) {
    auto finish = platform::bindWeak(
        weak_from_this(), [key = std::move(key), title = std::move(title),
                           artist = std::move(artist), album = std::move(album)](
                              CoverLibrary& self, PreparedArtwork& prepared) {
            self.store(std::move(prepared), key, title, artist, album);
        });
    // The codec is stateless and shared; the library itself is reached only through finish.
    background_->post([codec = codec_, main = context_.main, artwork = std::move(artwork),
                       wanted = std::move(wanted), finish = std::move(finish)]() mutable {
        if (wanted && wanted->expired()) {
            return;
        }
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
        save("covers' order");
        return;
    }

    const std::string name = "cover of \"" + (album.empty() ? title : album) + "\"";
    Cover cover;
    cover.id = makeUuid(*context_.random);
    if (!writeFileAtomically(jpegPath(cover.id), prepared.jpeg)) {
        reportFailure(name, "not stored: its picture could not be written", errno);
        return;
    }
    noteWritten();
    cover.key = key;
    cover.title = title;
    cover.artist = artist;
    cover.album = album;
    cover.hash = prepared.hash;
    cover.tint = std::move(prepared.tint);
    cover.lastPlayed = now();
    const std::string id = cover.id;
    covers.insert(covers.begin(), std::move(cover));

    // Evicted images stay cached, so a tile still on the desktop keeps its picture until
    // trimImages drops it.
    std::vector<std::string> evicted;
    while (covers.size() > kMaxCovers) {
        evicted.push_back(covers.back().id);
        covers.pop_back();
    }
    // Saved before the list changes: an index that cannot be written leaves the library as
    // the disk has it, without the new cover and with the evicted ones, whose files are
    // deleted only once the saved index no longer names them.
    if (!save(covers, name)) {
        deleteJpeg(id);
        return;
    }
    covers_ = std::move(covers);
    for (const std::string& evictedId : evicted) {
        deleteJpeg(evictedId);
    }
}

// A removal deletes the pictures before it saves: should the save fail, the index on disk
// names files that are gone, and load drops such entries, so a removed cover never comes back.
// A cover whose picture could not be deleted either (a read-only folder) is still listed on
// disk with its picture, so it stays listed here too, on the desktop and in the crate.
void CoverLibrary::remove(std::string id) {
    std::vector<Cover> covers = covers_.get();
    std::string what = "removal";
    for (const Cover& cover : covers) {
        if (cover.id == id) {
            what += " of \"" + (cover.album.empty() ? cover.title : cover.album) + "\"";
            break;
        }
    }
    std::erase_if(covers, [&id](const Cover& c) { return c.id == id; });
    const bool deleted = deleteJpeg(id);
    if (!save(covers, what) && !deleted) {
        return;
    }
    covers_ = std::move(covers);
    std::set<std::string> forced = forcedRemovals_.get();
    forced.insert(id);
    forcedRemovals_ = std::move(forced);
    images_.erase(id);
}

void CoverLibrary::removeAll() {
    std::vector<Cover> kept;
    std::set<std::string> forced = forcedRemovals_.get();
    std::vector<std::string> gone;
    for (const Cover& cover : covers_.get()) {
        if (deleteJpeg(cover.id)) {
            gone.push_back(cover.id);
        } else {
            kept.push_back(cover);
        }
    }
    // The index as it should be: empty. If it cannot be written, the old one still lists
    // every cover, and those whose picture is still there stay.
    if (save(std::vector<Cover>{}, "removal of all covers")) {
        for (const Cover& cover : kept) {
            gone.push_back(cover.id);
        }
        kept.clear();
    }
    for (const std::string& id : gone) {
        forced.insert(id);
        images_.erase(id);
    }
    forcedRemovals_ = std::move(forced);
    covers_ = std::move(kept);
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
