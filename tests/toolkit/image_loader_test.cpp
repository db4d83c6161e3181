// open_image and the image loader on real PNG files written for the test, decoded by the real
// decoder program.
#include "toolkit/image_loader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "tk_fixture.hpp"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

class ImageLoader : public TkFixture {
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

TEST_F(ImageLoader, scale_one_keeps_the_file_pixels) {
  const auto path = write_png("gradient.png", 100, 60, gradient);
  toolkit::Image image = toolkit::open_image(app(), toolkit::FrameScale::one(), path);
  EXPECT_EQ(image.width(), 100);
  EXPECT_EQ(image.height(), 60);
  for (auto [x, y] : {std::pair{0, 0}, {99, 59}, {37, 21}})
    EXPECT_EQ(pixel_of(image, x, y), (std::array<int, 4>{x * 2, y * 4, 77, 255}));
}

TEST_F(ImageLoader, scales_to_truncated_sizes) {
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
TEST_F(ImageLoader, transparent_surroundings_do_not_darken_edges) {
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

TEST_F(ImageLoader, missing_file_ends_the_program_with_status_zero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(toolkit::open_image(app(), toolkit::FrameScale::half(), (dir_ / "nope.png").string()),
              testing::ExitedWithCode(0), "");
}

TEST_F(ImageLoader, a_batch_is_taken_in_any_order_each_picture_at_its_own_scale) {
  const auto small = write_png("small.png", 30, 30, gradient);
  const auto large = write_png("large.png", 90, 60, gradient);
  toolkit::ImageLoader loader({{.path = small, .scale = toolkit::FrameScale::one()},
                               {.path = large, .scale = toolkit::FrameScale::third()}});
  EXPECT_TRUE(loader.has(large));
  EXPECT_FALSE(loader.has((dir_ / "other.png").string()));
  const toolkit::Image second = loader.take(app(), large);
  const toolkit::Image first = loader.take(app(), small);
  EXPECT_EQ(std::make_pair(second.width(), second.height()), std::make_pair(30, 20));
  EXPECT_EQ(std::make_pair(first.width(), first.height()), std::make_pair(30, 30));
  EXPECT_EQ(pixel_of(first, 10, 5), (std::array<int, 4>{20, 20, 77, 255}));
  EXPECT_THROW(loader.take(app(), small), std::runtime_error);  // each picture once
}

TEST_F(ImageLoader, a_file_that_is_no_picture_throws_and_the_next_one_still_loads) {
  const std::string broken = (dir_ / "broken.png").string();
  std::ofstream(broken) << "not a picture";
  const auto good = write_png("good.png", 12, 12, gradient);
  toolkit::ImageLoader loader({{.path = broken, .scale = toolkit::FrameScale::half()},
                               {.path = good, .scale = toolkit::FrameScale::half()}});
  try {
    loader.take(app(), broken);
    ADD_FAILURE() << "no error for " << broken;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(broken), std::string::npos) << error.what();
  }
  EXPECT_EQ(loader.take(app(), good).width(), 6);
}

// A decoder that ends without its records, or writes something else, must end the wait with an
// error rather than leave the panel waiting for ever.
TEST_F(ImageLoader, a_failing_decoder_makes_take_throw) {
  const auto path = write_png("any.png", 4, 4, gradient);
  for (const char* decoder : {"/bin/false", "/bin/echo"}) {
    toolkit::ImageLoader loader({{.path = path, .scale = toolkit::FrameScale::one()}}, decoder);
    EXPECT_THROW(loader.take(app(), path), std::runtime_error) << decoder;
  }
  EXPECT_THROW(toolkit::ImageLoader({{.path = path}}, dir_ / "no-such-decoder"), std::system_error);
}

}  // namespace
}  // namespace zelvo::test
