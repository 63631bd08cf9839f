#pragma once

// The window's stored design as data: every control with its kind, place,
// size, texts, list and settings. Both views create their controls from it.

#include <span>
#include <string>
#include <string_view>

namespace vandrel {

// The controls, in the order the window declares them.
enum class TControl : int {
    Label1,
    Label2,
    Label3,
    Label4,
    Label5,
    Label6,
    lbPSent,
    lbPLost,
    lbPReply,
    lbPLoss,
    lbXDelay,
    lbNDelay,
    Label7,
    lbADelay,
    Label8,
    lbAddress,
    cbAddress,
    btnPing,
    btStop,
    btExit,
    Label9,
    cbNPings,
    cbTOut,
    Label10,
    Label11,
    cbContin,
    Label12,
    sbStat,
    Button1,
    None, // no control: the window itself
};

inline constexpr int kControlCount = static_cast<int>(TControl::None);

enum class TControlKind {
    Label,     // bold caption; its width follows its text
    EditCombo, // editable text with a drop-down list
    PickCombo, // choice from the list only
    Button,
    CheckBox,
    StatusBar, // one text across the bar, at the window's bottom edge
};

struct TControlDesign {
    TControl Id;
    std::string_view Name;
    TControlKind Kind;
    int Left, Top, Width, Height;
    // Label caption, button or check-box caption (with its '&'), edit text,
    // status text.
    std::string_view Text;
    std::span<const std::string_view> Items;
    int ItemIndex;     // chosen item of a pick-only box, -1 otherwise
    int DropDownCount; // items shown without scrolling
    int TabOrder;      // -1: takes no focus
    bool Default;      // a default button
    // The label that names this control on screen (a box's caption, a
    // value's name), or None.
    TControl NamedBy;
};

struct TFormDesign {
    std::string_view Name;
    std::string_view Caption;
    int ClientWidth, ClientHeight;
    // Where the window is first shown, in screen pixels.
    int Left, Top;
    std::string_view FontName;
    int FontHeight; // pixels at 96 dpi, the character height without leading
    int ItemHeight; // of the combo boxes' lists
};

inline constexpr int kDesignDpi = 96;

const TFormDesign& FormDesign();

// Every control, in the order the design creates them.
std::span<const TControlDesign> ControlDesigns();

const TControlDesign& DesignOf(TControl control);

// The default buttons in the order Enter reaches them.
inline constexpr TControl kDefaultButtons[] = {TControl::btnPing, TControl::btStop,
                                               TControl::btExit, TControl::Button1};

// The caption's access key, upper case, or 0: the letter after the first
// '&' that is not itself doubled.
char AccessKeyOf(std::string_view caption);

// The caption as shown and read out: '&' marks dropped, "&&" kept as one.
std::string StripAccessMark(std::string_view caption);

// A design length at another screen density, rounded as the system does.
int ScaleToDpi(int length, int dpi);

} // namespace vandrel
