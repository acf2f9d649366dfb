#pragma once

#include <string>

// The servers that a Kerberos logon is tried with: a list of host names or domain suffixes,
// each entry ending with ";". A host matches an entry when it is that entry or ends with "."
// and the entry; case does not matter. Text after the last ";" is no entry.
bool IsGssEnabledServer(const std::string& host, const std::string& serverList);

// Whether a Kerberos logon is tried with the host: Kerberos is on and the host's official
// name (looked up, else the host as given) is on the OPTION_GSSENABLEDSERVERS list. The
// look-up blocks the caller.
bool IsGssServerHost(const std::string& host);
