// What the web server's tests share: a LabModel the test feeds, a WebServer on a free port of
// 127.0.0.1 over it, plain HTTP clients of it, a reader of its event stream on a thread of its
// own, and the deadline a wait for the server may take on a loaded machine.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lab/lab_model.hpp"
#include "lab/web_server.hpp"
#include "temp_dir.hpp"
#include "time_scale.hpp"

namespace zelvo::lab::test {

/// How long a test waits for what the server must do at once; longer under the sanitizers.
inline const std::chrono::milliseconds kDeadline{
    static_cast<long>(10'000 / zelvo::test::time_scale(1.0))};

/// The port of a url() "http://127.0.0.1:PORT/".
int port_of(const std::string& url);

/// One event of a stream: its type and its data.
struct Event {
  std::string type;
  nlohmann::json data;
};

/// The events in `text`, a stream's bytes; comments and retry lines are left out.
std::vector<Event> events_in(std::string_view text);

/// Reads GET /api/events of 127.0.0.1:`port` on a thread of its own until the stream ends or
/// the reader is destroyed. Threads: the test's thread calls the members; `mutex_` guards what
/// the reading thread writes.
class EventReader {
 public:
  explicit EventReader(int port);
  ~EventReader();  // stops the request and joins the reading thread

  /// Waits until the stream holds at least `count` events (up to kDeadline); all of them.
  std::vector<Event> wait_for_events(std::size_t count);
  /// Waits until the stream has ended (up to kDeadline); whether it did.
  bool wait_for_end();
  /// The response's status; 0 while the request is going on.
  int status();
  std::string text();

 private:
  httplib::Client client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;    // guarded by mutex_
  bool ended_ = false;  // guarded by mutex_
  int status_ = 0;      // guarded by mutex_
  std::jthread thread_;
};

class WebFixture {
 protected:
  /// Starts the server with `options` (port 0 and the address set here).
  void start(WebOptions options = {});
  httplib::Client client() const;

  zelvo::test::TempDir dir_;
  LabModel model_;
  std::unique_ptr<WebServer> web_;
  int port_ = 0;
};

}  // namespace zelvo::lab::test
