#pragma once

#include <string>
#include <vector>

// Deleting local files and folders from the local list and tree, and telling the user
// which of them could not be deleted and why.
namespace localdelete {

// Moves `path` to the trash, or removes it with everything in it when `forGood`. On
// failure returns false and sets `reason` to what the system said.
bool DeleteEntry(const std::string& path, bool forGood, std::string& reason);

// One line per entry that could not be deleted: "name: reason".
struct CFailures {
    void Add(const std::string& name, const std::string& reason) { m_Lines.push_back(name + ": " + reason); }
    bool Empty() const { return m_Lines.empty(); }
    // Shows the lines in one message box; nothing when every entry went.
    void Show() const;
    std::vector<std::string> m_Lines;
};

} // namespace localdelete
