/*
 * Declares functions that each return a constant reference to the table of one option page. A page
 * class passes its table to the COptionsPage constructor, as the speed limit and view/edit pages
 * do before adding widgets of their own in BuildExtra.
 */
#pragma once

#include "dialogs/OptionsPage.h"

// The tables of the option pages that need no code of their own.
namespace optionpages {

const OptionPageSpec& Connection();
const OptionPageSpec& Firewall();
const OptionPageSpec& Proxy();
const OptionPageSpec& FtpProxy();
const OptionPageSpec& Gss();
const OptionPageSpec& DirCache();
const OptionPageSpec& Ident();
const OptionPageSpec& Sftp();
const OptionPageSpec& Transfer();
const OptionPageSpec& TransferType();
const OptionPageSpec& SpeedLimit();
const OptionPageSpec& Compression();
const OptionPageSpec& Interface();
const OptionPageSpec& LocalView();
const OptionPageSpec& RemoteView();
const OptionPageSpec& Language();
const OptionPageSpec& Misc();
const OptionPageSpec& ViewEdit();
const OptionPageSpec& PaneLayout();
const OptionPageSpec& Logging();
const OptionPageSpec& Debug();

} // namespace optionpages
