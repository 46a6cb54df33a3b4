#pragma once

#include "pluvik/driver.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace velmora::pluvik {

// The command interpreter of the interactive console and of batch files.
class Console {
public:
    enum class Kind { Interactive, BatchFile };

    Console(Driver& driver, Kind kind);

    // Prompt, line, command until "quit" or the end of input.
    void interact();
    // Runs one line; false when it ended the console or the batch ("quit", "exit").
    bool execute(const std::string& line);
    std::string prompt() const;

    std::string promptText = "$H:$P$D>";

private:
    struct Command {
        std::string line;
        std::vector<std::string> tokens;
        std::string name;
        std::string a1, a2, a3;
        std::size_t count = 0; // number of tokens
    };

    bool dispatch(const Command& command);

    // Lines of text the console shows (dropped in a batch run).
    void print(const std::string& text);
    // An error of a command: printed on the console, sent to the window in a batch run.
    void error(const std::string& text);
    void tooFewArguments(const std::string& name);

    void help(const Command& command);
    void set(const Command& command);
    void listing(const Command& command);
    void changeDirectory(const Command& command);
    void rename(const Command& command);
    void cat(const Command& command);
    void options(const Command& command);
    void exec(const Command& command);
    void localListing(const Command& command);
    void localCommand(const Command& command);
    void saveConfiguration(const Command& command);
    void loadConfiguration(const Command& command);
    void applyColours();
    bool refuseName(const std::string& name);

    Driver& driver_;
    Kind kind_;
    std::ostream nowhere_{nullptr};
    std::ostream& out_;
    // Result line of the command that ran, shown when it reported no error.
    std::string result_;
    bool restoreAndDisconnect_ = false;
    bool disconnectAfter_ = false;
    int textColour_ = 7;
    int backgroundColour_ = 0;
    int width_ = 80;
    int height_ = 25;
};

} // namespace velmora::pluvik
