// open_image and load_picture on real PNG files written for the test, shown by a real Tk.
#include "toolkit/image_loader.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "tk_fixture.hpp"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

class image_loader_test : public TkFixture {
 protected:
  void SetUp() override {
    TkFixture::SetUp();
    dir_ = fs::temp_directory_path() / ("zelvo_images_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    TkFixture::TearDown();
  }

  // Writes a width x height RGBA PNG whose pixel (x, y) is pixel(x, y), with Tk's own writer.
  template <class PixelAt>
  std::string write_png(const std::string& name, int width, int height, PixelAt pixel) {
    std::vector<unsigned char> data;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto rgba = pixel(x, y);
        data.insert(data.end(), rgba.begin(), rgba.end());
      }
    const std::string path = (dir_ / name).string();
    toolkit::Image image = app().create_photo(width, height, data.data());
    app().call({image, "write", path, "-format", "png"});
    return path;
  }

  // The photo's pixel as Tk reports it, "r g b" and its transparency.
  std::array<int, 4> pixel_of(const toolkit::Image& image, int x, int y) {
    std::istringstream rgb(
        app().call({image, "get", static_cast<long long>(x), static_cast<long long>(y)}));
    std::array<int, 4> result{};
    rgb >> result[0] >> result[1] >> result[2];
    result[3] = app().call({image, "transparency", "get", static_cast<long long>(x),
                            static_cast<long long>(y)}) == "1"
                    ? 0
                    : 255;
    return result;
  }

  fs::path dir_;
};

std::array<unsigned char, 4> gradient(int x, int y) {
  return {static_cast<unsigned char>(x * 2), static_cast<unsigned char>(y * 4), 77, 255};
}

TEST_F(image_loader_test, scale_one_keeps_the_file_pixels) {
  const auto path = write_png("gradient.png", 100, 60, gradient);
  toolkit::Image image = toolkit::open_image(app(), toolkit::FrameScale::one(), path);
  EXPECT_EQ(image.width(), 100);
  EXPECT_EQ(image.height(), 60);
  for (auto [x, y] : {std::pair{0, 0}, {99, 59}, {37, 21}})
    EXPECT_EQ(pixel_of(image, x, y), (std::array<int, 4>{x * 2, y * 4, 77, 255}));
}

TEST_F(image_loader_test, scales_to_truncated_sizes) {
  const auto path = write_png("gradient.png", 100, 60, gradient);
  for (auto [scale, width, height] :
       {std::tuple{toolkit::FrameScale::half(), 50, 30}, {toolkit::FrameScale::third(), 33, 20}}) {
    toolkit::Image image = toolkit::open_image(app(), scale, path);
    EXPECT_EQ(image.width(), width);
    EXPECT_EQ(image.height(), height);
    EXPECT_EQ(app().call({"image", "width", image}), std::to_string(width));
  }
}

// White on fully transparent black: resampling without premultiplied alpha would pull the
// transparent black into the visible edge pixels and darken them.
TEST_F(image_loader_test, transparent_surroundings_do_not_darken_edges) {
  const auto path = write_png("marker.png", 60, 60, [](int x, int y) {
    bool inside = x >= 20 && x < 40 && y >= 20 && y < 40;
    return inside ? std::array<unsigned char, 4>{255, 255, 255, 255}
                  : std::array<unsigned char, 4>{0, 0, 0, 0};
  });
  toolkit::Image image = toolkit::open_image(app(), toolkit::FrameScale::third(), path);
  ASSERT_EQ(image.width(), 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      auto rgba = pixel_of(image, x, y);
      if (rgba[3] == 0) continue;
      EXPECT_GE(rgba[0], 250) << x << "," << y;
    }
}

TEST_F(image_loader_test, missing_file_ends_the_program_with_status_zero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(toolkit::open_image(app(), toolkit::FrameScale::half(), (dir_ / "nope.png").string()),
              testing::ExitedWithCode(0), "");
}

// Files that exist but hold no picture end the start with an error naming the file, not with a
// blank button or an abort.
TEST_F(image_loader_test, a_file_that_is_no_picture_throws_naming_it) {
  const auto good = write_png("good.png", 40, 40, gradient);
  std::ifstream in(good, std::ios::binary);
  const std::string png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const auto& [name, content] : {std::pair<std::string, std::string>{"empty.png", ""},
                                      {"text.png", "not a picture"},
                                      {"header_only.png", png.substr(0, 33)},
                                      {"cut_in_half.png", png.substr(0, png.size() / 2)}}) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    try {
      toolkit::open_image(app(), toolkit::FrameScale::half(), path);
      ADD_FAILURE() << "no error for " << name;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

// One loader reads all of the panel's pictures, its buffer shrinking and growing between them; a
// picture that fails in between must not leave the one before behind.
TEST_F(image_loader_test, a_loader_gives_each_picture_its_own_pixels) {
  const auto large = write_png("large.png", 90, 60, gradient);
  const auto small = write_png("small.png", 12, 9, [](int x, int y) {
    return std::array<unsigned char, 4>{200, static_cast<unsigned char>(x * 20), 9,
                                        static_cast<unsigned char>(y * 30)};
  });
  const std::string broken = (dir_ / "broken.png").string();
  std::ofstream(broken, std::ios::binary) << "not a picture";
  toolkit::PictureLoader loader;
  for (const auto scale : {toolkit::FrameScale::one(), toolkit::FrameScale::half()}) {
    for (const auto& path : {large, small, broken, large, small}) {
      if (path == broken) {
        EXPECT_THROW(loader.load(path, scale), std::runtime_error);
        continue;
      }
      const toolkit::RgbaImage expected = toolkit::load_picture(path, scale);
      const toolkit::RgbaImage actual = loader.load(path, scale);
      EXPECT_EQ(actual.width, expected.width) << path;
      EXPECT_EQ(actual.height, expected.height) << path;
      EXPECT_EQ(actual.rgba, expected.rgba) << path;
    }
  }
}

// Pictures drawn by other tools come as grey or palette PNGs too; they load as RGBA.
TEST_F(image_loader_test, grey_pictures_load_as_opaque_rgba) {
  const std::string path = (dir_ / "grey.png").string();
  std::vector<unsigned char> grey(8 * 4);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<unsigned char>(i * 8);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 8;
  image.height = 4;
  image.format = PNG_FORMAT_GRAY;
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, grey.data(), 0, nullptr), 0);
  const toolkit::RgbaImage picture = toolkit::load_picture(path, toolkit::FrameScale::one());
  ASSERT_EQ(picture.rgba.size(), grey.size() * 4);
  for (std::size_t i = 0; i < grey.size(); ++i)
    EXPECT_EQ((std::array{picture.rgba[4 * i], picture.rgba[4 * i + 1], picture.rgba[4 * i + 2],
                          picture.rgba[4 * i + 3]}),
              (std::array<unsigned char, 4>{grey[i], grey[i], grey[i], 255}))
        << i;
}

}  // namespace
}  // namespace zelvo::test
