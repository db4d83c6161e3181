// The instrument's status vocabulary: the values of the status triple (main, clamp, temperature)
// and the three ordered lists that sort a value into its slot. Constant data, safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::kernel {

inline constexpr std::string_view IDLE = "IDLE";
inline constexpr std::string_view RUN = "RUN";
inline constexpr std::string_view ECO = "ECO";
inline constexpr std::string_view ERROR = "ERROR";
/// Marks a foreground command in progress, or a timed run being ended by the monitor.
inline constexpr std::string_view EXEC_CMD = "EXEC";
inline constexpr std::string_view ELM_OPEN = "ELM_OPEN";
inline constexpr std::string_view ELM_CLOSED = "ELM_CLOSED";
inline constexpr std::string_view TEMP_ON = "TEMP_ON";
inline constexpr std::string_view TEMP_OFF = "TEMP_OFF";

/// Main status values, in their fixed order.
inline constexpr std::array<std::string_view, 5> statusList{IDLE, RUN, ECO, ERROR, EXEC_CMD};
/// Clamp ("ELM") status values.
inline constexpr std::array<std::string_view, 2> elmStatusList{ELM_OPEN, ELM_CLOSED};
/// Temperature status values.
inline constexpr std::array<std::string_view, 2> tempStatusList{TEMP_ON, TEMP_OFF};

/// Slot of the status triple a value belongs to.
enum class StatusSlot { main = 0, elm = 1, temp = 2 };

/// The slot of `value`, or nothing when the value is in none of the three lists.
std::optional<StatusSlot> status_slot(std::string_view value);

/// The status triple: main status, clamp status, temperature status.
using StatusTriple = std::array<std::string, 3>;

}  // namespace zelvo::kernel
