// Feeds arbitrary bytes to the XML document loader, then walks and edits whatever it
// indexed; every edit must leave an index that a fresh parse of the text agrees with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/XmlDocument.h"

namespace {

// Counts the elements by walking the index depth first without recursion.
int CountElements(CXmlDocument& doc)
{
    doc.ResetPosition();
    if (!doc.FindElement())
        return 0;
    int count = 1;
    doc.ResetPosition();
    int depth = 0;
    for (;;) {
        if (doc.FindChildElement()) {
            ++count;
            doc.GetChildAttribute("name");
            doc.GetChildData();
            doc.EnterElement();
            ++depth;
            continue;
        }
        if (depth == 0)
            break;
        doc.LeaveElement();
        --depth;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CXmlDocument doc;
    if (!doc.SetText(text))
        return 0;
    const int elements = CountElements(doc);

    // A few edits at the first element below the root.
    doc.ResetPosition();
    if (doc.FindChildElement()) {
        doc.SetAttribute(doc.m_ChildPos, "name", "a\"<&>'b");
        doc.SetData(doc.m_ChildPos, "x<y", size % 2 == 0);
        doc.AddElement("Item", "t", size % 3 == 0, true);
        doc.FindChildElement();
        doc.RemoveChildElement();
    } else {
        doc.AddElement("Item", "", false, true);
    }
    const int edited = CountElements(doc);

    CXmlDocument fresh;
    if (!fresh.SetText(doc.GetText()) || CountElements(fresh) != edited)
        std::abort();
    (void)elements;
    return 0;
}
