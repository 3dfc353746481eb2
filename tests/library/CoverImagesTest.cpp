// links: sleevora::library sleevora::platform_testing
#include "library/CoverImages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "library/ArtworkPreparation.h"
#include "library/CoverImage.h"
#include "platform/testing/RawImageCodec.h"

namespace sleevora::library {
namespace {

using platform::RgbaImage;

struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

RgbaImage picture(int w, int h, const std::function<Rgba(int x, int y)>& colour) {
    RgbaImage image;
    image.width = w;
    image.height = h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Rgba c = colour(x, y);
            image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b, c.a});
        }
    }
    return image;
}

Rgba at(const RgbaImage& image, int x, int y) {
    const auto i = static_cast<std::size_t>(y * image.width + x) * 4;
    const auto* p = image.pixels.data() + i;
    return {p[0], p[1], p[2], p[3]};
}

// A colour that tells each source pixel apart, so a crop can be checked pixel by pixel.
Rgba coded(int x, int y) {
    return {static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256),
            static_cast<std::uint8_t>((x / 256) * 16 + y / 256), 255};
}

TEST(Thumbnail, WideSourceIsTheUnscaledMiddleSquare) {
    RgbaImage wide = picture(1200, 600, coded);
    auto thumb = makeThumbnail(wide, 600, 600);
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->width, 600);
    ASSERT_EQ(thumb->height, 600);
    // Scale 1.0 drawn at x = -300: thumbnail pixel (x, y) is source pixel (x + 300, y).
    for (int y = 0; y < 600; y += 37) {
        for (int x = 0; x < 600; x += 23) {
            ASSERT_EQ(at(*thumb, x, y), coded(x + 300, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(at(*thumb, 599, 599), coded(899, 599));
}

TEST(Thumbnail, TallSourceIsCroppedTopAndBottom) {
    auto thumb = makeThumbnail(picture(600, 1000, coded), 600, 600);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(at(*thumb, 0, 0), coded(0, 200));
    EXPECT_EQ(at(*thumb, 599, 599), coded(599, 799));
}

TEST(Thumbnail, SmallSourceIsScaledUpByTwoToFillTheSquare) {
    // Left half red, right half blue: the edge must land in the middle of the thumbnail.
    auto halves = [](int x, int) { return x < 150 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}; };
    auto thumb = makeThumbnail(picture(300, 300, halves), 600, 600);
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->width, 600);
    for (int y : {0, 300, 599}) {
        EXPECT_EQ(at(*thumb, 0, y), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(at(*thumb, 298, y), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(at(*thumb, 301, y), (Rgba{0, 0, 255, 255}));
        EXPECT_EQ(at(*thumb, 599, y), (Rgba{0, 0, 255, 255}));
    }
}

TEST(Thumbnail, LargeSourceIsAveragedAndAlphaDropped) {
    // A 2 x 2 checker of black and white reduced by 2 averages to mid grey everywhere; a
    // half-transparent source still gives opaque pixels.
    auto checker = [](int x, int y) {
        std::uint8_t v = (x + y) % 2 ? 200 : 0;
        return Rgba{v, v, v, 200};
    };
    auto thumb = makeThumbnail(picture(1200, 1200, checker), 600, 600);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(at(*thumb, 17, 411), (Rgba{100, 100, 100, 255}));
}

TEST(Thumbnail, InvalidInputGivesNone) {
    EXPECT_FALSE(makeThumbnail(RgbaImage{}, 600, 600));
    RgbaImage shortBuffer{10, 10, std::vector<std::uint8_t>(399)};
    EXPECT_FALSE(makeThumbnail(shortBuffer, 600, 600));
    EXPECT_FALSE(makeThumbnail(picture(4, 4, coded), 0, 600));
}

TEST(DifferenceHash, BitLayout) {
    auto leftBright = [](int x, int) {
        auto v = static_cast<std::uint8_t>(255 - x * 255 / 899);
        return Rgba{v, v, v, 255};
    };
    EXPECT_EQ(differenceHash(picture(900, 800, leftBright)), ~std::uint64_t{0});
    EXPECT_EQ(differenceHash(picture(900, 800, [](int, int) { return Rgba{90, 20, 200, 255}; })),
              0u);

    // Only the top eighth falls from left to right: the top row is bits 63 to 56.
    auto topFalls = [&](int x, int y) { return y < 100 ? leftBright(x, y) : Rgba{9, 9, 9, 255}; };
    EXPECT_EQ(differenceHash(picture(900, 800, topFalls)), 0xFF00000000000000u);

    // In every row only the leftmost ninth is brighter: only the first comparison of each row,
    // its highest bit, is set.
    auto leftColumn = [](int x, int) {
        return x < 100 ? Rgba{250, 250, 250, 255} : Rgba{10, 10, 10, 255};
    };
    EXPECT_EQ(differenceHash(picture(900, 800, leftColumn)), 0x8080808080808080u);

    // Only the bottom row's last comparison: bit 0.
    auto bottomRight = [](int x, int y) {
        return y >= 700 && x >= 700 && x < 800 ? Rgba{250, 250, 250, 255} : Rgba{10, 10, 10, 255};
    };
    EXPECT_EQ(differenceHash(picture(900, 800, bottomRight)), 0x1u);
}

TEST(DifferenceHash, ReadsGreyOfTheFullPictureAndStaysStableUnderSmallRescaling) {
    // Green is brighter than blue of the same value, so a green-to-blue fade falls.
    auto fade = [](int x, int) {
        auto v = static_cast<std::uint8_t>(x * 255 / 899);
        return Rgba{0, static_cast<std::uint8_t>(255 - v), v, 255};
    };
    EXPECT_EQ(differenceHash(picture(900, 800, fade)), ~std::uint64_t{0});
    EXPECT_EQ(differenceHash(picture(901, 799, fade)), ~std::uint64_t{0});
    EXPECT_EQ(differenceHash(RgbaImage{}), 0u);
}

TEST(AverageTint, IsTheMeanPremultipliedColour) {
    EXPECT_EQ(averageTint(picture(7, 5, [](int, int) { return Rgba{255, 0, 0, 255}; })),
              (std::vector<double>{1.0, 0.0, 0.0}));
    // Half red, half blue.
    auto halves = [](int x, int) { return x < 2 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}; };
    EXPECT_EQ(averageTint(picture(4, 3, halves)), (std::vector<double>{128 / 255.0, 0.0, 128 / 255.0}));
    // Premultiplied half-transparent white averages to grey, darkened towards black.
    EXPECT_EQ(averageTint(picture(3, 3, [](int, int) { return Rgba{102, 102, 102, 102}; })),
              (std::vector<double>{0.4, 0.4, 0.4}));
    EXPECT_EQ(averageTint(RgbaImage{}), (std::vector<double>{0.5, 0.5, 0.5}));
}

TEST(SameArtwork, Boundaries) {
    struct Case {
        const char* what;
        std::uint64_t hashB;
        std::vector<double> tintA;
        std::vector<double> tintB;
        bool same;
    };
    const std::uint64_t a = 0xF0F0F0F0F0F0F0F0u;
    const std::vector<double> grey{0.5, 0.5, 0.5};
    const Case cases[] = {
        {"identical", a, grey, grey, true},
        {"5 bits, tint 0.05", a ^ 0x1Fu, {0.0, 0.5, 1.0}, {0.05, 0.45, 0.95}, true},
        {"6 bits", a ^ 0x3Fu, grey, grey, false},
        {"5 bits spread out", a ^ 0x8000010000100001u ^ 0x10u, grey, grey, true},
        {"tint exactly 0.06", a, {0.0, 0.5, 0.5}, {0.06, 0.5, 0.5}, false},
        {"tint 0.059", a, {0.5, 0.5, 0.0}, {0.5, 0.5, 0.059}, true},
        {"empty tint", a, {}, grey, false},
        {"both empty", a, {}, {}, false},
        {"shorter list pairs as far as it goes", a, {0.5}, {0.52, 0.0, 0.0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameArtwork(a, c.tintA, c.hashB, c.tintB), c.same) << c.what;
        EXPECT_EQ(sameArtwork(c.hashB, c.tintB, a, c.tintA), c.same) << c.what << " (swapped)";
    }
}

TEST(ArtworkPreparation, EncodesTheThumbnailAtQuality088AndHashesTheFullPicture) {
    platform::testing::RawImageCodec codec;
    // Red on the left third only: the middle crop is black.
    auto leftRed = [](int x, int) { return x < 300 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 255}; };
    RgbaImage artwork = picture(1200, 600, leftRed);
    auto prepared = prepareArtwork(codec, platform::testing::RawImageCodec::encode(artwork));
    ASSERT_TRUE(prepared);
    EXPECT_DOUBLE_EQ(codec.lastQuality.load(), 0.88);
    auto thumb = codec.decode(prepared->jpeg);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(*thumb, *makeThumbnail(artwork, 600, 600));
    EXPECT_EQ(prepared->hash, differenceHash(artwork));
    EXPECT_EQ(prepared->tint, averageTint(artwork));
    // The hash and the tint are the full picture's, not the thumbnail's.
    EXPECT_EQ(prepared->tint, (std::vector<double>{64 / 255.0, 0.0, 0.0}));
    EXPECT_EQ(averageTint(*thumb), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_NE(prepared->hash, differenceHash(*thumb));
}

TEST(ArtworkPreparation, GivesNoneForBadArtworkOrAFailedEncoder) {
    platform::testing::RawImageCodec codec;
    EXPECT_FALSE(prepareArtwork(codec, {}));
    std::vector<std::uint8_t> junk{'R', 'A', 'W', 'I', 1, 0, 0, 0, 1, 0, 0, 0, 9};
    EXPECT_FALSE(prepareArtwork(codec, junk));
    codec.failEncode = true;
    auto good = platform::testing::RawImageCodec::encode(picture(8, 8, coded));
    EXPECT_FALSE(prepareArtwork(codec, good));
}

// A stored picture is decoded at the size it is drawn: stretched over it, without cropping.
TEST(StoredPicture, DecodesStretchedToTheSizeAsked) {
    auto codec = std::make_shared<platform::testing::RawImageCodec>();
    const RgbaImage halves = picture(300, 100, [](int x, int) {
        return x < 150 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
    });
    CoverImage stored(codec, platform::testing::RawImageCodec::encode(halves), 300, 100);
    auto tile = stored.decode(60, 60);
    ASSERT_TRUE(tile);
    ASSERT_EQ(tile->width, 60);
    ASSERT_EQ(tile->height, 60);
    for (int y : {0, 30, 59}) {
        EXPECT_EQ(at(*tile, 0, y), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(at(*tile, 29, y), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(at(*tile, 30, y), (Rgba{0, 0, 255, 255}));
        EXPECT_EQ(at(*tile, 59, y), (Rgba{0, 0, 255, 255}));
    }
    EXPECT_EQ(stored.decode(300, 100), halves);
    for (auto [w, h] : {std::pair{0, 60}, {60, -1}, {CoverImage::kMaxSide + 1, 60}}) {
        EXPECT_FALSE(stored.decode(w, h)) << w << " x " << h;
    }
    CoverImage damaged(codec, {'R', 'A', 'W', 'I', 1}, 300, 100);
    EXPECT_FALSE(damaged.decode(60, 60));
}

}  // namespace
}  // namespace sleevora::library
