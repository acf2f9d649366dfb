#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// CXmlDocument keeps a whole XML document as one byte string and, beside it, an index of
// element records that point into that string.
//
// INDEX. Record 0 stands for the document; its first child is the root element. Every
// other record holds four offsets into the text (the '<' and '>' of the start tag, the
// '<' and '>' of the end tag; for an element written as one tag "<x/>" the end-tag start
// is its '/' and both ends are its '>') and the parent, first-child and next-sibling
// links. Only the first top-level element is indexed; anything after it stays in the
// text untouched. Comments, processing instructions, document-type declarations, CDATA
// sections and text between child elements are passed over.
//
// POSITION. Navigation moves a three-level position over the index alone: the parent
// (0 = document level), the current element and the current child. Named saved
// positions store the three indexes.
//
// EDITS. Every change splices the text once and moves the offsets of the records behind
// the change (one walk of the index); nothing is parsed again. Many elements are added in
// one change with AddElementXml, since one change per element would walk the index once
// per element. Records are never reused until the next SetText,
// so an index of a removed element stays harmless (every access is range-checked).
//
// The text is never converted: the bytes written are the bytes read.

struct CXmlElementPos {
    std::ptrdiff_t nStartTagStart = 0; // '<' of the start tag
    std::ptrdiff_t nStartTagEnd = 0;   // '>' of the start tag
    std::ptrdiff_t nEndTagStart = 0;   // '<' of the end tag; '/' of a single tag; scan position while parsing
    std::ptrdiff_t nEndTagEnd = 0;     // '>' of the end tag
    int iParent = 0;
    int iFirstChild = 0;
    int iNextSibling = 0;
};

struct CXmlSavedPos {
    int iParent = 0;
    int iCurrent = 0;
    int iChild = 0;
};

// Scanner state: one token of the text, read up to a limit so that a scan never
// leaves the range it was given.
struct CXmlToken {
    std::ptrdiff_t nStart = 0;
    std::ptrdiff_t nEnd = 0;
    std::ptrdiff_t nNext = 0;
    int bQuoted = 0;
    std::string_view text;
};

class CXmlDocument {
public:
    CXmlDocument();
    virtual ~CXmlDocument() = default;

    CXmlDocument(const CXmlDocument&) = default;
    CXmlDocument& operator=(const CXmlDocument&) = default;

    // Replaces the document and indexes it; true when a root element was found. A text
    // that does not begin with "<?xml" gets the declaration line in front.
    bool SetText(std::string_view text = {});
    const std::string& GetText() const { return m_Text; }
    // Counts the changes of the text: equal numbers mean an unchanged document.
    std::uint64_t Revision() const { return m_Revision; }
    bool HasRootElement() const;

    // Reads the whole file and calls SetText.
    bool LoadFile(const std::string& path);
    // Writes the text unchanged. The file is replaced atomically: the text goes to a
    // temporary file in the same folder, is synced, and is renamed over the old file;
    // on any failure the old file stays as it was and the result is false. The file
    // ends up with the given permission bits (default 0600: settings and queue files
    // hold scrambled passwords).
    bool SaveFile(const std::string& path, mode_t permissions = 0600) const;
    // The same atomic replacement for any bytes (files that may hold passwords).
    static bool ReplaceFile(const std::string& path, std::string_view data, mode_t permissions = 0600);
    // Deletes the temporary files that saves of `path` killed midway left behind
    // ("<path>.new-XXXXXX", and "<path>.XXXXXX" of earlier versions unless made of
    // lowercase letters only). Only for a file whose every save is under a lock held here.
    static void RemoveLeftoverTemporaries(const std::string& path);

    void ResetPosition();
    bool FindElement(std::string_view name = {});
    bool FindChildElement(std::string_view name = {});
    bool EnterElement();
    bool LeaveElement();
    std::string GetElementName() const;
    std::string GetElementNameAt(int index) const;

    bool SavePosition(const std::string& name);
    bool RestorePosition(const std::string& name);

    bool AddElement(std::string_view name, std::string_view text = {}, bool before = false, bool child = false);
    // Adds a whole element given as XML text (its first element; anything around it is
    // dropped) where AddElement would add one, in one splice of the text: the way to add
    // many elements at once in time linear in their size. False when the text holds no
    // well-formed element.
    bool AddElementXml(std::string_view xml, bool before = false, bool child = false);
    // The text of the current child element, from its '<' to its last '>'.
    std::string GetChildElementXml() const;
    bool RemoveChildElement();

    std::string GetChildAttribute(std::string_view name) const;
    bool SetAttribute(int index, std::string_view name, std::string_view value);
    bool SetAttributeInt(int index, std::string_view name, int value);
    bool SetAttributeInt64(int index, std::string_view name, std::int64_t value);

    std::string GetChildData() const;
    bool SetData(int index, std::string_view text, bool cdata = false);

    // Entity conversion: the attribute form escapes < & > ' " and the text form < & > only.
    static std::string EscapeText(std::string_view text, bool attribute);
    static std::string UnescapeText(std::string_view text);

    // The position, read by callers (they pass m_ChildPos as the index of the setters).
    std::string m_Error;
    int m_ParentPos = 0;
    int m_CurrentPos = 0;
    int m_ChildPos = 0;
    int m_NodeType = 0; // 1 = element, 0 = none

private:
    bool ValidIndex(int index) const { return index > 0 && index < m_FreeRecord; }
    bool IsEmptyElement(int index) const;
    int AllocRecord();

    // Scanning.
    CXmlToken StartScan(std::ptrdiff_t from, std::ptrdiff_t limit) const;
    static bool NextToken(CXmlToken& token);
    static std::string_view TokenText(const CXmlToken& token);
    static bool MatchName(std::string_view token, std::string_view wanted);
    std::ptrdiff_t SkipNode(std::ptrdiff_t at, int& kind) const;

    // Parsing.
    int ParseDocument();
    int BeginElement(int parent);
    bool FinishElement(int index);

    // Reading.
    std::string_view TagName(int index) const;
    int FindSibling(int first, std::string_view name) const;
    bool FindAttribute(int index, std::string_view name, CXmlToken& value) const;
    std::string GetAttribute(int index, std::string_view name) const;
    std::string GetData(int index) const;

    // Editing.
    void ReplaceText(std::ptrdiff_t start, std::ptrdiff_t length, std::string_view with);
    void ShiftOffsets(int edited, std::ptrdiff_t editPoint, std::ptrdiff_t delta);
    std::ptrdiff_t PassBlanksBeforeTag(std::ptrdiff_t at) const;
    std::ptrdiff_t ExpandSingleTag(int index, std::string_view inner);
    void LinkChild(int parent, int reference, bool before, int added);
    bool FindInChildList(int parent, int child, int& previous) const;

    std::string m_Text;
    std::uint64_t m_Revision = 0;
    std::vector<CXmlElementPos> m_Records;
    int m_FreeRecord = 1;
    std::map<std::string, CXmlSavedPos> m_SavedPositions;
};
