// The password from the terminal with its echo off (termios), or a line of standard input.
#include "lab/password_prompt.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace zelvo::lab {
namespace {

// Switches the echo of standard input off, and back on when it ends.
class NoEcho {
 public:
  NoEcho() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
      throw std::system_error(errno, std::system_category(), "cannot read the terminal");
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
      throw std::system_error(errno, std::system_category(), "cannot switch off the echo");
    }
  }
  ~NoEcho() { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_); }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  termios saved_{};
};

std::string line_of_input() {
  std::string line;
  if (!std::getline(std::cin, line)) throw std::runtime_error("no password on standard input");
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

std::string asked(const char* prompt) {
  std::cerr << prompt << std::flush;
  const NoEcho quiet;
  return line_of_input();
}

}  // namespace

std::string read_new_password() {
  std::string password;
  if (::isatty(STDIN_FILENO) != 0) {
    password = asked("Password: ");
    if (asked("Password again: ") != password) throw std::runtime_error("the passwords differ");
  } else {
    password = line_of_input();
  }
  if (password.empty()) throw std::runtime_error("the password is empty");
  return password;
}

}  // namespace zelvo::lab
