/*
 * Exercises the tolerant XML reader of the WebDAV model. Text goes in through SetText,
 * LoadFromStream or LoadFromFile, and Parse builds a node tree under a fixed root. The tests
 * compare a flattened dump of that tree, or the nodes found by the static Find search, against
 * expected values. DecodeXmlText is checked on its own for trimming and reference decoding. Trees
 * built by hand check levels, parent links, Caption and Clear, and very deep input is checked
 * against kMaxDepth. Parse must follow SetText, and SetText alone already empties the previous
 * tree.
 */
#include "support/temp_folder.hpp"
#include "webdav/model/xml_reader.hpp"

#include <climits>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::webdav {
namespace {

// One line per node below the root, in pre-order: level, prefix + name, "[attribute text]" when
// there is one, "=value" when there is one.
std::string dumpTree(const TIEDXMLNode& root) {
    // Walks the tree in pre-order with an explicit stack rather than recursion, so the output
    // order comes only from the push order below.
    std::string dump;
    std::vector<const TIEDXMLNode*> pending;
    // Pushing from the last child down leaves the first child on top: for children b and c the
    // stack holds [c, b], and b is printed first.
    for (std::size_t index = root.Children().Count(); index > 0; --index)
        pending.push_back(root.Children().Item(index - 1));
    while (!pending.empty()) {
        const TIEDXMLNode* node = pending.back();
        pending.pop_back();
        // A parentless node is level 0, so the root's children print as level 1; Prefix keeps its
        // colon, which gives names such as D:href.
        dump += std::to_string(node->Level()) + " " + node->Prefix + node->Name;
        // AttributeText keeps its leading blank, so <c x="1"> dumps as c [ x="1"].
        if (!node->AttributeText.empty())
            dump += " [" + node->AttributeText + "]";
        if (!node->Value.empty())
            dump += " =" + node->Value;
        dump += "\n";
        // Children are pushed only after their parent is printed, which keeps each subtree
        // directly below its parent in the dump.
        for (std::size_t index = node->Children().Count(); index > 0; --index)
            pending.push_back(node->Children().Item(index - 1));
    }
    return dump;
}

// Each call uses a fresh reader, so no tree from an earlier case leaks into the next one.
std::string parseAndDump(std::string_view text) {
    TIEDXMLReader reader;
    reader.SetText(text);
    reader.Parse();
    return dumpTree(reader.Root());
}

TEST(XmlReader, BuildsTreesFromTolerantInput) {
    struct Case {
        const char* what;
        std::string text;
        std::string tree;
    };
    // A case truncated inside an element keeps the open <c> without a value, while one truncated
    // inside a tag drops the unfinished <c x= entirely. Text beside child elements is lost, but a
    // comment or CDATA inside a leaf stays raw in its value. In the NUL case the length 17 (8 + 1
    // + 8) puts the NUL byte inside the string, and <b> after it is never read.
    const Case cases[] = {
        {"leaf value with entity", "<a>x &amp; y</a>", "1 a =x & y\n"},
        {"mixed content is dropped", "<a><b>1</b>t</a>", "1 a\n2 b =1\n"},
        {"value trimmed", "<a>\r\n\t  padded text \n</a>", "1 a =padded text\n"},
        {"prefix kept apart, first colon divides",
         "<D:multistatus xmlns:D=\"DAV:\"><x:y:z>v</x:y:z></D:multistatus>",
         "1 D:multistatus [ xmlns:D=\"DAV:\"]\n2 x:y:z =v\n"},
        {"declaration and processing instruction stay childless",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a><?pi data?><b>1</b></a>",
         "1 ?xml [ version=\"1.0\" encoding=\"utf-8\"]\n1 a\n2 ?pi [ data]\n2 b =1\n"},
        {"self-closing tags stay at their level", "<a><b/><c x=\"1\" /><d>2</d></a>",
         "1 a\n2 b\n2 c [ x=\"1\"]\n2 d =2\n"},
        {"any blank ends the tag name", "<D:href\n  class=\"x\"\t>v</D:href>",
         "1 D:href [ class=\"x\"] =v\n"},
        {"comment text joins the value of a leaf", "<a><!-- note -->text</a>", "1 a =<!-- note -->text\n"},
        {"comment between elements adds nothing", "<a><!-- note --><b>1</b></a>", "1 a\n2 b =1\n"},
        {"comment holding a tag ends at its own close", "<a><!-- a > <b -->x</a><c>2</c>",
         "1 a =<!-- a > <b -->x\n1 c =2\n"},
        {"CDATA kept raw in the value", "<a><![CDATA[1 < 2 & 3]]></a>", "1 a =<![CDATA[1 < 2 & 3]]>\n"},
        {"truncated inside an element", "<a><b>1</b><c>2", "1 a\n2 b =1\n2 c\n"},
        {"truncated inside a tag", "<a><b>1</b><c x=", "1 a\n2 b =1\n"},
        {"stray closing tags after the document", "<a><b>1</b></a></a></x>", "1 a\n2 b =1\n"},
        {"empty tag", "<a><></a>", "1 a\n2 \n"},
        {"text without tags", "just text & more", ""},
        {"empty text", "", ""},
        {"text ends at NUL", std::string("<a>1</a>\0<b>2</b>", 17), "1 a =1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseAndDump(c.text), c.tree) << c.what;
}

TEST(XmlReader, TagAfterTheDocumentEndIsReadIntoTheLastNode) {
    // Once the cursor has left the root, each further tag renames the last node left (the
    // root) and no node is added.
    TIEDXMLReader reader;
    // The tag </x> closes past the root, so the later tags only rename the root; the value 2 of
    // <b> appears nowhere.
    reader.SetText("<a>1</a></x><b>2</b><c/>");
    reader.Parse();
    EXPECT_EQ(reader.Root().Name, "c");
    EXPECT_EQ(dumpTree(reader.Root()), "1 a =1\n");
    // A new parse starts from a root named "root" again.
    reader.SetText("<d/>");
    reader.Parse();
    EXPECT_EQ(reader.Root().Name, "root");
    EXPECT_EQ(dumpTree(reader.Root()), "1 d\n");
}

// The HTML page has a DOCTYPE line and <br> and <hr> without closing tags, yet parsing must still
// give a searchable tree.
TEST(XmlReader, ReadsHtmlErrorPagesWithoutFailing) {
    const std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n"
        "<html><head>\n<title>404 Not Found</title>\n</head><body>\n"
        "<h1>Not Found</h1>\n<p>The requested URL was not found on this server.<br></p>\n"
        "<hr>\n<address>Apache Server at 127.0.0.1 Port 8080</address>\n</body></html>\n";
    TIEDXMLReader reader;
    reader.SetText(page);
    reader.Parse();
    // TITLE matches the lower-case title because Find ignores case, and depth 10 reaches it below
    // html and head.
    const TIEDXMLNode* title = TIEDXMLReader::Find(&reader.Root(), "TITLE", 10);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->Value, "404 Not Found");
    EXPECT_EQ(TIEDXMLReader::Find(&reader.Root(), "MULTISTATUS", 10, kFindContains), nullptr);
}

TEST(XmlText, DecodesReferences) {
    struct Case {
        std::string raw;
        std::string decoded;
    };
    // The text is trimmed first, so " &#32; " keeps the space it decodes to. Each & starts a
    // reference that ends at ";", at a blank that is dropped with it ("a &lt b" gives "a <b"), or
    // at the end of the text. Decimal and hex (x or X) references become UTF-8. Zero, a surrogate,
    // anything above 0x10FFFF, an overlong number and malformed digits each become a single space.
    // An unknown or differently cased name stays as written.
    const Case cases[] = {
        {"x &amp; y", "x & y"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&quot;&apos;&lt;&gt;", "\"'<>"},
        {"a&nbsp;b", "a b"},
        {"&amp;lt;", "&lt;"}, // decoded once
        {"&&amp;", "&&"},     // a lone "&" stays
        {"&unknown; x", "&unknown; x"},
        {"&AMP;", "&AMP;"},      // names are compared exactly
        {"a &lt b", "a <b"},     // a blank ends the reference and goes with it
        {"tail &amp", "tail &"}, // so does the end of the text
        {"&#65", "A"},
        {"&#252;&#xfc;", "\xC3\xBC\xC3\xBC"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#127;&#128;", "\x7F\xC2\x80"},
        {"[&#0;]", "[ ]"},
        {"[&#xD800;]", "[ ]"},
        {"[&#x110000;]", "[ ]"},
        {"[&#99999999999999999999999;]", "[ ]"},
        {"[&#12a;]", "[ ]"},
        {"[&#;]", "[ ]"},
        {"[&#x;]", "[ ]"},
        {"[&#xG1;]", "[ ]"},
        {"  \t\r\n padded \n", "padded"},
        {" &#32; ", " "}, // trimmed before decoding
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeXmlText(c.raw), c.decoded) << c.raw;
}

TEST(XmlText, ManyAmpersandsWithoutEndDecodeInLinearTime) {
    // Every & but the last is followed by another &, and the only ";" is at the very end. Scanning
    // ahead for a ";" from each & would cost time in the square of the length.
    const std::string raw = std::string(2'000'000, '&') + ";";
    const std::string decoded = DecodeXmlText(raw);
    // An equal size shows that every character is kept as written.
    EXPECT_EQ(decoded.size(), raw.size());
}

// The parsed tree is multistatus > response > (href, propstat > (prop > (resourcetype >
// collection, status "first"), status "HTTP/1.1 200 OK")). Below the reader's root, multistatus is
// at level 1 and href at level 3.
class XmlFind : public ::testing::Test {
protected:
    void SetUp() override {
        reader.SetText(text);
        reader.Parse();
    }

    // Searches from the reader's root, which itself uses up the first level of depth.
    const TIEDXMLNode* find(std::string_view name, int depth, unsigned flags = 0) const {
        return TIEDXMLReader::Find(&reader.Root(), name, depth, flags);
    }

    const std::string text = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href>"
                             "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
                             "<x:status>first</x:status></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                             "</D:propstat></D:response></D:multistatus>";
    TIEDXMLReader reader;
};

TEST_F(XmlFind, MatchesLocalNamesIgnoringCaseWithinDepth) {
    ASSERT_NE(find("multistatus", 2), nullptr);
    EXPECT_EQ(find("MultiStatus", 2)->Name, "multistatus");
    EXPECT_EQ(find("multistatus", 1), nullptr); // depth 1 is the root alone
    // Names are compared without their prefix, so a prefixed name never matches.
    EXPECT_EQ(find("D:multistatus", 10), nullptr);
    // href is the fourth node down counting the root, so depth 3 stops one level short.
    EXPECT_EQ(find("href", 3), nullptr);
    ASSERT_NE(find("href", 4), nullptr);
    EXPECT_EQ(find("href", 4)->Value, "/a");
    // Depth 0 searches nothing, not even the start node.
    EXPECT_EQ(find("root", 0), nullptr);
    EXPECT_EQ(find("root", 1), &reader.Root());
    EXPECT_EQ(TIEDXMLReader::Find(nullptr, "root", 5), nullptr);
    // Pre-order: the status inside prop comes before the propstat's own status.
    ASSERT_NE(find("STATUS", 10), nullptr);
    EXPECT_EQ(find("STATUS", 10)->Value, "first");
}

TEST_F(XmlFind, ContainsAndSkipSelfFlags) {
    EXPECT_EQ(find("MULTI", 10), nullptr);
    ASSERT_NE(find("MULTI", 10, kFindContains), nullptr);
    EXPECT_EQ(find("MULTI", 10, kFindContains)->Name, "multistatus");
    // An empty name with kFindContains matches the first node tried, which is the root.
    EXPECT_EQ(find("", 10, kFindContains), &reader.Root());

    const TIEDXMLNode* resourceType = find("resourcetype", 10);
    ASSERT_NE(resourceType, nullptr);
    // With kFindSkipSelf the start node is never compared, but it still uses one level of depth,
    // so depth 2 reaches its children.
    EXPECT_EQ(TIEDXMLReader::Find(resourceType, "RESOURCETYPE", 2, kFindSkipSelf), nullptr);
    EXPECT_EQ(TIEDXMLReader::Find(resourceType, "COLLECTION", 2, kFindSkipSelf)->Name, "collection");
    // Depth 1 covers only the skipped start node, so nothing is found.
    EXPECT_EQ(TIEDXMLReader::Find(resourceType, "COLLECTION", 1, kFindSkipSelf), nullptr);
    // Without skip-self the start node is compared and fails, and the same depth 2 still reaches
    // the child.
    EXPECT_EQ(TIEDXMLReader::Find(resourceType, "COLLECTION", 2), resourceType->Children().Item(0));
    // Below a skipped node names are compared whole, even with the contains flag.
    const TIEDXMLNode* prop = find("prop", 10);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(TIEDXMLReader::Find(prop, "RESOURCE", 2, kFindSkipSelf | kFindContains), nullptr);
    EXPECT_EQ(TIEDXMLReader::Find(prop, "RESOURCETYPE", 2, kFindSkipSelf | kFindContains), resourceType);

    const TIEDXMLNode* response = find("response", 10);
    ASSERT_NE(response, nullptr);
    // Children().Find counts depth from the child list itself. Depth 1 sees only href and
    // propstat, depth 2 reaches propstat's own status, and depth 3 first meets the status inside
    // prop, which comes earlier in pre-order.
    EXPECT_EQ(response->Children().Find("status", 1, 0), nullptr);
    EXPECT_EQ(response->Children().Find("status", 2, 0)->Value, "HTTP/1.1 200 OK");
    EXPECT_EQ(response->Children().Find("status", 3, 0)->Value, "first");
}

TEST(XmlNode, ChildrenLevelsClearAndCaption) {
    TIEDXMLNode top("top");
    EXPECT_EQ(top.Children().Count(), 0u);
    // An index past the end gives null.
    EXPECT_EQ(top.Children().Item(0), nullptr);

    auto branch = std::make_unique<TIEDXMLNode>("branch");
    // AddChildFromTag splits off the prefix at the colon and ends the name at the blank. The rest
    // becomes AttributeText with one leading blank, and the blank before "/>" is dropped.
    TIEDXMLNode& leaf = branch->AddChildFromTag("<D:leaf  a=\"1\" b='2' />");
    leaf.Value = "v";
    // A child of a parentless node is level 1.
    EXPECT_EQ(leaf.Level(), 1);
    // AddChild takes ownership and returns the node now in the tree, and the earlier reference
    // leaf still points into the moved subtree.
    TIEDXMLNode& added = top.AddChild(std::move(branch));
    EXPECT_EQ(added.Parent(), &top);
    EXPECT_EQ(added.Level(), 1);
    EXPECT_EQ(leaf.Level(), 2); // the subtree follows its new place
    EXPECT_EQ(leaf.Parent(), &added);
    EXPECT_EQ(leaf.Name, "leaf");
    EXPECT_EQ(leaf.Prefix, "D:");
    EXPECT_EQ(leaf.AttributeText, " a=\"1\" b='2'");
    // Caption is the name without prefix in angle brackets, then a blank and AttributeText, then "
    // = value" when a value is set. The branch has neither, so its Caption is just "<branch>".
    EXPECT_EQ(leaf.Caption(), "<leaf>  a=\"1\" b='2' = v");
    EXPECT_EQ(added.Caption(), "<branch>");

    top.AttributeText = " x";
    top.Value = "y";
    top.Prefix = "p:";
    // Clear drops the children, AttributeText and Value but keeps Name and Prefix.
    top.Clear();
    EXPECT_EQ(top.Children().Count(), 0u);
    EXPECT_EQ(top.Name, "top");
    EXPECT_EQ(top.Prefix, "p:");
    EXPECT_TRUE(top.AttributeText.empty());
    EXPECT_TRUE(top.Value.empty());
}

TEST(XmlReader, DeepNestingStaysWithinTheDepthLimit) {
    constexpr int levels = 100'000;
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    text += "deep";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    text += "<b>after</b>";

    TIEDXMLReader reader;
    reader.SetText(text);
    // The text has 100000 nested <a> tags, yet the reader comes back out to the top, where <b>
    // becomes the root's second child.
    reader.Parse();
    const TIEDXMLNodes& top = reader.Root().Children();
    ASSERT_EQ(top.Count(), 2u);
    EXPECT_EQ(top.Item(1)->Name, "b");
    EXPECT_EQ(top.Item(1)->Value, "after");

    const TIEDXMLNode* deepest = TIEDXMLReader::Find(&reader.Root(), "a", INT_MAX);
    int chain = 0;
    while (deepest->Children().Count() > 0) {
        deepest = deepest->Children().Item(0);
        ++chain;
    }
    // The chain of a nodes stops at level kMaxDepth. Starting from the first a at level 1, that
    // takes kMaxDepth - 1 steps down.
    EXPECT_EQ(deepest->Level(), TIEDXMLReader::kMaxDepth);
    EXPECT_EQ(chain, TIEDXMLReader::kMaxDepth - 1);
    EXPECT_EQ(TIEDXMLReader::Find(&reader.Root(), "nothing", INT_MAX), nullptr);
}

TEST(XmlNode, DeepTreesAreFreedWithoutRecursion) {
    constexpr int levels = 100'000;
    auto top = std::make_unique<TIEDXMLNode>("top");
    TIEDXMLNode* tip = top.get();
    for (int i = 0; i < levels; ++i)
        tip = &tip->AddChild(std::make_unique<TIEDXMLNode>("n"));
    tip->Name = "leaf";
    // Level counts every one of the 100000 ancestors above the tip.
    EXPECT_EQ(tip->Level(), levels);
    EXPECT_EQ(TIEDXMLReader::Find(top.get(), "leaf", INT_MAX), tip);
    // Freeing a chain this deep by recursion would overflow the stack.
    top.reset();
}

TEST(XmlReader, ReparsingReplacesTheTree) {
    TIEDXMLReader reader;
    const std::string first = "<a>1</a>";
    reader.SetText(first);
    reader.Parse();
    // A second Parse of the same text rebuilds the tree rather than appending, so a appears once.
    reader.Parse();
    EXPECT_EQ(dumpTree(reader.Root()), "1 a =1\n");
    reader.SetText("<b/>");
    // SetText alone already clears the old tree before any Parse.
    EXPECT_EQ(reader.Root().Children().Count(), 0u);
    reader.Parse();
    EXPECT_EQ(dumpTree(reader.Root()), "1 b\n");
}

TEST(XmlReader, LoadsFromStreamsAndFiles) {
    TIEDXMLReader reader;
    std::istringstream stream("ignored<a>1</a>");
    // Skipping the seven characters of "ignored" shows that loading starts at the stream's current
    // position.
    stream.seekg(7);
    ASSERT_TRUE(reader.LoadFromStream(stream));
    EXPECT_EQ(dumpTree(reader.Root()), "1 a =1\n");

    std::istringstream empty("");
    // An empty stream still reports success.
    ASSERT_TRUE(reader.LoadFromStream(empty));
    EXPECT_EQ(dumpTree(reader.Root()), "1 a =1\n"); // nothing left to read: the tree stays

    velmora::testing::TempFolder folder;
    const std::filesystem::path file = folder.path() / "dav.xml";
    velmora::testing::writeFile(file, "<D:multistatus><D:href>/x</D:href></D:multistatus>");
    // A file load replaces the tree read from the stream.
    ASSERT_TRUE(reader.LoadFromFile(file));
    EXPECT_EQ(dumpTree(reader.Root()), "1 D:multistatus\n2 D:href =/x\n");
    // A missing file reports false.
    EXPECT_FALSE(reader.LoadFromFile(folder.path() / "missing.xml"));
}

} // namespace
} // namespace velmora::webdav
