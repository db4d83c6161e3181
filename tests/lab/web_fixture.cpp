// The web server's test fixture.
#include "web_fixture.hpp"

namespace zelvo::lab::test {

// Starts a web server over the test's own model on a port the system picks, and follows its event
// stream on a second thread. That thread appends the raw bytes to one text under the mutex and
// signals; a waiting test parses the whole text again at each signal, so an event split over two
// chunks counts once its closing blank line is there. The end of the request is recorded and
// signalled in the same way, which lets a wait return early when the stream closes.
int port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return std::stoi(url.substr(colon + 1));
}

std::vector<Event> events_in(std::string_view text) {
  std::vector<Event> events;
  std::size_t start = 0;
  for (std::size_t end = text.find("\n\n"); end != std::string_view::npos;
       start = end + 2, end = text.find("\n\n", start)) {
    const std::string_view block = text.substr(start, end - start);
    if (!block.starts_with("event: ")) continue;
    const auto line_end = block.find('\n');
    const std::string_view data = block.substr(line_end + 1);
    // For "event: tile" the type starts at 7, after "event: ", and the line ends at 11, which
    // leaves 4 characters. The data is taken as one line, after the first space.
    events.push_back({.type = std::string(block.substr(7, line_end - 7)),
                      .data = nlohmann::json::parse(data.substr(data.find(' ') + 1))});
  }
  return events;
}

EventReader::EventReader(int port) : client_("127.0.0.1", port) {
  client_.set_read_timeout(std::chrono::minutes(1));
  thread_ = std::jthread([this] {
    const httplib::Result result =
        client_.Get("/api/events", [this](const char* data, std::size_t size) {
          {
            const std::scoped_lock lock(mutex_);
            text_.append(data, size);
          }
          changed_.notify_all();
          return true;
        });
    {
      const std::scoped_lock lock(mutex_);
      ended_ = true;
      // A request that ended without a response gives -1, distinct from the 0 of one still going
      // on.
      status_ = result ? result->status : -1;
    }
    changed_.notify_all();
  });
}

EventReader::~EventReader() {
  // Must come before the join: it breaks off the request, which could otherwise keep the thread
  // waiting for more of the stream.
  client_.stop();
  thread_.join();
}

std::vector<Event> EventReader::wait_for_events(std::size_t count) {
  std::unique_lock lock(mutex_);
  std::vector<Event> events;
  // The check also runs at the deadline, so on a timeout the result holds what has arrived, fewer
  // than `count` events.
  changed_.wait_for(lock, kDeadline, [&] {
    events = events_in(text_);
    return events.size() >= count || ended_;
  });
  return events;
}

bool EventReader::wait_for_end() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kDeadline, [&] { return ended_; });
}

int EventReader::status() {
  const std::scoped_lock lock(mutex_);
  return status_;
}

std::string EventReader::text() {
  const std::scoped_lock lock(mutex_);
  return text_;
}

void WebFixture::start(WebOptions options) {
  options.address = "127.0.0.1";
  options.port = 0;
  web_ = std::make_unique<WebServer>(std::move(options), model_);
  // The server was given port 0, so the real port is known only from its URL.
  port_ = port_of(web_->url());
}

httplib::Client WebFixture::client() const {
  httplib::Client made("127.0.0.1", port_);
  made.set_read_timeout(kDeadline);
  return made;
}

}  // namespace zelvo::lab::test
