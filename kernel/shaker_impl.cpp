// The facade's run tracking and its delivery thread.
#include "kernel/shaker_impl.hpp"

#include "kernel/shaker_values.hpp"
#include "kernel/status.hpp"

namespace zelvo {
namespace {

kernel::ZelvoDeviceCommunicationError not_connected() {
  return kernel::kernel_error<kernel::ZelvoDeviceCommunicationError>("50016", "",
                                                                     "(not connected)");
}

}  // namespace

Shaker::Impl::Impl()
    : registry(std::make_shared<Subscription::Registry>()),
      bus_listener(kernel::Bus::make_listener([this](const kernel::BusMessage& message) {
        {
          std::lock_guard lock(mutex);
          events.emplace_back(message);
        }
        changed.notify_all();
      })),
      delivery([this] { deliver(); }) {
  for (const auto topic : {kernel::TOPIC_STATUS, kernel::TOPIC_RUNNING, kernel::TOPIC_EXCEPTION}) {
    bus.subscribe(topic, bus_listener);
  }
}

Shaker::Impl::~Impl() {
  {
    std::lock_guard lock(mutex);
    quit = true;
  }
  changed.notify_all();
  delivery.join();
}

std::shared_ptr<kernel::ZelvoDevice> Shaker::Impl::known_device() const {
  std::lock_guard lock(mutex);
  if (!device) throw not_connected();
  return device;
}

std::shared_ptr<kernel::ZelvoDevice> Shaker::Impl::open_device() const {
  auto known = known_device();
  if (known->line_lost()) throw kernel::line_lost_error("");
  if (!known->is_open()) throw not_connected();
  return known;
}

std::shared_ptr<kernel::ZelvoDevice> Shaker::Impl::resettable_device() const {
  auto known = known_device();
  if (!known->is_open() && !known->line_lost()) throw not_connected();
  return known;
}

void Shaker::Impl::send(kernel::ZelvoDevice& device, const std::string& command,
                        const kernel::ExecOptions& options) {
  const auto reply = device.exec_cmd(command, options, nullptr, true);
  if (reply == kernel::rtv_error) {
    throw kernel::kernel_error<kernel::ZelvoDeviceExecCmdError>("50004", command);
  }
}

std::uint64_t Shaker::Impl::begin_run(const kernel::RunPlan& plan) {
  std::lock_guard lock(mutex);
  if (run) throw detail::refusal("start", "while a run is in progress: stop it first");
  run = ActiveRun{.id = ++last_run_id, .plan = plan};
  return run->id;
}

void Shaker::Impl::end_run(std::uint64_t id, RunEnd how, std::shared_ptr<const Error> error) {
  {
    std::lock_guard lock(mutex);
    if (!run || run->id != id) return;
    run.reset();
    last_end = how;
    last_error = error;
    events.emplace_back(Ended{how, std::move(error)});
  }
  changed.notify_all();
}

void Shaker::Impl::stop_run(std::optional<std::uint64_t> id, RunEnd how) {
  std::shared_ptr<kernel::ZelvoDevice> stopping_device;
  ActiveRun stopped;
  {
    std::lock_guard lock(mutex);
    if (!run || run->stopping || (id && run->id != *id)) return;
    run->stopping = true;
    stopped = *run;
    stopping_device = device;
  }
  try {
    for (const auto& [command, options] : kernel::stop_sequence(stopped.plan)) {
      send(*stopping_device, command, kernel::exec_options(options));
    }
  } catch (const Error& error) {
    end_run(stopped.id, RunEnd::failed, error.clone());
    throw;
  }
  end_run(stopped.id, how);
}

RunEnd Shaker::Impl::outcome() const {
  if (last_end == RunEnd::failed && last_error) last_error->raise();
  return last_end;
}

void Shaker::Impl::deliver() {
  registry->delivery_thread.store(std::this_thread::get_id());
  for (;;) {
    Event event;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return quit || !events.empty(); });
      if (events.empty()) return;
      event = std::move(events.front());
      events.pop_front();
    }
    if (const auto* ended = std::get_if<Ended>(&event)) {
      registry->call_end(ended->how, ended->error.get());
    } else {
      handle(std::get<kernel::BusMessage>(event));
    }
  }
}

void Shaker::Impl::handle(const kernel::BusMessage& message) {
  if (const auto* live = std::get_if<kernel::RunningMessage>(&message)) {
    handle_live_values(*live);
    return;
  }
  std::optional<std::uint64_t> id;
  {
    std::lock_guard lock(mutex);
    if (run) id = run->id;
  }
  if (!id) return;
  if (const auto* status = std::get_if<kernel::StatusMessage>(&message)) {
    // The monitor's own IDLE (no command responsible) ends a timed run on the instrument.
    if (status->zelvodevice_status == kernel::IDLE && status->resp_cmd == "") {
      end_run(*id, RunEnd::finished);
    }
  } else if (const auto* failure = std::get_if<kernel::ExceptionMessage>(&message)) {
    end_run(*id, RunEnd::failed, failure->exception);
  }
}

void Shaker::Impl::handle_live_values(const kernel::RunningMessage& message) {
  ActiveRun watched;
  {
    std::lock_guard lock(mutex);
    if (!run) return;
    watched = *run;
  }
  const auto& plan = watched.plan;
  const bool timed = plan.seconds != 0;
  const std::chrono::seconds duration{
      plan.shaking ? std::max(plan.seconds, kernel::kShortestTimedRun) : plan.seconds};
  const std::chrono::seconds reported{message.run_time};
  LiveValues values{.elapsed = reported,
                    .speed = message.run_speed
                                 ? std::optional<int>(static_cast<int>(*message.run_speed))
                                 : std::nullopt,
                    .temperature = message.run_temp};
  if (timed && plan.shaking) {
    // The instrument counts a timed shaking run down.
    values.remaining = reported;
    values.elapsed = std::max(duration - reported, std::chrono::seconds{0});
  } else if (timed) {
    values.remaining = std::max(duration - reported, std::chrono::seconds{0});
  }
  registry->call_live(values);
  if (timed && !plan.shaking && reported >= duration) {
    try {
      stop_run(watched.id, RunEnd::finished);
    } catch (const Error&) {
      // The run has ended as failed; wait() and the end callbacks report it.
    }
  }
}

}  // namespace zelvo
