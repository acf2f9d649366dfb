/*
 * Holds a remote folder as a prefix, a list of segments and an empty flag, and converts it to and
 * from the text form of each server syntax. The server type word selects the syntax in every
 * parser and printer, so it must be settled before a text is read. ParseAbsolute and SetPath
 * replace the path, while ChangePath also takes relative texts and hands them to one helper per
 * syntax. GetPath and FormatFilename print the result for the server, and Serialize and
 * Deserialize use a separate length-prefixed form for storage.
 */
#include "core/RemotePath.h"

#include "core/PathText.h"

using namespace pathtext;

namespace {

constexpr char kMvsMark = '\xDC'; // some MVS servers wrap their names in this byte

bool IsMvsMark(char c) { return c == kMvsMark; }

// Parses a data-set name: marks, apostrophes and leading dots go, runs of dots shrink to
// one; a final dot makes the path a qualifier level (prefix ".").
void ParseMvsText(std::string t, std::string& prefix, std::vector<std::string>& segments)
{
    // The marks stand outside the apostrophes, so they must go first. `'A..B.'` becomes `A.B.`,
    // which gives the prefix "." and the segments A and B; Split drops the empty piece after the
    // final dot.
    RemoveLeading(t, kMvsMark);
    RemoveTrailing(t, kMvsMark);
    RemoveLeading(t, '\'');
    RemoveTrailing(t, '\'');
    RemoveLeading(t, '.');
    CollapseRuns(t, '.');
    prefix = EndsWith(t, '.') ? "." : "";
    segments = Split(t, '.');
}

// Syntax bits that an absolute text of unknown syntax shows by itself.
int DetectSyntaxOfText(const std::string& t)
{
    // The first match decides, so the order matters: `C:/a.` is a drive path although it would
    // also pass the dotted test at the end.
    if (t.find(":[") != std::string::npos && EndsWith(t, ']'))
        return SERVERTYPE_VMS;
    if (t.size() >= 3 && IsAsciiLetter(t[0]) && t[1] == ':' && (t[2] == '\\' || t[2] == '/'))
        return SERVERTYPE_DOS;
    if (!t.empty() && IsMvsMark(t.front()) && IsMvsMark(t.back()))
        return SERVERTYPE_MVS;
    // A slash or backslash between the apostrophes rules out a data-set name, so a quoted slash
    // path is not taken for MVS.
    if (t.size() > 2 && t.front() == '\'' && t.back() == '\'' && t.find_first_of("/\\") == std::string::npos)
        return SERVERTYPE_MVS;
    if (t.size() >= 2 && t.front() != '/' && t.back() == '.')
        return SERVERTYPE_DOTTED;
    return 0;
}

// The detection of SetPath: the VMS test may add its bit beside one of the others, which
// then makes the path a slash path. There is no apostrophe test here.
int DetectSyntaxForSetPath(const std::string& original, const std::string& t, bool bHasFile)
{
    int bits = 0;
    const auto p = t.find(":[");
    // A ":[" that ends the text opens nothing and does not count. With a file name the closing
    // bracket may stand anywhere behind the opening one, as in `X:[A]F`; without one it must end
    // the text.
    if (p != std::string::npos && p != t.size() - 2) {
        if (bHasFile) {
            const auto r = t.rfind(']');
            if (r != std::string::npos && r > p + 1)
                bits |= SERVERTYPE_VMS;
        } else if (EndsWith(t, ']')) {
            bits |= SERVERTYPE_VMS;
        }
    }
    if (original.size() >= 3 && IsAsciiLetter(original[0]) && original[1] == ':' &&
        (original[2] == '\\' || original[2] == '/'))
        bits |= SERVERTYPE_DOS;
    else if (!t.empty() && IsMvsMark(t.front()) && IsMvsMark(t.back()))
        bits |= SERVERTYPE_MVS;
    else if (t.size() >= 2 && t.front() != '/' && t.back() == '.')
        bits |= SERVERTYPE_DOTTED;
    return bits;
}

void Append(std::vector<std::string>& segments, const std::vector<std::string>& pieces)
{
    segments.insert(segments.end(), pieces.begin(), pieces.end());
}

} // namespace

CRemotePath::CRemotePath() = default;

CRemotePath::CRemotePath(int nServerType) : m_nServerType(nServerType) {}

CRemotePath::CRemotePath(const std::string& path)
{
    const std::string t = TrimBlanks(path);
    m_nServerType = SERVERTYPE_FTP;
    if (t.empty())
        return;
    // Detection needs the trimmed text, since its tests look at the first and last characters; the
    // bits found then steer ParseAbsolute.
    m_nServerType |= DetectSyntaxOfText(t);
    ParseAbsolute(t);
}

CRemotePath::CRemotePath(const std::string& path, int nServerType) : m_nServerType(nServerType) { ParseAbsolute(path); }

void CRemotePath::ParseAbsolute(const std::string& path)
{
    // Only the type survives from the earlier state. A blank text gives the empty path, which
    // differs from a root: "/" under the slash syntax has no segments either, but its empty flag
    // is 0.
    std::string t = TrimBlanks(path);
    m_Segments.clear();
    m_Prefix.clear();
    m_bEmpty = t.empty() ? 1 : 0;
    if (t.empty())
        return;

    switch (SyntaxOf(m_nServerType)) {
    case Syntax::Vms: {
        // A text without both brackets cannot be split into device and folders and leaves the path
        // empty. `X:[A.B]` gives the prefix `X:` and the segments A and B.
        if (t.find('[') == std::string::npos || !EndsWith(t, ']')) {
            m_bEmpty = 1;
            return;
        }
        RemoveTrailing(t, ']');
        const auto open = t.find('[');
        m_Prefix = t.substr(0, open);
        m_Segments = Split(std::string_view(t).substr(open + 1), '.');
        return;
    }
    case Syntax::Dotted:
        // Turning dots into slashes lets the dotted syntax share the slash parser: `A.B.` becomes
        // `A/B/` and then the segments A and B.
        ReplaceAll(t, '.', '/');
        [[fallthrough]];
    case Syntax::Slash:
    case Syntax::Drive:
        ReplaceAll(t, '\\', '/');
        CollapseRuns(t, '/');
        RemoveLeading(t, '/');
        RemoveTrailing(t, '/');
        m_Segments = Split(t, '/');
        return;
    case Syntax::Mvs:
        ParseMvsText(t, m_Prefix, m_Segments);
        return;
    case Syntax::Backslash: {
        // The piece before the first backslash is the prefix: `C:\a\b` gives `C:` with a and b.
        // For `C:\` the trailing backslash is already gone, so the whole remaining text is the
        // prefix.
        RemoveTrailing(t, '\\');
        CollapseRuns(t, '\\');
        const auto first = t.find('\\');
        if (first == std::string::npos) {
            m_Prefix = t;
            return;
        }
        m_Prefix = t.substr(0, first);
        m_Segments = Split(std::string_view(t).substr(first + 1), '\\');
        return;
    }
    case Syntax::None:
        return;
    }
}

// Only the type is taken over; segments already held are not parsed again under the new syntax.
void CRemotePath::SetServer(const CServerInfo& server) { m_nServerType = server.m_nServerType; }

std::string CRemotePath::GetLastSegment() const { return m_Segments.empty() ? std::string() : m_Segments.back(); }

CRemotePath CRemotePath::GetParent() const
{
    CRemotePath parent(*this);
    // The parent of a root is the root itself, so a caller walking upwards must stop on something
    // other than an empty path.
    if (parent.m_Segments.empty())
        return parent;
    parent.m_Segments.pop_back();
    if (IsMvsType(m_nServerType))
        parent.m_Prefix = "."; // above a data set there is always a qualifier level
    return parent;
}

std::string CRemotePath::GetPath() const
{
    if (IsEmpty())
        return {};
    std::string out;
    switch (SyntaxOf(m_nServerType)) {
    case Syntax::Vms:
        out = m_Prefix + "[";
        for (const auto& segment : m_Segments)
            out += segment + ".";
        // Removes the dot the loop left after the last segment; without segments there is none,
        // and the result is the prefix followed by `[]`.
        RemoveTrailing(out, '.');
        return out + "]";
    case Syntax::Dotted:
        for (const auto& segment : m_Segments)
            out += segment + ".";
        return out;
    case Syntax::Mvs:
        out = "'";
        for (std::size_t i = 0; i < m_Segments.size(); ++i)
            out += (i ? "." : "") + m_Segments[i];
        // The prefix "." closes a qualifier level, so segments A and B print as `'A.B.'`, while a
        // data set with an empty prefix prints as `'A.B'`.
        return out + m_Prefix + "'";
    case Syntax::Slash:
    case Syntax::Drive:
        // On drive paths the first segment is the drive itself, so `C:` and a print as `C:/a/`;
        // without the drive bit a segment a prints as `/a/`.
        if (!HasDriveBit(m_nServerType))
            out = "/";
        for (const auto& segment : m_Segments)
            out += segment + "/";
        return out;
    case Syntax::Backslash:
        out = m_Prefix;
        if (!m_Segments.empty())
            out += "\\";
        for (const auto& segment : m_Segments)
            out += segment + "\\";
        return out;
    case Syntax::None:
        return {};
    }
    return {};
}

std::string CRemotePath::FormatFilename(const std::string& name, bool bOmitPath) const
{
    // Without a folder there is nothing to put in front, so the name is returned as it is, even
    // when it is empty.
    if (IsEmpty())
        return name;
    if (name.empty())
        return {};

    std::string out;
    switch (SyntaxOf(m_nServerType)) {
    case Syntax::Vms:
        return bOmitPath ? name : GetPath() + name;
    case Syntax::Dotted:
        if (bOmitPath)
            return name;
        for (const auto& segment : m_Segments)
            out += segment + ".";
        return out + name;
    case Syntax::Mvs:
        // A member of a partitioned data set is always named with its data set.
        if (m_Prefix == "." && bOmitPath)
            return name;
        out = "'";
        for (const auto& segment : m_Segments)
            out += segment + ".";
        // At a qualifier level the name is one more qualifier, otherwise it is a member: with
        // segments A and B, the name F gives `'A.B.F'` or `'A.B(F)'`. The dot the loop added must
        // go before the parenthesis.
        if (m_Prefix == ".") {
            out += name;
        } else {
            RemoveTrailing(out, '.');
            out += "(" + name + ")";
        }
        return out + "'";
    case Syntax::Slash:
    case Syntax::Drive:
        if (bOmitPath)
            return name;
        if (!HasDriveBit(m_nServerType))
            out = "/";
        for (const auto& segment : m_Segments)
            out += segment + "/";
        return out + name;
    case Syntax::Backslash:
        if (bOmitPath)
            return name;
        out = m_Prefix;
        if (!m_Segments.empty())
            out += "\\";
        for (const auto& segment : m_Segments)
            out += segment + "\\";
        return out + name;
    case Syntax::None:
        return {};
    }
    return {};
}

bool CRemotePath::operator==(const CRemotePath& other) const
{
    if (this == &other)
        return true;
    // The whole type word counts here, so the same folder with different TLS bits compares
    // unequal; IsSameFolderAs leaves those bits out.
    return m_bEmpty == other.m_bEmpty && m_Prefix == other.m_Prefix && m_nServerType == other.m_nServerType &&
           m_Segments == other.m_Segments;
}

bool CRemotePath::IsSameFolderAs(const CRemotePath& other) const
{
    return m_bEmpty == other.m_bEmpty && m_Prefix == other.m_Prefix &&
           (m_nServerType & ~SERVERTYPE_TLS_MASK) == (other.m_nServerType & ~SERVERTYPE_TLS_MASK) &&
           m_Segments == other.m_Segments;
}

bool CRemotePath::IsSubdirOf(const CRemotePath& parent, bool bNoCase) const
{
    if (this == &parent || IsEmpty() || parent.IsEmpty())
        return false;
    // The prefix (device, drive, MVS level) is always compared case-sensitively.
    if (m_Prefix != parent.m_Prefix || m_nServerType != parent.m_nServerType || m_Segments.empty())
        return false;
    // A path is not a subfolder of itself: it needs a segment beyond the parent's.
    if (m_Segments.size() <= parent.m_Segments.size())
        return false;
    for (std::size_t i = 0; i < parent.m_Segments.size(); ++i) {
        // Ignoring case folds ASCII letters only; other bytes must match exactly.
        const bool same = bNoCase ? LowerAscii(m_Segments[i]) == LowerAscii(parent.m_Segments[i])
                                  : m_Segments[i] == parent.m_Segments[i];
        if (!same)
            return false;
    }
    return true;
}

void CRemotePath::ApplyMvsPrefixOfLastSegment()
{
    // Needs at least one segment, which callers have to ensure. `B.` becomes the segment B with
    // the prefix ".", a level that can take more qualifiers; B without a dot clears the prefix and
    // is a data set.
    std::string& last = m_Segments.back();
    if (EndsWith(last, '.')) {
        RemoveTrailing(last, '.');
        m_Prefix = ".";
    } else {
        m_Prefix.clear();
    }
}

bool CRemotePath::AddSubdir(std::string name)
{
    name = TrimBlanks(name);
    if (name.empty())
        return false;
    // Below a partitioned data set there are only members, no folders.
    if (IsMvsType(m_nServerType) && m_Prefix != ".")
        return false;
    // The name becomes one segment as it stands; separators inside it are not split, so a text
    // naming several folders belongs in ChangePath.
    m_Segments.push_back(name);
    if (IsMvsType(m_nServerType))
        ApplyMvsPrefixOfLastSegment();
    m_bEmpty = 0;
    return true;
}

// Taking the text by value gives the other overload a string it can bind to and keeps the caller's
// own text untouched.
bool CRemotePath::SetPath(std::string text) { return SetPath(text, false); }

bool CRemotePath::SetPath(std::string& text, bool bHasFile)
{
    std::string t = TrimBlanks(text);
    m_bEmpty = t.empty() ? 1 : 0;
    if ((m_nServerType & SERVERTYPE_FAMILY_MASK) == 0)
        m_nServerType = SERVERTYPE_FTP;
    // The type is guessed only while an FTP type has no subtype yet. Bits found here stay in the
    // type, so later texts given to this object are read in the same syntax.
    if ((m_nServerType & SERVERTYPE_FAMILY_MASK) == SERVERTYPE_FTP && (m_nServerType & SERVERTYPE_SUBTYPE_MASK) == 0)
        m_nServerType |= DetectSyntaxForSetPath(text, t, bHasFile);
    m_Segments.clear();
    m_Prefix.clear();

    std::string file;
    switch (SyntaxOf(m_nServerType)) {
    case Syntax::Dotted:
        ReplaceAll(t, '.', '/');
        [[fallthrough]];
    case Syntax::Slash:
    case Syntax::Drive:
        ReplaceAll(t, '\\', '/');
        CollapseRuns(t, '/');
        RemoveLeading(t, '/');
        if (bHasFile) {
            // A text that ends with a separator names a folder, so there is no file name to cut
            // off.
            if (EndsWith(t, '/'))
                return false;
            const auto slash = t.rfind('/');
            if (slash == std::string::npos) {
                // A bare file name: the caller decides which folder it lies in.
                m_bEmpty = 1;
                text = t;
                return true;
            }
            // `/a/b/f` has lost its leading slash by now: f becomes the file and `a/b` is left to
            // be split into segments.
            file = t.substr(slash + 1);
            t.erase(slash);
        }
        RemoveTrailing(t, '/');
        m_Segments = Split(t, '/');
        break;
    case Syntax::Vms: {
        if (t.find('[') == std::string::npos)
            return false;
        if (bHasFile) {
            const auto close = t.rfind(']');
            // The file name is what follows the last closing bracket, so a bracket at the very end
            // means that none was given.
            if (close == std::string::npos || close == t.size() - 1)
                return false;
            file = t.substr(close + 1);
            t.erase(close + 1);
        }
        if (!EndsWith(t, ']'))
            return false;
        RemoveTrailing(t, ']');
        const auto open = t.find('[');
        if (open == std::string::npos) // the only "[" stood in the file name
            return false;
        m_Prefix = t.substr(0, open);
        m_Segments = Split(std::string_view(t).substr(open + 1), '.');
        break;
    }
    case Syntax::Mvs:
        ParseMvsText(t, m_Prefix, m_Segments);
        if (bHasFile) {
            // A final dot names a qualifier level and not a file. The check for segments also
            // protects the back() and pop_back() that follow.
            if (m_Prefix == "." || m_Segments.empty())
                return false;
            std::string fileText = m_Segments.back();
            m_Segments.pop_back();
            if (!SetMvsFile(fileText, file))
                return false;
        }
        break;
    case Syntax::Backslash: {
        if (bHasFile) {
            const auto last = t.rfind('\\');
            if (EndsWith(t, '\\') || last == std::string::npos)
                return false;
            file = t.substr(last + 1);
            t.erase(last);
        }
        RemoveTrailing(t, '\\');
        CollapseRuns(t, '\\');
        // Only a text with a drive and a folder passes: `C:\a` gives the prefix `C:`, and
        // splitting from position 3 skips the drive, the colon and the backslash.
        if (t.size() < 3 || t.compare(1, 2, ":\\") != 0)
            return false;
        m_Prefix = t.substr(0, 2);
        m_Segments = Split(std::string_view(t).substr(3), '\\');
        break;
    }
    case Syntax::None:
        break;
    }
    if (bHasFile)
        text = file;
    return true;
}

// The last qualifier of an MVS text that names a file: a sequential data set named by all
// its qualifiers, or a partitioned data set with its member in parentheses.
bool CRemotePath::SetMvsFile(std::string fileText, std::string& fileName)
{
    // Without parentheses `A.B.C` names a sequential data set: C is the file, and A and B stay as
    // a qualifier level, hence the prefix ".".
    if (fileText.find_first_of("()") == std::string::npos) {
        fileName = fileText;
        m_Prefix = ".";
        return true;
    }
    // Searching from position 1 demands at least one character of data-set name before the
    // parenthesis.
    const auto open = fileText.find('(', 1);
    if (open == std::string::npos || !EndsWith(fileText, ')'))
        return false;
    m_Segments.push_back(fileText.substr(0, open));
    m_Prefix.clear();
    // The 2 takes off both parentheses: in `B(M)` the opening one is at 1 and the size is 4, which
    // leaves one character, M. B has gone back to the segments because the data set acts as the
    // folder.
    fileName = fileText.substr(open + 1, fileText.size() - open - 2);
    return true;
}

bool CRemotePath::ChangePath(std::string& text, bool bHasFile)
{
    // The change is made on a copy that is assigned back only on success, so a refused text leaves
    // both this path and the caller's `text` as they were.
    CRemotePath w(*this);
    if ((w.m_nServerType & SERVERTYPE_FAMILY_MASK) == 0)
        w.m_nServerType = SERVERTYPE_FTP;
    const Syntax syntax = SyntaxOf(w.m_nServerType);
    // MVS names may carry meaningful blanks; every other syntax ignores surrounding ones.
    std::string t = syntax == Syntax::Mvs ? text : TrimBlanks(text);
    // An empty text means "stay here", which needs a folder to stay in and cannot supply a file
    // name.
    if (t.empty()) {
        if (IsEmpty() || bHasFile)
            return false;
        *this = w;
        return true;
    }

    std::string file;
    bool ok = false;
    switch (syntax) {
    case Syntax::Slash:
    case Syntax::Dotted:
        ok = ChangeSlash(w, t, bHasFile, file);
        break;
    case Syntax::Drive:
        ok = ChangeDrive(w, t, bHasFile, file);
        break;
    case Syntax::Vms:
        ok = ChangeVms(w, t, bHasFile, file);
        break;
    case Syntax::Mvs:
        ok = ChangeMvs(w, t, bHasFile, file);
        break;
    case Syntax::Backslash:
        ok = ChangeBackslash(w, t, bHasFile, file);
        break;
    case Syntax::None:
        ok = false;
        break;
    }
    if (!ok)
        return false;
    // The copy may have started out empty; an absolute text has now given it a place.
    w.m_bEmpty = 0;
    *this = w;
    if (bHasFile)
        text = file;
    return true;
}

bool CRemotePath::ChangeSlash(CRemotePath& w, std::string t, bool bHasFile, std::string& file)
{
    if (SyntaxOf(w.m_nServerType) == Syntax::Dotted) {
        // A dotted text always names its folder from the top.
        ReplaceAll(t, '.', '/');
        t.insert(0, "/");
    }
    ReplaceAll(t, '\\', '/');
    CollapseRuns(t, '/');
    // A leading slash starts again from the root, while anything else is appended and therefore
    // needs a path to build on.
    if (StartsWith(t, '/')) {
        w.m_Segments.clear();
        if (t != "/") // the root keeps its slash so that it is never taken for a file
            t.erase(0, 1);
    } else if (w.IsEmpty()) {
        return false;
    }
    return ChangeSlashTail(w, t, bHasFile, file);
}

bool CRemotePath::ChangeDrive(CRemotePath& w, std::string t, bool bHasFile, std::string& file)
{
    ReplaceAll(t, '\\', '/');
    CollapseRuns(t, '/');
    if (w.IsEmpty())
        return false;
    // The drive is stored as the first segment. `D:/x` brings its own and replaces everything,
    // while `/x` keeps the current one: from `C:` and a it leads to `C:` and x.
    if (t.size() >= 2 && t[1] == ':') {
        w.m_Segments.clear();
    } else if (StartsWith(t, '/')) {
        const std::string drive = w.m_Segments.empty() ? std::string("C:") : w.m_Segments.front();
        w.m_Segments.assign(1, drive);
        t.erase(0, 1);
    }
    return ChangeSlashTail(w, t, bHasFile, file);
}

// The common end of slash-like changes: cut off a file name, append the folders.
bool CRemotePath::ChangeSlashTail(CRemotePath& w, std::string t, bool bHasFile, std::string& file)
{
    // The text can be empty here, because ChangeDrive strips the slash from a lone "/"; that names
    // a folder and no file.
    if (bHasFile && (t.empty() || EndsWith(t, '/')))
        return false;
    RemoveTrailing(t, '/');
    if (bHasFile) {
        const auto slash = t.rfind('/');
        // A name without a slash lies in the folder `w` already stands for, so the segments need
        // no change.
        if (slash == std::string::npos) {
            file = t;
            return true;
        }
        file = t.substr(slash + 1);
        t.erase(slash);
        RemoveTrailing(t, '/');
    }
    Append(w.m_Segments, Split(t, '/'));
    return true;
}

bool CRemotePath::ChangeVms(CRemotePath& w, std::string t, bool bHasFile, std::string& file)
{
    const auto open = t.find('[');
    // A text without brackets is relative: it is wholly a file name, or dotted folders such as
    // `A.B` to append.
    if (open == std::string::npos) {
        if (t.find(']') != std::string::npos)
            return false;
        if (bHasFile) {
            if (w.IsEmpty())
                return false;
            file = t;
            return true;
        }
        CollapseRuns(t, '.');
        Append(w.m_Segments, Split(t, '.'));
        return true;
    }

    const auto close = t.rfind(']');
    if (close == std::string::npos)
        return false;
    const bool closesText = close == t.size() - 1;
    // With a file, text must follow the closing bracket; without one, the bracket must end the
    // text. Equal flags therefore mean a mismatch.
    if (bHasFile == closesText || close <= open)
        return false;
    const std::string inner = t.substr(open + 1, close - open - 1);
    // The outer search took the first opening and the last closing bracket, so any bracket in
    // between means more than one group.
    if (inner.find_first_of("[]") != std::string::npos)
        return false;
    if (bHasFile)
        file = t.substr(close + 1);
    w.m_Prefix = t.substr(0, open);
    w.m_Segments = Split(inner, '.');
    return true;
}

bool CRemotePath::ChangeMvs(CRemotePath& w, std::string t, bool bHasFile, std::string& file)
{
    RemoveLeading(t, kMvsMark);
    RemoveTrailing(t, kMvsMark);
    const bool quoted = StartsWith(t, '\'');
    if (quoted && !EndsWith(t, '\''))
        return false;
    if (!quoted && EndsWith(t, '\''))
        return false;
    // A quoted name is complete by itself, and an unquoted one is read the same way when there is
    // no current path. SetPath then leaves the file name in `t`.
    if (quoted || w.IsEmpty()) {
        if (!w.SetPath(t, bHasFile))
            return false;
        if (bHasFile)
            file = t;
        return true;
    }

    // Relative: qualifiers can only be added below a qualifier level.
    if (w.m_Prefix != ".")
        return false;
    RemoveLeading(t, '.');
    CollapseRuns(t, '.');
    const bool endsWithDot = EndsWith(t, '.');
    // Below `'A.B.'` the text `C.D` leads to the data set `'A.B.C.D'`, and `C.D.` to a further
    // qualifier level.
    Append(w.m_Segments, Split(t, '.'));
    w.m_Prefix = endsWithDot ? "." : "";
    if (!bHasFile)
        return true;
    if (w.m_Prefix == "." || w.m_Segments.empty())
        return false;
    std::string fileText = w.m_Segments.back();
    w.m_Segments.pop_back();
    // The last qualifier was taken off again so that SetMvsFile can decide between a file at this
    // level and a member, and set the prefix to match.
    return w.SetMvsFile(fileText, file);
}

bool CRemotePath::ChangeBackslash(CRemotePath& w, std::string t, bool bHasFile, std::string& file)
{
    if (bHasFile && EndsWith(t, '\\'))
        return false;
    RemoveTrailing(t, '\\');
    CollapseRuns(t, '\\');
    if (StartsWith(t, '\\')) {
        w.m_Segments.clear(); // the drive stays
        t.erase(0, 1);
    } else if (w.IsEmpty()) {
        return false;
    }
    if (bHasFile) {
        const auto last = t.rfind('\\');
        // The file is cut off before the drive is looked at: `D:\a\f` gives the file f and leaves
        // `D:\a` for the steps below.
        file = last == std::string::npos ? t : t.substr(last + 1);
        if (file.find(':') != std::string::npos)
            return false;
        t.erase(last == std::string::npos ? 0 : last);
    }
    // A new drive replaces both prefix and folders. Its colon is removed with it, so another one
    // further on is refused.
    if (t.size() >= 2 && t[1] == ':') {
        w.m_Segments.clear();
        w.m_Prefix = t.substr(0, 2);
        t.erase(0, 2);
        RemoveLeading(t, '\\');
        if (t.find(':') != std::string::npos)
            return false;
    } else if (t.find(':') != std::string::npos) {
        return false;
    }
    Append(w.m_Segments, Split(t, '\\'));
    return true;
}

// ---- Stored form -------------------------------------------------------------------

namespace {

// The two failures are kept apart for AddSerializedSubdirs, which drops the whole path on
// BadLength but keeps it on Malformed; Deserialize treats them alike.
enum class ReadResult { Ok, BadLength, Malformed };

// A stored length: decimal digits only, no sign, at most `limit`. Anything else (a sign,
// other characters, an empty field, a length beyond the text) is refused, since stored
// texts come from files that anybody may have edited.
bool ReadLength(std::string_view field, std::size_t limit, std::size_t& length)
{
    if (field.empty())
        return false;
    length = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        length = length * 10 + static_cast<std::size_t>(c - '0');
        // Testing after each digit stops a long number before it can overflow, since `length`
        // never exceeds the limit when it is multiplied.
        if (length > limit)
            return false;
    }
    return true;
}

// The type field: an optional sign and digits; reading ends at any other character and
// no digits read as 0. A value outside the range of int is refused.
bool ReadType(std::string_view field, int& type)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        // One more than the largest int is let through here because it is valid with a minus sign;
        // the check after the sign is applied refuses it for positive values.
        if (value > 2147483648LL)
            return false;
    }
    value = negative ? -value : value;
    if (value > 2147483647LL)
        return false;
    type = static_cast<int>(value);
    return true;
}

// Reads "length blank segment" groups from `pos` to the end, one blank between groups.
// A length of 0 appends nothing, so an empty segment in the middle leaves two blanks and
// makes reading fail, and an empty last segment is dropped.
ReadResult ReadGroups(std::string_view text, std::size_t pos, std::vector<std::string>& segments)
{
    // `1 a 2 bc` reads a, moves to position 4, reads bc, and ends at position 9, past the size of
    // 8. Because lengths mark the ends, a segment may contain blanks itself.
    while (pos < text.size()) {
        const auto blank = text.find(' ', pos);
        if (blank == std::string_view::npos || blank == pos)
            return ReadResult::Malformed;
        const std::size_t start = blank + 1;
        std::size_t length = 0;
        // The limit is the text left after the blank, so the substr below always gets its full
        // length.
        if (!ReadLength(text.substr(pos, blank - pos), text.size() - start, length))
            return ReadResult::BadLength;
        if (length == 0) {
            pos = start;
            continue;
        }
        segments.emplace_back(text.substr(start, length));
        pos = start + length + 1;
    }
    return ReadResult::Ok;
}

} // namespace

std::string CRemotePath::Serialize() const
{
    if (IsEmpty())
        return {};
    // Writes the type, the prefix length, the prefix if there is one, and the segment groups;
    // lengths count bytes. Segments a and bc without a prefix end in `0 1 a 2 bc`. A root ends
    // with the blank after the 0, which Deserialize needs to find the end of that field.
    std::string out = std::to_string(m_nServerType) + " " + std::to_string(m_Prefix.size()) + " ";
    if (!m_Prefix.empty())
        out += m_Prefix + " ";
    for (std::size_t i = 0; i < m_Segments.size(); ++i) {
        if (i)
            out += " ";
        out += std::to_string(m_Segments[i].size()) + " " + m_Segments[i];
    }
    return out;
}

bool CRemotePath::Deserialize(const std::string& text)
{
    const int typeBefore = m_nServerType;
    // The path counts as empty until everything has been read, so a refused text leaves an empty
    // path with its former type.
    m_bEmpty = 1;
    m_Prefix.clear();
    m_Segments.clear();
    auto fail = [&] {
        m_nServerType = typeBefore;
        m_Prefix.clear();
        m_Segments.clear();
        return false;
    };

    const std::string_view view(text);
    const auto typeEnd = view.find(' ');
    if (typeEnd == std::string_view::npos || typeEnd == 0)
        return fail();
    int type = 0;
    if (!ReadType(view.substr(0, typeEnd), type))
        return fail();

    const auto prefixLengthEnd = view.find(' ', typeEnd + 1);
    // The second condition refuses an empty length field, that is, two blanks in a row after the
    // type.
    if (prefixLengthEnd == std::string_view::npos || prefixLengthEnd < typeEnd + 2)
        return fail();
    std::size_t pos = prefixLengthEnd + 1;
    std::size_t prefixLength = 0;
    if (!ReadLength(view.substr(typeEnd + 1, prefixLengthEnd - typeEnd - 1), view.size() - pos, prefixLength))
        return fail();
    if (prefixLength != 0) {
        m_Prefix = text.substr(pos, prefixLength);
        // The extra 1 skips the blank after the prefix. If the text ends there, `pos` lies past
        // the end and ReadGroups reads nothing.
        pos += prefixLength + 1;
    }
    if (ReadGroups(view, pos, m_Segments) != ReadResult::Ok)
        return fail();

    m_nServerType = type;
    m_bEmpty = 0;
    return true;
}

bool CRemotePath::AddSerializedSubdirs(const std::string& text)
{
    if (text.empty())
        return true;
    // The same rule as in AddSubdir: only a qualifier level can take further segments.
    if (IsMvsType(m_nServerType) && m_Prefix != ".")
        return false;
    // The text holds groups only, without type or prefix, so reading starts at 0 and adds to the
    // segments already present.
    switch (ReadGroups(text, 0, m_Segments)) {
    case ReadResult::Ok:
        break;
    case ReadResult::BadLength:
        // A length that cannot be trusted makes the whole path untrustworthy.
        m_bEmpty = 1;
        m_Prefix.clear();
        m_Segments.clear();
        return false;
    case ReadResult::Malformed:
        return false; // the groups in front of the bad one stay appended
    }
    // The last segment may have been stored with a final dot, which decides between a qualifier
    // level and a data set.
    if (IsMvsType(m_nServerType) && !m_Segments.empty())
        ApplyMvsPrefixOfLastSegment();
    return true;
}
