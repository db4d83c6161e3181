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

}  // namespace
}  // namespace zelvo::test
