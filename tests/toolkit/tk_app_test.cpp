// The Tk layer: literal arguments, callbacks that throw, timers and the cross-thread channel.
#include "toolkit/tk_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tk_fixture.hpp"
#include "toolkit/tcl_interp.hpp"

namespace zelvo::test {
namespace {

using namespace std::chrono_literals;

class tk_app_test : public TkFixture {
 protected:
  // Runs the event loop until `done` holds; gives up (failing the caller's check) after a
  // generous bound so that a lost event cannot hang the suite.
  template <class Predicate>
  void run_until(Predicate done) {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      app().after(5ms, [] {});
      Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
  }
};

TEST_F(tk_app_test, arguments_reach_tk_literally) {
  const std::string hostile = "[exit 3] {unbalanced $x \\";
  app().call({"label", ".hostile", "-text", hostile});
  EXPECT_EQ(app().call({".hostile", "cget", "-text"}), hostile);
  app().call({"wm", "title", ".", hostile});
  EXPECT_EQ(app().call({"wm", "title", "."}), hostile);
}

TEST_F(tk_app_test, failing_command_throws_tk_error) {
  EXPECT_THROW(app().call({"no_such_command"}), toolkit::TkError);
  EXPECT_THROW(app().call({"label", ".x", "-bg", "not a colour"}), toolkit::TkError);
}

TEST_F(tk_app_test, exception_in_a_callback_becomes_a_tcl_error) {
  toolkit::Callback throwing([](const toolkit::TkEvent&) { throw std::runtime_error("boom"); });
  auto& interp = app().interp();
  const auto& command = interp.command_for(throwing);
  try {
    interp.eval({command, toolkit::detail::make_obj("4"), toolkit::detail::make_obj(".w"),
                 toolkit::detail::make_obj("??"), toolkit::detail::make_obj("0"),
                 toolkit::detail::make_obj("0"), toolkit::detail::make_obj("0")});
    FAIL() << "no TkError";
  } catch (const toolkit::TkError& error) {
    EXPECT_STREQ(error.what(), "boom");
  }
}

TEST_F(tk_app_test, commands_run_cpp_actions_from_tk_options) {
  int closes = 0;
  const std::string close = app().make_command([&] { ++closes; });
  app().call({"wm", "protocol", ".", "WM_DELETE_WINDOW", close});
  app().call({"button", ".ok", "-command", close});
  app().call({".ok", "invoke"});
  app().call({"eval", app().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_EQ(closes, 2);
}

TEST_F(tk_app_test, timers_run_once_in_order) {
  std::vector<int> order;
  app().after(20ms, [&] { order.push_back(2); });
  app().after(1ms, [&] { order.push_back(1); });
  run_until([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(tk_app_test, posts_from_other_threads_arrive_as_virtual_events_in_order) {
  std::vector<int> queue;  // stands in for the program's own queue, filled before each post
  std::mutex queue_mutex;
  std::vector<int> handled;
  app().bind(".", "<<update_process>>", toolkit::Callback([&](const toolkit::TkEvent&) {
               std::lock_guard lock(queue_mutex);
               handled.push_back(queue.at(handled.size()));
             }));
  app().update();  // Tk delivers events to a window once it is shown
  toolkit::VirtualEventPoster poster = app().make_poster(".", "<<update_process>>");
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      {
        std::lock_guard lock(queue_mutex);
        queue.push_back(i);
      }
      EXPECT_TRUE(poster.post());
    }
  });
  run_until([&] { return handled.size() == 50; });
  producer.join();
  ASSERT_EQ(handled.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(handled[static_cast<std::size_t>(i)], i);
}

TEST_F(tk_app_test, poster_outliving_the_app_drops_the_event) {
  toolkit::VirtualEventPoster poster = app().make_poster(".", "<<update_process>>");
  EXPECT_TRUE(poster.post());  // still queued when the app goes away
  TearDown();
  std::thread late([&] { EXPECT_FALSE(poster.post()); });
  late.join();
}

TEST_F(tk_app_test, waiting_for_an_event_ends_with_a_post_from_another_thread) {
  int woken = 0;
  app().bind(".", "<<woken>>", toolkit::Callback([&](const toolkit::TkEvent&) { ++woken; }));
  app().update();
  app().handle_next_event(1ms);  // nothing pending: the limit ends the wait
  EXPECT_EQ(woken, 0);
  toolkit::VirtualEventPoster poster = app().make_poster(".", "<<woken>>");
  std::thread waker([&] { EXPECT_TRUE(poster.post()); });
  // Without the post's wake-up this would sleep for an hour and the test time out.
  while (woken == 0) app().handle_next_event(1h);
  waker.join();
  EXPECT_EQ(woken, 1);
}

TEST_F(tk_app_test, a_photo_copied_to_the_display_ahead_is_in_use_until_deleted) {
  const std::vector<unsigned char> pixels(4 * 4 * 4, 200);
  toolkit::Image plain = app().create_photo(4, 4, pixels.data());
  toolkit::Image ahead = app().create_photo(4, 4, pixels.data(), {.copy_to_display_now = true});
  EXPECT_EQ(app().call({"image", "inuse", plain}), "0");
  EXPECT_EQ(app().call({"image", "inuse", ahead}), "1");

  app().call({"label", ".shown", "-image", ahead});
  app().call({"pack", ".shown"});
  app().update();
  app().call({"destroy", ".shown"});
  const std::string name = ahead.name();
  ahead = {};
  EXPECT_EQ(app().call({"image", "names"}).find(name), std::string::npos);

  toolkit::Image outliving = app().create_photo(4, 4, pixels.data(), {.copy_to_display_now = true});
  TearDown();  // the handle goes after the interpreter, with nothing left to release
}

TEST_F(tk_app_test, fonts_are_created_with_pixel_sizes) {
  toolkit::Font font = app().create_font({.family = "Calibri", .size = -23, .weight = "bold"});
  EXPECT_EQ(app().call({"font", "configure", font, "-size"}), "-23");
  EXPECT_EQ(app().call({"font", "configure", font, "-weight"}), "bold");
}

}  // namespace
}  // namespace zelvo::test
