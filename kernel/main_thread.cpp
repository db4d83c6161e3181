// The main thread's id, taken during static initialisation, which runs on that thread.
#include "kernel/main_thread.hpp"

#include <thread>

namespace zelvo::kernel {
namespace {

const std::thread::id main_thread_id = std::this_thread::get_id();

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

}  // namespace zelvo::kernel
