// A real Tk root window for tests (under Xvfb from scripts/test, or the user's display), and
// small queries on the widgets it holds.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "toolkit/VEZ_Tk_Functions.hpp"

namespace zelvo::test {

/// Owns a TkApp for one test; the scale defaults to one half, the panel's default size.
class TkFixture : public testing::Test {
 protected:
  void start_tk(toolkit::FrameScale scale = toolkit::FrameScale::half()) {
    app_ = std::make_unique<toolkit::TkApp>(toolkit::TkAppOptions{.frame_scale = scale});
  }
  void SetUp() override { start_tk(); }
  void TearDown() override { app_.reset(); }

  toolkit::TkApp& app() { return *app_; }

  /// An option's current value as Tk reports it.
  std::string cget(const std::string& widget, const std::string& option) {
    return app().call({"." + widget, "cget", "-" + option});
  }

  /// The placement of a widget (x, y, width, height); empty when it is not placed.
  std::map<std::string, std::string> place_info(const std::string& widget) {
    std::istringstream fields(app().call({"place", "info", "." + widget}));
    std::map<std::string, std::string> info;
    std::string key, value;
    while (fields >> key >> value) info[key.substr(1)] = value;
    return info;
  }

  /// The event sequences bound on a widget, as Tk lists them.
  std::string bindings(const std::string& widget) { return app().call({"bind", "." + widget}); }

 private:
  std::unique_ptr<toolkit::TkApp> app_;
};

}  // namespace zelvo::test
