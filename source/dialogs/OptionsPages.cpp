/*
 * Holds the tables from which the option pages are built: a function per page returns its template
 * id, title id, fields in display order and, where controls depend on each other, an enabling
 * rule. Small helpers create the fields, and Grouped and Join assemble them into one list. A spec
 * is a function-local static, built on the first call and shared afterwards, which suits
 * COptionsPage because it keeps a reference. Rules read values by the first id of a field but
 * enable controls by their own ids.
 */
#include "dialogs/OptionsPages.h"

#include "core/OptionTable.h"

namespace optionpages {
namespace {

// Leaves bit, length limit, range and group at the defaults of OptionField; the other helpers
// start from this and set what differs.
OptionField Make(std::vector<int> ids, FieldControl control, QStringList labels, int option,
                 FieldStore store = FieldStore::Plain)
{
    OptionField field;
    field.ids = std::move(ids);
    field.control = control;
    field.labels = std::move(labels);
    field.option = option;
    field.store = store;
    return field;
}

// Works on its own copy and returns it, so a call can be wrapped around a field right inside a
// table.
OptionField InGroup(OptionField field, const QString& group)
{
    field.group = group;
    return field;
}

// Made to wrap Number, because PullField checks the range for Integer fields and not for Text
// ones. The digits-only validator keeps a minus sign from being typed, so the minimum should not
// be negative.
OptionField Ranged(OptionField field, int minimum, int maximum)
{
    field.numbersOnly = true;
    field.minimum = minimum;
    field.maximum = maximum;
    return field;
}

OptionField Check(int id, const QString& label, int option, FieldStore store = FieldStore::Plain)
{
    return Make({id}, FieldControl::Check, {label}, option, store);
}

// The value is the position of the chosen button, kept under the first id. The order of ids and
// labels therefore decides what number goes into the option, and the ids need not ascend: with
// {1177, 1175, 1179}, choosing 1175 makes Number(1177) return 1.
OptionField Radio(std::vector<int> ids, QStringList labels, int option, FieldStore store = FieldStore::Plain)
{
    return Make(std::move(ids), FieldControl::Radio, std::move(labels), option, store);
}

// The digits-only flag restricts typing but sets no range; the value stays text in the page.
OptionField Edit(int id, const QString& label, int option, FieldStore store = FieldStore::Plain, int maxLength = 0,
                 bool numbersOnly = false)
{
    OptionField field = Make({id}, FieldControl::Text, {label}, option, store);
    field.maxLength = maxLength;
    field.numbersOnly = numbersOnly;
    return field;
}

// Fixes the store as Scrambled, so a password field cannot be declared with a plain copy into its
// option by leaving out an argument.
OptionField Password(int id, const QString& label, int option, int maxLength = 0)
{
    OptionField field = Make({id}, FieldControl::Password, {label}, option, FieldStore::Scrambled);
    field.maxLength = maxLength;
    return field;
}

// Without Ranged around it the field accepts a minus sign and the whole range of int.
OptionField Number(int id, const QString& label, int option, FieldStore store = FieldStore::Plain)
{
    return Make({id}, FieldControl::Integer, {label}, option, store);
}

// Puts the caption in front of the items, where BuildWindow expects it. The list is passed by
// value, so shared lists such as kListStyles are not changed by the prepend.
OptionField DropDown(int id, const QString& label, QStringList items, int option)
{
    items.prepend(label);
    return Make({id}, FieldControl::DropDown, std::move(items), option);
}

// Several checks can share one option, each with its own bit, and a set bit means hidden. On the
// local view page a value of 5 (1 + 4) clears the checks for file size and modification time and
// leaves file type checked.
OptionField Shown(int id, const QString& label, int option, int bit)
{
    OptionField field = Make({id}, FieldControl::Check, {label}, option, FieldStore::ShownWhenBitClear);
    field.bit = bit;
    return field;
}

// Notes all carry id 0. That does no harm because UpdateData skips labels, so they neither read
// nor write a value.
OptionField Note(const QString& text) { return Make({0}, FieldControl::Label, {text}, 0, FieldStore::None); }

// Sets the title on the whole list and replaces a group that a field already had.
std::vector<OptionField> Grouped(const QString& group, std::vector<OptionField> fields)
{
    for (OptionField& field : fields)
        field.group = group;
    return fields;
}

// Keeps the order of the parts, which is the order on the page. The fields are copied because the
// elements of an initializer_list are const.
std::vector<OptionField> Join(std::initializer_list<std::vector<OptionField>> parts)
{
    std::vector<OptionField> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The two interval fields can be edited while Keep Alive, check 1001, is set. Ids are unique
// within a page and not across pages: on the proxy page 1001 is the logon check.
void ConnectionRule(COptionsPage& page) { page.Enable({1052, 1051}, page.Number(1001) != 0); }

// Three independent pairs: the port range follows 1083, and each address field follows the check
// above it.
void FirewallRule(COptionsPage& page)
{
    page.Enable({1086, 1085}, page.Number(1083) != 0);
    page.Enable({1257}, page.Number(1255) != 0);
    page.Enable({1258}, page.Number(1256) != 0);
}

void ProxyRule(COptionsPage& page)
{
    // The type is the position in the radio group: 0 is a direct connection, 1 SOCKS4, 2 SOCKS4A,
    // 3 SOCKS5 and 4 HTTP 1.1. With 2, host and port are enabled but the logon check, user and
    // password are not; with 3, user and password also need the logon check. Reordering the
    // buttons would break these numbers.
    const int type = page.Number(1138);
    const bool logonKinds = type == 3 || type == 4;
    page.Enable({1131, 1133}, type != 0);
    page.Enable({1001}, type != 0 && logonKinds);
    page.Enable({1134, 1132}, type != 0 && logonKinds && page.Number(1001) != 0);
}

// Here 1140 is the first id of the type group, so it holds the chosen position, and 0 is "None".
// On the proxy page the same id is just the third button of another group.
void FtpProxyRule(COptionsPage& page) { page.Enable({1022, 1023, 1024, 1025}, page.Number(1140) != 0); }

// Leaves out 1087 itself, so the user can set the check again after clearing it.
void IdentRule(COptionsPage& page) { page.Enable({1088, 1089, 1090, 1091}, page.Number(1087) != 0); }

void TransferRule(COptionsPage& page) { page.Enable({1117}, page.Number(1119) != 0); }

// Position 1 is the constant limit and enables its value field; position 2 is the choice of speed
// limit rules. The ids enabled for position 2 are not in this page's table, and Enable acts on
// them when controls with these ids exist.
void SpeedLimitRule(COptionsPage& page)
{
    page.Enable({1182}, page.Number(1177) == 1);
    page.Enable({1181, 1180, 1178, 1176, 1174}, page.Number(1177) == 2);
    page.Enable({1191}, page.Number(1186) == 1);
    page.Enable({1190, 1189, 1187, 1185, 1183}, page.Number(1186) == 2);
}

// Position 0 is "Always use the following configuration", so the seven checks for the visible
// parts can be edited then, and are disabled when the last used configuration is remembered.
void InterfaceRule(COptionsPage& page)
{
    page.Enable({1161, 1162, 1163, 1164, 1165, 1166, 1167}, page.Number(1229) == 0);
}

// The list style, columns and status bar follow "always use" and the Details style.
void ViewRule(COptionsPage& page, int radio, int style, std::initializer_list<int> columns, int statusBar)
{
    // Both tests are for position 0: "Always use" in the radio group and "Details" in kListStyles.
    // With "Always use" and "Large Icons" (2), the style list and status bar check are enabled but
    // the column checks are not.
    const bool always = page.Number(radio) == 0;
    page.Enable({style, statusBar}, always);
    page.Enable(columns, always && page.Number(style) == 0);
}

void LocalViewRule(COptionsPage& page) { ViewRule(page, 1271, 1098, {1096, 1100, 1099}, 1232); }

void RemoteViewRule(COptionsPage& page) { ViewRule(page, 1101, 1109, {1107, 1272, 1103, 1110, 1104, 1253}, 1233); }

// 1278 is the font button, which comes from COptionsLoggingPage::BuildExtra and not from the
// table. It exists by the time the rule first runs, since BuildWindow calls BuildExtra before
// ApplyRule.
void LoggingRule(COptionsPage& page)
{
    page.Enable({1013}, page.Number(1273) != 0);
    page.Enable({1278}, page.Number(1279) != 0);
}

// The position in these lists is the value of the field, so a new entry belongs at the end; one in
// the middle would change the meaning of stored numbers. ViewRule also relies on "Details" being
// first. As they are built during static initialisation, the view specs must not be requested from
// another file's static initialisers.
const QStringList kListStyles = {"Details", "List", "Large Icons", "Small Icons"};
const QStringList kSizeFormats = {"Auto", "Bytes", "KB", "MB"};
const QStringList kDoubleClick = {"Transfer", "Open", "Add to queue"};

} // namespace

// The labels of 1052 and 1051 read as one sentence across two rows, as do those of 1018 and 1075,
// so their order matters. The timeout calls Make directly because no helper creates an Unsigned
// field. The two retry fields follow each other and so share a box.
const OptionPageSpec& Connection()
{
    static const OptionPageSpec spec{
        102,
        2800,
        {
            Check(1001, "&Enable the Keep Alive system", OPTION_USEKEEPALIVE),
            Edit(
                1052,
                "Send Keep Alive commands like \"PWD\", \"REST 0\", \"TYPE A\", \"TYPE I\" at random intervals between",
                OPTION_INTERVALLOW, FieldStore::DecimalText),
            Edit(1051, "and (seconds)", OPTION_INTERVALHIGH, FieldStore::DecimalText),
            InGroup(Make({1193}, FieldControl::Unsigned,
                         {"If zero bytes are transfered within (seconds), assume that the connection timed out and "
                          "disconnect."},
                         OPTION_TIMEOUTLENGTH),
                    "&Timeout Detection"),
            InGroup(Edit(1018, "When disconnected from server during transfer, wait (seconds)", OPTION_RETRYDELAY,
                         FieldStore::DecimalText),
                    "Retry Settings"),
            InGroup(Edit(1075, "between login attempts and try again up to (times)", OPTION_NUMRETRIES,
                         FieldStore::DecimalText),
                    "Retry Settings"),
            Check(1287, "Enable IPv6 support", OPTION_ENABLEIPV6),
            Edit(1289, "&Default password for anonymous logins:", OPTION_ANONYMOUSPASSWORD),
        },
        ConnectionRule};
    return spec;
}

// Each transfer address option is behind two fields: the edit holds the address, and the check is
// set when that text is not empty. Both entries name the same option, so a change to one has to
// fit the other. Five characters are enough for the highest port number, 65535.
const OptionPageSpec& Firewall()
{
    static const OptionPageSpec spec{
        109,
        2803,
        {
            Note("By default Morovanta uses any available local port to establish connections and transfers. If you "
                 "want Morovanta to use only a small range of ports, please enter the port range below."),
            Check(1083, "&Limit local ports used by Morovanta", OPTION_LIMITPORTRANGE),
            Edit(1086, "Lo&west available port:", OPTION_PORTRANGELOW, FieldStore::DecimalText, 5),
            Edit(1085, "&Highest available port:", OPTION_PORTRANGEHIGH, FieldStore::DecimalText, 5),
            Note("If you can connect to ftp servers but if you have difficulties to setup a file transfer, you should "
                 "try to enable passive mode."),
            Check(1084, "&Passive Mode", OPTION_PASV),
            Check(1255, "&Use the following IP address for non-passive transfers:", OPTION_TRANSFERIP,
                  FieldStore::SetWhenNotEmpty),
            Edit(1257, "", OPTION_TRANSFERIP),
            Check(1256, "&Use the following IP address for non-passive transfers if using IPv6:", OPTION_TRANSFERIPV6,
                  FieldStore::SetWhenNotEmpty),
            Edit(1258, "", OPTION_TRANSFERIPV6),
        },
        FirewallRule};
    return spec;
}

// The check 1001 stands below the user and password fields that it enables. That works because
// rules go by id, so the order of the table affects just the layout. The type group has no frame
// title and therefore sits outside the "Proxy details" box.
const OptionPageSpec& Proxy()
{
    static const OptionPageSpec spec{
        103, 2811,
        Join({
            {Note("Please choose your proxy type:"), Radio({1138, 1139, 1140, 1141, 1142},
                                                           {"&direct connection (no proxy)", "SOCKS&4 proxy",
                                                            "SOCKS4&A proxy", "SOCKS&5 proxy", "&HTTP 1.1 proxy"},
                                                           OPTION_PROXYTYPE)},
            Grouped("Proxy details",
                    {
                        Edit(1131, "&Host:", OPTION_PROXYHOST),
                        Edit(1133, "&Port:", OPTION_PROXYPORT, FieldStore::DecimalText),
                        Edit(1134, "&User:", OPTION_PROXYUSER, FieldStore::Plain, 255),
                        Password(1132, "Pass&word:", OPTION_PROXYPASS, 255),
                        Check(1001, "U&se User / Pass (for SOCKS5 and HTTP1.1 proxy only)", OPTION_PROXYUSELOGON),
                    }),
        }),
        ProxyRule};
    return spec;
}

// The port is an Integer field here, so an empty or non-numeric entry is refused on saving, unlike
// the port on the proxy page, which is kept as text. No range is set for it.
const OptionPageSpec& FtpProxy()
{
    static const OptionPageSpec spec{
        110,
        2804,
        {
            Edit(1022, "Proxy &host", OPTION_FWHOST),
            Number(1023, "&Port", OPTION_FWPORT),
            Edit(1024, "&User", OPTION_FWUSER),
            Password(1025, "P&ass", OPTION_FWPASS),
            InGroup(Radio({1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148},
                          {"None", "SITE hostname", "USER after logon", "Proxy OPEN", "Transparent",
                           "USER RemoteID@Remotehost", "USER FireID@Remotehost", "USER RemoteID@RemoteHost FireID",
                           "USER RemoteID@fireID@remoteHost"},
                          OPTION_LOGONTYPE),
                    "Proxy &type"),
        },
        FtpProxyRule};
    return spec;
}

// The List field creates no control; it gives the server text a place in the page's values under
// 1158, for the page that builds the list itself. There is no rule, but ApplyRule still calls
// OnChanged, where a COptionsListPage enables its list by the gate check.
const OptionPageSpec& Gss()
{
    static const OptionPageSpec spec{
        111,
        2805,
        {
            Note("You need to have Kerberos installed. If not, this feature won't work. If enabled, Morovanta will use "
                 "GSS authentication and encryption for the servers listed below."),
            Check(1205, "&Enable Kerberos GSS support", OPTION_USEGSS),
            Note("For each server whose address ends with a string in the list, GSS will be used. Please enter only "
                 "servers that support GSS."),
            Make({1158}, FieldControl::List, {}, OPTION_GSSENABLEDSERVERS),
            Note("A valid Kerberos version 5 ticket is required before GSS will work"),
        }};
    return spec;
}

// Hours, minutes and seconds are three views of one option: 2, 5 and 30 stand for 7530 seconds.
// The largest input, 596522 hours with 59 minutes and 59 seconds, makes 2147482799 and still fits
// a 32-bit int, while one hour more would exceed 2147483647. With NotZero, any option value other
// than 0 selects "Use cache".
const OptionPageSpec& DirCache()
{
    static const OptionPageSpec spec{
        108,
        2802,
        {
            Note("On this page you can configure the remote directory cache"),
            Radio({1081, 1082}, {"&Don't use cache", "&Use cache"}, OPTION_USEDIRECTORYCACHE, FieldStore::NotZero),
            Note("Maximum time a directory will be cached:"),
            // The parts are bounded so that their sum in seconds always fits the option.
            Ranged(Number(1078, "&hours,", OPTION_MAXDIRCACHETIME, FieldStore::Hours), 0, 596522),
            Ranged(Number(1079, "&minutes,", OPTION_MAXDIRCACHETIME, FieldStore::Minutes), 0, 59),
            Ranged(Number(1080, "&seconds", OPTION_MAXDIRCACHETIME, FieldStore::Seconds), 0, 59),
        }};
    return spec;
}

// The first check governs the other four fields through IdentRule; their values are kept while
// they are disabled.
const OptionPageSpec& Ident()
{
    static const OptionPageSpec spec{
        112,
        2806,
        {
            Note("Some FTP servers require that you have an Ident server running when connecting to them."),
            Check(1087, "&Enable Ident server", OPTION_USEIDENTSERVER),
            Edit(1091, "&User ID:", OPTION_IDENTUSERID),
            Edit(1090, "&System:", OPTION_IDENTOS),
            Check(1088, "Enable only when &connecting", OPTION_IDENTWHENCONNECTINGONLY),
            Check(1089, "Only accept requests from the same &IP", OPTION_IDENTREPLYSAMEIP),
        },
        IdentRule};
    return spec;
}

// Both groups use position 0 for "Default", 1 and 2 for the explicit choices. The button with id
// 1254 has position 2 because it stands third, whatever its number. Id 1256 starts a group here,
// while on the firewall page it is a check.
const OptionPageSpec& Sftp()
{
    static const OptionPageSpec spec{
        128,
        2817,
        {
            Note("SFTP connections are made with the parts of an SSH toolkit. This page overrides some of its default "
                 "options. "
                 "The toolkit uses SSH2 unless told otherwise; its SSH2 implementation can be slow, and forcing SSH1 "
                 "may help "
                 "users who do not need the extra security of SSH2. Keep in mind that not all servers support this."),
            Note("Use &Compression:"),
            Radio({1236, 1237, 1254}, {"Default", "Yes", "No"}, OPTION_SSHUSECOMPRESSION),
            Note("Protocol selection:"),
            Radio({1256, 1240, 1241}, {"Default", "Use SSH1", "Use SSH2"}, OPTION_SSHFORCEPROTOCOL),
        }};
    return spec;
}

// The length limits also cap the values: six digits allow a file size up to 999999 bytes, and two
// digits up to 99 transfers at a time. The action for existing files is stored as a position from
// 0, "Ask", to 5, "Skip".
const OptionPageSpec& Transfer()
{
    static const OptionPageSpec spec{
        119, 2814,
        Join({
            {Check(1118, "&Preserve date/time of downloaded files", OPTION_PRESERVEDLFILETIME),
             Edit(1116, "&Use primary connection for transfer if file size is smaller than (bytes)",
                  OPTION_PRIMARYTRANSFERMAXSIZE, FieldStore::DecimalText, 6, true),
             Check(1119, "Use &multiple connections to transfer files", OPTION_USEMULTIPLECONNECTIONS),
             Edit(1117, "&Transfer up to (files at the same time)", OPTION_TRANSFERAPICOUNT, FieldStore::DecimalText, 2,
                  true)},
            Grouped("If the target file of a transfer already exists, you can specify a default action:",
                    {Radio({1111, 1112, 1113, 1114, 1115, 1249},
                           {"&Ask", "&Overwrite", "Overwrite &if newer", "&Resume", "Re&name", "&Skip"},
                           OPTION_FILEEXISTSACTION)}),
            {Check(1120, "Display all file revisions on &VMS servers", OPTION_VMSDISPLAYALLREVISIONS)},
        }),
        TransferRule};
    return spec;
}

// The middle part alone gets a frame. The List field adds nothing to the layout, so a list created
// in BuildExtra and appended there comes below both notes about file types.
const OptionPageSpec& TransferType()
{
    static const OptionPageSpec spec{
        120, 2815,
        Join({
            {Note("You should leave this setting on auto detect. Morovanta will then choose the right transfer type "
                  "based on the file extension. This transfertype will be set everytime Morovanta starts.")},
            Grouped("Default transfer type",
                    {Radio({1200, 1201, 1202}, {"A&uto detect", "A&SCII", "&Binary"}, OPTION_TRANSFERMODE)}),
            {Note("If you have chosen autodetect, Morovanta will use ASCII transfer for the following file types:"),
             Note("If you enter the wrong file types, those files may get corrupted when transferred."),
             Make({1199}, FieldControl::List, {}, OPTION_ASCIIFILES)},
        })};
    return spec;
}

// The range from 1 to 1000000000 applies with any of the three choices, because PullField checks a
// field whether or not it is enabled. A 0 in the value field is refused even while "No Limit" is
// selected. Download and upload have the same structure with separate ids.
const OptionPageSpec& SpeedLimit()
{
    static const OptionPageSpec spec{
        118, 2813,
        Join({
            Grouped("Download Speed Limit",
                    {
                        Radio({1177, 1175, 1179}, {"&No Limit", "&Constant Speed Limit of", "U&se Speed Limit Rules:"},
                              OPTION_SPEEDLIMITDOWNLOADTYPE),
                        Ranged(Number(1182, "kB/s", OPTION_SPEEDLIMITDOWNLOADVALUE), 1, 1000000000),
                    }),
            Grouped("Upload Speed Limit",
                    {
                        Radio({1186, 1184, 1188}, {"No &Limit", "Cons&tant Speed Limit of", "Us&e Speed Limit Rules:"},
                              OPTION_SPEEDLIMITUPLOADTYPE),
                        Ranged(Number(1191, "kB/s", OPTION_SPEEDLIMITUPLOADVALUE), 1, 1000000000),
                    }),
        }),
        SpeedLimitRule};
    return spec;
}

// The 0 for the length of 1284 means no limit and is there to reach the digits-only argument after
// it. The field is then drawn with room for seven digits. The compression choice is stored as 0
// for none, 1 for listings and 2 for all transfers.
const OptionPageSpec& Compression()
{
    static const OptionPageSpec spec{
        132,
        2820,
        {
            Note("Using the MODE Z ftp protocol extension it is possible to use compressed file transfers on servers "
                 "which support it."),
            Radio({1281, 1282, 1283},
                  {"Don't use compression", "Use compression only for directory listings",
                   "Use compression for all transfers"},
                  OPTION_USEMODEZ),
            Edit(1284, "Compression level, ranging from 1 (worst) to 9 (best):", OPTION_MODEZLEVEL,
                 FieldStore::DecimalText, 0, true),
            Note("The default compression level is 8. It's a good tradeoff between the amount compression achieved and "
                 "CPU usage."),
            Note(
                "The deflate transfer mode is described in the published draft \"Deflate transmission mode for FTP\"."),
        }};
    return spec;
}

// Six of the seven checks for visible parts are Inverted, because their options say what to hide.
// The remote tree view, 1164, is Plain, as its option says what to show; giving it the store kind
// of its neighbours would turn its meaning around. InterfaceRule covers these seven and leaves the
// "Miscellaneous" group enabled.
const OptionPageSpec& Interface()
{
    static const OptionPageSpec spec{
        113, 2807,
        Join({
            Grouped("Startup settings",
                    {
                        Note("When Morovanta starts, which GUI elements should be visible?"),
                        Radio({1229, 1230},
                              {"&Always use the following configuration below.", "&Remember last used configuration"},
                              OPTION_REMEMBERVIEWSETTINGS),
                        Note("Show these parts of the GUI:"),
                        Check(1166, "&Toolbar", OPTION_NOTOOLBAR, FieldStore::Inverted),
                        Check(1165, "&Statusbar", OPTION_NOSTATUSBAR, FieldStore::Inverted),
                        Check(1163, "&Quickconnect Bar", OPTION_NOQUICKCONNBAR, FieldStore::Inverted),
                        Check(1162, "&Message Log", OPTION_NOMESSAGELOG, FieldStore::Inverted),
                        Check(1161, "L&ocal Treeview", OPTION_NOTREEVIEW, FieldStore::Inverted),
                        Check(1167, "Trans&fer Queue", OPTION_NOQUEUE, FieldStore::Inverted),
                        Check(1164, "R&emote Treeview", OPTION_SHOWREMOTETREEVIEW),
                    }),
            Grouped("Miscellaneous",
                    {
                        Check(1228, "Show &view labels", OPTION_NOVIEWLABELS, FieldStore::Inverted),
                        Check(1149, "Remember &window size and position of Morovanta", OPTION_REMEMBERWINDOWSIZE),
                        Radio({1092, 1238, 1246},
                              {"Mi&nimize to taskbar (default)", "M&inimize to tray instead to taskbar",
                               "Show minimi&ze to tray button"},
                              OPTION_MINIMIZETOTRAY),
                    }),
        }),
        InterfaceRule};
    return spec;
}

// The three column checks share one option through the bits 1, 2 and 4, so a new column needs a
// bit of its own. The sort direction option can hold more than 0 and 1; NotZero shows any other
// value than 0 as a set check.
const OptionPageSpec& LocalView()
{
    static const OptionPageSpec spec{
        115,
        2809,
        {
            Note("On this page you can configure the appearance of the local file list."),
            Radio({1271, 1239}, {"&Always use the following configuration:", "&Remember last used configuration"},
                  OPTION_REMEMBERLOCALVIEW),
            Note("In this case you can modify the appearance over the menu"),
            DropDown(1098, "&Default list style:", kListStyles, OPTION_LOCALLISTVIEWSTYLE),
            Note("Visible columns when using details style:"),
            Shown(1096, "&Filesize", OPTION_HIDELOCALCOLUMNS, 1),
            Shown(1100, "File&type", OPTION_HIDELOCALCOLUMNS, 2),
            Shown(1099, "&Last modified time", OPTION_HIDELOCALCOLUMNS, 4),
            Check(1232, "S&how statusbar with information about (selected) files", OPTION_SHOWLOCALSTATUSBAR),
            Check(1095, "Remember &column width in details style", OPTION_REMEMBERLOCALCOLUMNWIDTHS),
            Check(1234, "R&emember column sort direction in details style", OPTION_LOCALCOLUMNSORTDIRECTION,
                  FieldStore::NotZero),
            DropDown(1097, "File&size format in details style:", kSizeFormats, OPTION_LOCALFILESIZEFORMAT),
            Note("File &doubleclick action:"),
            Radio({1258, 1259, 1261}, kDoubleClick, OPTION_LOCALDOUBLECLICKACTION),
        },
        LocalViewRule};
    return spec;
}

// Six columns use the bits from 1 to 0x20 of one option. A value of 0x30 (0x10 + 0x20) hides
// permissions and owner, and 0x3F hides all six. The file name has no check because it stays
// visible. A column added here also has to go into the list in RemoteViewRule, or it will not
// follow the style.
const OptionPageSpec& RemoteView()
{
    static const OptionPageSpec spec{
        117,
        2812,
        {
            Note("On this page you can configure the appearance of the remote file list."),
            Radio({1101, 1105}, {"&Always use the following configuration:", "&Remember last used configuration"},
                  OPTION_REMEMBERREMOTEVIEW),
            Note("In this case you can modify the appearance over the menu"),
            DropDown(1109, "D&efault list style:", kListStyles, OPTION_REMOTELISTVIEWSTYLE),
            Note("Visible columns when using details style (filename is always visible):"),
            Shown(1107, "Filesi&ze", OPTION_HIDEREMOTECOLUMNS, 1),
            Shown(1272, "Filet&ype", OPTION_HIDEREMOTECOLUMNS, 2),
            Shown(1103, "&Date", OPTION_HIDEREMOTECOLUMNS, 4),
            Shown(1110, "&Time", OPTION_HIDEREMOTECOLUMNS, 8),
            Shown(1104, "&Permissions", OPTION_HIDEREMOTECOLUMNS, 0x10),
            Shown(1253, "O&wner / Group", OPTION_HIDEREMOTECOLUMNS, 0x20),
            Check(1233, "Sh&ow statusbar with information about (selected) files", OPTION_SHOWREMOTESTATUSBAR),
            Check(1106, "Remember &column width in details style", OPTION_REMEMBERREMOTECOLUMNWIDTHS),
            Check(1235, "Re&member column sort direction in details style", OPTION_REMOTECOLUMNSORTDIRECTION,
                  FieldStore::NotZero),
            DropDown(1108, "File&size format in details style:", kSizeFormats, OPTION_REMOTEFILESIZEFORMAT),
            Check(1102, "Always show &hidden files", OPTION_ALWAYSSHOWHIDDENFILES),
            Note("Please note, not all servers support this feature. Morovanta would be unable to list files on these "
                 "servers when enabled."),
            Note("F&ile doubleclick action:"),
            Radio({1260, 1262, 1263}, kDoubleClick, OPTION_REMOTEDOUBLECLICKACTION),
        },
        RemoteViewRule};
    return spec;
}

// Has no fields and no rule: COptionsLanguagePage creates its list in BuildExtra and reads the
// language option itself, so UpdateData has nothing to move.
const OptionPageSpec& Language()
{
    static const OptionPageSpec spec{114, 2808, {}};
    return spec;
}

// The folder field has an empty label, for which AddLabelled adds no widget; the text of the
// second radio button, ending in a colon, serves as its caption. Check 1169 is Plain although its
// option is a negative, because the label says "Don't" as well.
const OptionPageSpec& Misc()
{
    static const OptionPageSpec spec{
        116, 2810,
        Join({
            Grouped(
                "Default folder",
                {
                    Radio({1152, 1153}, {"&Remember last used folder", "&Always use this folder as default folder:"},
                          OPTION_DEFAULTFOLDERTYPE),
                    Edit(1017, "", OPTION_DEFAULTFOLDER),
                }),
            Grouped("Sitemanager Options",
                    {
                        Check(1170, "&Open Sitemanager each time Morovanta starts", OPTION_SITEMANAGERONSTARTUP),
                        Check(1171, "Sort &folders first in Sitemanager", OPTION_SITEMANAGERFOLDERSFIRST),
                        Check(1169, "Don't &expand folders by default", OPTION_NOEXPANDSITEMANAGERFOLDERS),
                    }),
        })};
    return spec;
}

// The program list under 1120 is a List field, so the table makes no control for it and UpdateData
// neither reads nor replaces its text.
const OptionPageSpec& ViewEdit()
{
    static const OptionPageSpec spec{
        121,
        2816,
        {
            Note("On this page you can choose the program that will be used to view / edit a file."),
            Edit(1121, "&Default program to view or edit a file:", OPTION_DEFAULTVIEWEDITPROG),
            Make({1120}, FieldControl::List, {}, OPTION_CUSTOMVIEWEDITPROGS),
        }};
    return spec;
}

// The two tree view groups share one box but do not exclude each other, since BuildWindow puts the
// buttons of each into a frame of their own. In both, 0 is above the file list and 1 is to its
// left.
const OptionPageSpec& PaneLayout()
{
    static const OptionPageSpec spec{
        130, 2818,
        Join({
            Grouped("General",
                    {Check(1280, "Position remote views left to the local views", OPTION_SWITCHVIEWLOCATIONS)}),
            Grouped("Treeview locations",
                    {
                        Note("Local treeview:"),
                        Radio({1265, 1266}, {"Position above the file list", "Position on the left of the file list"},
                              OPTION_LOCALTREEVIEWLOCATION),
                        Note("Remote treeview:"),
                        Radio({1268, 1270}, {"Position above the file list", "Position on the left of the file list"},
                              OPTION_REMOTETREEVIEWLOCATION),
                    }),
            {Note("Changes to these settings require restart of Morovanta")},
        })};
    return spec;
}

// The ids 1276 and 1277 have to match kFontNameId and kFontSizeId in COptionsLoggingPage, which
// reads and sets these values itself because neither field gets a control here. The custom font
// check must stay first, as that page inserts its font row at layout position 1.
const OptionPageSpec& Logging()
{
    static const OptionPageSpec spec{
        131,
        2819,
        {
            Check(1279, "&Use custom font for the message log", OPTION_USECUSTOMMESSAGLOGFONT),
            Make({1276}, FieldControl::List, {}, OPTION_MESSAGELOGFONTNAME),
            Make({1277}, FieldControl::Value, {}, OPTION_MESSAGELOGFONTSIZE),
            Check(1273, "&Log everything to file", OPTION_DEBUGLOGTOFILE),
            Edit(1013, "&Filename:", OPTION_DEBUGLOGFILE),
            Note("When enabled, all messages from the message log are written into the file. The log file should have "
                 "the extension .rtf"),
            Check(1274, "&Timestamp log entries", OPTION_LOGTIMESTAMPS),
        },
        LoggingRule};
    return spec;
}

// Three independent checks, so no rule is needed. The line break in the note starts a new line
// within the label, which otherwise wraps by width.
const OptionPageSpec& Debug()
{
    static const OptionPageSpec spec{
        107,
        2801,
        {
            Note("These settings are only for debug purposes. Normally you don't have to change them.\nBut if you "
                 "encounter any problems in Morovanta you may enable the debug features. The additional output may "
                 "help to fix the problem."),
            Check(1012, "&Trace messages from the ftp engine", OPTION_DEBUGTRACE),
            Check(1015, "&Show raw directory listing", OPTION_DEBUGSHOWLISTING),
            Check(1011, "&Enable Debug menu", OPTION_ENABLEDEBUGMENU),
        }};
    return spec;
}

} // namespace optionpages
