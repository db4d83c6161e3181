// The facade's run in progress, the run ends it hands on and its delivery thread.
#include "kernel/shaker_impl.hpp"

#include <algorithm>
#include <utility>

#include "kernel/shaker_values.hpp"
#include "kernel/status.hpp"

namespace zelvo {
namespace {

// The same 50016 as for a port where nothing was found, with a text telling the two apart.
kernel::ZelvoDeviceCommunicationError not_connected() {
  return kernel::kernel_error<kernel::ZelvoDeviceCommunicationError>("50016", "",
                                                                     "(not connected)");
}

// The facade's status from the kernel's status triple and the last target temperature set.
Status status_of(std::string_view main, std::string_view elm, std::string_view temp,
                 std::optional<double> target) {
  // A main status that matches none of the comparisons is reported as idle.
  State state = State::idle;
  if (main == kernel::RUN) state = State::run;
  if (main == kernel::ECO) state = State::eco;
  if (main == kernel::ERROR) state = State::error;
  if (main == kernel::EXEC_CMD) state = State::busy;
  const bool heating = temp == kernel::TEMP_ON;
  // The target is shown only while control is on: with 37 noted and temperature off,
  // target_temperature is nullopt. Likewise the clamp counts as open only for ELM_OPEN, and as not
  // open in any other clamp status.
  return {.state = state,
          .clamp_open = elm == kernel::ELM_OPEN,
          .heating = heating,
          .target_temperature = heating ? target : std::nullopt};
}

}  // namespace

void Run::State::finish(const kernel::RunEnded& ended) {
  {
    std::lock_guard lock(mutex);
    // The first end wins. A second one changes nothing, so waiters that wake at different times
    // read the same result.
    if (end) return;
    end = ended.how;
    error = ended.error;
    warnings = ended.warnings;
  }
  // Notified after the lock is freed, so that a woken waiter does not run straight into it.
  changed.notify_all();
}

void Run::State::deliver_end() {
  std::lock_guard lock(mutex);
  end_delivered = true;
}

Shaker::Impl::Impl()
    : registry(std::make_shared<Subscription::Registry>()),
      bus_listener(kernel::Bus::make_listener(
          [this](const kernel::BusMessage& message) { queue(message); })),
      delivery([this] { deliver(); }) {
  // Run ends are not among these topics: they come from the run controller through on_run_ended().
  // The delivery thread already runs at this point and sleeps until the first event.
  for (const auto topic : {kernel::TOPIC_STATUS, kernel::TOPIC_RUNNING, kernel::TOPIC_EXCEPTION}) {
    bus.subscribe(topic, bus_listener);
  }
}

Shaker::Impl::~Impl() {
  std::shared_ptr<kernel::ZelvoDevice> current;
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, or the delivery thread could miss it between testing its condition and
    // going to sleep.
    quit = true;
    current = device;
  }
  if (current) current->runs().remove_end_listener(end_listener);
  changed.notify_all();
  // The thread leaves only with an empty queue, so this join lasts until the callbacks still
  // queued have returned.
  delivery.join();
  // The device goes while the queue is there still: its records' writer may say a last notice.
  std::shared_ptr<kernel::ZelvoDevice> last;
  {
    std::lock_guard lock(mutex);
    // Taken out by hand because members are destroyed in reverse order: events, declared after
    // device, would otherwise be gone before it.
    last = std::exchange(device, nullptr);
  }
  current.reset();
  last.reset();
}

std::shared_ptr<kernel::ZelvoDevice> Shaker::Impl::current_device() const {
  std::lock_guard lock(mutex);
  return device;
}

std::shared_ptr<kernel::ZelvoDevice> Shaker::Impl::known_device() const {
  std::lock_guard lock(mutex);
  if (!device) throw not_connected();
  return device;
}

std::shared_ptr<kernel::ZelvoDevice> Shaker::Impl::open_device() const {
  auto known = known_device();
  // Asked before is_open(), or a lost line would be reported as merely not connected.
  if (known->line_lost()) throw kernel::line_lost_error("");
  if (!known->is_open()) throw not_connected();
  return known;
}

std::shared_ptr<kernel::ZelvoDevice> Shaker::Impl::resettable_device() const {
  auto known = known_device();
  if (!known->is_open() && !known->line_lost()) throw not_connected();
  return known;
}

void Shaker::Impl::adopt(const std::shared_ptr<kernel::ZelvoDevice>& adopted) {
  // A plain pointer, used for comparison only. A shared_ptr in the listener would make the device
  // keep itself alive through its own run controller.
  const kernel::ZelvoDevice* from = adopted.get();
  const std::uint64_t listener = adopted->runs().add_end_listener(
      [this, from](const kernel::RunEnded& ended) { on_run_ended(from, ended); });
  // The earlier device goes after the lock is freed: its destructor takes kernel locks.
  std::shared_ptr<kernel::ZelvoDevice> earlier;
  {
    std::lock_guard lock(mutex);
    earlier = std::exchange(device, adopted);
    end_listener = listener;
    // What was known of the earlier connection is forgotten, so wait() returns RunEnd::none until
    // a run of this device ends. The cleared records_awaited lets the next close() wait for
    // records again.
    target.reset();
    last_end = RunEnd::none;
    last_error.reset();
    last_run.reset();
    records_awaited = false;
  }
}

std::shared_ptr<Run::State> Shaker::Impl::new_run(const std::shared_ptr<kernel::ZelvoDevice>& of,
                                                  kernel::RunPlan plan) const {
  auto state = std::make_shared<Run::State>();
  state->plan = std::move(plan);
  // Held weakly: a Run handle the program keeps does not keep the device alive.
  state->device = of;
  state->registry = registry;
  return state;
}

void Shaker::Impl::begin(const std::shared_ptr<Run::State>& state, std::uint64_t id) {
  state->id = id;
  // Fetched before the mutex is taken, since it calls the kernel, and before the state is
  // published below, so readers of record_id need no lock.
  if (const auto of = state->device.lock()) state->record_id = of->runs().record_id(id);
  std::lock_guard lock(mutex);
  run = state;
  last_run = state;
}

void Shaker::Impl::on_run_ended(const kernel::ZelvoDevice* from, const kernel::RunEnded& ended) {
  {
    std::lock_guard lock(mutex);
    // The device is compared as well as the id, so a late end from an earlier device is dropped
    // even if the numbers are equal.
    if (!run || run->id != ended.run || run->device.lock().get() != from) return;
    // Locks the state's mutex inside this one, the only order in which the two may be nested.
    run->finish(ended);
    last_end = ended.how;
    last_error = ended.error;
    // The exchange clears the run in progress and moves it into the event, which keeps the state
    // alive until delivery. Live values queued earlier stay ahead of the end, so listeners get
    // them first.
    events.emplace_back(Ended{std::exchange(run, nullptr), ended.how, ended.error});
  }
  changed.notify_all();
}

RunEnd Shaker::Impl::outcome() const {
  if (last_end == RunEnd::failed && last_error) last_error->raise();
  return last_end;
}

Status Shaker::Impl::status(std::string_view main, std::string_view elm,
                            std::string_view temp) const {
  std::optional<double> known;
  {
    std::lock_guard lock(mutex);
    known = target;
  }
  return status_of(main, elm, temp, known);
}

void Shaker::Impl::send_target(kernel::ZelvoDevice& to, double celsius) {
  // The target is noted only after this returns: if the command throws, status() keeps showing the
  // earlier one.
  kernel::exec_raising(to, "setTempTarget" + detail::temperature_text(celsius));
  std::lock_guard lock(mutex);
  target = celsius;
}

void Shaker::Impl::refuse_while_run_heats(std::string_view command) const {
  std::lock_guard lock(mutex);
  if (run && run->plan.heating) {
    throw detail::refusal(command,
                          "while a run with a temperature of its own is in progress: its stop "
                          "switches temperature control off");
  }
}

void Shaker::Impl::queue(const kernel::BusMessage& message) {
  {
    std::lock_guard lock(mutex);
    if (const auto* live = std::get_if<kernel::RunningMessage>(&message)) {
      // Values that arrive with no run in progress are dropped, as there is no run to bind them
      // to.
      if (run) events.emplace_back(Live{*live, run});
    } else {
      events.emplace_back(message);
    }
  }
  changed.notify_all();
}

void Shaker::Impl::queue_records(const RecordsNotice& notice) {
  {
    std::lock_guard lock(mutex);
    events.emplace_back(notice);
  }
  changed.notify_all();
}

void Shaker::Impl::deliver() {
  registry->delivery_thread.store(std::this_thread::get_id());
  for (;;) {
    Event event;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return quit || !events.empty(); });
      // Quitting alone does not end the loop: with three events queued, all three are delivered
      // before the thread returns.
      if (events.empty()) return;
      // Moved out so that the lock is free during the callbacks, which may call back into Shaker
      // and take it.
      event = std::move(events.front());
      events.pop_front();
    }
    if (const auto* ended = std::get_if<Ended>(&event)) {
      // Marked before the listeners are called, so a listener that asks end_delivered() sees true.
      ended->run->deliver_end();
      registry->call_end(ended->how, ended->error.get());
    } else if (const auto* live = std::get_if<Live>(&event)) {
      handle_live_values(*live);
    } else if (const auto* notice = std::get_if<RecordsNotice>(&event)) {
      registry->call_records(*notice);
    } else {
      handle(std::get<kernel::BusMessage>(event));
    }
  }
}

void Shaker::Impl::handle(const kernel::BusMessage& message) {
  // Other bus messages that get here, such as exceptions, reach no listener.
  if (const auto* status = std::get_if<kernel::StatusMessage>(&message)) {
    registry->call_status(
        this->status(status->zelvodevice_status, status->elm_status, status->temp_status));
  }
  // A failure ends its run through the run controller (on_run_ended).
}

void Shaker::Impl::handle_live_values(const Live& live) {
  const kernel::RunningMessage& message = live.message;
  const Run::State& watched = *live.run;
  const auto& plan = watched.plan;
  // Zero seconds means a run without a set end; duration is then not used and remaining stays
  // unset.
  const bool timed = plan.seconds != 0;
  // A timed shaking run is reckoned as at least kShortestTimedRun long, even when the plan asks
  // for less.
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
    // With a duration of 60 s and 45 s reported, 45 s remain and 15 s have elapsed. A report above
    // the duration gives 0, not a negative time.
    values.elapsed = std::max(duration - reported, std::chrono::seconds{0});
  } else if (timed) {
    // Without shaking the reported time counts up: 45 s of 60 s leaves 15 s, and a report past the
    // end leaves 0.
    values.remaining = std::max(duration - reported, std::chrono::seconds{0});
  }
  registry->call_live(watched, values);
}

}  // namespace zelvo
