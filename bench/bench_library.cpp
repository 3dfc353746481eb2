// links: sleevora::library sleevora::linux sleevora::platform_testing Qt6::Gui
//
// The cover library's two costs that users wait on: preparing new artwork (decode, 600 x 600
// thumbnail, JPEG, hash, tint) off the main thread, and loading a full library at start-up.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "library/ArtworkPreparation.h"
#include "library/CoverImages.h"
#include "library/CoverIndex.h"
#include "library/CoverLibrary.h"
#include "library/Uuid.h"
#include "platform/RandomSource.h"
#include "linux/QtImageCodec.h"
#include "platform/testing/TestContext.h"

namespace {

using namespace sleevora;

// Photo-like content: smooth colour fields with fine grain, so the JPEG is of realistic size.
std::vector<std::uint8_t> photoJpeg(int side, int quality) {
    QImage image(side, side, QImage::Format_RGB32);
    platform::SeededRandom random(3);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const double u = static_cast<double>(x) / side;
            const double v = static_cast<double>(y) / side;
            const int grain = static_cast<int>(random.below(24));
            row[x] = qRgb(static_cast<int>(200 * u + 30 * std::sin(v * 17)) + grain,
                          static_cast<int>(160 * v) + grain,
                          static_cast<int>(120 + 100 * std::cos((u + v) * 9)) + grain / 2);
        }
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return {data.begin(), data.end()};
}

void prepareLargeArtwork(benchmark::State& state) {
    const auto artwork = photoJpeg(3000, 90);
    linux_qt::QtImageCodec codec;
    for (auto _ : state) {
        auto prepared = library::prepareArtwork(codec, artwork);
        if (!prepared) {
            state.SkipWithError("artwork was refused");
            break;
        }
        benchmark::DoNotOptimize(prepared->hash);
    }
    state.counters["artwork_bytes"] = static_cast<double>(artwork.size());
}
BENCHMARK(prepareLargeArtwork)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts of the preparation, one per argument: 0 decode only, 1 thumbnail, 2 hash,
// 3 tint, 4 encode the thumbnail as JPEG. 1 to 4 work on the reduced decode add uses.
void partsOfPreparation(benchmark::State& state) {
    const auto artwork = photoJpeg(3000, 90);
    linux_qt::QtImageCodec codec;
    const auto image = *codec.decodeReduced(artwork, library::kThumbnailSide);
    const auto thumbnail = *library::makeThumbnail(image, 600, 600);
    const auto part = state.range(0);
    for (auto _ : state) {
        if (part == 0) {
            benchmark::DoNotOptimize(codec.decodeReduced(artwork, library::kThumbnailSide));
        } else if (part == 1) {
            benchmark::DoNotOptimize(library::makeThumbnail(image, 600, 600));
        } else if (part == 2) {
            benchmark::DoNotOptimize(library::differenceHash(image));
        } else if (part == 3) {
            benchmark::DoNotOptimize(library::averageTint(image));
        } else {
            benchmark::DoNotOptimize(library::encodeJpeg(codec, thumbnail));
        }
    }
}
BENCHMARK(partsOfPreparation)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Telling artwork from other bytes where it arrives (the player queue, the main thread for
// downloads): 0 reads the header, as the players' side does now; 1 decodes the whole picture.
void checkArtwork(benchmark::State& state) {
    const auto artwork = photoJpeg(3000, 90);
    linux_qt::QtImageCodec codec;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(codec.sniff(artwork));
        } else {
            benchmark::DoNotOptimize(codec.decode(artwork));
        }
    }
}
BENCHMARK(checkArtwork)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void loadFullLibrary(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-covers-XXXXXX").string();
    const std::filesystem::path folder = mkdtemp(pattern.data());
    const auto thumbnail = photoJpeg(600, 88);
    platform::SeededRandom random(5);
    std::vector<library::Cover> covers;
    for (int i = 0; i < 20; ++i) {
        library::Cover cover{library::makeUuid(random), "artist|album " + std::to_string(i),
                             "A title of some length", "An Artist", "Album " + std::to_string(i),
                             random.next(), {0.31, 0.52, 0.77}, 780000000.0 + i * 3600.0};
        std::ofstream(folder / (cover.id + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(thumbnail.data()),
                   static_cast<std::streamsize>(thumbnail.size()));
        covers.push_back(cover);
    }
    std::ofstream(folder / "index.json") << library::encodeCoverIndex(covers);

    platform::testing::TestContext t;
    auto codec = std::make_shared<linux_qt::QtImageCodec>();
    library::CoverLibrary::Options options;
    options.directory = folder;
    for (auto _ : state) {
        auto loaded = library::CoverLibrary::make(t.context, codec, options);
        if (loaded->covers().size() != 20) {
            state.SkipWithError("the library did not load 20 covers");
            break;
        }
        benchmark::DoNotOptimize(loaded.get());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(loadFullLibrary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
