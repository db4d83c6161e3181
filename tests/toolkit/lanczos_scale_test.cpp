// The panel's pictures scaled to one third and one half, against the same pictures as the
// program's earlier libvips decoder rendered them (Lanczos3 on premultiplied alpha, in floating
// point), kept in data/lanczos3/<scale>/.
//
// Tolerance, on premultiplied channels (colour times alpha, and alpha: what the picture adds to
// its background): no value of any picture off by more than 1 level (rounding), and over all
// pictures of a scale a mean difference below a hundredth of a level. A picture shifted by half
// a pixel, filtered without premultiplied alpha, or with its colours divided by the clipped
// alpha (a bright fringe along opaque edges) is off by far more at its edges; a rounding bias
// shows in the mean.
#include "toolkit/lanczos_scale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/image_loader.hpp"
#include "toolkit/png_reader.hpp"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using toolkit::FrameScale;

struct Case {
  std::string file;
  std::string scale_name;
  FrameScale scale;
};

std::vector<Case> reference_cases() {
  std::vector<Case> cases;
  for (const auto& [name, scale] :
       {std::pair{"third", FrameScale::third()}, {"half", FrameScale::half()}}) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(ZELVO_LANCZOS_REFERENCE_DIR) / name))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) cases.push_back({file, name, scale});
  }
  return cases;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.scale_name << " " << c.file; }

int premultiplied(const unsigned char* pixel, int channel) {
  return channel == 3 ? pixel[3] : (pixel[channel] * pixel[3] + 127) / 255;
}

// How far a picture lies from its reference, over all premultiplied channel values.
struct Differences {
  long values = 0;
  long total = 0;
  int worst = 0;
};

void compare(const Case& c, Differences& differences) {
  const auto expected =
      toolkit::read_png(fs::path(ZELVO_LANCZOS_REFERENCE_DIR) / c.scale_name / c.file);
  const auto actual =
      toolkit::load_picture((fs::path(ZELVO_IMAGES_DIR) / c.file).string(), c.scale);
  ASSERT_EQ(actual.width, expected.width) << c.file;
  ASSERT_EQ(actual.height, expected.height) << c.file;
  for (std::size_t at = 0; at < expected.rgba.size(); at += 4)
    for (int channel = 0; channel < 4; ++channel) {
      const int difference = std::abs(premultiplied(&actual.rgba[at], channel) -
                                      premultiplied(&expected.rgba[at], channel));
      differences.worst = std::max(differences.worst, difference);
      differences.total += difference;
      ++differences.values;
    }
}

class lanczos_reference_test : public testing::TestWithParam<Case> {};

TEST_P(lanczos_reference_test, no_value_strays_from_the_libvips_rendering) {
  Differences differences;
  compare(GetParam(), differences);
  EXPECT_LE(differences.worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Pictures, lanczos_reference_test, testing::ValuesIn(reference_cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           const std::string& file = param.param.file;
                           return param.param.scale_name + "_" + file.substr(0, file.find('.'));
                         });

// A bias too small for any one value shows over all pictures of a scale together.
class lanczos_reference_set_test : public testing::TestWithParam<std::string> {};

TEST_P(lanczos_reference_set_test, the_values_match_the_libvips_rendering_on_average) {
  Differences differences;
  for (const Case& c : reference_cases())
    if (c.scale_name == GetParam()) compare(c, differences);
  ASSERT_GT(differences.values, 0);
  const auto values = static_cast<double>(differences.values);
  EXPECT_LT(static_cast<double>(differences.total) / values, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Scales, lanczos_reference_set_test, testing::Values("third", "half"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

// The scaler computes only what the visible part of each row reaches and keeps the rest of its
// row buffers at zero. A drawing on a transparent canvas must then come out the same wherever it
// sits: rows and columns land on other buffer slots and other visible runs at each place.
struct Placement {
  std::string name;
  FrameScale scale;
  int x = 0;  ///< where the drawing's corner sits, a multiple of the scale's denominator
  int y = 0;
};

void PrintTo(const Placement& p, std::ostream* out) { *out << p.name; }

// A 24 x 15 drawing with soft edges and colours that change in both directions, at (x, y) of
// a transparent 144 x 108 canvas.
toolkit::RgbaImage drawing_at(int x, int y) {
  constexpr int kWidth = 24;
  constexpr int kHeight = 15;
  toolkit::RgbaImage canvas{.width = 144, .height = 108};
  canvas.rgba.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
  for (int row = 0; row < kHeight; ++row)
    for (int column = 0; column < kWidth; ++column) {
      const bool edge = row == 0 || column == 0 || row == kHeight - 1 || column == kWidth - 1;
      unsigned char* pixel =
          &canvas.rgba[(static_cast<std::size_t>(y + row) * canvas.width + x + column) * 4];
      pixel[0] = static_cast<unsigned char>(10 * column);
      pixel[1] = static_cast<unsigned char>(16 * row);
      pixel[2] = static_cast<unsigned char>(255 - 7 * (row + column));
      pixel[3] = edge ? 90 : (row % 4 == 1 ? 0 : 255);  // a transparent gap every fourth row
    }
  return canvas;
}

// The output pixels around the drawing placed at (x, y).
std::vector<unsigned char> around(const toolkit::RgbaImage& scaled, FrameScale scale, int x,
                                  int y) {
  const int left = x * scale.numerator / scale.denominator - 4;
  const int top = y * scale.numerator / scale.denominator - 4;
  std::vector<unsigned char> pixels;
  for (int row = top; row < top + 14; ++row) {
    const auto from =
        scaled.rgba.begin() + (static_cast<std::ptrdiff_t>(row) * scaled.width + left) * 4;
    pixels.insert(pixels.end(), from, from + 20 * 4);
  }
  return pixels;
}

class lanczos_placement_test : public testing::TestWithParam<Placement> {};

TEST_P(lanczos_placement_test, a_drawing_comes_out_the_same_wherever_it_sits) {
  const Placement& place = GetParam();
  const auto scale = [&place](const toolkit::RgbaImage& picture) {
    return toolkit::scale_lanczos3(picture, toolkit::scaled_size(picture.width, place.scale),
                                   toolkit::scaled_size(picture.height, place.scale));
  };
  constexpr int kCorner = 24;  // a multiple of 2 and 3
  const auto expected = around(scale(drawing_at(kCorner, kCorner)), place.scale, kCorner, kCorner);
  const auto actual = around(scale(drawing_at(place.x, place.y)), place.scale, place.x, place.y);
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](unsigned char v) { return v > 0; }));
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, lanczos_placement_test,
    testing::Values(Placement{"half_right", FrameScale::half(), 96, 24},
                    Placement{"half_low", FrameScale::half(), 24, 72},
                    Placement{"half_odd_ring_slot", FrameScale::half(), 58, 46},
                    Placement{"third_right", FrameScale::third(), 96, 24},
                    Placement{"third_low", FrameScale::third(), 42, 75}),
    [](const testing::TestParamInfo<Placement>& param) { return param.param.name; });

}  // namespace
}  // namespace zelvo::test
