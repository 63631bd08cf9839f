// The window's behaviour without a toolkit: runs, stops, failures, the
// lists, the default buttons and the keys, over a scripted network and a
// message queue that the test fills. Nothing sleeps.

#include "About.h"
#include "FakeForm.h"
#include "ScriptedNameServer.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <memory>

namespace vandrel::testing {
namespace {

using C = TControl;

class PingControllerTest : public ::testing::Test, public FakeForm {};

TEST_F(PingControllerTest, StartsIdleWithTheDesignsTexts) {
    EXPECT_EQ(RunState(view), kIdle);
    EXPECT_EQ(form.Focused(), C::cbAddress);
    EXPECT_TRUE(form.StopRequested());
    EXPECT_EQ(form.Statistics().MinDelay, 32767);
    EXPECT_EQ(form.ICMP->ReceiveTimeout, 1000);
    for (C value : {C::lbAddress, C::lbPSent, C::lbPLost, C::lbPReply, C::lbPLoss, C::lbXDelay,
                    C::lbADelay, C::lbNDelay})
        EXPECT_EQ(form.TextOf(value), "0");
    EXPECT_EQ(api.CountCalls("socket"), 0);
}

TEST_F(PingControllerTest, CountedRunMakesExactlyTheChosenExchanges) {
    QueueReplies(10, 12);
    form.Click(C::btnPing);
    EXPECT_EQ(form.Statistics().SentCount, 10);
    EXPECT_EQ(api.CountCalls("sendto"), 10);
    // Pending messages once the running state is set, then after each
    // exchange; the answers were there at once, so no wait served any.
    EXPECT_EQ(host.Passes, 11);
    const std::vector<std::string> shown = {
        Label(C::lbPSent),  Label(C::lbPReply), Label(C::lbPLost),  Label(C::lbPLoss),
        Label(C::lbXDelay), Label(C::lbADelay), Label(C::lbNDelay), Label(C::lbAddress)};
    EXPECT_EQ(shown, (std::vector<std::string>{"10", "10", "0", "0%", "12ms", "12ms", "12ms",
                                               "127.0.0.1"}));
    EXPECT_EQ(RunState(view), kIdle);
    // Each wait is the chosen time-out: 1 s and no microseconds.
    for (const std::string& call : api.Calls) {
        if (call.starts_with("select(")) {
            EXPECT_TRUE(call.ends_with(",1,0)")) << call;
        }
    }
}

TEST_F(PingControllerTest, EachExchangeEndsWithItsOutcomeBeforeTheWindowHandlesMessages) {
    QueueReplies(3, 2); // then time-outs
    // What the view is told it may show, and how often the window has
    // handled its messages by then.
    std::vector<std::string> atEnd;
    view.OnExchangeEnded = [&] {
        atEnd.push_back(Label(C::lbPSent) + "/" + Label(C::lbPLost) + " after " +
                        std::to_string(host.Passes) + " passes");
    };
    form.Click(C::btnPing);
    // The running state before the first exchange; each silent wait served
    // the window once before it timed out.
    EXPECT_EQ(atEnd, (std::vector<std::string>{
                         "0/0 after 0 passes", "1/0 after 1 passes", "2/0 after 2 passes",
                         "3/0 after 3 passes", "4/1 after 5 passes", "5/2 after 7 passes",
                         "6/3 after 9 passes", "7/4 after 11 passes", "8/5 after 13 passes",
                         "9/6 after 15 passes", "10/7 after 17 passes"}));
    EXPECT_EQ(host.Passes, 18);
}

TEST_F(PingControllerTest, RunStateWhileRunning) {
    std::vector<std::string> seen;
    Pick(C::cbTOut, "500");
    Pick(C::cbNPings, "20");
    api.OnSelect = [&] { seen.push_back(RunState(view)); };
    form.Click(C::btnPing);
    ASSERT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen.front(), kRunning);
    EXPECT_EQ(seen.back(), "addr0 ping0 stop1 exit0 count0 tout0 contin0 about1 [Ping Time Out]");
    EXPECT_EQ(form.ICMP->ReceiveTimeout, 500);
    EXPECT_EQ(form.TimeOutMs(), 500);
    EXPECT_EQ(form.PingCount(), 20);
    EXPECT_EQ(form.Statistics().LostCount, 20);
    EXPECT_EQ(RunState(view), kIdle);
    // The inputs go in this order, so cbContin's exit cannot re-enable the count.
    const auto first = std::find(view.Log.begin(), view.Log.end(), "disable cbAddress");
    ASSERT_LE(first + 7, view.Log.end());
    const std::vector<std::string> firstSteps(first, first + 7);
    EXPECT_EQ(firstSteps,
              (std::vector<std::string>{"disable cbAddress", "disable cbContin", "disable cbNPings",
                                        "disable cbTOut", "disable btExit", "disable btnPing",
                                        "enable btStop"}));
}

TEST(PingController, StopDuringAnExchangeLetsItEndAndSendsNoMore) {
    for (bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "continuous" : "counted");
        FakeForm f;
        f.Pick(C::cbNPings, "100");
        if (continuous) {
            f.view.At(C::cbContin).Checked = true;
            f.form.Click(C::cbContin);
            EXPECT_FALSE(f.view.At(C::cbNPings).Enabled);
        }
        int waits = 0;
        f.api.OnSelect = [&] {
            // Pressed while the third answer is awaited.
            if (++waits == 3)
                f.host.Queue.push_back([&] { f.form.Click(C::btStop); });
        };
        f.QueueReplies(200);
        f.form.Click(C::btnPing);
        EXPECT_EQ(f.form.Statistics().SentCount, 3);
        EXPECT_EQ(f.api.CountCalls("sendto"), 3);
        EXPECT_EQ(f.form.ContinuousMode(), continuous);
        EXPECT_EQ(f.view.At(C::cbNPings).Enabled, !continuous);
        EXPECT_EQ(f.Label(C::sbStat), " Ready....");
    }
}

TEST_F(PingControllerTest, ContinuousRunGoesPastTheCountUntilStop) {
    view.At(C::cbContin).Checked = true;
    form.Click(C::cbContin);
    int waits = 0;
    api.OnSelect = [&] {
        if (++waits == 25)
            host.Queue.push_back([&] { form.Click(C::btStop); });
    };
    form.Click(C::btnPing);
    // Stop came during the 25th wait: that exchange was abandoned.
    EXPECT_EQ(form.Statistics().SentCount, 24);
    EXPECT_EQ(api.CountCalls("sendto"), 25);
    EXPECT_FALSE(view.At(C::cbNPings).Enabled);
    view.At(C::cbContin).Checked = false;
    form.Click(C::cbContin);
    EXPECT_TRUE(view.At(C::cbNPings).Enabled);
}

TEST_F(PingControllerTest, UnresolvableHostShowsTheErrorAndKeepsTheLabels) {
    QueueReplies(10, 3);
    form.Click(C::btnPing);
    view.At(C::cbAddress).Text = "nowhere.invalid";
    std::vector<std::string> stateInBox;
    host.OnBox = [&](const ShownBox&) { stateInBox.push_back(RunState(view)); };
    form.Click(C::btnPing);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].Text, "Socket Error # 11001\r\n");
    EXPECT_EQ(host.Boxes[0].Caption, "Vandrel-ping");
    EXPECT_EQ(host.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(stateInBox, std::vector<std::string>{kIdle}); // idle before the box shows
    EXPECT_EQ(form.Statistics().SentCount, 0);
    EXPECT_EQ(Label(C::lbPSent), "10");
    EXPECT_EQ(Label(C::lbXDelay), "3ms");
    EXPECT_EQ(api.CountCalls("socket"), 10); // none for the failed run
}

TEST_F(PingControllerTest, RejectedAnswerEndsTheRunWithAFullStopAndTheFormStaysUsable) {
    api.Datagrams.push_back(Reply(1));
    api.Datagrams.push_back(Reply(1, 12)); // a parameter problem
    form.Click(C::btnPing);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].Text, "Non-echo type response received.");
    EXPECT_EQ(form.Statistics().SentCount, 1);
    EXPECT_EQ(RunState(view), kIdle);
    QueueReplies(10);
    form.Click(C::btnPing);
    EXPECT_EQ(form.Statistics().SentCount, 10);
}

TEST_F(PingControllerTest, FailedConversionsLeaveTheFormIdleWithoutSending) {
    Pick(C::cbTOut, "2000");
    Pick(C::cbNPings, "ten");
    form.Click(C::btnPing);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].Text, "'ten' is not a valid integer value.");
    EXPECT_EQ(form.TimeOutMs(), 2000);
    EXPECT_EQ(RunState(view), kIdle);
    EXPECT_EQ(api.CountCalls("sendto"), 0);

    Pick(C::cbNPings, "0"); // a count not above zero ends the run at once
    form.Click(C::btnPing);
    EXPECT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(api.CountCalls("sendto"), 0);
    EXPECT_EQ(RunState(view), kIdle);
}

TEST_F(PingControllerTest, SecondRunKeepsTheOldLabelsUntilItsFirstOutcome) {
    QueueReplies(10, 4);
    form.Click(C::btnPing);
    std::vector<std::string> sentAtWait;
    api.OnSelect = [&] { sentAtWait.push_back(Label(C::lbPSent)); };
    api.Datagrams.push_back(Reply(9));
    form.Click(C::btnPing);
    ASSERT_EQ(sentAtWait.size(), 10u);
    EXPECT_EQ(sentAtWait[0], "10");
    EXPECT_EQ(sentAtWait[1], "1");
    EXPECT_EQ(Label(C::lbPLost), "9");
    EXPECT_EQ(Label(C::lbXDelay), "9ms");
}

TEST_F(PingControllerTest, AboutBoxDuringARunPausesItWithTopMostsStepping) {
    view.At(C::cbContin).Checked = true;
    int waits = 0;
    int sentInBox = -1;
    int depthInBox = -1;
    host.OnBox = [&](const ShownBox&) {
        sentInBox = api.CountCalls("sendto");
        depthInBox = host.TopMostDepth;
    };
    api.OnSelect = [&] {
        ++waits;
        if (waits == 2)
            host.Queue.push_back([&] {
                form.Click(form.KeyTarget({TKeyStroke::LetterKey, 'a', false, false, true}));
            });
        if (waits == 6)
            host.Queue.push_back([&] { form.Click(C::btStop); });
    };
    form.Click(C::btnPing);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].Text, AboutText);
    EXPECT_EQ(host.Boxes[0].Caption, "About Vandrel Ping");
    EXPECT_EQ(host.Boxes[0].Icon, TMessageIcon::None);
    // Pressed during the second wait, the box came once that exchange had
    // ended, before the third request.
    EXPECT_EQ(sentInBox, 2);
    EXPECT_EQ(depthInBox, 1);
    EXPECT_EQ(host.TopMostDepth, 0);
    EXPECT_EQ(form.Statistics().SentCount, 5);
}

// The answer comes while About is pressed; the box waits for the exchange
// to end, so the time it stays open is no part of the delay.
TEST_F(PingControllerTest, AboutDuringAWaitLeavesTheDelayAsTheAnswerMadeIt) {
    Pick(C::cbNPings, "1");
    api.SlicedWaits = true;
    host.OnBox = [&](const ShownBox&) { api.Tick += 3000; };
    api.OnSelect = [&] {
        if (api.CountCalls("select") == 2)
            host.Queue.push_back([&] {
                form.Click(C::Button1);
                api.Datagrams.push_back(Reply(7));
            });
    };
    form.Click(C::btnPing);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(form.Statistics().ReplyCount, 1);
    EXPECT_EQ(Label(C::lbXDelay), "7ms");
}

// Stop during a wait ends the run there: the exchange under way is
// abandoned, its socket closed, and nothing of it counted.
TEST_F(PingControllerTest, StopDuringAWaitAbandonsTheExchange) {
    QueueReplies(2, 4); // then silence
    int waits = 0;
    std::string stateInWait;
    api.OnSelect = [&] {
        if (++waits == 3)
            host.Queue.push_back([&] {
                form.Click(C::btStop);
                stateInWait = RunState(view);
            });
    };
    form.Click(C::btnPing);
    EXPECT_EQ(stateInWait, kIdle);
    const auto& stats = form.Statistics();
    EXPECT_EQ(stats.SentCount, 2);
    EXPECT_EQ(stats.SentCount, stats.LostCount + stats.ReplyCount);
    EXPECT_EQ(api.CountCalls("sendto"), 3);
    EXPECT_EQ(api.CountCalls("recv"), 2);
    EXPECT_EQ(api.CountCalls("close"), 3);
    EXPECT_EQ(form.ICMP->LastReply().SequenceNumber, 1);
    EXPECT_EQ(Label(C::lbPSent), "2");
    EXPECT_EQ(Label(C::sbStat), " Ready....");
    EXPECT_EQ(RunState(view), kIdle);
}

// Ping pressed in the same pass as Stop starts its run once the abandoned
// exchange has gone, never inside it.
TEST_F(PingControllerTest, NoRunStartsInsideAWait) {
    Pick(C::cbNPings, "3");
    int waits = 0;
    int sendsAtSecondRun = -1;
    int socketsOpenAtSecondRun = -1;
    api.OnSelect = [&] {
        if (++waits == 2)
            host.Queue.push_back([&] {
                form.Click(C::btStop);
                form.Click(C::btnPing);
            });
        if (waits == 3) {
            sendsAtSecondRun = api.CountCalls("sendto");
            socketsOpenAtSecondRun = api.CountCalls("socket") - api.CountCalls("close");
        }
    };
    form.Click(C::btnPing);
    EXPECT_EQ(sendsAtSecondRun, 3);
    EXPECT_EQ(socketsOpenAtSecondRun, 1);
    EXPECT_EQ(form.Statistics().SentCount, 3); // the second run's
    EXPECT_EQ(api.CountCalls("sendto"), 5);
    EXPECT_EQ(RunState(view), kIdle);
}

// Closing the window during a run ends the run as Stop does, then the
// program; between exchanges or during a wait alike.
TEST(PingController, CloseRequestEndsTheRunThenTheProgram) {
    for (bool inWait : {false, true}) {
        SCOPED_TRACE(inWait ? "during a wait" : "between exchanges");
        FakeForm f;
        if (!inWait)
            f.QueueReplies(10);
        int waits = 0;
        f.api.OnSelect = [&] {
            if (++waits == 2)
                f.host.Queue.push_back([&] { f.form.CloseRequested(); });
        };
        f.form.Click(C::btnPing);
        EXPECT_EQ(f.form.Statistics().SentCount, inWait ? 1 : 2);
        EXPECT_EQ(f.api.CountCalls("sendto"), 2);
        EXPECT_TRUE(f.host.Terminated);
        EXPECT_EQ(RunState(f.view), kIdle);
    }
}

// A name server that keeps the lookup waiting: the window is served all the
// while, and Stop or a close request there ends the run at once, with
// nothing of that exchange counted or sent. The close request ends the
// program without a box, also for a lookup that would have failed.
TEST(PingController, StopOrCloseWhileTheHostIsLookedUpEndsTheRunAtOnce) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close request" : "Stop");
        FakeForm f;
        auto server = std::make_shared<ScriptedNameServer>();
        f.api.NameServer = server;
        server->SetError(11002); // once it answers, it fails
        server->Hold();
        f.view.At(C::cbAddress).Text = "slow.test";
        std::string stateInLookup;
        // The first pass shows the running state; the next one comes while
        // the name is looked up.
        f.host.Queue.push_back([&] {
            f.host.Queue.push_back([&] {
                stateInLookup = RunState(f.view);
                if (close)
                    f.form.CloseRequested();
                else
                    f.form.Click(C::btStop);
            });
        });
        f.form.Click(C::btnPing);
        EXPECT_EQ(stateInLookup, kRunning);
        EXPECT_EQ(f.form.Statistics().SentCount, 0);
        EXPECT_EQ(f.api.CountCalls("socket"), 0);
        EXPECT_EQ(f.api.CountCalls("sendto"), 0);
        EXPECT_TRUE(f.host.Boxes.empty());
        EXPECT_EQ(f.host.QuitPosted, close);
        EXPECT_EQ(RunState(f.view), kIdle);
        // The lookup goes on to its failure on its own, and nobody hears it.
        server->Release();
        EXPECT_TRUE(server->WaitAnswered(1));
        f.host.ProcessMessages();
        EXPECT_TRUE(f.host.Boxes.empty());
    }
}

// A close request that is waiting when an exchange fails is taken before the
// failure's box could shut the window to it: the program ends, no box.
TEST_F(PingControllerTest, ACloseRequestWaitingAsTheExchangeFailsIsNotLost) {
    view.At(C::cbAddress).Text = "down.test";
    api.LookupError = 11002;
    host.Queue.push_back([&] { host.Queue.push_back([&] { form.CloseRequested(); }); });
    form.Click(C::btnPing);
    EXPECT_TRUE(host.Boxes.empty());
    EXPECT_TRUE(host.QuitPosted);
    EXPECT_EQ(RunState(view), kIdle);
    EXPECT_EQ(api.CountCalls("lookup(down.test)"), 1);
}

TEST_F(PingControllerTest, LeavingABoxAddsItsNewTextOnceAtTheEnd) {
    const std::size_t presets = view.At(C::cbAddress).Items.size();
    auto leaveAddressWith = [&](const std::string& text) {
        form.FocusMoved(C::cbAddress);
        view.At(C::cbAddress).Text = text;
        form.FocusMoved(C::btnPing);
    };
    leaveAddressWith("Peer.Example");
    leaveAddressWith("peer.example");
    leaveAddressWith("WWW.GOOGLE.COM");
    leaveAddressWith("other.example");
    const auto& items = view.At(C::cbAddress).Items;
    ASSERT_EQ(items.size(), presets + 2);
    EXPECT_EQ(items[presets], "Peer.Example");
    EXPECT_EQ(items[presets + 1], "other.example");

    // A run disables the focused box, and that is leaving it too.
    form.FocusMoved(C::cbAddress);
    view.At(C::cbAddress).Text = "typed.example";
    api.Hosts["typed.example"] = {10, 1, 1, 1};
    QueueReplies(10);
    form.Click(form.KeyTarget({TKeyStroke::Enter}));
    EXPECT_EQ(form.Statistics().SentCount, 10);
    EXPECT_EQ(view.WindowFocused, 1);
    EXPECT_EQ(items.size(), presets + 3);
    // The box gets the focus back once the run is over, adding nothing more.
    EXPECT_EQ(view.FocusGiven, C::cbAddress);
    EXPECT_EQ(form.Focused(), C::cbAddress);
    EXPECT_EQ(form.ICMP->Host, "typed.example");

    // The pick-only boxes and the check box run their exits too, adding nothing.
    for (C box : {C::cbNPings, C::cbTOut, C::cbContin}) {
        form.FocusMoved(box);
        form.FocusMoved(C::None);
    }
    EXPECT_EQ(view.At(C::cbNPings).Items.size(), 10u);
    EXPECT_EQ(view.At(C::cbTOut).Items.size(), 7u);
}

TEST_F(PingControllerTest, CheckBoxExitKeepsTheCountInStepWithIt) {
    form.FocusMoved(C::cbContin);
    view.At(C::cbContin).Checked = true; // ticked without a click event
    form.FocusMoved(C::btnPing);
    EXPECT_FALSE(view.At(C::cbNPings).Enabled);
}

// Which buttons show the frame, and which one each key presses.
TEST_F(PingControllerTest, DefaultButtonsAndKeys) {
    auto frames = [&] {
        std::string names;
        for (C b : kDefaultButtons) {
            if (view.At(b).Frame)
                names += (names.empty() ? "" : " ") + std::string(DesignOf(b).Name);
        }
        return names;
    };
    auto target = [&](TKeyStroke key) {
        const C c = form.KeyTarget(key);
        return c == C::None ? std::string("-") : std::string(DesignOf(c).Name);
    };
    const TKeyStroke enter{TKeyStroke::Enter};
    auto letter = [](char l, bool alt = false, bool shift = false, bool ctrl = false) {
        return TKeyStroke{TKeyStroke::LetterKey, l, shift, ctrl, alt};
    };

    struct Case {
        C focus;
        std::string frames, enter, plainA, altP, shiftAltP, ctrlAltP;
    };
    const Case cases[] = {
        {C::cbAddress, "btnPing btExit Button1", "btnPing", "-", "btnPing", "btnPing", "-"},
        {C::btExit, "btExit", "btExit", "Button1", "btnPing", "btnPing", "-"},
        {C::cbContin, "btnPing btExit Button1", "btnPing", "Button1", "btnPing", "btnPing", "-"},
        {C::Button1, "Button1", "Button1", "Button1", "btnPing", "btnPing", "-"},
        {C::None, "btnPing btExit Button1", "btnPing", "-", "btnPing", "btnPing", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.focus == C::None ? "window" : DesignOf(c.focus).Name));
        form.FocusMoved(c.focus);
        EXPECT_EQ(frames(), c.frames);
        EXPECT_EQ(target(enter), c.enter);
        EXPECT_EQ(target(letter('a')), c.plainA);
        EXPECT_EQ(target(letter('P', true)), c.altP);
        EXPECT_EQ(target(letter('p', true, true)), c.shiftAltP);
        EXPECT_EQ(target(letter('p', true, false, true)), c.ctrlAltP);
        EXPECT_EQ(target({TKeyStroke::Enter, 0, true}), "-"); // Shift+Enter
        EXPECT_EQ(target(letter('x', true)), "-");
    }

    // During a run the focus is on the window: Enter reaches Stop, and the
    // disabled buttons' keys do nothing.
    form.FocusMoved(C::cbAddress);
    std::string running;
    api.OnSelect = [&] {
        if (running.empty())
            running = frames() + " | " + target(enter) + " " + target(letter('p', true)) + " " +
                      target(letter('e', true)) + " " + target(letter('s', true));
    };
    QueueReplies(10);
    form.Click(target(enter) == "btnPing" ? C::btnPing : C::None);
    EXPECT_EQ(running, "btStop Button1 | btStop - - btStop");
    EXPECT_EQ(frames(), "btnPing btExit Button1");
}

// Clicks that the window system queued before their control was disabled
// (a double click on Ping, Exit or the check box pressed as a run starts)
// reach the core during the run, and Stop's after it: disabled controls take
// none of them.
TEST_F(PingControllerTest, DisabledControlsTakeNoClicks) {
    QueueReplies(10);
    host.Queue.push_back([this] {
        for (C control : {C::btnPing, C::btExit, C::cbContin})
            form.Click(control);
    });
    form.Click(C::btnPing);
    EXPECT_EQ(api.Sent.size(), 10u) << "no second run inside the first";
    EXPECT_EQ(form.Statistics().SentCount, 10);
    EXPECT_FALSE(host.QuitPosted);
    EXPECT_EQ(RunState(view), kIdle);

    // After the run Stop is disabled: its click neither counts nor shows.
    view.At(C::sbStat).Text = "kept";
    form.Click(C::btStop);
    EXPECT_EQ(Label(C::sbStat), "kept");
    EXPECT_EQ(host.Boxes.size(), 0u);
    form.Click(C::btExit);
    EXPECT_TRUE(host.QuitPosted);
}

TEST(Shell, AbortIsSilentOtherExceptionsAreShownWithTheTitle) {
    FakeHost host;
    TShell shell(host, "/opt/tools/VANDREL.PING.bin");
    shell.HandleException(EAbort("quiet"));
    EXPECT_TRUE(host.Boxes.empty());
    shell.Guarded([] { throw EConvertError("'x' is not a valid integer value"); });
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].Text, "'x' is not a valid integer value.");
    EXPECT_EQ(host.Boxes[0].Caption, "Vandrel");
    EXPECT_EQ(host.Boxes[0].Icon, TMessageIcon::Error);

    // What escapes start-up or the loop is shown too, and the program ends with 0.
    EXPECT_EQ(RunProgram(shell, [] { throw EAbort("even this"); }), 0);
    EXPECT_EQ(host.Boxes.size(), 2u);
    EXPECT_EQ(RunProgram(shell, [] {}), 0);
    EXPECT_EQ(host.Boxes.size(), 2u);
}

} // namespace
} // namespace vandrel::testing
