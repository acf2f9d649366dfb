/*
 * Checks CXmlDocument, which keeps a document as text plus an index of its elements and edits both
 * together. Tests set or load a text, move through it with the parent, current and child
 * positions, change it, and compare the resulting text byte for byte. After edits the index is
 * checked as well, by printing the element tree of the edited document and that of a fresh parse
 * of its text. The remaining tests cover parse errors, cut-off and very deep input, and saving
 * through a replacement that must leave the old file whole when it fails.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/XmlDocument.h"

namespace {

// SetText puts this in front of a text that does not begin with a declaration, so many expected
// texts below are kDecl followed by the edited input.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";

// A settings-like document with everything the reader must pass over.
const std::string kFixture = "<?xml version=\"1.0\"?>\r\n"
                             "<!DOCTYPE Morovanta [<!ENTITY x \"a>b\"> <!ELEMENT Item ANY>]>\r\n"
                             "<!-- leading comment with <Fake/> inside -->\r\n"
                             "<Morovanta>\r\n"
                             "  <Settings>\r\n"
                             "    <Item name=\"One\" type=\"numeric\">1</Item>\r\n"
                             "    <?pi <Fake/> ?>\r\n"
                             "    loose text between children\r\n"
                             "    <![CDATA[ <Fake/> inside CDATA ]]>\r\n"
                             "    <Items name='Two' type=\"string\">two &amp; &lt;2&gt;</Items>\r\n"
                             "    <Ite name=\"Three\"/>\r\n"
                             "    <item name=\"Four\"/>\r\n"
                             "    <Item name=\"Five\" type=\"string\"><![CDATA[x &amp; <y>]]></Item>\r\n"
                             "  </Settings>\r\n"
                             "</Morovanta>\r\n"
                             "<Trailer>kept as it is</Trailer>\r\n";

// Names of the children of the current element, in order, leaving the position where
// the loop leaves it.
std::vector<std::string> ChildNames(CXmlDocument& doc, const std::string& filter = {})
{
    std::vector<std::string> names;
    // The search goes on from the child position, so names are complete only if that position is 0
    // on entry. An empty filter matches any name.
    while (doc.FindChildElement(filter))
        names.push_back(doc.GetElementNameAt(doc.m_ChildPos) + ":" + doc.GetChildAttribute("name"));
    return names;
}

// Enters root and then `Settings`.
void EnterSettings(CXmlDocument& doc)
{
    // From the reset position a child search looks among the children of the root, so Settings is
    // found without a FindElement for the root first.
    doc.ResetPosition();
    // A failing ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(doc.FindChildElement("Settings"));
    ASSERT_TRUE(doc.EnterElement());
}

// A text form of the whole index: every element with its attributes' raw tag text and
// data, depth first. Two documents whose index agrees with their text print the same.
void Dump(CXmlDocument& doc, std::ostringstream& out, int depth)
{
    while (doc.FindChildElement()) {
        out << depth << ' ' << doc.GetElementNameAt(doc.m_ChildPos) << " n=" << doc.GetChildAttribute("name")
            << " v=" << doc.GetChildAttribute("value") << " d=" << doc.GetChildData() << '\n';
        // EnterElement clears the child position and LeaveElement has to bring it back to the
        // element just left. Otherwise the loop would restart at the first sibling or skip some.
        const int child = doc.m_ChildPos;
        doc.EnterElement();
        Dump(doc, out, depth + 1);
        doc.LeaveElement();
        EXPECT_EQ(doc.m_ChildPos, child);
    }
}

std::string DumpTree(CXmlDocument& doc)
{
    std::ostringstream out;
    doc.ResetPosition();
    if (!doc.FindElement())
        return "(no root)";
    // Of the root only the name is printed; its attributes and own text take no part in the
    // comparison.
    out << doc.GetElementName() << '\n';
    // FindElement made the root current; going back to the start lets the first child search in
    // Dump begin from a known position.
    doc.ResetPosition();
    Dump(doc, out, 1);
    return out.str();
}

// The edited document's index must describe its text exactly as a fresh parse does.
void ExpectIndexMatchesText(CXmlDocument& doc)
{
    CXmlDocument fresh;
    ASSERT_TRUE(fresh.SetText(doc.GetText())) << fresh.m_Error;
    // DumpTree moves the positions of doc and does not restore them. Afterwards the child position
    // is on the last child of the root, so a test that needs another place must search again.
    EXPECT_EQ(DumpTree(doc), DumpTree(fresh));
}

// Owns a fresh folder under the system's temporary directory for one test. The destructor deletes
// it with its contents, also when a failed ASSERT leaves the test early.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "xmldoc-XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in place, which is why the pattern is a
        // modifiable string.
        m_path = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::string ReadFile(const std::string& path)
{
    // Binary mode and stream buffer iterators keep line ends and whitespace as they are. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(XmlDocument, DeclarationIsAddedOnlyWhenTheTextDoesNotStartWithOne)
{
    // The declaration counts only at the very first byte: a byte order mark or a single space
    // before it makes SetText add another in front. An empty text has no root, so SetText returns
    // false, yet the document still holds the declaration.
    struct Case {
        std::string given;
        std::string text;
        bool root;
    } cases[] = {
        {"", kDecl, false},
        {"<a/>", kDecl + "<a/>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", kDecl + "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", true},
        {" <?xml version=\"1.0\"?><a/>", kDecl + " <?xml version=\"1.0\"?><a/>", true},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        EXPECT_EQ(doc.SetText(c.given), c.root) << c.given;
        EXPECT_EQ(doc.GetText(), c.text);
        EXPECT_EQ(doc.HasRootElement(), c.root);
    }
    CXmlDocument fresh;
    EXPECT_EQ(fresh.GetText(), kDecl);
    EXPECT_FALSE(fresh.HasRootElement());
}

TEST(XmlDocument, NavigationPassesOverNodesAndTextAndMatchesWholeNamesOnly)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText(kFixture)) << doc.m_Error;
    // The fixture begins with a declaration of its own, so nothing is put in front of it.
    EXPECT_EQ(doc.GetText(), kFixture);

    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetElementName(), "Morovanta");
    EXPECT_FALSE(doc.FindElement()); // only the first top-level element is indexed

    EnterSettings(doc);
    // No Fake element may appear here: those stand inside a processing instruction and a CDATA
    // section, which the parser must pass over as a whole.
    EXPECT_EQ(ChildNames(doc),
              (std::vector<std::string>{"Item:One", "Items:Two", "Ite:Three", "item:Four", "Item:Five"}));
    EXPECT_EQ(doc.GetChildAttribute("name"), "Five"); // the loop leaves the child on the last one
    EXPECT_FALSE(doc.FindChildElement());

    EnterSettings(doc);
    // Items and Ite differ from Item in length and item differs in case, so a prefix match or a
    // match without regard to case would add names here.
    EXPECT_EQ(ChildNames(doc, "Item"), (std::vector<std::string>{"Item:One", "Item:Five"}));

    // Enter and leave keep a consistent three-level position.
    EnterSettings(doc);
    ASSERT_TRUE(doc.FindChildElement("Items"));
    const int items = doc.m_ChildPos;
    // Entering shifts the levels by one: the child becomes current, the old current element
    // becomes the parent, and the child position is cleared. LeaveElement does the reverse and
    // puts the child position on the element just left.
    ASSERT_TRUE(doc.EnterElement());
    EXPECT_EQ(doc.m_CurrentPos, items);
    EXPECT_EQ(doc.GetElementName(), "Items");
    EXPECT_FALSE(doc.FindChildElement());
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.m_ChildPos, items);
    EXPECT_EQ(doc.GetElementName(), "Settings");
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetElementName(), "Morovanta");
    // With the root current there is no parent element, and 0 stands for that.
    EXPECT_EQ(doc.m_ParentPos, 0);
    EXPECT_FALSE(doc.LeaveElement()); // already at the document level
}

TEST(XmlDocument, PositionOperationsWithoutAPositionChangeNothing)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r><c a=\"1\"/></r>"));
    // SetText leaves the positions at 0, which means no element, so there is nothing to enter,
    // leave, remove or add to until a search succeeds.
    EXPECT_FALSE(doc.EnterElement());
    EXPECT_FALSE(doc.LeaveElement());
    EXPECT_FALSE(doc.RemoveChildElement());
    EXPECT_FALSE(doc.AddElement("x", "", false, true));
    EXPECT_EQ(doc.GetChildAttribute("a"), "");
    EXPECT_FALSE(doc.SetAttribute(0, "a", "2"));
    EXPECT_FALSE(doc.SetData(0, "t"));
    EXPECT_EQ(doc.GetElementName(), "");
    EXPECT_EQ(doc.GetElementNameAt(0), "");
    // A position beyond the index is answered with an empty name, just like 0.
    EXPECT_EQ(doc.GetElementNameAt(9999), "");
    // A search that fails must leave the current position where it was, which the next line
    // checks.
    EXPECT_FALSE(doc.FindElement("nothing"));
    EXPECT_EQ(doc.m_CurrentPos, 0);
    EXPECT_EQ(doc.GetText(), kDecl + "<r><c a=\"1\"/></r>");
}

TEST(XmlDocument, ParseErrorsNameTheirCauseAndLeaveTheTextWithoutIndex)
{
    // An element left open is reported by what the parser looks for next: in "<a><b></b>" the text
    // ends while a is still open, so the message is about a missing tag. End tags are compared
    // over the whole name, so neither "ab" for "abc" nor the reverse passes. With crossed tags the
    // message names the innermost open element, b in the last case.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"no element at all", "Element tag not found"},
        {"<a><b></b>", "Element tag not found"},
        {"<", "Abrupt end within tag"},
        {"<   ", "Abrupt end within tag"},
        {"<\"a\">", "Tag starts with quote"},
        {"<!-- never closed <a/>", "Invalid node"},
        {"<?pi never closed <a/>", "Invalid node"},
        {"<![CDATA[ never closed <a/>", "Invalid node"},
        {"<!DOCTYPE a [ <a/>", "Invalid node"},
        {"< ?pi?><a/>", "Invalid node"},
        {"<a", "End of tag not found"},
        {"<a x=\"1\"", "End of tag not found"},
        {"<a></b>", "End tag does not correspond to a"},
        {"<abc></ab>", "End tag does not correspond to abc"},
        {"<ab></abc>", "End tag does not correspond to ab"},
        {"<a></", "End tag does not correspond to a"},
        {"<a></a", "End tag not completed for element a"},
        {"<a><b></a></b>", "End tag does not correspond to b"},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        EXPECT_FALSE(doc.SetText(c.text)) << c.text;
        EXPECT_EQ(doc.m_Error, c.error) << c.text;
        // The refused text is kept, declaration included, while the index stays empty, so the
        // searches below find nothing.
        EXPECT_EQ(doc.GetText(), kDecl + c.text);
        EXPECT_FALSE(doc.HasRootElement());
        EXPECT_FALSE(doc.FindChildElement());
    }
}

TEST(XmlDocument, AttributeReadsNeedQuotedValuesAndTurnEntitiesBack)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r><c a=\"1\" b='two' u=3 e=\"&lt;&amp;&gt;&apos;&quot;&unknown;&amp\" "
                            "ab=\"x\" q=\"a&gt;b\"/></r>"));
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("c"));
    EXPECT_EQ(doc.GetChildAttribute("a"), "1");
    EXPECT_EQ(doc.GetChildAttribute("b"), "two");
    // A value without quotes reads the same as an attribute that is not there.
    EXPECT_EQ(doc.GetChildAttribute("u"), "");
    // Only the five predefined entities with their semicolon are turned back; an unknown one and
    // "&amp" without its semicolon stay as written.
    EXPECT_EQ(doc.GetChildAttribute("e"), "<&>'\"&unknown;&amp");
    // The search must match the whole attribute name, or a lookup of "a" or "b" could land on ab.
    EXPECT_EQ(doc.GetChildAttribute("ab"), "x");
    EXPECT_EQ(doc.GetChildAttribute("q"), "a>b");
    EXPECT_EQ(doc.GetChildAttribute("missing"), "");
    EXPECT_EQ(doc.GetChildAttribute("c"), ""); // the tag name is not an attribute
}

TEST(XmlDocument, SetAttributeReplacesInPlaceOrAppendsAndMovesLaterElements)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r>\r\n<c a=\"1\" b=\"2\">t</c>\r\n<e/>\r\n<f x='y' />\r\n</r>"));
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("c"));
    ASSERT_TRUE(doc.SetAttribute(doc.m_ChildPos, "a", "longer value"));
    // An empty value stays in the tag as b="" and does not remove the attribute.
    ASSERT_TRUE(doc.SetAttribute(doc.m_ChildPos, "b", ""));
    ASSERT_TRUE(doc.SetAttribute(doc.m_ChildPos, "n", "new"));
    ASSERT_TRUE(doc.FindChildElement("e"));
    ASSERT_TRUE(doc.SetAttributeInt(doc.m_ChildPos, "i", -42));
    ASSERT_TRUE(doc.FindChildElement("f"));
    // The smallest 64-bit value is written as a subtraction because 9223372036854775808 without
    // its sign does not fit in long long.
    ASSERT_TRUE(doc.SetAttributeInt64(doc.m_ChildPos, "x", -9223372036854775807LL - 1));
    ASSERT_TRUE(doc.SetAttributeInt64(doc.m_ChildPos, "z", 1LL << 40));
    // A replaced value keeps the quote character it had, so x stays in single quotes. A new
    // attribute goes in with its own leading space before the "/", and since f already had a space
    // there, two spaces come before z.
    EXPECT_EQ(doc.GetText(), kDecl + "<r>\r\n<c a=\"longer value\" b=\"\" n=\"new\">t</c>\r\n<e i=\"-42\"/>\r\n"
                                     "<f x='-9223372036854775808'  z=\"1099511627776\"/>\r\n</r>");
    ExpectIndexMatchesText(doc);

    // The comparison above moved the positions, so c is searched for again. Its text and
    // attributes are read through offsets that the earlier edits changed.
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("c"));
    EXPECT_EQ(doc.GetChildData(), "t");
    EXPECT_EQ(doc.GetChildAttribute("a"), "longer value");
}

TEST(XmlDocument, EscapingCoversFiveCharactersInAttributesAndThreeInText)
{
    // Quotes of both kinds could end an attribute value but mean nothing in element text, so text
    // leaves them alone. In the last case the "&" of an existing "&lt;" is escaped again, so
    // reading gives back the literal "a&lt;b" and not "a<b".
    struct Case {
        std::string plain;
        std::string attribute;
        std::string text;
    } cases[] = {
        {"<", "&lt;", "&lt;"}, {"&", "&amp;", "&amp;"}, {">", "&gt;", "&gt;"},
        {"'", "&apos;", "'"},  {"\"", "&quot;", "\""},  {"a&lt;b", "a&amp;lt;b", "a&amp;lt;b"},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetText("<r><c/><d>old</d></r>"));
        doc.ResetPosition();
        ASSERT_TRUE(doc.FindChildElement("c"));
        ASSERT_TRUE(doc.SetAttribute(doc.m_ChildPos, "v", c.plain));
        ASSERT_TRUE(doc.FindChildElement("d"));
        ASSERT_TRUE(doc.SetData(doc.m_ChildPos, c.plain));
        EXPECT_EQ(doc.GetText(), kDecl + "<r><c v=\"" + c.attribute + "\"/><d>" + c.text + "</d></r>") << c.plain;

        // Read back, from this document and from a fresh parse of its text.
        CXmlDocument fresh;
        ASSERT_TRUE(fresh.SetText(doc.GetText()));
        // The edited document shows that its offsets were moved correctly, the fresh one that the
        // text alone carries the value.
        for (CXmlDocument* reader : {&doc, &fresh}) {
            reader->ResetPosition();
            ASSERT_TRUE(reader->FindChildElement("c"));
            EXPECT_EQ(reader->GetChildAttribute("v"), c.plain);
            ASSERT_TRUE(reader->FindChildElement("d"));
            EXPECT_EQ(reader->GetChildData(), c.plain);
        }
    }
}

TEST(XmlDocument, ElementTextAndCdata)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r><a>  <![CDATA[x &amp; <y>]]>  </a><b><x/></b><c/><d><![CDATA[]]></d>"
                            "<e><![CDATA]]></e><f>&lt;plain&gt;</f></r>"));
    doc.ResetPosition();
    struct Expect {
        const char* name;
        const char* data;
    } expected[] = {{"a", "x &amp; <y>"}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", "<![CDATA]]>"}, {"f", "<plain>"}};
    // For a, the blanks around the CDATA section are dropped and "&amp;" inside it stays as it is.
    // In e the second "[" is missing, so it is no CDATA section and comes back as ordinary text.
    for (const Expect& e : expected) {
        ASSERT_TRUE(doc.FindChildElement(e.name));
        EXPECT_EQ(doc.GetChildData(), e.data) << e.name;
    }

    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("b"));
    // Setting text on an element that has child elements is refused, as b has x here; the expected
    // text below shows b unchanged.
    EXPECT_FALSE(doc.SetData(doc.m_ChildPos, "not with children"));
    ASSERT_TRUE(doc.FindChildElement("c"));
    ASSERT_TRUE(doc.SetData(doc.m_ChildPos, "a <b> & c", true));
    ASSERT_TRUE(doc.FindChildElement("d"));
    ASSERT_TRUE(doc.SetData(doc.m_ChildPos, "has ]]> inside", true)); // cannot be CDATA: escaped
    ASSERT_TRUE(doc.FindChildElement("f"));
    // An empty text leaves the start and end tag in place; f is not folded into a single tag.
    ASSERT_TRUE(doc.SetData(doc.m_ChildPos, ""));
    EXPECT_EQ(doc.GetText(), kDecl + "<r><a>  <![CDATA[x &amp; <y>]]>  </a><b><x/></b><c><![CDATA[a <b> & c]]></c>"
                                     "<d>has ]]&gt; inside</d><e><![CDATA]]></e><f></f></r>");
    ExpectIndexMatchesText(doc);
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("c"));
    EXPECT_EQ(doc.GetChildData(), "a <b> & c");
}

TEST(XmlDocument, AddingToAnEmptySingleTagExpandsItOneElementPerLine)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<Morovanta>\r\n<Settings/>\r\n<Tail/>\r\n</Morovanta>\r\n"));
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("Settings"));
    ASSERT_TRUE(doc.EnterElement());
    // The single tag Settings becomes a start and an end tag, with a line break after the start
    // tag, so that the first Item begins on a line of its own.
    ASSERT_TRUE(doc.AddElement("Item", "1", false, true));
    // AddElement leaves the child position on the new element, so the attribute goes to the Item
    // just added and the next AddElement puts its Item behind that one.
    ASSERT_TRUE(doc.SetAttribute(doc.m_ChildPos, "name", "A"));
    ASSERT_TRUE(doc.AddElement("Item", "", false, true));
    ASSERT_TRUE(doc.SetAttribute(doc.m_ChildPos, "name", "B"));
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetText(), kDecl + "<Morovanta>\r\n<Settings>\r\n"
                                     "<Item name=\"A\">1</Item>\r\n"
                                     "<Item name=\"B\"/>\r\n"
                                     "</Settings>\r\n<Tail/>\r\n</Morovanta>\r\n");
    ExpectIndexMatchesText(doc);
}

TEST(XmlDocument, ExpandedSingleTagNeverReadsAsASingleTagAgain)
{
    // "<e //>" is a single tag; dropping only its last '/' would leave "<e />" again.
    struct Case {
        const char* text;
        bool addChild; // else set text
        const char* result;
    } cases[] = {
        {"<r><e //></r>", true, "<r><e / >\r\n<Item/>\r\n</e></r>"},
        {"<r><e //></r>", false, "<r><e / >t</e></r>"},
        {"<r><e a=\"1\"/></r>", false, "<r><e a=\"1\">t</e></r>"},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetText(c.text));
        doc.ResetPosition();
        ASSERT_TRUE(doc.FindChildElement("e"));
        if (c.addChild) {
            ASSERT_TRUE(doc.EnterElement());
            ASSERT_TRUE(doc.AddElement("Item", "", false, true));
        } else {
            ASSERT_TRUE(doc.SetData(doc.m_ChildPos, "t"));
            EXPECT_EQ(doc.GetChildData(), "t");
        }
        EXPECT_EQ(doc.GetText(), kDecl + c.result) << c.text;
        // Were the tag still "<e />", the fresh parse would close e at once and then meet </e>
        // while r is open, so its SetText would fail.
        ExpectIndexMatchesText(doc);
    }
}

TEST(XmlDocument, AddElementOrderWithAndWithoutTheBeforeFlag)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r>\r\n<a/>\r\n<b/>\r\n</r>"));
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement("r"));
    // The child position left on the last child by the loop: new ones go in front of it.
    EXPECT_EQ(ChildNames(doc).size(), 2u);
    ASSERT_TRUE(doc.AddElement("x", "", true, true));
    // The child position is now on x, so y goes in front of x and not directly in front of b,
    // which gives a, y, x, b.
    ASSERT_TRUE(doc.AddElement("y", "", true, true));
    EXPECT_EQ(doc.GetText(), kDecl + "<r>\r\n<a/>\r\n<y/>\r\n<x/>\r\n<b/>\r\n</r>");
    ExpectIndexMatchesText(doc);

    // No child position: appended in turn at the end, or put first with the flag.
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement("r"));
    ASSERT_TRUE(doc.AddElement("p", "", false, true));
    doc.m_ChildPos = 0;
    ASSERT_TRUE(doc.AddElement("q", "", false, true));
    // Adding q left the child position on it; without clearing it, the new element would go before
    // q instead of to the front.
    doc.m_ChildPos = 0;
    ASSERT_TRUE(doc.AddElement("first", "", true, true));
    EXPECT_EQ(doc.GetText(), kDecl + "<r>\r\n<first/>\r\n<a/>\r\n<y/>\r\n<x/>\r\n<b/>\r\n<p/>\r\n<q/>\r\n</r>");
    ExpectIndexMatchesText(doc);

    // Siblings go next to the current element; a second root is refused.
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("y"));
    ASSERT_TRUE(doc.EnterElement()); // current is y at the level of r's children
    // With the last argument false the new element becomes a sibling of the current one and then
    // the current element itself, with no child selected. The next call with the before flag
    // therefore puts its element between y and after.
    ASSERT_TRUE(doc.AddElement("after", "text", false, false));
    EXPECT_EQ(doc.GetElementName(), "after");
    EXPECT_EQ(doc.m_ChildPos, 0);
    ASSERT_TRUE(doc.AddElement("before", "", true, false));
    EXPECT_EQ(doc.GetText(),
              kDecl + "<r>\r\n<first/>\r\n<a/>\r\n<y/>\r\n<before/>\r\n<after>text</after>\r\n<x/>\r\n<b/>\r\n"
                      "<p/>\r\n<q/>\r\n</r>");
    ExpectIndexMatchesText(doc);
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement());
    // The root is current here, so a sibling would be a second top-level element.
    EXPECT_FALSE(doc.AddElement("second", "", false, false));
}

TEST(XmlDocument, NewDocumentGetsARootAtTheEndOfTheText)
{
    CXmlDocument doc;
    // Without any index the element becomes the root, placed behind the declaration and made
    // current, so the next call can add a child to it directly.
    ASSERT_TRUE(doc.AddElement("Morovanta"));
    EXPECT_EQ(doc.GetElementName(), "Morovanta");
    ASSERT_TRUE(doc.AddElement("Settings", "", false, true));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement("Item", "x<y", false, true));
    EXPECT_EQ(doc.GetText(),
              kDecl + "<Morovanta>\r\n<Settings>\r\n<Item>x&lt;y</Item>\r\n</Settings>\r\n</Morovanta>\r\n");
    ExpectIndexMatchesText(doc);
}

TEST(XmlDocument, RemoveChildElementUnlinksAndTakesItsLineAlong)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r>\r\n<S>\r\n  <only a=\"1\"><deep/></only>\r\n</S>\r\n"
                            "<L><i/><k/><i/>\r\n<i>t</i><k/></L>\r\n<Z/>\r\n</r>"));
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("S"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindChildElement("only"));
    ASSERT_TRUE(doc.RemoveChildElement());
    // The removed element was the only child, so no sibling is left for the child position to rest
    // on.
    EXPECT_EQ(doc.m_ChildPos, 0);
    EXPECT_FALSE(doc.FindChildElement());
    ASSERT_TRUE(doc.LeaveElement());

    ASSERT_TRUE(doc.FindChildElement("L"));
    ASSERT_TRUE(doc.EnterElement());
    int removed = 0;
    // Removing during the search is allowed: the next search still reaches the i elements that
    // remain, here past a k and across a line break.
    while (doc.FindChildElement("i")) {
        ASSERT_TRUE(doc.RemoveChildElement());
        ++removed;
    }
    EXPECT_EQ(removed, 3);
    ASSERT_TRUE(doc.LeaveElement());
    // The line break after a removed element goes with it, but the indentation in front stays,
    // which is why two blanks remain before </S>.
    EXPECT_EQ(doc.GetText(), kDecl + "<r>\r\n<S>\r\n  </S>\r\n<L><k/><k/></L>\r\n<Z/>\r\n</r>");
    ExpectIndexMatchesText(doc);

    // The element stays in the text as a start and an end tag, and takes new children.
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("S"));
    ASSERT_TRUE(doc.EnterElement());
    // The new element goes directly before the end tag, behind the two blanks left over, so n is
    // indented and </S> moves to the next line.
    ASSERT_TRUE(doc.AddElement("n", "", false, true));
    EXPECT_EQ(doc.GetText(), kDecl + "<r>\r\n<S>\r\n  <n/>\r\n</S>\r\n<L><k/><k/></L>\r\n<Z/>\r\n</r>");
    ExpectIndexMatchesText(doc);
}

TEST(XmlDocument, RemovedElementIsNotRemovedTwiceThroughAnOldPosition)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r><a/><b/><c/></r>"));
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("b"));
    ASSERT_TRUE(doc.SavePosition("at b"));
    ASSERT_TRUE(doc.RemoveChildElement());
    ASSERT_TRUE(doc.RestorePosition("at b"));
    // Restoring works because the name is known, but the position now points at an unlinked
    // element. Removing through it again would cut text that belongs to its neighbours, and adding
    // relative to it has no valid place.
    EXPECT_FALSE(doc.RemoveChildElement());
    EXPECT_FALSE(doc.AddElement("x", "", false, true));
    EXPECT_EQ(doc.GetText(), kDecl + "<r><a/><c/></r>");
}

TEST(XmlDocument, SavedPositionsRestoreAllThreeLevels)
{
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText(kFixture));
    // A position needs a name that is not empty, and restoring an unknown name fails.
    EXPECT_FALSE(doc.SavePosition(""));
    EXPECT_FALSE(doc.RestorePosition("never saved"));
    EnterSettings(doc);
    ASSERT_TRUE(doc.FindChildElement("Items"));
    ASSERT_TRUE(doc.SavePosition("items"));
    const int parent = doc.m_ParentPos, current = doc.m_CurrentPos, child = doc.m_ChildPos;

    doc.ResetPosition();
    ASSERT_TRUE(doc.SavePosition("top"));
    // Saved positions are independent: saving "top" does not disturb "items", and each can be
    // restored in any order.
    ASSERT_TRUE(doc.RestorePosition("items"));
    EXPECT_EQ(doc.m_ParentPos, parent);
    EXPECT_EQ(doc.m_CurrentPos, current);
    EXPECT_EQ(doc.m_ChildPos, child);
    // The node type is restored along with the positions: 1 while an element is selected, 0 after
    // a reset.
    EXPECT_EQ(doc.m_NodeType, 1);
    EXPECT_EQ(doc.GetChildAttribute("name"), "Two");
    ASSERT_TRUE(doc.RestorePosition("top"));
    EXPECT_EQ(doc.m_NodeType, 0);
    EXPECT_EQ(doc.GetChildAttribute("name"), "");

    // A new text drops every saved position.
    ASSERT_TRUE(doc.SetText(kFixture));
    EXPECT_FALSE(doc.RestorePosition("items"));
}

TEST(XmlDocument, SaveAndLoadRoundTripByteForByte)
{
    TempFolder folder;
    const std::string path = folder.File("doc.xml");
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText(kFixture));
    EnterSettings(doc);
    // 0xE9 and 0xFF are not valid UTF-8 here and 0x01 is a control character; they must pass
    // through as plain bytes, without conversion or refusal.
    ASSERT_TRUE(doc.AddElement("Item", "caf\xE9 \xFF\x01", false, true));
    ASSERT_TRUE(doc.SaveFile(path));
    EXPECT_EQ(ReadFile(path), doc.GetText());

    CXmlDocument loaded;
    ASSERT_TRUE(loaded.LoadFile(path));
    EXPECT_EQ(loaded.GetText(), doc.GetText());
    EXPECT_EQ(DumpTree(loaded), DumpTree(doc));
    // Saving what was just loaded must not add anything, such as another declaration or line end.
    ASSERT_TRUE(loaded.SaveFile(path));
    EXPECT_EQ(ReadFile(path), doc.GetText());
}

TEST(XmlDocument, SaveReplacesAtomicallyWithPrivateModeAndKeepsTheOldFileOnFailure)
{
    TempFolder folder;
    const std::string path = folder.File("settings.xml");
    {
        std::ofstream old(path, std::ios::binary);
        old << "old content";
    }
    ::chmod(path.c_str(), 0644);
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<Morovanta/>"));
    ASSERT_TRUE(doc.SaveFile(path));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mode of the old file, 0644, is not taken over: without an explicit mode the new file is
    // readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(doc.SaveFile(path, 0640));
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // The target cannot be replaced (it is a folder): the save fails, the folder stays,
    // and no temporary file is left behind.
    const std::string blocked = folder.File("blocked");
    std::filesystem::create_directory(blocked);
    std::ofstream(blocked + "/inside") << "x";
    EXPECT_FALSE(doc.SaveFile(blocked));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    // The folder missing does not exist, so no file can be created there; SaveFile fails and does
    // not create the folder.
    EXPECT_FALSE(doc.SaveFile(folder.File("missing/sub.xml")));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives the entries in no particular order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked", "settings.xml"}));
    EXPECT_EQ(ReadFile(path), kDecl + "<Morovanta/>");
}

TEST(XmlDocument, SaveThatCannotWriteEverythingLeavesTheOldFileWhole)
{
    TempFolder folder;
    const std::string path = folder.File("settings.xml");
    const std::string old = kDecl + "<Morovanta>old settings</Morovanta>";
    {
        std::ofstream file(path, std::ios::binary);
        file << old;
    }
    CXmlDocument doc;
    // The text is more than 64 KiB, well above the 4096-byte limit set below, so the write starts
    // and then fails part-way.
    ASSERT_TRUE(doc.SetText("<Morovanta>" + std::string(64 * 1024, 'x') + "</Morovanta>"));

    // A file size limit below the new text makes the write stop part-way, as a full disk
    // does; the signal that the limit would raise is ignored, so write() reports it.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t before = limit.rlim_cur;
    // Only the soft limit is lowered, since a process without privileges can raise that again up
    // to the hard limit but could not undo a lowered hard limit.
    limit.rlim_cur = 4096;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept in a variable and checked later: limit and signal handler apply to the
    // whole process, so both are put back before any check or file access that follows.
    const bool saved = doc.SaveFile(path);
    limit.rlim_cur = before;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(path), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.xml"}); // no temporary file left

    ASSERT_TRUE(doc.SaveFile(path)); // without the limit the same save goes through
    EXPECT_EQ(ReadFile(path), doc.GetText());
}

TEST(XmlDocument, LoadFailsCleanlyOnMissingEmptyAndBrokenFiles)
{
    TempFolder folder;
    CXmlDocument doc;
    EXPECT_FALSE(doc.LoadFile(folder.File("missing.xml")));
    EXPECT_FALSE(doc.LoadFile(folder.Path().string())); // a folder
    const std::string empty = folder.File("empty.xml");
    std::ofstream(empty).close();
    EXPECT_FALSE(doc.LoadFile(empty));
    // An empty file counts as a failed load, and the document then holds nothing but the
    // declaration.
    EXPECT_EQ(doc.GetText(), kDecl);
    const std::string broken = folder.File("broken.xml");
    std::ofstream(broken) << "<Morovanta><Settings>";
    EXPECT_FALSE(doc.LoadFile(broken));
    EXPECT_EQ(doc.m_Error, "Element tag not found");
}

TEST(XmlDocument, EveryTruncationOfADocumentFailsOrParsesWithoutReadingPastTheText)
{
    // Under the sanitizers a read past the text of any prefix is a failure.
    CXmlDocument whole;
    ASSERT_TRUE(whole.SetText(kFixture));
    const std::string tree = DumpTree(whole);
    // 12 is the length of "</Morovanta>", so rootEnd is the offset just behind the end tag of the
    // root.
    const std::size_t rootEnd = kFixture.find("</Morovanta>") + 12;
    for (std::size_t length = 0; length <= kFixture.size(); ++length) {
        CXmlDocument doc;
        const bool parsed = doc.SetText(kFixture.substr(0, length));
        // A prefix parses exactly when it contains the complete end tag of the root. What follows
        // is not indexed, so cutting inside Trailer changes neither the result nor the tree.
        ASSERT_EQ(parsed, length >= rootEnd) << length << ": " << doc.m_Error;
        EXPECT_EQ(DumpTree(doc), parsed ? tree : "(no root)") << length;
    }
}

TEST(XmlDocument, DeepNestingDoesNotExhaustTheStack)
{
    constexpr int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    std::string closing;
    for (int i = 0; i < depth; ++i)
        closing += "</a>";
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText(text + closing)) << doc.m_Error;
    // Dropping the first four characters removes one "</a>", so the outermost element stays open
    // and the parser must report it even at this depth.
    EXPECT_FALSE(doc.SetText(text + closing.substr(4)));
    EXPECT_EQ(doc.m_Error, "Element tag not found");

    // Edits deep down walk only the path to the edit, and stay consistent.
    ASSERT_TRUE(doc.SetText(text + closing));
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement());
    // The count starts at 1 because the root is already current, so the loop ends with the
    // innermost element as the current one.
    for (int i = 1; i < depth; ++i) {
        ASSERT_TRUE(doc.FindChildElement());
        ASSERT_TRUE(doc.EnterElement());
    }
    ASSERT_TRUE(doc.AddElement("leaf", "x", false, true));
    EXPECT_EQ(doc.GetChildData(), "x");
    CXmlDocument fresh;
    // Only the parse is checked here: Dump calls itself once per level and would need 200000
    // nested calls for this document.
    EXPECT_TRUE(fresh.SetText(doc.GetText()));
}

TEST(XmlDocument, AttributeWithoutClosingQuoteStaysInsideItsTag)
{
    // The start tag of <a> ends at its first '>', inside the unclosed value. Setting the
    // attribute must not splice across into <b>.
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r><a x=\"><b y=\"2\"/></a></r>")) << doc.m_Error;
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindChildElement("a"));
    // A value whose closing quote is not inside the tag reads as empty.
    EXPECT_EQ(doc.GetChildAttribute("x"), "");
    ASSERT_TRUE(doc.SetAttribute(doc.m_ChildPos, "x", "v"));
    ExpectIndexMatchesText(doc);
    // No new search is needed: the comparison above left the child position on the last child of
    // the root, which is a.
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindChildElement("b"));
    EXPECT_EQ(doc.GetChildAttribute("y"), "2");
}

TEST(XmlDocument, AWholeElementAddedAsTextIsIndexedAsIfParsedAndLaterEditsStayConsistent)
{
    struct Case {
        const char* document;
        bool before;
        const char* expectedOrder; // tag names of the root's children after the addition
    };
    const Case cases[] = {
        {"<r/>", false, "q"},
        {"<r><a/><b/></r>", false, "a q b"}, // after the current child a
        {"<r><a/><b/></r>", true, "q a b"},
    };
    // The declaration, the comment and the trailing text must be dropped; only the q element, from
    // its start tag to its end tag, goes into the document.
    const std::string fragment =
        "<?xml version=\"1.0\"?><!-- note --><q n=\"1\"><i>x</i><j><k v=\"&amp;\"/></j></q> tail";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        CXmlDocument doc;
        ASSERT_TRUE(doc.SetText(c.document));
        doc.ResetPosition();
        ASSERT_TRUE(doc.FindElement());
        // In "<r/>" this finds nothing and leaves the child position at 0, so the first case
        // covers adding to an element without children.
        doc.FindChildElement(); // the first child, when there is one
        ASSERT_TRUE(doc.AddElementXml(fragment, c.before, true));
        EXPECT_EQ(doc.GetElementNameAt(doc.m_ChildPos), "q");
        EXPECT_EQ(doc.GetChildElementXml(), "<q n=\"1\"><i>x</i><j><k v=\"&amp;\"/></j></q>");
        ExpectIndexMatchesText(doc);

        std::string order;
        // The comparison left the child position on the last child, so without this the loop would
        // find nothing.
        doc.m_ChildPos = 0;
        while (doc.FindChildElement())
            order += (order.empty() ? "" : " ") + doc.GetElementNameAt(doc.m_ChildPos);
        EXPECT_EQ(order, c.expectedOrder);

        // Edits inside and behind the added element move the right offsets.
        doc.m_ChildPos = 0;
        ASSERT_TRUE(doc.FindChildElement("q"));
        ASSERT_TRUE(doc.EnterElement());
        ASSERT_TRUE(doc.FindChildElement("j"));
        ASSERT_TRUE(doc.EnterElement());
        ASSERT_TRUE(doc.FindChildElement("k"));
        EXPECT_EQ(doc.GetChildAttribute("v"), "&");
        ASSERT_TRUE(doc.SetAttribute(doc.m_ChildPos, "v", "longer"));
        // The new m follows k inside j, so the ends of j, q and r and everything behind them must
        // move along; the check below and the later z rely on it.
        ASSERT_TRUE(doc.AddElement("m", "y", false, true));
        ExpectIndexMatchesText(doc);
        doc.ResetPosition();
        ASSERT_TRUE(doc.FindElement());
        ASSERT_TRUE(doc.AddElement("z", "", false, true));
        ExpectIndexMatchesText(doc);
    }
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r/>"));
    doc.ResetPosition();
    ASSERT_TRUE(doc.FindElement());
    // A fragment without an element or with an unclosed one is refused before anything is changed,
    // so the text below is still the original.
    EXPECT_FALSE(doc.AddElementXml("no element here", false, true));
    EXPECT_FALSE(doc.AddElementXml("<open>", false, true));
    EXPECT_EQ(doc.GetText(), kDecl + "<r/>");
}

TEST(XmlDocument, LeftoverTemporariesOfOneFileAreRemovedAndNothingElse)
{
    TempFolder folder;
    const std::string file = folder.File("settings.xml");
    // The names with six characters after the dot or after ".new-" are leftovers, as in Ab3dE9 and
    // 000000. Five or seven characters do not match, nor does the name of another file. The suffix
    // "backup" also has six letters but must be kept.
    for (const char* name :
         {"settings.xml", "settings.xml.new-ab3de9", "settings.xml.Ab3dE9", "settings.xml.000000", "settings.xml.lock",
          "settings.xml.backup", "other.xml.Ab3dE9", "settings.xml.Ab3dE", "settings.xml.new-Ab3dE9x"})
        std::ofstream(folder.File(name)) << "x";
    CXmlDocument::RemoveLeftoverTemporaries(file);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"other.xml.Ab3dE9", "settings.xml", "settings.xml.Ab3dE",
                                              "settings.xml.backup", "settings.xml.lock", "settings.xml.new-Ab3dE9x"}));

    // A failed save leaves none either.
    CXmlDocument doc;
    ASSERT_TRUE(doc.SetText("<r/>"));
    std::filesystem::create_directory(folder.File("taken"));
    EXPECT_FALSE(doc.SaveFile(folder.File("taken")));
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename().string().find("taken."), std::string::npos);
}
