#pragma once

#include <string>
#include <string_view>

class CSiteTree;
class CSiteTreeItem;
class CXmlDocument;

// Imports sites into the site manager's tree from a file in one of three forms:
// - an XML file with a Sites element below its root (a detail export, a settings file):
//   its folders are merged by name, its sites added;
// - a list of addresses, one site per line: [user ":" password "@"] host [":" port]
//   ["/" remote folder];
// - blocks of "Key: value" lines separated by empty lines, one site per block.
// Sites whose names are taken get "name (2)", "name (3)", ...; nothing is stored until the
// site manager saves its tree. The user is told the outcome; the first malformed line or
// block ends the import and keeps what was added before it.
class CSiteImport {
public:
    // True when the whole file was imported.
    static bool ImportFile(CSiteTree& tree, const std::string& path);
    // Removes `key` from the front of `line` when the line starts with it (exact case).
    static bool StripPrefix(std::string& line, std::string_view key);
    // Merges the Folder and Site children of the document's current element below `parent`.
    static void ImportXmlFolder(CXmlDocument& document, CSiteTree& tree, CSiteTreeItem* parent, int depth = 0);
};
