#pragma once

// The names screen readers read for the window's controls where the system
// would guess wrong: a combo box or check box whose caption is a separate
// static text, a result whose caption stands beside it.

#include "Win32.h"

#include <memory>
#include <string>

namespace vandrel::win32 {

class IAccessibleNames {
public:
    virtual ~IAccessibleNames() = default;
    // window's name for accessibility clients, in place of the system's.
    virtual void SetName(HWND window, const std::string& name) = 0;
    // Drops what was set for window; called before it is destroyed.
    virtual void Clear(HWND window) = 0;
};

// The system's: oleacc's dynamic annotation of a window's name. Where the
// annotation service is missing, names are left to the system.
std::unique_ptr<IAccessibleNames> SystemAccessibleNames();

} // namespace vandrel::win32
