// A device that answers every line alike.
#include "foreign_device.hpp"

#include <algorithm>
#include <chrono>

namespace zelvo::test {

ForeignDevice::ForeignDevice(std::string reply)
    : reply_(std::move(reply) + "\r\n"), answerer_([this] {
        // stop_ is checked between reads, and the short window of 5 ms keeps the join in the
        // destructor brief.
        while (!stop_.load()) {
          const std::string heard = pty_.received(std::chrono::milliseconds{5}, 1);
          // One read may bring several lines, so "A\rB\r" gets two replies.
          const auto lines = std::count(heard.begin(), heard.end(), '\r');
          for (long i = 0; i < lines; ++i) pty_.send_now(reply_);
        }
      }) {}

ForeignDevice::~ForeignDevice() {
  stop_.store(true);
  answerer_.join();
}

}  // namespace zelvo::test
