#pragma once

#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// One text of a directory entry (its name, permissions, owner, link target), held in eight
// bytes. A large listing holds a million entries and several texts each, so the text is
// kept compact and never copied:
// - up to six bytes live inside the object itself;
// - longer text lives in one heap block that every copy shares (the block counts its
//   holders and goes with the last), so copying an entry, or a listing's whole array,
//   copies no text, and a lower-case name equal to its name shares the name's block;
// - or, made in a CEntryTextArena, in a chunk of the arena shared the same way (the chunk
//   counts the holders of all its texts).
// The text never changes once made: assigning gives the object other text. Copies may be
// read, copied and destroyed on different threads.
class CEntryText {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    CEntryText() noexcept = default;
    CEntryText(std::string_view text);
    CEntryText(const std::string& text) : CEntryText(std::string_view(text)) {}
    CEntryText(const char* text) : CEntryText(std::string_view(text)) {}
    // Copying, assigning and destroying inline or empty text touch no shared state.
    CEntryText(const CEntryText& other) noexcept : m_Bits(other.m_Bits)
    {
        if (IsHeap())
            AddHolder();
    }
    CEntryText(CEntryText&& other) noexcept : m_Bits(other.m_Bits) { other.m_Bits = 0; }
    CEntryText& operator=(const CEntryText& other) noexcept
    {
        if (other.IsHeap())
            other.AddHolder();
        Release();
        m_Bits = other.m_Bits;
        return *this;
    }
    CEntryText& operator=(CEntryText&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_Bits = other.m_Bits;
            other.m_Bits = 0;
        }
        return *this;
    }
    CEntryText& operator=(std::string_view text) { return *this = CEntryText(text); }
    CEntryText& operator=(const std::string& text) { return *this = CEntryText(text); }
    CEntryText& operator=(const char* text) { return *this = CEntryText(text); }
    ~CEntryText() { Release(); }

    operator std::string_view() const noexcept { return {data(), size()}; }
    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    // For callers that take a std::string; makes a copy of the text.
    operator std::string() const { return str(); }

    // NUL-terminated.
    const char* data() const noexcept
    {
        if (m_Bits == 0)
            return "";
        if (IsHeap())
            return Heap()->Text();
        return reinterpret_cast<const char*>(&m_Bits) + 1;
    }
    const char* c_str() const noexcept { return data(); }
    std::size_t size() const noexcept
    {
        if (IsHeap())
            return Heap()->size;
        return (m_Bits & 0xff) >> 1; // 0 for the empty text
    }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    char operator[](std::size_t index) const noexcept { return data()[index]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }

    std::size_t find(std::string_view text, std::size_t from = 0) const noexcept { return view().find(text, from); }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    std::size_t rfind(std::string_view text, std::size_t from = npos) const noexcept
    {
        return view().rfind(text, from);
    }
    std::size_t rfind(char c, std::size_t from = npos) const noexcept { return view().rfind(c, from); }
    std::size_t find_first_of(std::string_view chars, std::size_t from = 0) const noexcept
    {
        return view().find_first_of(chars, from);
    }
    std::string substr(std::size_t from, std::size_t count = npos) const
    {
        return std::string(view().substr(from, count));
    }
    int compare(std::string_view text) const noexcept { return view().compare(text); }

    void clear() noexcept
    {
        Release();
        m_Bits = 0;
    }
    void assign(std::string_view text) { *this = CEntryText(text); }

    // Whether the two hold the same heap block (copies of one text).
    bool SharesWith(const CEntryText& other) const noexcept { return IsHeap() && m_Bits == other.m_Bits; }
    // The heap block (or place in an arena) and its size in bytes; null and 0 for text
    // held inline.
    const void* HeapBlock() const noexcept { return IsHeap() ? Heap() : nullptr; }
    std::size_t HeapBytes() const noexcept;

    friend bool operator==(const CEntryText& a, const CEntryText& b) noexcept
    {
        return a.m_Bits == b.m_Bits || a.view() == b.view();
    }
    friend bool operator==(const CEntryText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const CEntryText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const CEntryText& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const CEntryText& a, const CEntryText& b) noexcept
    {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const CEntryText& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const CEntryText& a, const std::string& b) noexcept
    {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const CEntryText& a, const char* b) noexcept
    {
        return a.view() <=> std::string_view(b);
    }
    friend std::string operator+(const CEntryText& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(std::string a, const CEntryText& b) { return a.append(b.view()); }
    friend std::string operator+(const char* a, const CEntryText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(char a, const CEntryText& b) { return std::string(1, a).append(b.view()); }
    friend std::string operator+(const CEntryText& a, char b) { return a.str() + b; }

private:
    friend class CEntryTextArena;
    static_assert(std::endian::native == std::endian::little, "the inline tag is the lowest byte");
    static constexpr std::size_t kInline = 6; // and the NUL after it

    // Shared text: the count of its holders, its length, then the bytes and a NUL. In an
    // arena the first field is the text's distance from the start of its chunk instead.
    struct Block {
        std::atomic<std::uint32_t> holders;
        std::uint32_t size;
        char* Text() noexcept { return reinterpret_cast<char*>(this + 1); }
    };

    // Zero: empty. Lowest bit set: inline, the lowest byte (length << 1 | 1), then the
    // bytes. Otherwise a Block pointer (blocks lie at multiples of 8), with kInArena added
    // for a block in an arena's chunk.
    static constexpr std::uintptr_t kInArena = 2;
    bool IsHeap() const noexcept { return m_Bits != 0 && (m_Bits & 1) == 0; }
    bool IsInArena() const noexcept { return (m_Bits & 3) == kInArena; }
    Block* Heap() const noexcept { return reinterpret_cast<Block*>(m_Bits & ~kInArena); }
    void* ChunkOf() const noexcept;  // of a text in an arena
    void AddHolder() const noexcept; // of text in a block
    void Release() noexcept
    {
        if (IsHeap())
            ReleaseBlock();
    }
    void ReleaseBlock() noexcept;

    std::uintptr_t m_Bits = 0;
};

std::string& operator+=(std::string& target, const CEntryText& text);
std::ostream& operator<<(std::ostream& stream, const CEntryText& text);
