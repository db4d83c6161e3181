// The modifier bits of an X key event's state, as the panel's key bindings see them.
#pragma once

namespace zelvo::panel {

inline constexpr unsigned long kShift = 0x1, kCapsLock = 0x2, kControl = 0x4, kAlt = 0x8,
                               kNumLock = 0x10, kButton1 = 0x100;

}  // namespace zelvo::panel
