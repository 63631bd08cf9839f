#pragma once

// A form without a toolkit: a view that keeps the controls' state in plain
// fields, and an application object whose message queue the test fills.

#include "PingController.h"
#include "ScriptedSocketApi.h"
#include "Shell.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vandrel::testing {

struct ShownBox {
    std::string Text;
    std::string Caption;
    TMessageIcon Icon;
};

class FakeHost : public IApplicationHost {
public:
    // Pending messages: each is handled at the next ProcessMessages.
    std::deque<std::function<void()>> Queue;
    std::vector<ShownBox> Boxes;
    // Runs while a box is open, before it is closed with OK.
    std::function<void(const ShownBox&)> OnBox;
    std::string Separator = ".";
    bool QuitPosted = false;
    bool Terminated = false;
    int TopMostDepth = 0;
    int Passes = 0;

    void ProcessMessages() override {
        ++Passes;
        // What is queued now; anything a handler queues waits for the next pass.
        for (std::size_t n = Queue.size(); n > 0 && !Queue.empty(); --n) {
            auto message = std::move(Queue.front());
            Queue.pop_front();
            message();
        }
        if (QuitPosted)
            Terminated = true;
    }
    void Terminate() override { QuitPosted = true; }
    void MessageBox(const std::string& text, const std::string& caption,
                    TMessageIcon icon) override {
        Boxes.push_back({text, caption, icon});
        if (OnBox)
            OnBox(Boxes.back());
    }
    void NormalizeTopMosts() override { ++TopMostDepth; }
    void RestoreTopMosts() override { --TopMostDepth; }
    std::string DecimalSeparator() const override { return Separator; }
};

class FakeView : public IFormView {
public:
    FakeView() {
        for (const TControlDesign& d : ControlDesigns()) {
            auto& c = At(d.Id);
            c.Text = std::string(d.Text);
            c.Items.assign(d.Items.begin(), d.Items.end());
            if (d.ItemIndex >= 0)
                c.Text = c.Items[d.ItemIndex];
        }
    }

    struct Control {
        std::string Text;
        std::vector<std::string> Items;
        bool Enabled = true;
        bool Frame = false;
        bool Checked = false;
        int TextsSet = 0;
    };
    std::array<Control, kControlCount> Controls;
    int WindowFocused = 0;
    // The calls in order, for the tests that care about it.
    std::vector<std::string> Log;

    Control& At(TControl c) { return Controls[static_cast<int>(c)]; }
    const Control& At(TControl c) const { return Controls[static_cast<int>(c)]; }

    void SetText(TControl control, const std::string& text) override {
        At(control).Text = text;
        ++At(control).TextsSet;
    }
    std::string Text(TControl control) const override { return At(control).Text; }
    bool Checked(TControl control) const override { return At(control).Checked; }
    void SetEnabled(TControl control, bool enabled) override {
        At(control).Enabled = enabled;
        Log.push_back(std::string(enabled ? "enable " : "disable ") +
                      std::string(DesignOf(control).Name));
    }
    void SetDefaultFrame(TControl button, bool shown) override { At(button).Frame = shown; }
    // Whole texts, letter case ignored.
    int IndexOfItem(TControl box, const std::string& text) const override {
        const auto& items = At(box).Items;
        auto same = [&](const std::string& item) {
            return std::equal(item.begin(), item.end(), text.begin(), text.end(),
                              [](char a, char b) {
                                  return std::tolower(static_cast<unsigned char>(a)) ==
                                         std::tolower(static_cast<unsigned char>(b));
                              });
        };
        const auto found = std::find_if(items.begin(), items.end(), same);
        return found == items.end() ? -1 : static_cast<int>(found - items.begin());
    }
    void AddItem(TControl box, const std::string& text) override {
        At(box).Items.push_back(text);
        Log.push_back("add " + std::string(DesignOf(box).Name) + " " + text);
    }
    void FocusWindow() override { ++WindowFocused; }
    // The control last given the focus by the controller.
    TControl FocusGiven = TControl::None;
    void FocusControl(TControl control) override { FocusGiven = control; }
    // Runs at the end of each exchange of a run.
    std::function<void()> OnExchangeEnded;
    void ExchangeEnded() override {
        if (OnExchangeEnded)
            OnExchangeEnded();
    }
};

// The state of every control that a run changes, in one line.
inline std::string RunState(const FakeView& view) {
    auto on = [&](TControl c) { return view.At(c).Enabled ? "1" : "0"; };
    return std::string("addr") + on(TControl::cbAddress) + " ping" + on(TControl::btnPing) +
           " stop" + on(TControl::btStop) + " exit" + on(TControl::btExit) + " count" +
           on(TControl::cbNPings) + " tout" + on(TControl::cbTOut) + " contin" +
           on(TControl::cbContin) + " about" + on(TControl::Button1) + " [" +
           view.At(TControl::sbStat).Text + "]";
}

inline constexpr const char* kIdle =
    "addr1 ping1 stop0 exit1 count1 tout1 contin1 about1 [ Ready....]";
inline constexpr const char* kRunning =
    "addr0 ping0 stop1 exit0 count0 tout0 contin0 about1 [Pinging....]";

// A started form over a scripted network whose clock stands at 5000.
struct FakeForm {
    FakeForm() : shell(host, "C:\\Program Files\\Vandrel Ping\\VANDREL-PING.EXE") {
        api.Tick = 5000;
        form.Start();
    }

    // The stamp that makes an answer read back as the given delay.
    void QueueReplies(int count, std::int32_t delay = 5) {
        for (int i = 0; i < count; ++i)
            api.Datagrams.push_back(Reply(delay));
    }
    // The answer to whichever request goes out next (see Datagrams).
    ScriptedSocketApi::Datagram Reply(std::int32_t delay, std::uint8_t type = 0) const {
        return {
            MakeDatagram(type, 0, api.Tick - static_cast<std::uint32_t>(delay), 64, {127, 0, 0, 1}),
            true};
    }
    void Pick(TControl box, const std::string& item) { view.At(box).Text = item; }
    std::string Label(TControl c) const { return view.At(c).Text; }

    FakeHost host;
    FakeView view;
    ScriptedSocketApi api;
    TShell shell;
    TPingController form{shell, view, &api};
};

} // namespace vandrel::testing
