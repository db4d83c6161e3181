// Standard error as the systemd journal reads it. A service started by systemd with its output
// going to the journal has $JOURNAL_STREAM set to "DEVICE:INODE" of that stream (decimal, see
// systemd.exec(5)); the program compares it with its own standard error, since a child it starts
// may have inherited the variable with another output. Journal lines start with the syslog
// priority of their level ("<3>" error, "<4>" warning, "<6>" info, "<7>" debug; sd-daemon(3)),
// which the journal keeps as the line's priority and removes, and carry no time stamp: the journal
// has its own.
//
// Thread safety: the functions hold no state; a formatter belongs to one sink.
#pragma once

#include <spdlog/formatter.h>

#include <memory>
#include <string_view>

namespace zelvo::sila {

/// Whether `journal_stream` (the value of $JOURNAL_STREAM) names the device and inode of the open
/// file `fd`. False for a malformed value and when `fd` cannot be examined.
bool is_journal_stream(std::string_view journal_stream, int fd);

/// A formatter for the journal: "<6>[I] message", the priority ahead of every line of a message
/// that has several, so that each keeps its level.
std::unique_ptr<spdlog::formatter> make_journal_formatter();

}  // namespace zelvo::sila
