// velmora-reg: prints and edits the user's registry store.

#include "platform/folders.hpp"
#include "platform/registry.hpp"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmora::platform::Bytes;
using velmora::platform::RegistryOptions;
using velmora::platform::RegistryResult;
using velmora::platform::RegistryStore;
using velmora::platform::RegistryValue;

// Exit code 1 is for a store that cannot be opened or an operation that fails, and 2 is for a
// command-line mistake; success returns 0 from main.
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

void printUsage(std::ostream& out) {
    out << "usage: velmora-reg [--file PATH] COMMAND\n"
           "commands:\n"
           "  print [KEY]             the key (default: the root), its values and all sub-keys\n"
           "  keys KEY                the names of the key's sub-keys\n"
           "  get KEY NAME            one value; the name \"\" is the key's default value\n"
           "  set KEY NAME --string TEXT | --int NUMBER | --bool 0|1 | --hex HEX\n"
           "  delete-value KEY NAME\n"
           "  delete-key KEY          the key with all its sub-keys and values\n"
           "Keys are paths separated by \"\\\", e.g. \\Software\\Brastel\\Quorvex.\n"
           "The default file is "
        << velmora::platform::registryPath().string() << "\n";
}

// Command-line mistakes print the message and then the whole usage text to stderr, so the user
// sees the accepted forms next to the error.
int usageError(std::string_view message) {
    std::cerr << "velmora-reg: " << message << "\n";
    printUsage(std::cerr);
    return kExitUsage;
}

// Store and operation failures print only the message, with no usage text.
int failure(std::string_view message) {
    std::cerr << "velmora-reg: " << message << "\n";
    return kExitError;
}

// Each byte becomes two lower-case digits, high nibble first; for example {0x3a, 0x05} gives
// "3a05" and empty data gives "". The output can be passed back to `set --hex`.
std::string toHex(const Bytes& data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

// Reads pairs of hex digits in either case, so "0aFF" gives {0x0a, 0xff}. An odd length is
// rejected before any parsing, and empty text gives empty data. Each pair must be fully consumed,
// so "1z" (only one digit read) makes the whole text invalid.
std::optional<Bytes> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    Bytes data;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        std::uint8_t byte = 0;
        const char* first = hex.data() + i;
        auto [end, error] = std::from_chars(first, first + 2, byte, 16);
        if (error != std::errc() || end != first + 2)
            return std::nullopt;
        data.push_back(byte);
    }
    return data;
}

// Control characters would break the layout of `print`; they are shown as escapes.
std::string escapeControls(std::string_view text) {
    // Newline, carriage return and tab get their short escapes. Other bytes below 0x20, and 0x7f,
    // become \xNN. Bytes from 0x80 up pass through unchanged, so UTF-8 text is shown as is.
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            // Five bytes hold the backslash, the 'x', two hex digits and the terminating NUL; for
            // example 0x1b becomes "\x1b".
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else
            shown += c;
    }
    return shown;
}

// The alternatives are tried in order: string, int64 and bool. Anything else is read as Bytes and
// shown as hex. Booleans print as "true"/"false", which `--bool` also accepts.
std::string formatValue(const RegistryValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "true" : "false";
    return toHex(std::get<Bytes>(value));
}

// An empty parent (the root) gives "\x", and "\A" with "b" gives "\A\b".
std::string joinKey(std::string_view parent, std::string_view name) {
    return std::string(parent) + "\\" + std::string(name);
}

// Prints the values and sub-keys of `key`, one level deeper than `indent`.
bool printContents(RegistryStore& store, const std::string& key, const std::string& indent) {
    // Depth first: all values of the key come before its sub-keys, and each level indents four
    // more spaces. A sub-key line ends in a backslash before its own contents follow. The first
    // failed read stops the whole walk with false.
    const std::string inner = indent + "    ";
    const auto names = store.valueNames(key);
    if (!names)
        return false;
    for (const std::string& name : *names) {
        const auto value = store.readValue(key, name);
        if (!value)
            return false;
        const std::string shownName = name.empty() ? "(default)" : escapeControls(name);
        std::cout << inner << shownName << " = "
                  << velmora::platform::typeName(velmora::platform::typeOf(*value)) << ": "
                  << escapeControls(formatValue(*value)) << "\n";
    }
    const auto subKeys = store.subKeys(key);
    if (!subKeys)
        return false;
    for (const std::string& subKey : *subKeys) {
        std::cout << inner << escapeControls(subKey) << "\\\n";
        if (!printContents(store, joinKey(key, subKey), inner))
            return false;
    }
    return true;
}

// Prefers the store's own error text. Only when that text is empty is the failure taken to mean
// that the key or value is simply absent.
int missingOrFailed(const RegistryStore& store, const std::string& notFound) {
    return failure(store.lastError().empty() ? notFound : store.lastError());
}

// The existence check comes first so that a missing key gets a plain message. A failure after that
// point means the tree changed between the check and the walk.
int commandPrint(RegistryStore& store, const std::string& key) {
    if (!store.keyExists(key))
        return missingOrFailed(store, "no such key: " + key);
    std::cout << escapeControls(velmora::platform::normalizedKeyPath(key)) << "\n";
    if (!printContents(store, key, ""))
        return missingOrFailed(store, "the key changed while it was printed: " + key);
    return 0;
}

// Unlike print, the names are written unescaped, one per line.
int commandKeys(RegistryStore& store, const std::string& key) {
    const auto names = store.subKeys(key);
    if (!names)
        return missingOrFailed(store, "no such key: " + key);
    for (const std::string& name : *names)
        std::cout << name << "\n";
    return 0;
}

// Prints only the formatted value, with no type and no escaping, so scripts get the text as
// stored.
int commandGet(RegistryStore& store, const std::string& key, const std::string& name) {
    const auto value = store.readValue(key, name);
    if (!value)
        return missingOrFailed(store, "no such value: " + (name.empty() ? "(default)" : name) + " in " + key);
    std::cout << formatValue(*value) << "\n";
    return 0;
}

// `--int` needs the whole text to be a base-10 int64, so "12x", " 12" and out-of-range numbers are
// rejected. `--bool` takes 1/true or 0/false. Invalid hex, like any unknown option, falls through
// to nullopt.
std::optional<RegistryValue> parseTypedValue(std::string_view option, const std::string& text) {
    if (option == "--string")
        return RegistryValue(text);
    if (option == "--int") {
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return RegistryValue(number);
    }
    if (option == "--bool") {
        if (text == "1" || text == "true")
            return RegistryValue(true);
        if (text == "0" || text == "false")
            return RegistryValue(false);
        return std::nullopt;
    }
    if (option == "--hex") {
        if (auto data = fromHex(text))
            return RegistryValue(std::move(*data));
    }
    return std::nullopt;
}

// An ok result exits with 0, and any other result prints its error and exits with 1.
int reportResult(const RegistryResult& result) {
    return result.ok() ? 0 : failure(result.error);
}

} // namespace

// Leading arguments that start with "--" are options and are read until the first other argument.
// `--help` ends the run at once with usage on stdout. `--file` takes the next argument as the
// store path. Any other such argument is a usage error.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path file = velmora::platform::registryPath();
    std::size_t next = 0;
    while (next < args.size() && args[next].starts_with("--")) {
        if (args[next] == "--help") {
            printUsage(std::cout);
            return 0;
        }
        if (args[next] != "--file" || next + 1 >= args.size())
            return usageError("unknown option or missing file: " + args[next]);
        file = args[next + 1];
        next += 2;
    }
    if (next >= args.size())
        return usageError("no command given");
    const std::string command = args[next];
    const std::vector<std::string> operands(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end());

    // Each command accepts a range of operand counts. `writes` decides only whether a missing
    // store file may be created.
    struct Shape {
        std::string_view name;
        std::size_t minOperands;
        std::size_t maxOperands;
        bool writes;
    };
    static constexpr Shape shapes[] = {
        {"print", 0, 1, false}, {"keys", 1, 1, false},         {"get", 2, 2, false},
        {"set", 4, 4, true},    {"delete-value", 2, 2, false}, {"delete-key", 1, 1, false},
    };
    const Shape* shape = nullptr;
    // A linear scan over the six names; the command must match one exactly.
    for (const Shape& candidate : shapes) {
        if (candidate.name == command)
            shape = &candidate;
    }
    if (shape == nullptr)
        return usageError("unknown command: " + command);
    if (operands.size() < shape->minOperands || operands.size() > shape->maxOperands)
        return usageError("wrong number of arguments for " + command);

    // The new value is parsed before the store is opened, so a bad value is reported as a usage
    // error without touching the file.
    std::optional<RegistryValue> newValue;
    if (command == "set") {
        newValue = parseTypedValue(operands[2], operands[3]);
        if (!newValue)
            return usageError(
                "set needs --string TEXT, --int NUMBER, --bool 0|1 or --hex HEX (an even number "
                "of hex digits)");
    }

    RegistryStore store;
    RegistryOptions options;
    // Of the six shapes, only set allows the store to be created; every other command fails on a
    // missing file instead.
    options.createIfMissing = shape->writes;
    if (RegistryResult opened = store.open(file, options); !opened.ok())
        return failure(opened.error);

    // With no KEY, print receives an empty string, which the usage text calls the root.
    if (command == "print")
        return commandPrint(store, operands.empty() ? std::string() : operands[0]);
    if (command == "keys")
        return commandKeys(store, operands[0]);
    if (command == "get")
        return commandGet(store, operands[0], operands[1]);
    if (command == "set")
        return reportResult(store.setValue(operands[0], operands[1], *newValue));
    if (command == "delete-value")
        return reportResult(store.deleteValue(operands[0], operands[1]));
    // The shape check has left delete-key as the only remaining command.
    return reportResult(store.deleteKey(operands[0]));
}
