#pragma once

#include <string>
#include <vector>

#include "core/ServerInfo.h"

// A folder on a server: a list of segments from the root down plus a prefix, printed and
// parsed in the syntax that the server type selects.
//
// SYNTAXES (family bits 0xF000, then the whole low byte):
//   0x1000 + 1        VMS           DEV:[A.B]     prefix DEV:, segments A, B
//   0x1000 + 4        drive letter  C:/a/b/       the drive is the first segment
//   0x1000 + 8        dotted        A.B.
//   0x1000 + 16 or 32 MVS           'A.B' or 'A.B.'  prefix "." marks a qualifier level,
//                                   an empty prefix a partitioned data set
//   0x1000 + other    slash         /a/b/         (a/b/ when the bit 0x04 is set)
//   0x2000            backslash     C:\a\b\       prefix C:
//   any other family  none          no segments, prints as ""
//
// An empty path (no path at all) differs from the root, a non-empty path without
// segments. Rules that concern MVS test either MVS bit (0x30).
//
// STORED FORM: "type prefixlen [prefix ]len seg len seg..." with byte lengths; a stored
// text comes from files and is checked, a bad length gives false and an empty path.
class CRemotePath {
public:
    CRemotePath();
    explicit CRemotePath(int nServerType);
    // Detects the syntax of an absolute path text and parses it.
    explicit CRemotePath(const std::string& path);
    // Parses an absolute path text in the given syntax.
    CRemotePath(const std::string& path, int nServerType);
    CRemotePath(const CRemotePath&) = default;
    CRemotePath& operator=(const CRemotePath&) = default;
    CRemotePath(CRemotePath&&) = default;
    CRemotePath& operator=(CRemotePath&&) = default;
    virtual ~CRemotePath() = default;

    void SetServer(const CServerInfo& server);

    bool IsEmpty() const { return m_bEmpty != 0; }
    std::string GetPath() const;
    bool HasParent() const { return !m_Segments.empty(); }
    std::string GetLastSegment() const;
    // A copy without the last segment (for MVS a qualifier level); at the top, an
    // unchanged copy.
    CRemotePath GetParent() const;
    bool IsSubdirOf(const CRemotePath& parent, bool bNoCase) const;
    bool operator==(const CRemotePath& other) const;
    bool operator!=(const CRemotePath& other) const { return !(*this == other); }
    // The same folder in the same syntax. Unlike ==, the server type's TLS bits are not
    // compared: they say how a connection is secured, not how its paths read.
    bool IsSameFolderAs(const CRemotePath& other) const;
    // The name of a file in this folder as the server expects it in commands.
    std::string FormatFilename(const std::string& name, bool bOmitPath = false) const;

    // Replaces the path by an absolute text; with bHasFile the text ends with a file
    // name, which is cut off and handed back in `text`. After false the path is unusable.
    bool SetPath(std::string& text, bool bHasFile);
    bool SetPath(std::string text);
    // Applies an absolute or relative text; the path changes only on success.
    bool ChangePath(std::string& text, bool bHasFile = false);
    bool AddSubdir(std::string name);

    std::string Serialize() const;
    bool Deserialize(const std::string& text);
    // Appends the segments of a stored tail ("len seg len seg...").
    bool AddSerializedSubdirs(const std::string& text);

private:
    void ParseAbsolute(const std::string& path);
    bool SetMvsFile(std::string fileText, std::string& fileName);
    void ApplyMvsPrefixOfLastSegment();

    static bool ChangeSlash(CRemotePath& w, std::string t, bool bHasFile, std::string& file);
    static bool ChangeDrive(CRemotePath& w, std::string t, bool bHasFile, std::string& file);
    static bool ChangeVms(CRemotePath& w, std::string t, bool bHasFile, std::string& file);
    static bool ChangeMvs(CRemotePath& w, std::string t, bool bHasFile, std::string& file);
    static bool ChangeBackslash(CRemotePath& w, std::string t, bool bHasFile, std::string& file);
    static bool ChangeSlashTail(CRemotePath& w, std::string t, bool bHasFile, std::string& file);

    int m_bEmpty = 1;
    std::vector<std::string> m_Segments;
    std::string m_Prefix;
    int m_nServerType = 0;
};
