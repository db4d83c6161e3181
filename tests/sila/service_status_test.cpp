// The state part of the status line the service manager shows, for each state of the instrument.
#include "sila/service_status.hpp"

#include <gtest/gtest.h>

namespace zelvo::sila {
namespace {

TEST(service_status_test, state_text_says_the_state_and_what_holds_beside_it) {
  EXPECT_EQ(state_text({}), "idle");
  EXPECT_EQ(state_text({.status = {.state = State::run}, .speed = 500}), "shaking at 500 rpm");
  EXPECT_EQ(state_text({.status = {.state = State::run}}), "running");
  EXPECT_EQ(state_text({.status = {.state = State::busy}}), "busy");
  EXPECT_EQ(state_text({.status = {.state = State::eco}}), "energy saving");
  EXPECT_EQ(state_text({.status = {.state = State::error}, .error = "50006 Motor blocked"}),
            "error 50006 Motor blocked");
  EXPECT_EQ(state_text({.status = {.state = State::error}}), "error");
  EXPECT_EQ(state_text({.status = {.clamp_open = true}}), "idle, clamp open");
  EXPECT_EQ(state_text({.status = {.state = State::run, .heating = true, .target_temperature = 37},
                        .speed = 480}),
            "shaking at 480 rpm, temperature control at 37.0 °C");
  EXPECT_EQ(state_text({.status = {.heating = true}}), "idle, temperature control on");
  // A lost line says nothing of a status it can no longer read.
  EXPECT_EQ(
      state_text(
          {.line_open = false, .status = {.state = State::run, .clamp_open = true}, .speed = 500}),
      "line lost");
}

}  // namespace
}  // namespace zelvo::sila
