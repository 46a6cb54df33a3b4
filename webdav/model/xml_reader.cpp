/*
 * Reads loosely formed XML into a tree of TIEDXMLNode in one pass: ParseInto scans from each "<"
 * to the next ">", adds a node per start tag below the open element, and on an end tag stores the
 * decoded text as Value only when the element has no children. Each node owns its children through
 * TIEDXMLNodes and keeps its parent and level, which AddChild keeps right. Find, Clear and
 * AddChild walk subtrees with explicit stacks, so deep documents need no recursion. The reader
 * holds only a view of its text; LoadFromStream copies the bytes into ownedText_ first, while with
 * SetText the caller keeps the text alive until Parse or ParseInto.
 */
#include "webdav/model/xml_reader.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace velmora::webdav {

namespace {

constexpr std::string_view kBlanks = "\t\n\r ";

std::string_view trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Only a-z change; bytes above 127 are left alone, so every comparison here is ASCII-only and does
// not depend on the locale.
char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string upperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = asciiUpper(c);
    return upper;
}

// Callers pass at most 0x10FFFF and no surrogate, so four bytes always suffice; example 0xE9 gives
// 0xC3 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// The text of "&#65" / "&#x41" without "&#": the character as UTF-8, or a blank for a number
// that cannot be read, is 0, a surrogate or beyond U+10FFFF.
std::string numericReference(std::string_view digits) {
    // Example "x41": base 16, code 0x41, so the result is "A"; "#" with no digits gives a blank.
    int base = 10;
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return " ";
    std::uint32_t code = 0;
    for (const char c : digits) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return " ";
        code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        // Checking after every digit keeps code below 0x10FFFF * 16 + 15 before the next step, so
        // the 32-bit value cannot wrap.
        if (code > 0x10FFFF)
            return " ";
    }
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
        return " ";
    std::string character;
    appendUtf8(character, code);
    return character;
}

// Named references are matched case-sensitively, so "&AMP;" stays as written; a numeric one never
// gives nullopt.
std::optional<std::string> decodeReference(std::string_view reference) {
    if (!reference.empty() && reference.front() == '#')
        return numericReference(reference.substr(1));
    static constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"quot", "\""}, {"lt", "<"}, {"gt", ">"}, {"apos", "'"}, {"amp", "&"}, {"nbsp", " "},
    };
    for (const auto& [name, character] : named)
        if (reference == name)
            return std::string(character);
    return std::nullopt;
}

// upperName is already upper case; contains mode upper-cases the node name and searches it. Only
// Name is tested, never Prefix.
bool nameMatches(const TIEDXMLNode& node, std::string_view upperName, bool contains) {
    if (contains)
        return upperCase(node.Name).find(upperName) != std::string::npos;
    return SameTextIgnoringCase(node.Name, upperName);
}

} // namespace

bool SameTextIgnoringCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (asciiUpper(left[i]) != asciiUpper(right[i]))
            return false;
    return true;
}

// Example "1 &lt; 2": the "&" is at 2, the ";" at 5, "lt" gives "<", and the text goes on from 6,
// giving "1 < 2". With "&bogus; x" the unknown reference leaves "&" and the scan resumes right
// after it, so the output equals the input.
std::string DecodeXmlText(std::string_view raw) {
    const std::string_view text = trimBlanks(raw);
    std::string decoded;
    decoded.reserve(text.size());
    // The end of the reference at the last "&"; reused while it lies ahead, so that text full
    // of "&" without ";" is still read in one pass.
    std::size_t referenceEnd = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t ampersand = text.find('&', pos);
        if (ampersand == std::string_view::npos) {
            decoded += text.substr(pos);
            break;
        }
        decoded += text.substr(pos, ampersand - pos);
        // No ";" or blank lies between an earlier "&" and referenceEnd, so a search from a later
        // "&" before it would find the same end.
        if (referenceEnd <= ampersand) {
            referenceEnd = text.find_first_of("; ", ampersand + 1);
            if (referenceEnd == std::string_view::npos)
                referenceEnd = text.size();
        }
        const std::optional<std::string> character =
            decodeReference(text.substr(ampersand + 1, referenceEnd - ampersand - 1));
        if (!character) {
            decoded += '&';
            pos = ampersand + 1;
            continue;
        }
        decoded += *character;
        // A reference that ran to the end of the text has no terminator to skip, so pos lands on
        // the end and the loop stops.
        pos = referenceEnd < text.size() ? referenceEnd + 1 : referenceEnd;
    }
    return decoded;
}

const TIEDXMLNode* TIEDXMLNodes::Item(std::size_t index) const {
    return index < items_.size() ? items_[index].get() : nullptr;
}

TIEDXMLNode* TIEDXMLNodes::Item(std::size_t index) {
    return index < items_.size() ? items_[index].get() : nullptr;
}

const TIEDXMLNode* TIEDXMLNodes::Find(std::string_view name, int depth, unsigned flags) const {
    for (const std::unique_ptr<TIEDXMLNode>& item : items_)
        if (const TIEDXMLNode* found = TIEDXMLReader::Find(item.get(), name, depth, flags))
            return found;
    return nullptr;
}

TIEDXMLNode::TIEDXMLNode(std::string name) : Name(std::move(name)) {}

TIEDXMLNode::~TIEDXMLNode() {
    Clear();
}

// parent_ is set first, so the new subtree's top reads this node's level; under a node at level 2,
// a child and its grandchild become 3 and 4. child must not be null.
TIEDXMLNode& TIEDXMLNode::AddChild(std::unique_ptr<TIEDXMLNode> child) {
    child->parent_ = this;
    std::vector<TIEDXMLNode*> pending{child.get()};
    while (!pending.empty()) {
        TIEDXMLNode* node = pending.back();
        pending.pop_back();
        node->level_ = node->parent_->level_ + 1;
        for (const std::unique_ptr<TIEDXMLNode>& grandChild : node->children_.items_)
            pending.push_back(grandChild.get());
    }
    // The vector holds unique_ptrs, so the returned reference stays valid when later pushes move
    // the vector.
    children_.items_.push_back(std::move(child));
    return *children_.items_.back();
}

TIEDXMLNode& TIEDXMLNode::AddChildFromTag(std::string_view tagText) {
    TIEDXMLNode& child = AddChild(std::make_unique<TIEDXMLNode>());
    child.ReadTag(tagText);
    return child;
}

// Example "<D:href a='1'/>": Prefix "D:", Name "href", AttributeText " a='1'". A processing
// instruction keeps its "?" in Name ("?xml").
void TIEDXMLNode::ReadTag(std::string_view tagText) {
    if (!tagText.empty() && tagText.front() == '<')
        tagText.remove_prefix(1);
    if (!tagText.empty() && tagText.back() == '>')
        tagText.remove_suffix(1);
    if (!tagText.empty() && (tagText.back() == '/' || tagText.back() == '?'))
        tagText.remove_suffix(1);
    const std::size_t nameEnd = tagText.find_first_of(kBlanks);
    const std::string_view fullName = tagText.substr(0, nameEnd);
    const std::string_view attributes =
        nameEnd == std::string_view::npos ? std::string_view() : trimBlanks(tagText.substr(nameEnd));
    const std::size_t colon = fullName.find(':');
    if (colon == std::string_view::npos) {
        Prefix.clear();
        Name = fullName;
    } else {
        Prefix = fullName.substr(0, colon + 1);
        Name = fullName.substr(colon + 1);
    }
    AttributeText = attributes.empty() ? std::string() : " " + std::string(attributes);
}

// The children leave this node before any is destroyed; each popped node hands its children to the
// stack and dies childless. Parent and level stay.
void TIEDXMLNode::Clear() {
    std::vector<std::unique_ptr<TIEDXMLNode>> pending = std::move(children_.items_);
    children_.items_.clear();
    while (!pending.empty()) {
        std::unique_ptr<TIEDXMLNode> node = std::move(pending.back());
        pending.pop_back();
        for (std::unique_ptr<TIEDXMLNode>& child : node->children_.items_)
            pending.push_back(std::move(child));
        node->children_.items_.clear();
    }
    Value.clear();
    AttributeText.clear();
}

// AttributeText already starts with a blank, so " a='1'" with Value "x" gives "<href>  a='1' = x".
std::string TIEDXMLNode::Caption() const {
    std::string caption = "<" + Name + ">";
    if (!AttributeText.empty())
        caption += " " + AttributeText;
    if (!Value.empty())
        caption += " = " + Value;
    return caption;
}

TIEDXMLReader::TIEDXMLReader() : root_("root") {}

void TIEDXMLReader::SetText(std::string_view source) {
    root_.Clear();
    source_ = source;
}

void TIEDXMLReader::Parse() {
    // A stray tag after the document may have renamed the root (see ParseInto).
    root_.Clear();
    root_.Name = "root";
    root_.Prefix.clear();
    ParseInto(root_);
}

void TIEDXMLReader::ParseInto(TIEDXMLNode& node) const {
    constexpr std::size_t none = std::string_view::npos;
    const std::string_view text = source_.substr(0, source_.find('\0'));
    // The limit counts from `node`'s own level, so parsing into a deep node still allows kMaxDepth
    // levels below it.
    const int maxLevel = node.Level() + kMaxDepth;
    // cursor is the open element that receives new tags; it becomes nullptr once an end tag closes
    // `node` itself.
    TIEDXMLNode* cursor = &node;
    // The node last added or closed; when cursor is nullptr, a start tag rewrites this node
    // through ReadTag instead of adding one.
    TIEDXMLNode* lastAdded = &node;
    std::size_t textStart = none;
    bool inDeclaration = false;
    int droppedOpen = 0; // elements open below the depth limit
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find('<', pos);
        if (open == none)
            break;
        const std::size_t close = text.find('>', open + 1);
        if (close == none)
            break;
        const std::string_view tag = text.substr(open, close - open + 1);
        pos = close + 1;
        // A tag holds at least "<" and ">", so tag[1] exists. "<!" tags (comments, CDATA, DOCTYPE)
        // add no node and leave textStart where it was.
        const char kind = tag[1];
        if (kind == '!') {
            inDeclaration = true;
            continue;
        }
        // An end tag's name is never read: it closes the innermost open element, or a dropped one
        // first.
        if (kind == '/') {
            if (droppedOpen > 0) {
                --droppedOpen;
                textStart = pos;
                continue;
            }
            if (cursor == nullptr)
                continue;
            if (cursor->Children().Count() == 0)
                cursor->Value = textStart == none ? std::string()
                                                  : DecodeXmlText(text.substr(textStart, open - textStart));
            lastAdded = cursor;
            // Closing `node` ends the tree; with more end tags than start tags, later start tags
            // rename lastAdded.
            cursor = cursor == &node ? nullptr : cursor->Parent();
            textStart = pos;
            continue;
        }
        bool descend = false;
        if (kind != '?') {
            const char beforeClose = tag[tag.size() - 2];
            // Only right after a "<!" tag is such a tag swallowed; otherwise it is kept as an
            // element without children.
            if (beforeClose == '-' || beforeClose == ']') {
                // The end of a comment or CDATA section whose text held a ">".
                if (inDeclaration) {
                    inDeclaration = false;
                    continue;
                }
            } else if (beforeClose != '/' && beforeClose != '?') {
                descend = true;
            }
        }
        textStart = pos;
        // From root (level 0) nodes down to level 256 are kept; a start tag below a node at level
        // 256 is dropped, and an opening one raises droppedOpen so that its end tag is consumed as
        // well.
        if (droppedOpen > 0 || (cursor != nullptr && cursor->Level() >= maxLevel)) {
            if (descend)
                ++droppedOpen;
            continue;
        }
        TIEDXMLNode* target = lastAdded;
        if (cursor != nullptr) {
            target = &cursor->AddChildFromTag(tag);
            lastAdded = target;
        } else {
            target->ReadTag(tag);
        }
        if (descend)
            cursor = target;
    }
}

// Reads to end of stream; the eof and fail bits that end a normal read are not errors, only bad()
// is. Without bytes the previous text and tree stay as they were.
bool TIEDXMLReader::LoadFromStream(std::istream& stream) {
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return false;
    if (bytes.empty())
        return true;
    ownedText_ = std::move(bytes);
    SetText(ownedText_);
    Parse();
    return true;
}

bool TIEDXMLReader::LoadFromFile(const std::filesystem::path& path) {
    // Binary mode hands the bytes over without newline translation.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    return LoadFromStream(file);
}

// Example: depth 3 from root tests root, its children and its grandchildren, no deeper. Children
// are pushed last to first, so the first child is popped first, giving pre-order left to right.
const TIEDXMLNode* TIEDXMLReader::Find(const TIEDXMLNode* node, std::string_view name, int depth,
                                       unsigned flags) {
    if (node == nullptr || depth < 1)
        return nullptr;
    if ((flags & kFindSkipSelf) != 0)
        return node->Children().Find(name, depth - 1, 0);
    const bool contains = (flags & kFindContains) != 0;
    const std::string upperName = upperCase(name);
    std::vector<std::pair<const TIEDXMLNode*, int>> pending{{node, depth}};
    while (!pending.empty()) {
        const auto [current, remaining] = pending.back();
        pending.pop_back();
        if (nameMatches(*current, upperName, contains))
            return current;
        if (remaining <= 1)
            continue;
        const TIEDXMLNodes& children = current->Children();
        for (std::size_t index = children.Count(); index > 0; --index)
            pending.emplace_back(children.Item(index - 1), remaining - 1);
    }
    return nullptr;
}

} // namespace velmora::webdav
