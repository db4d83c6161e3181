// Checks the pictures in images/ against the widgets that show them: each file exists under the
// name the panel loads, is a PNG of the widget's size in design units (one pixel per unit at full
// size) and carries transparency, so that the widget's status colour shows around the drawing.
// The window icon is checked too. The files are read directly; no Tk and no image library.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

const std::filesystem::path kImagesDir{ZELVO_IMAGES_DIR};

// Where the status strip and its marker sit in the frame, in design units.
constexpr int kFrameWidth = 2118;
constexpr int kStatusStripHeight = 60;
constexpr int kMarkerX = 1925;
constexpr int kMarkerBottom = 16;

struct PngInfo {
  int width = 0;
  int height = 0;
  bool has_alpha = false;  // an alpha channel, or a tRNS chunk before the image data
};

std::vector<unsigned char> read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

std::uint32_t big_endian_32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

std::uint32_t little_endian_32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

/// Reads the size and the transparency of a PNG file from its chunks; nullopt when the file is
/// missing or is not a PNG.
std::optional<PngInfo> read_png_info(const std::filesystem::path& path) {
  constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  constexpr int kGreyAlpha = 4;
  constexpr int kRgba = 6;
  const auto bytes = read_file(path);
  if (bytes.size() < 33 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin()) ||
      std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") {
    return std::nullopt;
  }
  PngInfo info{.width = static_cast<int>(big_endian_32(bytes, 16)),
               .height = static_cast<int>(big_endian_32(bytes, 20))};
  const int colour_type = bytes[25];
  info.has_alpha = colour_type == kGreyAlpha || colour_type == kRgba;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (type == "IDAT") break;
    if (type == "tRNS") info.has_alpha = true;
    at += 12 + big_endian_32(bytes, at);  // length, type, data, CRC
  }
  return info;
}

struct Picture {
  const char* file;
  int width;
  int height;
};

// Every picture but the status marker, in the order the panel loads them, with the size of the
// widget that shows it.
constexpr std::array kPictures{
    Picture{"but_count_down.png", 192, 192},
    Picture{"but_count_up.png", 192, 192},
    Picture{"but_digit.png", 180, 180},
    Picture{"but_digit_bgimg.png", 786, 192},
    Picture{"but_digit_bgimg_no_border.png", 786, 192},
    Picture{"but_elm_close.png", 216, 192},
    Picture{"but_elm_open.png", 216, 192},
    Picture{"but_process_stop.png", 462, 396},
    Picture{"but_process_start.png", 462, 396},
    Picture{"but_reset.png", 216, 192},
    Picture{"but_set_acc.png", 288, 192},
    Picture{"but_set_speed.png", 288, 192},
    Picture{"but_set_temp.png", 288, 192},
    Picture{"but_set_time.png", 288, 192},
    Picture{"but_set_acc_no_border.png", 288, 192},
    Picture{"but_set_speed_no_border.png", 288, 192},
    Picture{"but_set_temp_no_border.png", 288, 192},
    Picture{"but_set_time_no_border.png", 288, 192},
    Picture{"but_toggle_heat.png", 216, 192},
    Picture{"but_toggle_shake.png", 216, 192},
    Picture{"lbl_status_bgimage.png", 2118, 60},
    Picture{"lbl_run_info_s.png", 786, 192},
};

void PrintTo(const Picture& picture, std::ostream* out) { *out << picture.file; }

class widget_picture_test : public ::testing::TestWithParam<Picture> {};

TEST_P(widget_picture_test, FitsItsWidgetAndLetsTheColourThrough) {
  const Picture& picture = GetParam();
  const auto info = read_png_info(kImagesDir / picture.file);
  ASSERT_TRUE(info) << picture.file << " is missing or not a PNG";
  EXPECT_EQ(info->width, picture.width) << picture.file;
  EXPECT_EQ(info->height, picture.height) << picture.file;
  EXPECT_TRUE(info->has_alpha) << picture.file;
}

INSTANTIATE_TEST_SUITE_P(Images, widget_picture_test, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<Picture>& param) {
                           std::string name = param.param.file;
                           return name.substr(0, name.find('.'));
                         });

// The marker's widget takes its size from the picture, so the picture must fit the status strip
// from its place 16 units above the bottom and stay inside the frame.
TEST(status_marker_test, FitsInsideTheStatusStrip) {
  const auto info = read_png_info(kImagesDir / "lbl_status_marker.png");
  ASSERT_TRUE(info) << "lbl_status_marker.png is missing or not a PNG";
  EXPECT_GT(info->width, 0);
  EXPECT_GT(info->height, 0);
  EXPECT_LE(kMarkerBottom + info->height, kStatusStripHeight);
  EXPECT_LE(kMarkerX + info->width, kFrameWidth);
  EXPECT_TRUE(info->has_alpha);
}

TEST(window_icon_test, PngForX11Is32By32) {
  const auto info = read_png_info(kImagesDir / "Icon32x32.png");
  ASSERT_TRUE(info) << "Icon32x32.png is missing or not a PNG";
  EXPECT_EQ(info->width, 32);
  EXPECT_EQ(info->height, 32);
}

// A Windows icon file: a 6-byte header (reserved 0, type 1, image count) and a 16-byte entry per
// image (width, height, ..., data size at 8, data offset at 12).
TEST(window_icon_test, IcoFileHoldsA32By32Image) {
  const auto bytes = read_file(kImagesDir / "Icon32x32.ico");
  ASSERT_GE(bytes.size(), 6U) << "Icon32x32.ico is missing or cut short";
  ASSERT_EQ(bytes[0] | bytes[1] << 8, 0);
  ASSERT_EQ(bytes[2] | bytes[3] << 8, 1) << "not an icon file";
  const std::size_t count = bytes[4] | bytes[5] << 8;
  ASSERT_GE(bytes.size(), 6 + 16 * count);
  bool has_32 = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint64_t end =
        std::uint64_t{little_endian_32(bytes, entry + 12)} + little_endian_32(bytes, entry + 8);
    EXPECT_LE(end, bytes.size()) << "image " << i << " lies outside the file";
    has_32 = has_32 || (bytes[entry] == 32 && bytes[entry + 1] == 32);
  }
  EXPECT_TRUE(has_32);
}

}  // namespace
}  // namespace zelvo::test
