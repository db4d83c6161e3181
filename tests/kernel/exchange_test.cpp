// The single steps of an exchange on the line, on a real pseudo-terminal whose other side the test
// writes byte by byte: read and classify, input buffer inspection, draining a late reply, write and
// its time-out; and the kernel-only answers, which never reach the line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel/codes.hpp"
#include "kernel/command/verify.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/event_flag.hpp"
#include "kernel/line/line.hpp"
#include "kernel/line/pty_pair.hpp"
#include "kernel_assertions.hpp"

namespace zelvo::kernel {
namespace {

// Plays the instrument by hand against a Line: tests put bytes into a PtyPair or read them out,
// start an exchange with begin(), and check the returned text or the error raised. SetUp opens the
// line on the pair's slave path before each fixture test, and where input has to be used up,
// slave_waiting() must end at zero. Replies that arrive in pieces come from a helper thread,
// joined before the test ends. The last test needs no port: it parses command texts with
// command_of and passes them straight to api_answer.
CurrentCommand command_of(std::string text) {
  const auto parsed = parse_command(text);
  // std::get throws when the text did not parse to a command, so a mistyped test command fails
  // here and not later in the answer.
  const auto& found = std::get<ParsedCommand>(parsed);
  return {text, std::string(found.entry->name), found.value, found.entry};
}

class exchange_test : public ::testing::Test {
 protected:
  void SetUp() override { under_test.open(line.slave_path()); }
  PtyPair line;
  TimeSource clock;
  std::atomic<int> write_time_outs{0};
  // Declared last, so the clock and the counter its callback increments exist before it and
  // outlive it.
  Line under_test{clock, {.write_timed_out = [this] { ++write_time_outs; }}};
};

TEST_F(exchange_test, read_returns_or_rejects_what_is_waiting) {
  struct Row {
    std::string waiting;
    bool allow_empty_read;
    std::string code;  // empty = the reply is returned
    std::string reply;
  };
  // The same bytes can pass or fail by the flag: a bare "ok" gives "" when empty reads are
  // allowed, but 50017 when they are not. Error replies ignore the flag, and "ok\r\ne 102\r\n"
  // shows that one on a later line outweighs the "ok" before it.
  for (const Row& row : {
           Row{"ok\r\n", false, "", "ok\r\n"},
           Row{"ok\r\n1200\r\n", false, "", "ok\r\n1200\r\n"},
           Row{"\r\n", true, "", "\r\n"},
           Row{"ok", true, "", ""},
           Row{"", true, "", ""},
           Row{"", false, "50013", ""},
           Row{"o", false, "50014", ""},
           Row{"\r\n", false, "50017", ""},
           Row{"ok", false, "50017", ""},
           Row{"okay", false, "50014", ""},
           Row{"e 102\r\n", false, "50006", ""},
           Row{"ok\r\ne 102\r\n", true, "50006", ""},
           Row{"e\r\n", false, "50004", ""},
           Row{"e\r\n", true, "50004", ""},
           Row{"u\r\n", false, "50005", ""},
       }) {
    SCOPED_TRACE(byte_literal(row.waiting));
    line.send(row.waiting);
    auto exchange = under_test.begin();
    if (row.code.empty()) {
      EXPECT_EQ(exchange.read("gsas", row.allow_empty_read), row.reply);
    } else {
      const auto error = EXPECT_KERNEL_ERROR(ZelvoDeviceError,
                                             exchange.read("gsas", row.allow_empty_read), row.code);
      EXPECT_EQ(error.cmd_string, "gsas");
    }
    exchange.read("gsas", true);  // drops what a count check left unread
    // All rows share one port, so a leftover byte would be read as the start of the next row's
    // reply.
    EXPECT_EQ(line.slave_waiting(), 0U);
  }
}

TEST_F(exchange_test, read_passes_undecodable_bytes_through) {
  // The byte 0xff never occurs in valid UTF-8, so decoding fails even though the reply begins with
  // "ok" and is properly ended.
  line.send("ok\xff\r\n");
  EXPECT_THROW(under_test.begin().read("v"), Utf8Error);
}

TEST_F(exchange_test, inspection_finds_unsolicited_errors_and_discards_the_rest) {
  line.send("ok\r\n");
  EXPECT_NO_THROW(under_test.begin().check_input_buffer());
  EXPECT_EQ(line.slave_waiting(), 0U);

  line.send("e 305\r\n");
  const auto error =
      EXPECT_KERNEL_ERROR(ZelvoDeviceHasError, under_test.begin().check_input_buffer(), "50006");
  // The error was found before any command was written, so it carries no command string, unlike
  // the errors from read() above.
  EXPECT_EQ(error.cmd_string, "");

  line.send("e");
  EXPECT_NO_THROW(under_test.begin().check_input_buffer());  // a lone "e" that stays alone
  EXPECT_EQ(line.slave_waiting(), 0U);
}

TEST_F(exchange_test, inspection_waits_for_the_rest_of_a_lone_e) {
  line.send("e");
  // The tail comes about 10 ms after the "e", so the inspection must hold on that long to see the
  // error instead of discarding a lone letter.
  std::thread rest([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
    line.send_now(" 102\r\n");
  });
  EXPECT_KERNEL_ERROR(ZelvoDeviceHasError, under_test.begin().check_input_buffer(), "50006");
  rest.join();
}

TEST_F(exchange_test, drain_drops_a_late_reply_and_ends_once_it_is_in) {
  line.send("1");
  std::thread rest([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
    line.send_now("6\r\n");
  });
  const auto started = std::chrono::steady_clock::now();
  // The result joins both pieces, "1" and "6\r\n", so what had arrived before the call is kept as
  // well.
  EXPECT_EQ(under_test.begin().drain(60), "16\r\n");
  rest.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{60})
      << "ended at its limit, not once the reply was in";
  EXPECT_EQ(line.slave_waiting(), 0U);
}

TEST_F(exchange_test, drain_with_nothing_coming_ends_at_its_limit_or_when_cancelled) {
  // Reaching the limit is no error and returns an empty string. Cancelling does raise one: the
  // flag is already set before the second call, so its limit of 60 is not waited out.
  EXPECT_EQ(under_test.begin().drain(0.2), "");
  EventFlag closing;
  closing.set();
  EXPECT_THROW(under_test.begin().drain(60, &closing), SerialError);
}

TEST_F(exchange_test, write_frames_the_command_string_with_cr) {
  under_test.begin().write("ssts500");
  // The count includes the CR: 7 characters plus 1 here, and 22 plus 1 for the long form below,
  // which goes out as written and is not shortened.
  EXPECT_EQ(line.received(std::chrono::milliseconds{500}, 8), "ssts500\r");
  under_test.begin().write("setShakeTargetSpeed500");
  EXPECT_EQ(line.received(std::chrono::milliseconds{500}, 23), "setShakeTargetSpeed500\r");
}

TEST_F(exchange_test, write_time_out_tells_the_owner_and_raises_50011) {
  // Nobody reads the other side: a long line fills the terminal's buffer and the write stalls.
  const std::string huge = "v" + std::string(1 << 20, 'x');
  EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, under_test.begin().write(huge), "50011");
  // Exactly one call is expected, so a stalled write must not report its time-out twice.
  EXPECT_EQ(write_time_outs.load(), 1);
}

TEST_F(exchange_test, closed_port_failures_pass_through) {
  // This line is never opened, and its failures surface as SerialError, not as a coded kernel
  // error.
  Line closed(clock, {});
  EXPECT_THROW(closed.begin().check_input_buffer(), SerialError);
  EXPECT_THROW(closed.begin().read("v"), SerialError);
}

TEST(kernel_only_test, answers) {
  // "ged103" splits into the command and the value 103, which is the key looked up in
  // error_dict(). The text comes back without CR LF, unlike the warning lists below.
  std::string message = api_answer(command_of("ged103"), {});
  EXPECT_EQ(message, error_dict().at("103"));
  EXPECT_EQ(message.find("\r\n"), std::string::npos);
  // An unknown number and a missing one are refused with the same code.
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, api_answer(command_of("ged999"), {}), "50001");
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, api_answer(command_of("ged"), {}), "50001");
  // An empty list still yields braces and a line end; entries are quoted and separated by a comma
  // and a space.
  EXPECT_EQ(api_answer(command_of("gwl"), {}), "{}\r\n");
  EXPECT_EQ(api_answer(command_of("getWarningList"), {"502", "505"}), "{'502', '505'}\r\n");
}

}  // namespace
}  // namespace zelvo::kernel
