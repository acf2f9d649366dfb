#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// Printf-style formats for log lines, checked against their arguments.
//
// A format written in the code is checked when the program is compiled: it must be a
// string literal (outside text such as a server reply or a file name can therefore never
// act as a format: it goes in as a "%s" argument or as the whole text of
// CEngineLog::SendLogMessage), and every conversion must take an argument of its kind
// and size. "%n" and '*' widths are refused. A format loaded at run time (the string
// table) is checked with the same rules before it is used.

enum class LogArgKind { Int32, Int64, Double, Text, Pointer, Unsupported };

// The kind an argument is passed as: integers up to 32 bits (promoted to int), 64-bit
// integers, floating point, NUL-terminated text (char pointers and std::string), other
// pointers.
template <class T>
constexpr LogArgKind KindOfLogArg()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, std::string> || std::is_same_v<std::decay_t<U>, const char*> ||
                  std::is_same_v<std::decay_t<U>, char*>)
        return LogArgKind::Text;
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return sizeof(U) <= 4 ? LogArgKind::Int32 : LogArgKind::Int64;
    else if constexpr (std::is_floating_point_v<U> && !std::is_same_v<U, long double>)
        return LogArgKind::Double;
    else if constexpr (std::is_pointer_v<std::decay_t<U>>)
        return LogArgKind::Pointer;
    else
        return LogArgKind::Unsupported;
}

// True when every conversion of `format` matches the next of `args` and no argument is
// left over.
constexpr bool LogFormatMatches(std::string_view format, std::initializer_list<LogArgKind> args)
{
    const LogArgKind* next = args.begin();
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i++] != '%')
            continue;
        if (i < format.size() && format[i] == '%') {
            ++i;
            continue;
        }
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
            ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                ++i;
        }
        bool wide = false;
        if (i < format.size() && std::string_view("lzjt").find(format[i]) != std::string_view::npos) {
            wide = true;
            if (format[i] == 'l' && i + 1 < format.size() && format[i + 1] == 'l')
                ++i;
            ++i;
        } else {
            while (i < format.size() && format[i] == 'h')
                ++i;
        }
        if (i >= format.size() || next == args.end())
            return false;
        const char conversion = format[i++];
        const LogArgKind arg = *next++;
        if (std::string_view("diouxXc").find(conversion) != std::string_view::npos) {
            if (arg != (wide ? LogArgKind::Int64 : LogArgKind::Int32) || (wide && conversion == 'c'))
                return false;
        } else if (std::string_view("fFeEgGaA").find(conversion) != std::string_view::npos) {
            if (arg != LogArgKind::Double || wide)
                return false;
        } else if (conversion == 's') {
            if (arg != LogArgKind::Text || wide)
                return false;
        } else if (conversion == 'p') {
            if ((arg != LogArgKind::Pointer && arg != LogArgKind::Text) || wide)
                return false;
        } else {
            return false; // 'n', '*' and anything unknown
        }
    }
    return next == args.end();
}

// A format checked at compile time against the argument types Args.
template <class... Args>
class CheckedLogFormat {
public:
    template <class Text>
    requires std::convertible_to<const Text&, const char*>
    consteval CheckedLogFormat(const Text& format) : m_Format(format)
    {
        if (!LogFormatMatches(m_Format, {KindOfLogArg<Args>()...}))
            throw "log format does not match its arguments";
    }

    const char* c_str() const { return m_Format; }

private:
    const char* m_Format;
};

template <class... Args>
using LogFormat = CheckedLogFormat<std::type_identity_t<Args>...>;

// Passes std::string arguments as their NUL-terminated text; everything else as it is.
template <class T>
decltype(auto) LogArgValue(const T& value)
{
    if constexpr (std::is_same_v<T, std::string>)
        return value.c_str();
    else
        return value;
}

// Formats a format that has passed LogFormatMatches with the matching arguments.
std::string FormatLogText(const char* format, ...);
