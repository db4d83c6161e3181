// Which thread is the process's main thread. Kernel failures are raised to callers on the main
// thread and reported on the bus from other threads, and connecting raises "No Module found"
// only on the main thread; both ask here.
#pragma once

namespace zelvo::kernel {

/// True on the thread that ran the program's static initialisation (its main thread).
bool on_main_thread();

}  // namespace zelvo::kernel
