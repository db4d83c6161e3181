// The tiles' event stream over HTTP: the snapshot first, then each change as it happens, renamed
// tiles as removed, the limit of open streams, and its end when the model closes or the server
// stops while a browser reads it.
#include "lab/event_stream.hpp"

#include <gtest/gtest.h>

#include <future>

#include "web_fixture.hpp"

namespace zelvo::lab {
namespace {

using test::EventReader;
using test::kDeadline;

// The tests call start() before they use port_. Tiles put into model_ before a reader connects
// arrive in its snapshot, later changes as events of their own.
class event_stream_test : public test::WebFixture, public ::testing::Test {};

TEST_F(event_stream_test, a_reader_gets_the_snapshot_then_each_change_and_each_removal) {
  // The byte 0xff is never valid in UTF-8, and JSON text must be valid, so it is expected back as
  // U+FFFD, the bytes ef bf bd.
  model_.update("pc12:50051", [](ShakerView& view) { view.name = "Left \xff"; });
  model_.update("pc13:50051", [](ShakerView& view) { view.name = "Right"; });
  start();
  EventReader reader(port_);
  // The count includes the events already received: the list grows from 1 to 2 to 4 and earlier
  // indexes stay valid.
  std::vector<test::Event> events = reader.wait_for_events(1);
  ASSERT_EQ(events.size(), 1U) << reader.text();
  EXPECT_EQ(events[0].type, "snapshot");
  ASSERT_EQ(events[0].data["shakers"].size(), 2U);
  EXPECT_EQ(events[0].data["shakers"][0]["name"], "Left \xef\xbf\xbd");

  model_.update("pc13:50051", [](ShakerView& view) { view.actual_speed = 498; });
  events = reader.wait_for_events(2);
  ASSERT_EQ(events.size(), 2U) << reader.text();
  EXPECT_EQ(events[1].type, "tile");
  EXPECT_EQ(events[1].data["id"], "pc13:50051");
  EXPECT_EQ(events[1].data["actualSpeed"], 498);

  model_.rename("pc12:50051", "0f6c2b1e-5e55-4c1a-9a51-3c9e4f7a1b2d");
  // One rename makes two events, the removal of the old id and the tile under the new one, hence 2
  // + 2 = 4.
  events = reader.wait_for_events(4);
  ASSERT_EQ(events.size(), 4U) << reader.text();
  EXPECT_EQ(events[2].type, "removed");
  EXPECT_EQ(events[2].data, nlohmann::json({{"id", "pc12:50051"}}));
  EXPECT_EQ(events[3].type, "tile");
  EXPECT_EQ(events[3].data["name"], "Left \xef\xbf\xbd");
  // Tells the browser to wait 2000 ms before it reconnects after a lost stream.
  EXPECT_NE(reader.text().find("retry: 2000\n\n"), std::string::npos);
}

TEST_F(event_stream_test, open_streams_end_when_the_server_stops) {
  start();
  std::vector<std::unique_ptr<EventReader>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(std::make_unique<EventReader>(port_));
    // The snapshot proves that the stream is open, so the stop below really meets three streams in
    // progress.
    ASSERT_EQ(readers.back()->wait_for_events(1).size(), 1U);
  }
  // Runs on another thread so that the test can measure the stop against kDeadline.
  auto stopped = std::async(std::launch::async, [&] { web_.reset(); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready)
      << "the server does not stop while streams are open";
  for (const auto& reader : readers) EXPECT_TRUE(reader->wait_for_end());
}

TEST_F(event_stream_test, open_streams_end_when_the_model_closes) {
  start();
  EventReader reader(port_);
  ASSERT_EQ(reader.wait_for_events(1).size(), 1U);
  model_.close();
  EXPECT_TRUE(reader.wait_for_end());
  // The stream had begun normally, so closing the model ends it without turning it into an error.
  EXPECT_EQ(reader.status(), 200);
}

TEST_F(event_stream_test, a_stream_beyond_the_limit_is_refused_and_the_others_are_served) {
  start();
  std::vector<std::unique_ptr<EventReader>> readers;
  for (int i = 0; i < kMaxEventStreams; ++i) {
    readers.push_back(std::make_unique<EventReader>(port_));
  }
  // Every permitted stream must hold its place before one more is tried; otherwise the extra
  // reader might take a free place and not be refused.
  for (const auto& reader : readers) ASSERT_EQ(reader->wait_for_events(1).size(), 1U);

  EventReader refused(port_);
  ASSERT_TRUE(refused.wait_for_end());
  EXPECT_EQ(refused.status(), 503);
  EXPECT_EQ(nlohmann::json::parse(refused.text())["error"], "too many event streams are open");
  const httplib::Result tiles = client().Get("/api/shakers");
  ASSERT_TRUE(tiles) << "no thread is left for other requests";
  EXPECT_EQ(tiles->status, 200);

  // A browser that goes away is noticed when a write to it fails: at the next keepalive, at worst
  // the one after.
  readers.pop_back();
  bool served = false;
  // Allows for two keepalives, since the first write after the browser has gone may still succeed,
  // plus the usual deadline for the new reader.
  const auto until = std::chrono::steady_clock::now() + 2 * kKeepAliveInterval + kDeadline;
  while (!served && std::chrono::steady_clock::now() < until) {
    EventReader again(port_);
    const std::vector<test::Event> events = again.wait_for_events(1);
    // While the place is still taken the attempt is refused and brings no snapshot, so the loop
    // tries again with a new reader.
    served = !events.empty() && events[0].type == "snapshot";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(served) << "a closed stream's place is not given back";
}

// JSON escapes the line break inside the name, so the data stays on one line; a raw one would
// break up the event, which ends at the empty line.
TEST(sse_event_test, an_event_is_its_type_and_one_line_of_json) {
  EXPECT_EQ(sse_event("tile", {{"name", "two\nlines"}}),
            "event: tile\ndata: {\"name\":\"two\\nlines\"}\n\n");
}

}  // namespace
}  // namespace zelvo::lab
