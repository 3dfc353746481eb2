#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/ArtworkPreparation.h"
#include "library/Cover.h"
#include "library/CoverImage.h"
#include "platform/Context.h"
#include "platform/ImageCodec.h"
#include "platform/Observed.h"

namespace sleevora::library {

// The collected album covers: at most 20, most recently played first, kept in one folder as
// one JPEG per cover (named by the cover's id) and "index.json". Every change is saved at once,
// the index replaced atomically, so a crash leaves the previous index or the new one, never a
// half-written file. A new cover's JPEG is written before the index names it, and the cover is
// listed only once that index is saved; an evicted cover's JPEG is deleted after the saved
// index stops naming it, a removed cover's before (load drops entries without a JPEG, and a
// removal must hold even when the save fails). Load deletes the JPEGs no index entry names,
// which only a store cut off by a crash leaves. Failures to write or delete are logged once
// per kind and cause and shown through cannotStore(). An index that cannot be read is set aside as
// "index.json.unreadable"; the library then starts empty, and while that file is there no
// load deletes a picture the new index does not name.
//
// Main thread only. The one exception is the preparation half of add(), which decodes and
// reduces the artwork on the library's own background queue and hands the result back to the
// main loop; a library destroyed meanwhile stores nothing.
//
//     auto library = CoverLibrary::make(context, codec);
//     auto key = CoverLibrary::albumKey(artist, album, title);
//     if (!library->touch(key)) {
//         library->add(std::move(artworkBytes), key, title, artist, album);
//     }
class CoverLibrary : public std::enable_shared_from_this<CoverLibrary> {
public:
    static constexpr std::size_t kMaxCovers = 20;

    struct Options {
        // The covers folder; empty means the default, $XDG_DATA_HOME/Sleevora/Covers.
        std::filesystem::path directory;
        // Wall-clock now in seconds since 2001-01-01 00:00:00 UTC; empty means the system clock.
        std::function<double()> now;
    };

    // Creates the folder if needed and loads the index; load writes nothing.
    static std::shared_ptr<CoverLibrary> make(platform::Context context,
                                              std::shared_ptr<const platform::ImageCodec> codec,
                                              Options options = {});

    static std::filesystem::path defaultDirectory();
    // The system clock in seconds since 2001-01-01 00:00:00 UTC.
    static double referenceNow();
    // See library/AlbumKey.h.
    static std::string albumKey(std::string_view artist, std::string_view album,
                                std::string_view title);

    const std::vector<Cover>& covers() const { return covers_.get(); }
    const std::set<std::string>& forcedRemovals() const { return forcedRemovals_.get(); }
    [[nodiscard]] platform::Subscription observeCovers(std::function<void()> observer);
    [[nodiscard]] platform::Subscription observeForcedRemovals(std::function<void()> observer);
    // True since a write or delete in the covers folder failed (or, at launch, when the folder
    // cannot be written), until a later write succeeds.
    bool cannotStore() const { return cannotStore_.get(); }
    [[nodiscard]] platform::Subscription observeCannotStore(std::function<void()> observer);
    const std::filesystem::path& directory() const { return directory_; }

    // The cover's picture, from the cache or read from its JPEG and then cached; null when
    // the file is missing or cannot be decoded (nothing is cached then). The cache keeps the
    // file's bytes; each view decodes them at the size it draws.
    std::shared_ptr<const CoverImage> image(const std::string& id);

    // Makes the first cover with exactly this key the newest and saves; false if none has it.
    // touch and remove take their text by value: callers often pass a listed cover's own field,
    // which the change would otherwise pull from under them.
    bool touch(std::string key);

    // Stores new artwork (encoded bytes as read from the player) for the album, unless by the
    // time it is prepared the key is stored or a stored cover shows the same picture, which
    // then becomes the newest. Returns at once; bad artwork stores nothing. With `wanted`,
    // the artwork is prepared only if what it points to is still held when the background
    // queue comes to it: a caller that lets go of it drops the add unprepared.
    void add(std::vector<std::uint8_t> artwork, std::string key, std::string title,
             std::string artist, std::string album,
             std::optional<std::weak_ptr<const void>> wanted = std::nullopt);

    // The user removed one cover, or all of them: off the list, the disk and the cache, and
    // into forcedRemovals until clearForcedRemovals(). A cover whose picture cannot be deleted
    // and whose removal cannot be saved either stays, as the next launch would find it.
    void remove(std::string id);
    void removeAll();
    void clearForcedRemovals();

    // Drops cached images whose id is neither in keep nor a listed cover's.
    void trimImages(const std::set<std::string>& keep);

    // The number of cached images.
    std::size_t cachedImageCount() const { return images_.size(); }

private:
    CoverLibrary(platform::Context context, std::shared_ptr<const platform::ImageCodec> codec,
                 Options options);

    enum class Strays { remove, keep };

    void load();
    void setAsideIndex();
    void removeUnlisted(const std::vector<Cover>& listed, Strays strays);
    // True when the index on disk now lists exactly covers(), or the given list; a failure is
    // reported with what names the change that was not saved.
    bool save(const std::string& what);
    bool save(const std::vector<Cover>& covers, const std::string& what);
    // A write or delete in the folder failed: cannotStore() becomes true, and the failure is
    // logged unless the same failure with the same cause was logged since the last write.
    void reportFailure(const std::string& what, const char* failure, int error);
    void noteWritten();
    void store(PreparedArtwork prepared, const std::string& key, const std::string& title,
               const std::string& artist, const std::string& album);
    std::filesystem::path jpegPath(const std::string& id) const;
    // True when the picture is gone (or never was); a failure is reported.
    bool deleteJpeg(const std::string& id);
    double now() const;

    platform::Context context_;
    std::shared_ptr<const platform::ImageCodec> codec_;
    std::filesystem::path directory_;
    std::function<double()> now_;
    platform::Observed<std::vector<Cover>> covers_;
    platform::Observed<std::set<std::string>> forcedRemovals_;
    platform::Observed<bool> cannotStore_{false};
    std::set<std::string> loggedFailures_;
    std::map<std::string, std::shared_ptr<const CoverImage>> images_;
    std::shared_ptr<platform::TaskRunner> background_;  // Last: stops before the state above.
};

}  // namespace sleevora::library
