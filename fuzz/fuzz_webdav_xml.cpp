// Property: any bytes read as an XML answer give a tree whose levels follow their parents and
// stay within the depth limit, the same tree on every parse, and Find results that match.
#include "webdav/model/xml_reader.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora::webdav;

namespace {

// Stops through a trap instruction, so the fuzzer records any broken property as a crash, with no
// message or exception in between.
void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Walks the tree depth first with an explicit stack rather than recursion. It checks each node's
// shape and writes one line per node, so two parses can be compared as plain strings.
std::string checkAndDump(const TIEDXMLNode& root) {
    std::string dump;
    std::vector<const TIEDXMLNode*> pending{&root};
    while (!pending.empty()) {
        const TIEDXMLNode* node = pending.back();
        pending.pop_back();
        check(node->Level() <= TIEDXMLReader::kMaxDepth);
        if (node != &root) {
            check(node->Parent() != nullptr);
            check(node->Level() == node->Parent()->Level() + 1);
        }
        check(node->Prefix.empty() || node->Prefix.back() == ':');
        check(node->Name.find_first_of("\t\n\r ") == std::string::npos);
        check(node->AttributeText.empty() || node->AttributeText.front() == ' ');
        dump += std::to_string(node->Level()) + node->Prefix + node->Name + "|" + node->AttributeText + "|" +
                node->Value + "|" + node->Caption() + "\n";
        // Children are pushed last to first, so the first child is popped next and the dump keeps
        // document order.
        for (std::size_t index = node->Children().Count(); index > 0; --index)
            pending.push_back(node->Children().Item(index - 1));
    }
    return dump;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    TIEDXMLReader reader;
    reader.SetText(text);
    reader.Parse();
    const std::string first = checkAndDump(reader.Root());
    // A second parse of the same text must give the same dump, so Parse may not carry over
    // anything from the run before.
    reader.Parse();
    check(checkAndDump(reader.Root()) == first);

    for (const std::string_view name : {"multistatus", "HREF", "status", ""}) {
        const TIEDXMLNode* exact = TIEDXMLReader::Find(&reader.Root(), name, INT_MAX);
        check(exact == nullptr || SameTextIgnoringCase(exact->Name, name));
        const TIEDXMLNode* below =
            TIEDXMLReader::Find(&reader.Root(), name, 3, kFindSkipSelf | kFindContains);
        check(below == nullptr || (below->Level() >= 1 && below->Level() <= 2));
    }

    const std::string decoded = DecodeXmlText(text);
    // Text holding an '&' is left out of this check; without one, decoding must not make the text
    // longer.
    if (text.find('&') == std::string_view::npos)
        check(decoded.size() <= text.size());
    return 0;
}
