// Reads a running program's window from outside, as a person's screen
// reader would: the window-inspector.exe of the end-to-end test under Wine.
//
//   window-inspector.exe CAPTION
//   window-inspector.exe --resources PROGRAM.exe
//   window-inspector.exe --watch CAPTION NAME COUNT_FILE LAST
//   window-inspector.exe --hung CAPTION SECONDS
//
// Finds the top-level window of that caption and prints, one per line:
//   window enabled=0|1 rect=L,T,W,H client=WxH frame=FX,FY caption=CY focus=NAME text=...
//   NAME class=C enabled=0|1 default=0|1 checked=0|1 dropped=0|1 items=N rect=L,T,W,H text=...
// with NAME the design's name of a child of the Vandrel Ping window (its
// identifier less 100), or "ctlID" for any other window's children (the
// text of a message box is its Static child); line breaks and tabs in a
// text written as \r, \n and \t. Exits 1 if no such window.
//
// With --watch it reads the text of the control NAME every 5 ms until it
// reads LAST after some other text (or a minute has passed: exit 1), and
// prints a line
//   NUMBER TEXT
// for each text that differs from the one before: the number in COUNT_FILE
// (which the caller keeps up to date from outside, never ahead) just before
// the read, and the text read. Each read waits for the window to answer.
//
// With --hung it prints "ready", waits for the window's Stop button to be
// enabled (a run has begun; the button's state is read without a message to
// the window, so a window busy elsewhere shows it all the same) and prints
// "running", then sends the window WM_NULL every 100 ms for SECONDS, as
// Windows does to tell a hung window, each allowed 1000 ms, looking at the
// Stop button every 5 ms in between ("stopped" once it is disabled again:
// the run has ended), and prints
//   probes=N unanswered=U slowest=MS
//
// With --resources it reads a program file's resources instead:
//   icon entries=N size=WxH colours=C bits=B
//   manifest common-controls-6=0|1 dpi-aware=0|1
//   version file=A.B.C.D product=A.B.C.D

#include "Design.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kFirstId = 100;

std::string ClassOf(HWND w) {
    char cls[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    return cls;
}

// WM_GETTEXT itself: GetWindowText of another process's window gives only
// the text the window was created with, not what a control holds.
std::string TextOf(HWND w) {
    char text[1024] = {};
    SendMessageA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

// A status bar's text lives in the other process: the message is given a
// buffer there and the text is read back.
std::string StatusTextOf(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE process =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return "?";
    constexpr SIZE_T size = 1024;
    void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    std::string text;
    if (remote) {
        // The simple part is read as part 0.
        SendMessageA(w, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(remote));
        char local[size] = {};
        SIZE_T read = 0;
        if (ReadProcessMemory(process, remote, local, size - 1, &read))
            text = local;
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

// One line per window: line breaks and tabs written as \r, \n and \t.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

std::string NameOf(HWND w) {
    const int id = GetDlgCtrlID(w);
    const int index = id - kFirstId;
    if (index >= 0 && index < vandrel::kControlCount)
        return std::string(vandrel::DesignOf(static_cast<vandrel::TControl>(index)).Name);
    return "ctl" + std::to_string(id);
}

BOOL CALLBACK Collect(HWND w, LPARAM data) {
    auto& children = *reinterpret_cast<std::vector<HWND>*>(data);
    children.push_back(w);
    return TRUE;
}

#pragma pack(push, 2)
struct TGroupIconEntry {
    BYTE Width, Height, ColourCount, Reserved;
    WORD Planes, BitCount;
    DWORD BytesInRes;
    WORD Id;
};
struct TGroupIconDir {
    WORD Reserved, Type, Count;
    TGroupIconEntry Entries[1];
};
#pragma pack(pop)

std::string ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
    HRSRC found = FindResourceA(module, name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return data ? std::string(data, SizeofResource(module, found)) : std::string();
}

std::string VersionText(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

int PrintResources(const char* file) {
    HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        std::fprintf(stderr, "cannot load %s\n", file);
        return 1;
    }
    const std::string group = ResourceBytes(module, "MAINICON", RT_GROUP_ICON);
    if (group.size() >= sizeof(TGroupIconDir)) {
        const auto* dir = reinterpret_cast<const TGroupIconDir*>(group.data());
        const TGroupIconEntry& e = dir->Entries[0];
        std::printf("icon entries=%u size=%ux%u colours=%u bits=%u\n", dir->Count,
                    e.Width ? e.Width : 256u, e.Height ? e.Height : 256u, e.ColourCount,
                    e.BitCount);
    } else {
        std::printf("icon entries=0\n");
    }
    const std::string manifest = ResourceBytes(module, MAKEINTRESOURCEA(1), RT_MANIFEST);
    std::printf("manifest common-controls-6=%d dpi-aware=%d\n",
                manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
                        manifest.find("version=\"6.0.0.0\"") != std::string::npos
                    ? 1
                    : 0,
                manifest.find(">true</dpiAware>") != std::string::npos ? 1 : 0);
    FreeLibrary(module);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    std::vector<char> info(size ? size : 1);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size && GetFileVersionInfoA(file, 0, size, info.data()) &&
        VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        std::printf("version file=%s product=%s\n",
                    VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                    VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
    else
        std::printf("version none\n");
    return 0;
}

long ReadCount(const char* file) {
    long count = -1;
    if (FILE* f = std::fopen(file, "r")) {
        if (std::fscanf(f, "%ld", &count) != 1)
            count = -1;
        std::fclose(f);
    }
    return count;
}

int Watch(const char* caption, const std::string& name, const char* countFile,
          const std::string& last) {
    HWND window = FindWindowA(nullptr, caption);
    HWND control = nullptr;
    for (const vandrel::TControlDesign& d : vandrel::ControlDesigns()) {
        if (window && d.Name == name)
            control = GetDlgItem(window, kFirstId + static_cast<int>(d.Id));
    }
    if (!control) {
        std::fprintf(stderr, "no control %s in a window '%s'\n", name.c_str(), caption);
        return 1;
    }
    const DWORD deadline = GetTickCount() + 60'000;
    std::string shown;
    bool changed = false;
    for (bool first = true;; first = false) {
        const long count = ReadCount(countFile);
        const std::string text = TextOf(control);
        if (first || text != shown) {
            std::printf("%ld %s\n", count, Escaped(text).c_str());
            std::fflush(stdout);
            changed = !first;
            shown = text;
        }
        if (text == last && changed)
            return 0;
        if (!IsWindow(control) || static_cast<LONG>(deadline - GetTickCount()) <= 0) {
            std::fprintf(stderr, "%s never read '%s'\n", name.c_str(), last.c_str());
            return 1;
        }
        Sleep(5);
    }
}

int Hung(const char* caption, int seconds) {
    HWND window = FindWindowA(nullptr, caption);
    HWND stop = window ? GetDlgItem(window, kFirstId + static_cast<int>(vandrel::TControl::btStop))
                       : nullptr;
    if (!stop) {
        std::fprintf(stderr, "no window '%s' with a Stop button\n", caption);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const DWORD giveUp = GetTickCount() + 20'000;
    while (!IsWindowEnabled(stop)) {
        if (static_cast<LONG>(giveUp - GetTickCount()) <= 0) {
            std::fprintf(stderr, "no run began within 20 s\n");
            return 1;
        }
        Sleep(5);
    }
    std::printf("running\n");
    std::fflush(stdout);
    int probes = 0;
    int unanswered = 0;
    DWORD slowest = 0;
    bool stopped = false;
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        const DWORD sent = GetTickCount();
        DWORD_PTR result = 0;
        ++probes;
        if (!SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result))
            ++unanswered;
        const DWORD took = GetTickCount() - sent;
        if (took > slowest)
            slowest = took;
        const DWORD next = GetTickCount() + 100;
        while (static_cast<LONG>(next - GetTickCount()) > 0) {
            if (!stopped && !IsWindowEnabled(stop)) {
                stopped = true;
                std::printf("stopped\n");
                std::fflush(stdout);
            }
            Sleep(5);
        }
    }
    std::printf("probes=%d unanswered=%d slowest=%lu\n", probes, unanswered,
                static_cast<unsigned long>(slowest));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--resources")
        return PrintResources(argv[2]);
    if (argc == 6 && std::string(argv[1]) == "--watch")
        return Watch(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 4 && std::string(argv[1]) == "--hung")
        return Hung(argv[2], std::atoi(argv[3]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: window-inspector.exe CAPTION | --resources PROGRAM.exe | "
                             "--watch CAPTION NAME COUNT_FILE LAST | --hung CAPTION SECONDS\n");
        return 2;
    }
    HWND window = FindWindowA(nullptr, argv[1]);
    if (!window)
        return 1;

    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    std::string focus = "-";
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread) && thread.hwndFocus) {
        HWND f = thread.hwndFocus;
        if (f == window)
            focus = "window";
        else {
            while (GetParent(f) && GetParent(f) != window)
                f = GetParent(f);
            focus = GetParent(f) == window ? NameOf(f) : "elsewhere";
        }
    }
    std::printf("window enabled=%d rect=%ld,%ld,%ld,%ld client=%ldx%ld frame=%d,%d caption=%d "
                "focus=%s text=%s\n",
                IsWindowEnabled(window) ? 1 : 0, outer.left, outer.top, outer.right - outer.left,
                outer.bottom - outer.top, client.right, client.bottom,
                GetSystemMetrics(SM_CXFIXEDFRAME), GetSystemMetrics(SM_CYFIXEDFRAME),
                GetSystemMetrics(SM_CYCAPTION), focus.c_str(), Escaped(TextOf(window)).c_str());

    std::vector<HWND> children;
    EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&children));
    for (HWND w : children) {
        if (GetParent(w) != window)
            continue;
        const std::string cls = ClassOf(w);
        const LONG style = GetWindowLongA(w, GWL_STYLE);
        const bool button = cls == "Button";
        const bool combo = cls == "ComboBox";
        RECT r{};
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        const std::string text = Escaped(cls == STATUSCLASSNAMEA ? StatusTextOf(w) : TextOf(w));
        std::printf("%s class=%s enabled=%d default=%d checked=%d dropped=%d items=%d "
                    "rect=%ld,%ld,%ld,%ld text=%s\n",
                    NameOf(w).c_str(), cls.c_str(), IsWindowEnabled(w) ? 1 : 0,
                    button && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? 1 : 0,
                    button && SendMessageA(w, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0,
                    combo && SendMessageA(w, CB_GETDROPPEDSTATE, 0, 0) ? 1 : 0,
                    combo ? static_cast<int>(SendMessageA(w, CB_GETCOUNT, 0, 0)) : 0, r.left, r.top,
                    r.right - r.left, r.bottom - r.top, text.c_str());
    }
    return 0;
}
