/*
 * Gives tests a TrenkoRun record of one program run and a TrenkoHarness that makes such runs
 * inside its own temporary tree. The constructor links the built program into clients/bin and
 * makes a private runtime folder; run() then builds a single bash command that starts the
 * listener, hands its first output line to trenko as the -gui handle, runs trenko under a timeout
 * and records the exit status in a file. The files the command leaves behind are read back into a
 * TrenkoRun, whose helpers search and print the collected messages.
 */
#pragma once

// Runs the trenko program the way the explorer does: from a private clients folder (a link to the
// built program beside its working files), with private runtime and configuration folders, and
// with velmora-listen as the receiving window. The messages come back as "NAME value" lines.

#include "ftp/server_fixture.hpp"
#include "platform/registry.hpp"
#include "support/shell.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::trenko::testing {

using ftp::testing::runShell;
using ftp::testing::shellQuoted;

struct TrenkoRun {
    // Stays -1 when no exit status could be read back.
    int status = -1;
    std::string console; // standard output and error together
    std::vector<std::string> messages;

    // The messages from the first one with this name on.
    std::vector<std::string> from(const std::string& name) const {
        // rfind at position 0 is a prefix test, so a name matches every message whose text starts
        // with it.
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (messages[i].rfind(name, 0) == 0)
                return {messages.begin() + static_cast<std::ptrdiff_t>(i), messages.end()};
        return {};
    }
    bool has(const std::string& message) const {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    // The names alone, in order, without repeats of the same name in a row.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& message : messages) {
            // Without a space find gives npos and substr takes the whole message as the name.
            const std::string name = message.substr(0, message.find(' '));
            // Only a change of name adds an entry: A 1, A 2, B, A gives A, B, A.
            if (result.empty() || result.back() != name)
                result.push_back(name);
        }
        return result;
    }
    std::string dump() const {
        std::string text =
            "status " + std::to_string(status) + "\n--- console\n" + console + "--- messages\n";
        for (const auto& message : messages)
            text += message + "\n";
        return text;
    }
};

class TrenkoHarness {
public:
    TrenkoHarness() {
        // /proc/self/exe is the running test binary; the folder two levels above it is taken as
        // the build folder holding both programs.
        const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
        program_ = build / "trenko" / "trenko";
        listen_ = build / "protocol" / "velmora-listen";
        std::filesystem::create_directories(clients() / "bin");
        std::filesystem::create_symlink(program_, clients() / "bin" / "trenko");
        std::filesystem::create_directories(folder_.path() / "runtime");
        // Sets the runtime folder to owner read, write and execute only, the mode XDG_RUNTIME_DIR
        // requires.
        std::filesystem::permissions(folder_.path() / "runtime", std::filesystem::perms::owner_all);
    }

    // The clients folder: the program's own folder with its working files.
    std::filesystem::path clients() const { return folder_.path() / "clients"; }
    std::filesystem::path bin() const { return clients() / "bin"; }
    std::filesystem::path scratch() const { return folder_.path(); }

    platform::RegistryStore registry() const {
        platform::RegistryStore store;
        (void)store.open(folder_.path() / "config" / "velmora" / "registry.db");
        return store;
    }

    // Runs trenko with `arguments` after "-gui HANDLE" (when `withWindow`); standard input is `input`.
    TrenkoRun run(const std::vector<std::string>& arguments, bool withWindow = true,
                  const std::string& input = "", const std::string& environment = "") const {
        const auto messages = folder_.path() / "messages.txt";
        const auto console = folder_.path() / "console.txt";
        const auto status = folder_.path() / "status.txt";
        const auto inputFile = folder_.path() / "input.txt";
        // Old messages and status files go first, so nothing of a previous run is read back.
        std::filesystem::remove(messages);
        std::filesystem::remove(status);
        velmora::testing::writeFile(inputFile, input);
        // Runs in the scratch folder with private runtime and configuration folders;
        // VELMORA_PASSWORD is unset so it cannot reach trenko from the test's environment, and
        // `environment` is inserted unquoted so a caller can add shell text of its own.
        std::string command = "cd " + shellQuoted(folder_.path().string()) + " && export XDG_RUNTIME_DIR=" +
                              shellQuoted((folder_.path() / "runtime").string()) +
                              " XDG_CONFIG_HOME=" + shellQuoted((folder_.path() / "config").string()) +
                              " && unset VELMORA_PASSWORD; " + environment + " ";
        std::string trenko = shellQuoted((bin() / "trenko").string());
        if (withWindow) {
            // The listener runs in the background with its pid kept; the loop waits up to 200 ×
            // 0.05 s = 10 s for the messages file to become non-empty, since its first line is the
            // handle.
            command += shellQuoted(listen_.string()) + " --until-end > " + shellQuoted(messages.string()) +
                       " 2>&1 & listener=$!; for i in $(seq 200); do [ -s " + shellQuoted(messages.string()) +
                       " ] && break; sleep 0.05; done; ";
            // The shell reads the handle from the file when trenko starts, not when this string is
            // built.
            trenko += " -gui \"$(head -1 " + shellQuoted(messages.string()) + ")\"";
        }
        for (const auto& argument : arguments)
            trenko += " " + shellQuoted(argument);
        // timeout caps trenko at 300 seconds; $? is trenko's exit status, or the timeout's own
        // status when the cap is reached.
        command += "timeout 300 " + trenko + " < " + shellQuoted(inputFile.string()) + " > " +
                   shellQuoted(console.string()) + " 2>&1; echo $? > " + shellQuoted(status.string()) + "; ";
        if (withWindow)
            command += "for i in $(seq 100); do kill -0 $listener 2>/dev/null || break; sleep 0.05; done; "
                       "kill $listener 2>/dev/null; wait $listener 2>/dev/null; ";
        runShell("bash -c " + shellQuoted(command) + " >/dev/null 2>&1");

        TrenkoRun result;
        // The leading "0" keeps stoi from throwing on an empty status file: "" becomes "0" and
        // then 0, which the next line turns into -1, while "1\n" becomes "01" and then 1.
        result.status = std::stoi("0" + trimmed(velmora::testing::readFile(status)));
        if (trimmed(velmora::testing::readFile(status)).empty())
            result.status = -1;
        result.console = velmora::testing::readFile(console);
        std::ifstream in(messages);
        std::string line;
        // The listener's first line is the handle passed with -gui, not a message.
        std::getline(in, line); // the handle
        while (std::getline(in, line))
            result.messages.push_back(velmora::testing::compactTraceLine(line));
        return result;
    }

private:
    static std::string trimmed(std::string text) {
        // Strips only trailing newlines and spaces.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }
    velmora::testing::TempFolder folder_{"velmora-trenko"};
    std::filesystem::path program_;
    std::filesystem::path listen_;
};

} // namespace velmora::trenko::testing
