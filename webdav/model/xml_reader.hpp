#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webdav {

class TIEDXMLNode;

// The ordered children of one node. The list owns them.
class TIEDXMLNodes {
public:
    std::size_t Count() const { return items_.size(); }
    // Empty when index >= Count().
    const TIEDXMLNode* Item(std::size_t index) const;
    TIEDXMLNode* Item(std::size_t index);
    // TIEDXMLReader::Find applied to each item in order; the first hit.
    const TIEDXMLNode* Find(std::string_view name, int depth, unsigned flags) const;

private:
    friend class TIEDXMLNode;
    std::vector<std::unique_ptr<TIEDXMLNode>> items_;
};

// One element of a document read by TIEDXMLReader. Names are kept as written; lookups use the
// local part (Name) and ignore letter case.
class TIEDXMLNode {
public:
    explicit TIEDXMLNode(std::string name = {});
    // Frees the subtree without recursion, so any depth is safe.
    ~TIEDXMLNode();
    TIEDXMLNode(const TIEDXMLNode&) = delete;
    TIEDXMLNode& operator=(const TIEDXMLNode&) = delete;

    // Local part of the tag name: the text after its first ":", or the whole name.
    std::string Name;
    // The tag name up to and including its first ":" ("D:"), empty without one.
    std::string Prefix;
    // " " + the text after the tag name, trimmed; empty when there is none. Not split further.
    std::string AttributeText;
    // Trimmed, entity-decoded text of an element that has no child elements.
    std::string Value;

    const TIEDXMLNode* Parent() const { return parent_; }
    TIEDXMLNode* Parent() { return parent_; }
    // 0 for a node without a parent, else the parent's level + 1.
    int Level() const { return level_; }
    const TIEDXMLNodes& Children() const { return children_; }
    TIEDXMLNodes& Children() { return children_; }

    // Appends `child` (which becomes owned by this node) and returns it; the levels of its
    // subtree follow its new place.
    TIEDXMLNode& AddChild(std::unique_ptr<TIEDXMLNode> child);
    // A new child with name, prefix and attribute text read from a tag's text ("<D:href a='1'>").
    TIEDXMLNode& AddChildFromTag(std::string_view tagText);
    // Sets name, prefix and attribute text from a tag's text "<...>"; a "/" or "?" before the
    // ">" is left out.
    void ReadTag(std::string_view tagText);

    // Frees all children and empties value and attribute text; name and prefix stay.
    void Clear();

    // The tree text of the node: "<name>", then " " + attribute text, then " = " + value.
    std::string Caption() const;

private:
    TIEDXMLNode* parent_ = nullptr;
    int level_ = 0;
    TIEDXMLNodes children_;
};

// Flags of TIEDXMLReader::Find.
inline constexpr unsigned kFindContains = 1; // the node name contains the name (else: equals it)
inline constexpr unsigned kFindSkipSelf = 2; // search only below the node, names compared whole

// A tolerant reader for the XML answers of WebDAV servers. It does not validate and does not
// resolve namespaces; broken, truncated or HTML bodies give whatever tree they give, never an
// error. The text ends at its first NUL byte.
class TIEDXMLReader {
public:
    // Elements nested deeper than this below the node parsed into are dropped (with their
    // children); the rest of the document still reads normally.
    static constexpr int kMaxDepth = 256;

    TIEDXMLReader();

    TIEDXMLNode& Root() { return root_; }
    const TIEDXMLNode& Root() const { return root_; }

    // Clears the root and remembers `source`, which the caller keeps alive until parsed.
    void SetText(std::string_view source);
    // Clears the root and parses the remembered text into it.
    void Parse();
    // Adds the nodes of the remembered text below `node`, which must outlive the parse.
    void ParseInto(TIEDXMLNode& node) const;
    // Reads the stream from its position to its end into a buffer of the reader and parses it;
    // with no bytes left nothing changes. False when the stream failed.
    bool LoadFromStream(std::istream& stream);
    // LoadFromStream of the file; false when it cannot be read.
    bool LoadFromFile(const std::filesystem::path& path);

    // The first node in pre-order within `depth` levels counted from `node` itself (depth 1 is
    // the node alone) whose name matches `name` ignoring letter case; empty when none or when
    // depth < 1. With kFindSkipSelf the node itself is not tested and its subtrees are searched
    // with depth - 1 and names compared whole.
    static const TIEDXMLNode* Find(const TIEDXMLNode* node, std::string_view name, int depth,
                                   unsigned flags = 0);

private:
    TIEDXMLNode root_;
    std::string_view source_;
    std::string ownedText_;
};

// The value form of element text: trimmed of tab, LF, CR and blank, then the references
// "&quot;", "&lt;", "&gt;", "&apos;", "&amp;", "&nbsp;" (a blank) and "&#n;" / "&#xh;" (as
// UTF-8) decoded. A reference ends at ";" or a blank, which is dropped with it; a numeric one
// that cannot be read, is 0 or is no character gives a blank; an unknown one stays as it is.
std::string DecodeXmlText(std::string_view raw);

// ASCII letter case ignored.
bool SameTextIgnoringCase(std::string_view left, std::string_view right);

} // namespace velmora::webdav
