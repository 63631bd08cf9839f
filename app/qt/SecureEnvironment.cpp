#include "SecureEnvironment.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <sys/auxv.h>
#include <unistd.h>

extern char** environ;

namespace vandrel {

namespace {

// What a window may take from its user when it holds a right the user
// lacks. Each entry names a server to talk to or a preference about how the
// window looks or reads; none names code, a plugin or a file to load. What
// is not here is dropped, among it: QT_PLUGIN_PATH,
// QT_QPA_PLATFORM_PLUGIN_PATH, QT_QPA_PLATFORM, QT_QPA_PLATFORMTHEME,
// QT_STYLE_OVERRIDE, QT_QPA_GENERIC_PLUGINS, QT_IM_MODULE and
// QT_XCB_GL_INTEGRATION (each loads a plugin, by path or by name), GTK_MODULES,
// LD_* (the loader drops most of them itself), LIBGL_DRIVERS_PATH and the
// other Mesa paths (driver code), FONTCONFIG_FILE and FONTCONFIG_PATH,
// XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_DIRS, XCURSOR_PATH,
// XKB_CONFIG_ROOT, TZ (files read from paths), XDG_SESSION_TYPE and
// XDG_CURRENT_DESKTOP (Qt picks a platform and a theme plugin by them), and
// PATH (nothing here starts a program).
constexpr std::array<std::string_view, 27> kWindowVariables = {
    // The display servers and how to reach them: without them no window.
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    // Qt and fontconfig keep per-user settings and caches under it.
    "HOME",
    // The session bus, over which screen readers reach the window (AT-SPI),
    // in its local-socket forms only (IsLocalBusAddress), and the switch
    // that makes Qt expose the window to them regardless.
    "DBUS_SESSION_BUS_ADDRESS",
    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
    "QT_ACCESSIBILITY",
    // Language and number formats: the loss ratio's decimal separator.
    "LANG",
    "LANGUAGE",
    "LC_ALL",
    "LC_CTYPE",
    "LC_NUMERIC",
    "LC_TIME",
    "LC_COLLATE",
    "LC_MONETARY",
    "LC_MESSAGES",
    "LC_PAPER",
    "LC_NAME",
    "LC_ADDRESS",
    "LC_TELEPHONE",
    "LC_MEASUREMENT",
    "LC_IDENTIFICATION",
    // Scaling, for screens of high density.
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY",
};

// A session bus address names how to reach the bus, and some of its forms
// start a program (unixexec:) or read files (autolaunch:, nonce-tcp:). Only
// local sockets are kept: each address of the list "unix:" with a path or
// an abstract name, and a guid.
bool IsLocalBusAddress(std::string_view value) {
    if (value.empty())
        return false;
    for (;;) {
        const auto end = value.find(';');
        std::string_view address = value.substr(0, end);
        constexpr std::string_view kUnix = "unix:";
        if (address.substr(0, kUnix.size()) != kUnix)
            return false;
        address.remove_prefix(kUnix.size());
        bool named = false;
        for (;;) {
            const auto comma = address.find(',');
            const std::string_view pair = address.substr(0, comma);
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos || equals + 1 == pair.size())
                return false;
            const std::string_view key = pair.substr(0, equals);
            if (key == "path" || key == "abstract") {
                if (named)
                    return false; // one socket to an address
                named = true;
            } else if (key != "guid") {
                return false;
            }
            if (comma == std::string_view::npos)
                break;
            address.remove_prefix(comma + 1);
        }
        if (!named)
            return false;
        if (end == std::string_view::npos)
            return true;
        value.remove_prefix(end + 1);
    }
}

bool Kept(std::string_view name, std::string_view value) {
    for (std::string_view kept : kWindowVariables) {
        if (name != kept)
            continue;
        if (name == "DBUS_SESSION_BUS_ADDRESS")
            return IsLocalBusAddress(value);
        // A locale named by a path would be read from that path.
        const bool locale = name.substr(0, 3) == "LC_" || name == "LANG" || name == "LANGUAGE";
        return !(locale && value.find('/') != std::string_view::npos);
    }
    return false;
}

} // namespace

bool StartedWithRights() {
    return getauxval(AT_SECURE) != 0;
}

std::vector<std::string> WindowEnvironment(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string_view text(entry);
        if (Kept(text.substr(0, equals), text.substr(equals + 1)))
            kept.push_back(entry);
    }
    return kept;
}

void KeepOnlyWindowEnvironment() {
    if (!StartedWithRights())
        return;
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    const std::vector<std::string> kept = WindowEnvironment(entries);
    clearenv();
    for (const std::string& entry : kept) {
        const auto equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
}

} // namespace vandrel
