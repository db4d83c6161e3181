// Capturing the process-wide log in tests.
#include "log_capture.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace zelvo::test {

LogCapture::LogCapture()
    : previous_(spdlog::default_logger()), out_(std::make_shared<std::ostringstream>()) {
  // The sink keeps a reference to the stream, not a copy, so out_ must outlive its use.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out_);
  auto logger = std::make_shared<spdlog::logger>("", std::move(sink));
  logger->set_pattern("[%L] %v");
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

// Runs before the members are destroyed, so the default logger no longer points at the stream when
// it goes.
LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const {
  // Reads a copy of the text, so repeated calls start again from the first line.
  std::istringstream in(out_->str());
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

}  // namespace zelvo::test
