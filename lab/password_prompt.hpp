// Reading a new password for `zelvo_lab add-user`: from the terminal, asked twice without echo,
// or one line from standard input when that is not a terminal (a script's pipe). Never from the
// command line, where `ps` and the shell's history would show it.
//
// Errors: std::runtime_error "the passwords differ", "the password is empty", "no password on
// standard input", or a terminal that cannot be read. Thread: the main thread (it changes the
// terminal's echo and restores it).
#pragma once

#include <string>

namespace zelvo::lab {

/// The new password, without its line end.
std::string read_new_password();

}  // namespace zelvo::lab
