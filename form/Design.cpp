/*
 * Holds the window's layout as compile-time constants: which controls there are, where they sit
 * and what they say. One table with a row per control is the source, and an index computed from it
 * lets a lookup by control id go straight to its row, whatever the order of the rows. The
 * accessors hand out references or views into these constants, so they build nothing and need no
 * earlier call. The remaining functions keep no state: they read or strip the & mark of a caption
 * and scale design lengths to another dpi.
 */
#include "Design.h"

#include <array>
#include <cctype>

namespace vandrel {

namespace {

using C = TControl;
using K = TControlKind;

constexpr std::string_view kPresetHosts[] = {
    // web portals and search engines
    "www.google.com",
    "www.yahoo.com",
    // regional internet registries
    "www.ripe.net",
    "www.arin.net",
    "www.apnic.net",
    // news agencies
    "www.reuters.com",
    "www.apnews.com",
    "www.afp.com",
    "www.dpa.com",
};
// Text order, not numeric: the list was typed in sorted as text.
constexpr std::string_view kPingCounts[] = {"10",  "100", "1000", "150", "20",
                                            "200", "300", "50",   "500", "800"};
constexpr std::string_view kTimeOuts[] = {"500", "1000", "1500", "2000", "2500", "3000", "5000"};

// Labels stay out of the tab order (-1). A value label passes as namedBy the caption label that
// describes it, as lbAddress does with Label8.
constexpr TControlDesign Label(C id, std::string_view name, int left, int top, int width,
                               std::string_view caption, C namedBy = C::None) {
    return {id, name, K::Label, left, top, width, 13, caption, {}, -1, 0, -1, false, namedBy};
}

constexpr TControlDesign Button(C id, std::string_view name, int left, int top,
                                std::string_view caption, int tabOrder) {
    return {id, name, K::Button, left, top, 72, 25, caption, {}, -1, 0, tabOrder, true, C::None};
}

constexpr std::array kControls = {
    Label(C::Label9, "Label9", 8, 20, 46, "Address"),
    Label(C::Label12, "Label12", 32, 63, 64, "Continuous"),
    Label(C::Label11, "Label11", 120, 63, 94, "Number of Pings"),
    Label(C::Label10, "Label10", 296, 63, 52, "Time Out"),
    Label(C::Label8, "Label8", 8, 88, 62, "IP Address"),
    Label(C::lbAddress, "lbAddress", 120, 88, 8, "0", C::Label8),
    Label(C::Label4, "Label4", 224, 88, 105, "Packet Loss Ratio"),
    Label(C::lbPLoss, "lbPLoss", 360, 88, 8, "0", C::Label4),
    Label(C::Label1, "Label1", 8, 112, 77, "Packets Sent"),
    Label(C::lbPSent, "lbPSent", 120, 112, 8, "0", C::Label1),
    Label(C::Label5, "Label5", 224, 112, 60, "Max Delay"),
    Label(C::lbXDelay, "lbXDelay", 360, 112, 8, "0", C::Label5),
    Label(C::Label2, "Label2", 8, 136, 75, "Packets Lost"),
    Label(C::lbPLost, "lbPLost", 120, 136, 8, "0", C::Label2),
    Label(C::Label7, "Label7", 224, 136, 84, "Average Delay"),
    Label(C::lbADelay, "lbADelay", 360, 136, 8, "0", C::Label7),
    Label(C::Label3, "Label3", 8, 160, 94, "Packets Replied"),
    Label(C::lbPReply, "lbPReply", 120, 160, 8, "0", C::Label3),
    Label(C::Label6, "Label6", 224, 160, 57, "Min Delay"),
    Label(C::lbNDelay, "lbNDelay", 360, 160, 8, "0", C::Label6),
    TControlDesign{C::cbAddress, "cbAddress", K::EditCombo, 64, 16, 185, 21, "127.0.0.1",
                   kPresetHosts, -1, 9, 0, false, C::Label9},
    Button(C::btnPing, "btnPing", 264, 3, "&Ping", 1),
    Button(C::btStop, "btStop", 264, 29, "&Stop", 2),
    Button(C::btExit, "btExit", 344, 3, "&Exit", 3),
    TControlDesign{C::cbNPings, "cbNPings", K::PickCombo, 218, 63, 57, 21, "10", kPingCounts, 0, 8,
                   4, false, C::Label11},
    TControlDesign{C::cbTOut, "cbTOut", K::PickCombo, 360, 63, 57, 21, "1000", kTimeOuts, 1, 8, 5,
                   false, C::Label10},
    // Only the box shows: its own caption lies beyond its width, and
    // Label12 beside it names it.
    TControlDesign{C::cbContin,
                   "cbContin",
                   K::CheckBox,
                   8,
                   63,
                   17,
                   17,
                   "cbContin",
                   {},
                   -1,
                   0,
                   6,
                   false,
                   C::Label12},
    TControlDesign{C::sbStat,
                   "sbStat",
                   K::StatusBar,
                   0,
                   176,
                   428,
                   25,
                   " Ready...",
                   {},
                   -1,
                   0,
                   -1,
                   false,
                   C::None},
    Button(C::Button1, "Button1", 345, 29, "&About", 8),
};

// Inverts the table: slot = control id, value = row. Ids must be distinct, because a repeated one
// would leave another control's slot at 0, the row of Label9. An id outside the array stops
// compilation.
constexpr std::array<int, kControlCount> IndexById() {
    std::array<int, kControlCount> index{};
    for (int i = 0; i < static_cast<int>(kControls.size()); ++i)
        index[static_cast<int>(kControls[i].Id)] = i;
    return index;
}
constexpr auto kIndexById = IndexById();

static_assert(kControls.size() == kControlCount, "every control once");

// The status bar's row depends on this size: its top 176 plus height 25 gives 201, and its width
// is the full 428.
constexpr TFormDesign kForm{"TfrmPing", "Vandrel Ping v1.0", 428, 201, 300,
                            250,        "MS Sans Serif",     11,  13};

} // namespace

const TFormDesign& FormDesign() {
    return kForm;
}

std::span<const TControlDesign> ControlDesigns() {
    return kControls;
}

// Takes only controls that have a row, so not C::None; the index is not range-checked.
const TControlDesign& DesignOf(TControl control) {
    return kControls[kIndexById[static_cast<int>(control)]];
}

// "&Ping" gives 'P'. "&&" stands for a plain ampersand and is skipped as a pair, so "A&&B" gives
// 0, as do an empty caption and a lone & at the end.
char AccessKeyOf(std::string_view caption) {
    for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        // toupper is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        return static_cast<char>(std::toupper(static_cast<unsigned char>(caption[i + 1])));
    }
    return 0;
}

std::string StripAccessMark(std::string_view caption) {
    std::string shown;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        // Steps over the mark and copies what follows unexamined, so "&Ping" becomes "Ping" and
        // "A&&B" becomes "A&B"; a final & stays.
        if (caption[i] == '&' && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

int ScaleToDpi(int length, int dpi) {
    // MulDiv's rounding: half away from zero.
    const long long scaled = static_cast<long long>(length) * dpi;
    // Division truncates towards zero, so half the divisor is added with the sign of the product.
    return static_cast<int>(scaled >= 0 ? (scaled + kDesignDpi / 2) / kDesignDpi
                                        : (scaled - kDesignDpi / 2) / kDesignDpi);
}

} // namespace vandrel
