#pragma once

// What several fuzzers share: the check that ends a run on a broken promise, a
// configuration folder of their own (so the registry, the settings and the stores they
// read never touch the user's), and a way to write an input into a file there.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzzsupport {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Creates a fresh folder, points MOROVANTA_CONFIG_DIR at it and removes it at exit;
// gives its path with a trailing '/'.
inline const std::string& ConfigFolder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "morovanta-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        ::setenv("MOROVANTA_CONFIG_DIR", pattern.c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(std::getenv("MOROVANTA_CONFIG_DIR")); });
        return pattern + "/";
    }();
    return folder;
}

inline void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An input that repeats: with the first byte 0x01, the next two give a count (little
// endian) and the next four the lengths of a head, an opening, a middle and a closing
// part; the text is the head, the opening part count times, the middle, the closing part
// count times and the rest of the input. So a small input reaches the depth of a tree thousands of levels
// deep. Any other input is the text itself.
inline std::string Expand(const std::uint8_t* data, std::size_t size, std::size_t maxCount)
{
    constexpr std::size_t kHeader = 7;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size < kHeader || data[0] != 0x01)
        return std::string(bytes);
    const std::size_t count = std::min<std::size_t>(data[1] | data[2] << 8, maxCount);
    std::string_view rest = bytes.substr(kHeader);
    auto take = [&rest](std::size_t length) {
        const std::string_view part = rest.substr(0, std::min(length, rest.size()));
        rest.remove_prefix(part.size());
        return part;
    };
    const std::string_view head = take(data[3]);
    const std::string_view open = take(data[4]);
    const std::string_view middle = take(data[5]);
    const std::string_view close = take(data[6]);
    std::string text;
    text.reserve(head.size() + count * (open.size() + close.size()) + middle.size() + rest.size());
    text += head;
    for (std::size_t i = 0; i < count; ++i)
        text += open;
    text += middle;
    for (std::size_t i = 0; i < count; ++i)
        text += close;
    text += rest;
    return text;
}

} // namespace fuzzsupport
