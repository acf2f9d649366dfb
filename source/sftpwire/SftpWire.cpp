/*
 * Packs and unpacks the fields of a message in order. A failed read returns false and leaves the
 * offset where it was.
 */
#include "sftpwire/SftpWire.h"

namespace sftpwire {

bool FieldReader::Text(std::string& text)
{
    if (offset_ >= length_)
        return false;
    const void* zero = std::memchr(data_ + offset_, 0, length_ - offset_);
    if (zero == nullptr)
        return false;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(zero) - data_);
    text.assign(data_ + offset_, end - offset_);
    offset_ = end + 1;
    return true;
}

bool FieldReader::Int(std::int32_t& value)
{
    // The offset never passes the length, so the unsigned subtraction cannot wrap; with 3 bytes
    // left the read is refused.
    if (length_ - offset_ < 4)
        return false;
    value = GetInt(data_ + offset_);
    offset_ += 4;
    return true;
}

bool FieldReader::Byte(std::uint8_t& value)
{
    if (offset_ >= length_)
        return false;
    value = static_cast<std::uint8_t>(data_[offset_++]);
    return true;
}

FieldWriter& FieldWriter::Text(std::string_view text)
{
    // A zero inside the text would end the field early for FieldReader::Text.
    data_.append(text);
    data_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::Int(std::int32_t value)
{
    char bytes[4];
    PutInt(bytes, value);
    data_.append(bytes, 4);
    return *this;
}

FieldWriter& FieldWriter::Byte(std::uint8_t value)
{
    data_.push_back(static_cast<char>(value));
    return *this;
}

bool IsExactText(const char* data, std::size_t length)
{
    // "ab\0" passes; "a\0b\0" does not.
    return length > 0 && data[length - 1] == '\0' && std::memchr(data, 0, length - 1) == nullptr;
}

} // namespace sftpwire
