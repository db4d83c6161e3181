// What the server checks before the instrument is touched: a given certificate and its key, the
// files it reads and their limits, and the address and port it is to listen on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sila/listening.hpp"
#include "sila/server_state.hpp"
#include "sila/tls.hpp"
#include "support/bounded_file.hpp"
#include "temp_dir.hpp"

namespace zelvo::sila {
namespace {

// Passes when the call throws a std::runtime_error, or a type derived from it, whose text contains
// the cause. Other exception types escape to GoogleTest and fail the test. A mismatch is recorded
// without stopping the caller, so the remaining cases still run.
void expect_refused(const std::function<void()>& call, std::string_view cause) {
  try {
    call();
    ADD_FAILURE() << "accepted; expected: " << cause;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(cause), std::string::npos) << error.what();
  }
}

TEST(server_options_test, certificate_and_key_must_be_readable_pem_and_a_pair) {
  const test::TempDir dir;
  // Two separate pairs, so that the second key is valid in itself and wrong only for the first
  // certificate.
  const auto first = make_self_signed_certificate("first", "");
  const auto second = make_self_signed_certificate("second", "");
  dir.write_file("cert.pem", first.certificate_pem);
  dir.write_file("key.pem", first.private_key_pem);
  dir.write_file("other_key.pem", second.private_key_pem);
  const auto at = [&](std::string_view name) { return dir.path() / name; };

  const auto read = read_certificate(at("cert.pem"), at("key.pem"));
  EXPECT_EQ(read.certificate_pem, first.certificate_pem);
  EXPECT_EQ(read.private_key_pem, first.private_key_pem);

  const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> cases{
      {"cert.pem", "other_key.pem", "does not belong to the certificate"},
      {"cert.pem", "missing.pem", "cannot read the private key"},
      {"key.pem", "key.pem", "holds no PEM certificate"},
      {"cert.pem", "cert.pem", "holds no PEM private key"},
  };
  for (const auto& [certificate, key, cause] : cases) {
    expect_refused([&] { read_certificate(at(certificate), at(key)); }, cause);
  }
}

// Reads the bytes without the bounded reader under test. A file that cannot be opened gives an
// empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(server_options_test, a_file_is_read_up_to_its_limit_and_refused_beyond) {
  const test::TempDir dir;
  const auto at = [&](std::string_view name) { return dir.path() / name; };
  dir.write_file("full", std::string(100, 'x'));
  // One byte past the limit of 100, while "full" sits exactly on it and must be accepted.
  dir.write_file("over", std::string(101, 'x'));
  const support::FileBounds bounds{.max_bytes = 100, .wait = std::chrono::milliseconds{200}};
  const auto read = [&](const std::filesystem::path& path, support::FileBounds with) {
    return support::read_bounded_file(path, "test file", with);
  };
  EXPECT_EQ(read(at("full"), bounds), std::string(100, 'x'));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // A FIFO nobody writes to is empty at once; opening it does not wait for a writer.
  EXPECT_EQ(read(at("fifo"), bounds), "");
  // One whose writer gives its text in pieces is read to the writer's end. A reader held open
  // lets the writer open without waiting.
  const int held = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  // Without the reader held above, this open would block for good, since the read that would
  // release it comes later on this same thread.
  const int fd = ::open(at("fifo").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Four pieces of three bytes with pauses between them: the reader must not take a short read or
  // a moment without data for the end. Closing the descriptor is what marks the end.
  std::thread writer([fd] {
    for (int piece = 0; piece < 4; ++piece) {
      EXPECT_EQ(::write(fd, "abc", 3), 3);
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    ::close(fd);
  });
  // The long wait is only an upper bound for a slow machine; the read returns once the writer
  // closes.
  EXPECT_EQ(read(at("fifo"), {.max_bytes = 100, .wait = std::chrono::seconds{30}}), "abcabcabcabc");
  // The held reader is closed only after the join, so the writer has a reader for every write and
  // cannot be ended by SIGPIPE.
  writer.join();
  ::close(held);

  // An endless device is stopped by the size limit, or by its kind when regular_only is set. A
  // directory is refused even without that setting.
  const std::vector<std::tuple<std::filesystem::path, support::FileBounds, std::string>> refused{
      {at("over"), bounds, "the test file " + at("over").string() + " is larger than 100 bytes"},
      {"/dev/zero", bounds, "the test file /dev/zero is larger than 100 bytes"},
      {"/dev/zero", {.max_bytes = 100, .regular_only = true}, "/dev/zero is not a regular file"},
      {dir.path(), bounds, "is not a regular file"},
      {at("missing"), bounds, "cannot read the test file " + at("missing").string() + ": No such"},
  };
  for (const auto& [path, with, cause] : refused) {
    expect_refused([&] { read(path, with); }, cause);
  }
  EXPECT_EQ(support::size_in_words(1024 * 1024), "1 MiB");
  EXPECT_EQ(support::size_in_words(64 * 1024), "64 KiB");
}

TEST(server_options_test, a_pipe_that_never_ends_is_refused_after_the_wait) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The write end stays open in this test, so the pipe never reports an end. Seven bytes are below
  // the limit of 100, which leaves the wait as the only thing that can stop the read.
  ASSERT_EQ(::write(ends[1], "partial", 7), 7);
  const auto path = "/dev/fd/" + std::to_string(ends[0]);
  expect_refused(
      [&] {
        support::read_bounded_file(path, "test file",
                                   {.max_bytes = 100, .wait = std::chrono::milliseconds{100}});
      },
      "gave no end within 0.1 s");
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(server_options_test, pem_files_larger_than_a_mebibyte_are_refused) {
  const test::TempDir dir;
  const auto made = make_self_signed_certificate("uuid", "");
  // Lines before the PEM block, which OpenSSL skips: the file itself is valid at any size.
  const auto padded = [&](std::string_view name, const std::string& pem, std::size_t size) {
    // Fills the file up to exactly `size` bytes, so `size` must be larger than the PEM text.
    std::string text(size - pem.size(), '#');
    // Breaks the padding into lines of 64 bytes. The final newline makes the PEM header start a
    // line of its own: 100 bytes of padding get newlines at 63 and 99.
    for (std::size_t end = 63; end < text.size(); end += 64) text[end] = '\n';
    text.back() = '\n';
    dir.write_file(name, text + pem);
    return dir.path() / name;
  };
  const auto cert = padded("cert.pem", made.certificate_pem, max_pem_file_bytes);
  const auto key = padded("key.pem", made.private_key_pem, max_pem_file_bytes);
  // The returned text includes the padding, so its size equals that of the whole file.
  EXPECT_EQ(read_certificate(cert, key).certificate_pem.size(), max_pem_file_bytes);
  EXPECT_EQ(read_client_ca(cert).size(), max_pem_file_bytes);

  const auto big_cert = padded("big_cert.pem", made.certificate_pem, max_pem_file_bytes + 1);
  const auto big_key = padded("big_key.pem", made.private_key_pem, max_pem_file_bytes + 1);
  expect_refused([&] { read_certificate(big_cert, key); },
                 "the certificate " + big_cert.string() + " is larger than 1 MiB");
  expect_refused([&] { read_certificate(cert, big_key); },
                 "the private key " + big_key.string() + " is larger than 1 MiB");
  expect_refused([&] { read_client_ca(big_cert); },
                 "the client CA file " + big_cert.string() + " is larger than 1 MiB");
  expect_refused([&] { read_client_ca("/dev/zero"); },
                 "the client CA file /dev/zero is larger than 1 MiB");
  // Both paths are bad, and the message must name the certificate.
  expect_refused([&] { read_certificate("/dev/zero", "/dev/zero"); },
                 "the certificate /dev/zero is larger than 1 MiB");
}

TEST(server_options_test, a_state_file_too_large_or_not_regular_is_refused_and_left_alone) {
  const test::TempDir dir;
  const auto path = dir.path() / "state.json";
  EXPECT_NO_THROW(check_state_file(path));  // none yet: the server makes it
  // Well-formed JSON whose name alone fills the limit, so size is the only ground for refusal.
  const std::string large = R"({"uuid": "5f0c1e2a-3b4c-4d5e-8f60-718293a4b5c6", "name": ")" +
                            std::string(max_state_file_bytes, 'n') + "\"}";
  dir.write_file("state.json", large);
  const std::string cause = "the state file " + path.string() + " is larger than 64 KiB";
  expect_refused([&] { check_state_file(path); }, cause);
  expect_refused([&] { ServerState(path, "name"); }, cause);
  // Neither the check nor the constructor may rewrite or shorten a file it refuses.
  EXPECT_EQ(file_text(path), large);
  // Unlike the PEM files, the state file is refused for its kind here, not for its size.
  expect_refused([&] { check_state_file("/dev/zero"); },
                 "the state file /dev/zero is not a regular file");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  expect_refused([&] { ServerState(dir.path() / "fifo", "name"); }, "is not a regular file");
  // The FIFO must still be there and not have been replaced by a new state file.
  EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "fifo"));
}

TEST(server_options_test, a_port_held_by_a_listening_socket_is_refused) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the system picks a free one; getsockname below reads back
  // which.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  expect_refused([&] { check_can_listen("127.0.0.1", port); }, "is in use");
  // This address comes from a range reserved for documentation, so a computer should not have it.
  // Port 0 rules out a busy port as the cause.
  expect_refused([&] { check_can_listen("192.0.2.1", 0); }, "not one of this computer");
  ::close(fd);
  // The same port is accepted once the socket is closed, so the earlier refusal came from that
  // socket and the check itself keeps no hold on the port.
  EXPECT_NO_THROW(check_can_listen("127.0.0.1", port));
  EXPECT_NO_THROW(check_can_listen("localhost", 0));
}

TEST(server_options_test, loopback_addresses) {
  // The whole 127 block counts, not just its first address, and IPv6 may be written with or
  // without brackets.
  for (const std::string address : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    EXPECT_TRUE(is_loopback(address)) << address;
  }
  // The wildcard addresses accept connections from other machines, so they are not loopback; nor
  // is an empty address.
  for (const std::string address : {"0.0.0.0", "::", "192.168.1.5", "[::]", "example.org", ""}) {
    EXPECT_FALSE(is_loopback(address)) << address;
  }
}

}  // namespace
}  // namespace zelvo::sila
