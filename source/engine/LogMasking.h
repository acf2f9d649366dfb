#pragma once

#include <string>
#include <string_view>

// The form of a command line for the message log, with its secrets hidden: after "PASS "
// or "ACCT " the secret is shown as "****"; after "SITE PSWD " each argument is, inside
// the quotes and between the blanks that separate them. The mask says nothing about the
// secret's length. The command word is matched without
// regard to case, after any leading blanks, since servers take it in any case. Every
// other line comes back unchanged.
std::string MaskSecretsForLog(std::string_view line);
