// The lock hooks of a multitasking port (FSIO_USE_LOCK): every public call
// holds a CallLock for its whole run. Without the option it is an empty
// object and leaves no code.
#pragma once

#include "options.hpp"

namespace fsio {

// The port's hooks (FSsetlockhooks); defined only with the option.
extern void (*gLockHook)(void);
extern void (*gUnlockHook)(void);

struct CallLock {
  CallLock() {
    if constexpr (options::kLock) {
      if (gLockHook != nullptr) gLockHook();
    }
  }
  ~CallLock() {
    if constexpr (options::kLock) {
      if (gUnlockHook != nullptr) gUnlockHook();
    }
  }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
};

}  // namespace fsio
