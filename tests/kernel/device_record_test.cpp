// The device record: construction defaults, status changes and their publication, warnings,
// the exception family's text form, and the class-wide settings.
#include <gtest/gtest.h>

#include "device_fixture.hpp"
#include "kernel/device_kernel.hpp"

namespace zelvo::kernel {
namespace {

using test::status_triple;

// Collects what a device publishes on a private bus.
struct Published {
  // Members are built in the order written, so the bus and the message list exist before the
  // listener is made, and the constructor body subscribes last.
  Bus bus;
  std::vector<BusMessage> messages;
  // The lambda captures this, so a Published has to stay where it was constructed: a copied
  // listener would still append to the first object's messages.
  Bus::ListenerHandle listener =
      Bus::make_listener([this](const BusMessage& message) { messages.push_back(message); });
  Published() {
    bus.subscribe(TOPIC_STATUS, listener);
    bus.subscribe(TOPIC_EXCEPTION, listener);
  }
  // A bad index throws from at(), and an exception message in that place throws from std::get, so
  // a wrong kind of message fails the test instead of being misread.
  StatusMessage status(std::size_t i) const { return std::get<StatusMessage>(messages.at(i)); }
};

TEST(device_record_test, new_record_defaults) {
  ZelvoDevice device({.serial_number = ""});
  EXPECT_EQ(device.get_status(), status_triple(IDLE, ELM_CLOSED, TEMP_OFF));
  EXPECT_TRUE(device.get_warnings().empty());
  const Features features = device.get_features();
  EXPECT_FALSE(features.can_elm || features.can_shake || features.can_temp);
  // The empty serial number passed in above reads back as absent, not as an empty string.
  EXPECT_EQ(device.serial_number(), std::nullopt);
  EXPECT_EQ(device.speed(), 0);
  EXPECT_FALSE(device.runningThread_active().is_set());
  EXPECT_FALSE(device.running_stopped().is_set());
}

TEST(device_record_test, status_changes_fill_their_slots_and_publish_only_changes) {
  Published published;
  DeviceState state("/dev/ttyZ0", std::nullopt);
  const DeviceLog log(state);
  const StatusPublisher status(state, log, &published.bus);
  status.change({"ERROR"}, true, "x");
  EXPECT_EQ(state.status(), status_triple(ERROR, ELM_CLOSED, TEMP_OFF));
  // Words are sorted into the slot they belong to, so their order and number are free. From
  // ERROR/ELM_CLOSED/TEMP_OFF this call gives IDLE in the first slot, keeps the unnamed second
  // one, drops "bogus", and lets TEMP_OFF override the earlier TEMP_ON. It counts as one change
  // and sends one message.
  status.change({"IDLE", "TEMP_ON", "bogus", "TEMP_OFF"}, true, "");
  EXPECT_EQ(state.status(), status_triple(IDLE, ELM_CLOSED, TEMP_OFF));
  status.change({"IDLE", "ELM_CLOSED"}, true, "again");  // no change
  // With false as the second argument the record changes but no message goes out.
  status.change({"RUN"}, false, "quiet");
  EXPECT_EQ(state.status(), status_triple(RUN, ELM_CLOSED, TEMP_OFF));
  // Four calls give two messages: the third call changed nothing and the fourth was told to stay
  // quiet.
  ASSERT_EQ(published.messages.size(), 2U);
  EXPECT_EQ(published.status(0).zelvodevice_status, "ERROR");
  EXPECT_EQ(published.status(0).resp_cmd, "x");
  EXPECT_EQ(published.status(0).device_port, "/dev/ttyZ0");
  EXPECT_EQ(published.status(1).update_object, "change_zelvodevice_status");
  // An explicit publish sends the current status even though nothing changed since the last call,
  // which is how the quiet RUN becomes visible. It names no command, so resp_cmd is empty.
  status.publish();
  ASSERT_EQ(published.messages.size(), 3U);
  EXPECT_EQ(published.status(2).zelvodevice_status, "RUN");
  EXPECT_EQ(published.status(2).resp_cmd, std::nullopt);
}

TEST(device_record_test, the_record_publishes_its_status_on_the_bus_it_was_given) {
  Published published;
  ZelvoDevice device({.port_name = "/dev/ttyZ0", .bus = &published.bus});
  // Changing the record this way sends nothing by itself; the single message counted below comes
  // from publish_status.
  detail::DeviceAccess::state(device).change_status({"RUN"});
  device.publish_status();
  ASSERT_EQ(published.messages.size(), 1U);
  EXPECT_EQ(published.status(0).zelvodevice_status, "RUN");
  EXPECT_EQ(published.status(0).device_port, "/dev/ttyZ0");
}

TEST(device_record_test, status_copy_is_independent) {
  ZelvoDevice device;
  StatusTriple copy = device.get_status();
  // Writing to the returned triple must not reach the record, so callers may alter what they get.
  copy[0] = "RUN";
  EXPECT_EQ(device.get_status()[0], "IDLE");
}

TEST(device_record_test, without_the_bus_nothing_is_sent) {
  Published published;
  ZelvoDevice quiet({.use_pubsub = false, .bus = &published.bus});
  // The class-wide value is taken at construction and beats the option. It is reset before either
  // device is used, yet the second device stays off the bus. The reset also matters for other
  // tests, since the setting is shared by the whole process.
  ZelvoDevice::USE_PUBSUB = false;
  ZelvoDevice overridden({.use_pubsub = true, .bus = &published.bus});
  ZelvoDevice::USE_PUBSUB.reset();
  for (ZelvoDevice* device : {&quiet, &overridden}) {
    EXPECT_FALSE(device->use_pubsub());
    detail::DeviceAccess::state(*device).change_status({"RUN"});
    device->publish_status();
    EXPECT_EQ(device->get_status()[0], "RUN");
  }
  EXPECT_TRUE(published.messages.empty());
}

TEST(device_record_test, class_wide_manufacturer_check_overrides_the_option) {
  ZelvoDevice::CHECK_MANUFACTURER = true;
  ZelvoDevice device({.check_manufacturer = false});
  // Resetting after construction shows that the device keeps the value it was built with, while
  // the device made below falls back to no check.
  ZelvoDevice::CHECK_MANUFACTURER.reset();
  EXPECT_TRUE(device.check_manuf());
  EXPECT_FALSE(ZelvoDevice().check_manuf());
}

TEST(device_record_test, warnings_keep_first_occurrence_order_once) {
  ZelvoDevice device;
  DeviceState& state = detail::DeviceAccess::state(device);
  state.add_warning("505");
  state.add_warning("502");
  // Adding a code that is already listed neither duplicates nor moves it: 505, 502, 505 leaves
  // 505, 502.
  state.add_warning("505");
  const auto warnings = device.get_warnings();
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0], (std::pair<std::string, std::string>{
                             "505", "Warning: Eco mode not reached in default time."}));
  EXPECT_EQ(warnings[1].first, "502");
  device.empty_warnings();
  EXPECT_TRUE(device.get_warnings().empty());
}

TEST(device_record_test, exception_text_form_is_fixed_at_construction) {
  // The third argument completes the catalogue text for the code, so "in status RUN" ends up
  // inside the message and not as a separate part.
  ZelvoDeviceExecCmdError refused =
      kernel_error<ZelvoDeviceExecCmdError>("50003", "shakeOn", "in status RUN");
  EXPECT_STREQ(refused.what(), "('50003', 'Command not allowed in status RUN', 'shakeOn')");
  // The field can be changed afterwards, but what() keeps the text built at construction. Code
  // that corrects cmd_string later must not expect the text to follow.
  refused.cmd_string = "son";
  EXPECT_STREQ(refused.what(), "('50003', 'Command not allowed in status RUN', 'shakeOn')");
  const ZelvoDeviceHasError error("50006", "Device reports error");
  EXPECT_STREQ(error.what(), "('50006', 'Device reports error', '')");
  // A plain copy through the base type would slice off the derived kind. clone() and raise() keep
  // it, so a handler for ZelvoDeviceHasError still matches when only a base pointer is held.
  const std::shared_ptr<const ZelvoDeviceError> copy = error.clone();
  EXPECT_NE(dynamic_cast<const ZelvoDeviceHasError*>(copy.get()), nullptr);
  EXPECT_THROW(copy->raise(), ZelvoDeviceHasError);
}

}  // namespace
}  // namespace zelvo::kernel
