#pragma once

#include <string>

// The program's help, an HTML document that the user's browser shows: "MorovantaFrench.html"
// when the language in use is French and that file is there, otherwise "Morovanta.html", in
// the folder help/ beside the program or, for an installed program, in its data folder.
// Without either the path beside the program (which then does not exist) is given.
std::string ProgramHelpFile();

// The places of the help the program opens, by their names in the document: the contents,
// the index and the search, and the topic of each options page by the page's title id.
inline constexpr const char* kHelpContentsTopic = "contents";
inline constexpr const char* kHelpIndexTopic = "index";
inline constexpr const char* kHelpSearchTopic = "search";
inline constexpr const char* kHelpOptionsTopic = "configuration";
std::string OptionsPageHelpTopic(unsigned int pageTitleId);
