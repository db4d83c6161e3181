// Lookups over the command table. The table itself is in catalogue_table.cpp.
#include "kernel/catalogue.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace zelvo::kernel {

// Answers lookups over the command table by name, by alias and by status text. Names go through a
// hash index built once from the table, while aliases and the short lists are scanned in order.
// The pointers handed out refer to the table's own entries, so callers get no copy.
std::span<const CommandEntry> command_table();  // catalogue_table.cpp

namespace {

const std::unordered_map<std::string_view, const CommandEntry*>& name_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandEntry*> map;
    // The keys view the names held by the table entries, and emplace() keeps the first row if a
    // name occurs twice.
    for (const CommandEntry& entry : command_table()) map.emplace(entry.name, &entry);
    return map;
  }();
  return index;
}

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

}  // namespace

// Inside this struct a bare `IDLE` is the bool member, so the status text needs the `kernel::`
// prefix. With pattern D, for example, kernel::ELM_OPEN gives false and kernel::ELM_CLOSED gives
// true.
bool Permissions::allows(std::string_view status) const {
  if (status == kernel::IDLE) return IDLE;
  if (status == kernel::RUN) return RUN;
  if (status == kernel::ECO) return ECO;
  if (status == kernel::ERROR) return ERROR;
  if (status == kernel::ELM_OPEN) return ELM_OPEN;
  if (status == kernel::ELM_CLOSED) return ELM_CLOSED;
  if (status == kernel::TEMP_ON) return TEMP_ON;
  if (status == kernel::TEMP_OFF) return TEMP_OFF;
  return false;
}

std::span<const CommandEntry> commandDict() { return command_table(); }

const CommandEntry* find_command(std::string_view name) {
  const auto& index = name_index();
  const auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

const CommandEntry* find_alias(std::string_view alias) {
  // Many rows have an empty alias; without this check an empty string would match the first of
  // them, getSerial.
  if (alias.empty()) return nullptr;
  for (const CommandEntry& entry : command_table()) {
    if (entry.alias == alias) return &entry;
  }
  return nullptr;
}

const CommandEntry& unknown_command_entry() {
  // The result is dereferenced unchecked, so the table must keep a row with exactly this name.
  static const CommandEntry* const entry = find_command("unknownCommand");
  return *entry;
}

bool is_api_exclusive(std::string_view name) { return contains(cmd_list_APIExclusive, name); }

bool is_first_read_empty(std::string_view name) { return contains(cmd_list_FirstReadEmpty, name); }

std::optional<StatusSlot> status_slot(std::string_view value) {
  if (std::find(statusList.begin(), statusList.end(), value) != statusList.end()) {
    return StatusSlot::main;
  }
  if (std::find(elmStatusList.begin(), elmStatusList.end(), value) != elmStatusList.end()) {
    return StatusSlot::elm;
  }
  if (std::find(tempStatusList.begin(), tempStatusList.end(), value) != tempStatusList.end()) {
    return StatusSlot::temp;
  }
  return std::nullopt;
}

}  // namespace zelvo::kernel
