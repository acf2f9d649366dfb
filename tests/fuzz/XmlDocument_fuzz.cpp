// Feeds arbitrary bytes to the XML document loader, then walks the index and applies a
// series of edits chosen from the input. After the edits, a fresh parse of the text must
// give the same tree as the edited index: offsets were moved, not recomputed, so any
// slip shows as a difference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/XmlDocument.h"

namespace {

// Every element's name, attribute "name" and text, depth first, without recursion.
std::string Describe(CXmlDocument& doc)
{
    doc.ResetPosition();
    if (!doc.FindElement())
        return {};
    std::string out = doc.GetElementName();
    doc.ResetPosition();
    int depth = 0;
    for (;;) {
        if (doc.FindChildElement()) {
            out += '\n' + std::to_string(depth) + doc.GetElementNameAt(doc.m_ChildPos) + '|' +
                   doc.GetChildAttribute("name") + '|' + doc.GetChildData();
            doc.EnterElement();
            ++depth;
            continue;
        }
        if (depth == 0)
            break;
        doc.LeaveElement();
        --depth;
    }
    return out;
}

void Edit(CXmlDocument& doc, unsigned choice)
{
    switch (choice % 12) {
    case 0:
        doc.FindChildElement();
        break;
    case 1:
        doc.FindChildElement("Item");
        break;
    case 2:
        doc.EnterElement();
        break;
    case 3:
        doc.LeaveElement();
        break;
    case 4:
        doc.AddElement("Item", (choice & 16) ? "t<&>\"'" : "", (choice & 32) != 0, true);
        break;
    case 5:
        doc.AddElement("Sib", "", (choice & 32) != 0, false);
        break;
    case 6:
        doc.RemoveChildElement();
        break;
    case 7:
        doc.SetAttribute(doc.m_ChildPos, "name", (choice & 16) ? "a\"<&>'b" : "");
        break;
    case 8:
        doc.SetAttributeInt64(doc.m_ChildPos, "n", -static_cast<std::int64_t>(choice));
        break;
    case 9:
        doc.SetData(doc.m_ChildPos, (choice & 16) ? "x<y]]>" : "x<y", (choice & 32) != 0);
        break;
    case 10:
        doc.SavePosition("p");
        break;
    case 11:
        doc.ResetPosition();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first bytes choose the edits; the whole input is the document.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CXmlDocument doc;
    if (!doc.SetText(text))
        return 0; // an unparsed text has no index to keep in step
    Describe(doc);
    doc.ResetPosition();
    for (std::size_t i = 0; i < 24; ++i)
        Edit(doc, i < size ? data[i] : static_cast<unsigned>(i * 7));

    const std::string edited = Describe(doc);
    CXmlDocument fresh;
    fresh.SetText(doc.GetText());
    if (Describe(fresh) != edited)
        std::abort();
    return 0;
}
