// pluvik's console on a real terminal (tmux): the prompt, the window title, colours and boxes.

#include "pluvik_harness.hpp"

#include <chrono>
#include <thread>

namespace velmora::pluvik::testing {
namespace {

// A tmux server of its own with one pane running a command.
class TmuxPane {
public:
    // Keeps the socket in the pane's own temporary folder, so each TmuxPane talks to a separate
    // tmux server and not to one already running; started_ only records whether new-session exited
    // with status 0.
    explicit TmuxPane(const std::string& command) {
        socket_ = (folder_.path() / "tmux.sock").string();
        // A detached 120 by 50 session gives every capture a fixed width, so the wide help table
        // can fit on single lines.
        started_ = tmux("new-session -d -x 120 -y 50 " + shellQuoted(command)) == 0;
    }
    // kill-server also ends the command inside the pane, even when an assertion has left the test
    // early.
    ~TmuxPane() { tmux("kill-server"); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    bool started() const { return started_; }
    int tmux(const std::string& arguments, std::string* output = nullptr) const {
        // stderr is thrown away, so a failing tmux call shows only in the returned status.
        return runShell("tmux -S " + shellQuoted(socket_) + " " + arguments + " 2>/dev/null", output);
    }
    void type(const std::string& line) const {
        // -l sends the line literally, so characters such as $ and # are not read as key names;
        // Enter follows as a separate key in the same tmux call.
        tmux("send-keys -l " + shellQuoted(line) + " \\; send-keys Enter");
    }
    // The screen with its colour sequences.
    std::string screen() const {
        std::string text;
        tmux("capture-pane -p -e", &text);
        return text;
    }
    // Waits up to 10 s until the screen holds `text`.
    bool waitFor(const std::string& text) const {
        // 200 tries of 50 ms make the 10 s limit, and each try captures the whole pane again.
        for (int i = 0; i < 200; ++i) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    velmora::testing::TempFolder folder_{"velmora-pluvik-tmux"};
    std::string socket_;
    bool started_ = false;
};

TEST(PluvikTerminal, PromptTitleColoursAndBoxes) {
    if (runShell("command -v tmux >/dev/null") != 0)
        GTEST_SKIP() << "tmux is not installed";
    // Two folders up from the test binary is the build root, which holds pluvik/pluvik.
    const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    TmuxPane pane("env LC_ALL=C.UTF-8 TERM=xterm-256color " +
                  shellQuoted((build / "pluvik" / "pluvik").string()) +
                  " -console -host 127.0.0.1 -rdir /dav");
    ASSERT_TRUE(pane.started());
    // The prompt shows the host, pluvik's default port 80 and the -rdir folder.
    ASSERT_TRUE(pane.waitFor("127.0.0.1:80/dav>")) << pane.screen();
    std::string title;
    pane.tmux("display -p '#{pane_title}'", &title);
    // display -p ends its output with a newline, hence the trailing "\n".
    EXPECT_EQ(title, "WebDav Console\n");

    pane.type("set text 14");
    ASSERT_TRUE(pane.waitFor("\x1b[93m")) << "bright yellow text\n" << pane.screen();
    pane.type("set background 1");
    ASSERT_TRUE(pane.waitFor("\x1b[44m")) << "blue background\n" << pane.screen();
    // The new prompt is only checked after the help table, by waiting for "/dav#".
    pane.type("set prompt $D#");
    pane.type("help set");
    EXPECT_TRUE(pane.waitFor("│ $P       │ Port              │ 80           │")) << pane.screen();
    EXPECT_TRUE(pane.waitFor("/dav#")) << pane.screen();
    pane.type("quit");
}

} // namespace
} // namespace velmora::pluvik::testing
