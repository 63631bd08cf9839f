// What each key does in the window, from the controller's state: a button
// pressed, the key handed to the focused control, or held back from every
// control. An Alt+letter is an access key or nothing: never typed.

#include "KeyEffect.h"
#include "FakeForm.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vandrel::testing {
namespace {

using C = TControl;

TKeyStroke Letter(char letter, bool alt, bool shift = false, bool ctrl = false) {
    return {TKeyStroke::LetterKey, letter, shift, ctrl, alt};
}

// The effect, with the button for Press: "press btnPing", "pass", ...
std::string Effect(const TPingController& form, const TKeyStroke& key) {
    const C target = form.KeyTarget(key);
    switch (KeyEffect(key, target)) {
    case TKeyEffect::Press:
        return "press " + std::string(DesignOf(target).Name);
    case TKeyEffect::PassOn:
        return "pass";
    case TKeyEffect::Swallow:
        return "swallow";
    case TKeyEffect::Refuse:
        return "refuse";
    }
    return "?";
}

struct KeyCase {
    std::string Name;
    C Focus;
    TKeyStroke Key;
    std::string Effect;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.Name;
}

class KeyEffectAtTheStart : public ::testing::TestWithParam<KeyCase>, public FakeForm {};
class KeyEffectTest : public ::testing::Test, public FakeForm {};

// At the start: Stop disabled, every other button enabled.
TEST_P(KeyEffectAtTheStart, FromTheFocusedControl) {
    const KeyCase& c = GetParam();
    form.FocusMoved(c.Focus);
    EXPECT_EQ(Effect(form, c.Key), c.Effect);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEffectAtTheStart,
    ::testing::Values(
        KeyCase{"AltSWithStopDisabled", C::cbAddress, Letter('s', true), "refuse"},
        KeyCase{"AltAndNoAccessKey", C::cbAddress, Letter('x', true), "refuse"},
        KeyCase{"AltShiftAndNoAccessKey", C::cbAddress, Letter('X', true, true), "refuse"},
        KeyCase{"AltP", C::cbAddress, Letter('p', true), "press btnPing"},
        KeyCase{"AltE", C::cbAddress, Letter('e', true), "press btExit"},
        KeyCase{"AltShiftA", C::cbAddress, Letter('A', true, true), "press Button1"},
        KeyCase{"LetterTypes", C::cbAddress, Letter('s', false), "pass"},
        KeyCase{"ShiftLetterTypes", C::cbAddress, Letter('S', false, true), "pass"},
        // AltGr: how some keyboards type @, { or a letter with a mark.
        KeyCase{"CtrlAltTypes", C::cbAddress, Letter('q', true, false, true), "pass"},
        KeyCase{"CtrlLetterIsTheBoxs", C::cbAddress, Letter('a', false, false, true), "pass"},
        KeyCase{"Enter", C::cbAddress, {TKeyStroke::Enter}, "press btnPing"},
        KeyCase{"ShiftEnterIsTheBoxs", C::cbAddress, {TKeyStroke::Enter, 0, true}, "pass"},
        KeyCase{
            "AltAndAnotherKey", C::cbAddress, {TKeyStroke::Other, 0, false, false, true}, "pass"},
        KeyCase{"PlainAccessKeyOnAButton", C::btExit, Letter('a', false), "press Button1"},
        KeyCase{"PlainLetterOnAButton", C::btExit, Letter('x', false), "pass"},
        KeyCase{"PlainDisabledKeyOnAButton", C::btExit, Letter('s', false), "pass"},
        KeyCase{"AltSOnAButton", C::btExit, Letter('s', true), "refuse"},
        KeyCase{"AltInAPickOnlyBox", C::cbTOut, Letter('x', true), "refuse"},
        KeyCase{"AltOnTheWindow", C::None, Letter('s', true), "refuse"}),
    [](const auto& row) { return row.param.Name; });

// With no default button enabled, Enter has nowhere to go: a plain Enter
// does nothing at all, with Shift it is the control's.
TEST_F(KeyEffectTest, EnterWithNoButtonEnabled) {
    form.FocusMoved(C::cbAddress);
    for (C button : kDefaultButtons)
        form.SetControlEnabled(button, false);
    EXPECT_EQ(Effect(form, {TKeyStroke::Enter}), "swallow");
    EXPECT_EQ(Effect(form, {TKeyStroke::Enter, 0, true}), "pass");
    EXPECT_EQ(Effect(form, Letter('p', true)), "refuse");
    form.SetControlEnabled(C::btStop, true);
    EXPECT_EQ(Effect(form, {TKeyStroke::Enter}), "press btStop");
    EXPECT_EQ(Effect(form, Letter('s', true)), "press btStop");
}

} // namespace
} // namespace vandrel::testing
