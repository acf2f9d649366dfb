#pragma once

#include <string>

// The address that active mode announces in PORT (OPTION_TRANSFERIP) or EPRT
// (OPTION_TRANSFERIPV6). The option holds an address or a host name, such as the name
// of a router's changing external address. A name is looked up on a thread of its own,
// never on the protocol thread: the look-up starts when an operation chooses active
// mode (PrefetchAnnouncedAddress), some commands before PORT or EPRT needs its answer,
// and an answer is kept with the option's text for a minute, so a run of transfers
// looks the name up once.
namespace ftptransfer {

// Starts looking up the option of `family` (AF_INET or AF_INET6) in the background
// unless it is empty or an address, a fresh answer is kept or a look-up is running.
void PrefetchAnnouncedAddress(int family);

// The address text to announce for `family`: the option itself when it is an address,
// else the answer for its name, waiting only for a look-up that has not ended yet;
// "" when the option is empty or the name gives no address of the family.
std::string AnnouncedAddress(int family);

// Forgets every kept answer (tests).
void ForgetAnnouncedAddresses();

} // namespace ftptransfer
