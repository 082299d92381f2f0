// The shadow's pixel work, on small images, without a display.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "updater/ufrmShadowFrame.h"

namespace {

// An image of the given size whose bytes come from `pixels`, one {blue, green,
// red, alpha} entry a pixel, row by row.
TShadowPixels Image(int width, int height, const std::vector<std::array<int, 4>>& pixels) {
    TShadowPixels image;
    image.Resize(width, height);
    for (int i = 0; i < width * height; ++i)
        for (int c = 0; c < 4; ++c) image.Pixel(i % width, i / width)[c] = static_cast<std::uint8_t>(pixels[i][c]);
    return image;
}

std::vector<int> Channel(const TShadowPixels& image, int channel) {
    std::vector<int> values;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) values.push_back(image.Pixel(x, y)[channel]);
    return values;
}

}  // namespace

TEST(AlphaTable, PremultipliesRoundingDown) {
    const TAlphaTable& table = AlphaTable();
    struct Case { int colour, alpha, expected; };
    for (const Case& c : {Case{0, 255, 0}, Case{255, 0, 0}, Case{255, 255, 255}, Case{255, 77, 77},
                          Case{77, 255, 77}, Case{128, 128, 64}, Case{200, 100, 78}, Case{254, 1, 0}}) {
        EXPECT_EQ(table[c.colour][c.alpha], c.expected) << c.colour << " x " << c.alpha;
        EXPECT_EQ(table[c.alpha][c.colour], c.expected) << "symmetric";
    }
    // A premultiplied channel never exceeds its alpha.
    for (int colour = 0; colour < 256; ++colour)
        for (int alpha = 0; alpha < 256; ++alpha) ASSERT_LE(table[colour][alpha], alpha);
}

// One row, radius 1: the edges clamp (a corner may be the pixel itself), and a
// pixel reads its left neighbour's new value, since the pass works in place.
TEST(BlurPass, ClampsAtEdgesAndReadsNewValuesInPlace) {
    TShadowPixels row = Image(3, 1, {{0, 255, 8, 1}, {0, 0, 8, 2}, {255, 0, 8, 3}});
    BlurPass(1, row);
    EXPECT_EQ(Channel(row, 0), (std::vector<int>{0, 127, 191}));  // 191, not 127: reads the new 127
    EXPECT_EQ(Channel(row, 1), (std::vector<int>{127, 63, 31}));
    EXPECT_EQ(Channel(row, 2), (std::vector<int>{8, 8, 8}));
    EXPECT_EQ(Channel(row, 3), (std::vector<int>{1, 2, 3}));  // alpha untouched

    // The same down a column: rows above already hold their new values.
    TShadowPixels column = Image(1, 3, {{0, 0, 0, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}});
    BlurPass(1, column);
    EXPECT_EQ(Channel(column, 0), (std::vector<int>{0, 127, 191}));
}

// A single bright pixel in a 3 x 3 image: the diagonal corners, clamped at the
// borders, spread it unevenly because the pass runs top-left to bottom-right.
TEST(BlurPass, SpreadsAPointDiagonally) {
    std::vector<std::array<int, 4>> pixels(9, {0, 0, 0, 0});
    pixels[4] = {255, 255, 255, 0};
    TShadowPixels image = Image(3, 3, pixels);
    BlurPass(1, image);
    const std::vector<int> expected{63, 15, 67, 19, 32, 20, 12, 12, 16};
    EXPECT_EQ(Channel(image, 0), expected);
    EXPECT_EQ(Channel(image, 2), expected);

    // A radius beyond the image clamps every corner to the image's corners.
    TShadowPixels small = Image(2, 1, {{100, 0, 0, 0}, {20, 0, 0, 0}});
    BlurPass(5, small);
    EXPECT_EQ(Channel(small, 0), (std::vector<int>{60, 40}));
}

TEST(RenderSilhouette, WhiteTargetSixteenPixelsInOnBlack) {
    TShadowPixels image;
    RenderSilhouette(image, 50, 50);  // an earlier, larger image leaves nothing behind
    RenderSilhouette(image, 4, 3);
    ASSERT_EQ(image.width, 36);
    ASSERT_EQ(image.height, 35);
    EXPECT_EQ(image.stride, 36 * 4);
    int white = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.Pixel(x, y);
            const bool inside = x >= 16 && x < 20 && y >= 16 && y < 19;
            const std::array<int, 4> want = inside ? std::array{255, 255, 255, 0} : std::array{0, 0, 0, 0};
            ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), want) << x << "," << y;
            white += inside;
        }
    }
    EXPECT_EQ(white, 12);
}

TEST(PremultiplyShadow, ColoursByBlurredBrightnessThenRecolours) {
    TShadowPixels image = Image(3, 1, {{255, 255, 255, 9}, {128, 128, 128, 9}, {0, 0, 0, 9}});
    PremultiplyShadow(image, TShadowColor{200, 100, 50}, true);
    // Alpha from the blue byte; each channel = colour * alpha / 255, rounded down.
    EXPECT_EQ(Channel(image, 3), (std::vector<int>{255, 128, 0}));
    EXPECT_EQ(Channel(image, 2), (std::vector<int>{200, 100, 0}));  // red
    EXPECT_EQ(Channel(image, 1), (std::vector<int>{100, 50, 0}));   // green
    EXPECT_EQ(Channel(image, 0), (std::vector<int>{50, 25, 0}));    // blue

    // A new colour keeps the alpha instead of reading the coloured blue byte.
    PremultiplyShadow(image, TShadowColor{255, 255, 255}, false);
    EXPECT_EQ(Channel(image, 3), (std::vector<int>{255, 128, 0}));
    EXPECT_EQ(Channel(image, 0), (std::vector<int>{255, 128, 0}));
    EXPECT_EQ(Channel(image, 2), (std::vector<int>{255, 128, 0}));
}

// The whole rebuild as the shadow does it: nearly opaque inside (each step
// rounds down), clear far outside, a soft edge in between.
TEST(PremultiplyShadow, BlurredSilhouetteHasSoftEdges) {
    TShadowPixels image;
    RenderSilhouette(image, 40, 30);
    for (int radius : {1, 2, 3}) BlurPass(radius, image);
    PremultiplyShadow(image, TShadowColor{}, true);
    EXPECT_GT(image.Pixel(36, 38)[3], 240);  // inside the silhouette
    EXPECT_EQ(image.Pixel(0, 0)[3], 0);
    EXPECT_EQ(image.Pixel(71, 61)[3], 0);
    const int edge = image.Pixel(15, 31)[3];  // just left of the silhouette
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) ASSERT_EQ(image.Pixel(x, y)[0], 0);  // black stays black
}
