#pragma once

#include <string>

class CSiteTree;

// Writes the sites of the site manager's tree to a file, leaving the tree as it is:
// - as a list of addresses, one line per site in the order the tree shows them, ended by
//   CR LF: [user ":" [password] "@"] host [":" port] ["/" remote folder]; folders give no
//   lines;
// - with all details as XML: a Morovanta root holding Sites, with the folders and the
//   sites' fields as the settings file keeps them (no default-site mark).
// Passwords go into the file only when the caller asks for them, and never for sites that
// do not keep their password or while secure mode is on. A file that cannot be written is
// reported to the user (false).
class CSiteExport {
public:
    static bool ExportUrlList(const CSiteTree& tree, const std::string& path, bool withPasswords);
    static bool ExportXml(const CSiteTree& tree, const std::string& path, bool withPasswords);
};
