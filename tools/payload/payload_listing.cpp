// Walking a payload with every field checked against its extent.
#include "tools/payload/payload_listing.h"

#include "tools/payload/app_directory.h"
#include "tools/payload/entry_compression.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"

namespace {

class payload_cursor {
public:
    payload_cursor(std::istream& in, std::uint64_t start, std::uint64_t extent)
        : in_(in), start_(start), extent_(extent) {
        in_.seekg(static_cast<std::streamoff>(start));
    }

    std::uint64_t offset() const { return offset_; }
    std::uint64_t left() const { return extent_ - offset_; }

    // The little-endian value of the next count bytes (at most 8); false when they run past the extent.
    bool read_number(std::size_t count, std::uint64_t& value) {
        if (left() < count) return false;
        unsigned char bytes[8];
        in_.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(in_.gcount()) != count) throw tool_error("the file ends inside its payload");
        value = 0;
        for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
        offset_ += count;
        return true;
    }

    void skip(std::uint64_t count) {
        offset_ += count;
        in_.seekg(static_cast<std::streamoff>(start_ + offset_));
    }

private:
    std::istream& in_;
    std::uint64_t start_;
    std::uint64_t extent_;
    std::uint64_t offset_ = 0;
};

[[noreturn]] void report_damage(const std::string& what) { throw tool_error("damaged payload: " + what); }

std::string shown_name(const std::u16string& name) {
    std::string shown = "'";
    shown += printable_text(utf16_to_utf8(name));
    return shown + "'";
}

}  // namespace

std::vector<listed_entry> read_payload_entries(std::istream& in, std::uint64_t start, std::uint64_t extent) {
    payload_cursor cursor(in, start, extent);
    std::uint64_t header[3];
    if (!cursor.read_number(1, header[0]) || !cursor.read_number(1, header[1]) || !cursor.read_number(1, header[2]) ||
        header[0] != 'K' || header[1] != 'A' || (header[2] != 'X' && header[2] != 'Z'))
        report_damage("it does not begin with \"KAX\" or \"KAZ\"");
    bool compressed = header[2] == 'Z';

    std::vector<listed_entry> entries;
    for (;;) {
        listed_entry entry;
        for (std::uint64_t unit = 0;;) {
            if (!cursor.read_number(2, unit))
                report_damage(entry.name.empty() ? "it ends before its end marker" : "it ends inside a name");
            if (unit == 0) break;
            if (entry.name.size() == max_entry_name_units)
                report_damage("a name has more than " + std::to_string(max_entry_name_units) + " code units");
            entry.name += static_cast<char16_t>(unit);
        }
        if (entry.name.empty()) break;
        if (!cursor.read_number(8, entry.size)) report_damage("it ends inside the size of " + shown_name(entry.name));
        entry.compressed = compressed;
        entry.stored_size = entry.size;
        if (compressed) {
            std::uint64_t checksum = 0;
            if (!cursor.read_number(8, entry.stored_size) || !cursor.read_number(4, checksum))
                report_damage("it ends inside the fields of " + shown_name(entry.name));
            entry.checksum = static_cast<std::uint32_t>(checksum);
            if (entry.stored_size > entry.size)
                report_damage("the stored size of " + shown_name(entry.name) + " exceeds its size");
        }
        if (entry.stored_size > cursor.left())
            report_damage("the data of " + shown_name(entry.name) + " runs past the end of the payload");
        entry.data_offset = cursor.offset();
        cursor.skip(entry.stored_size);
        entries.push_back(std::move(entry));
    }

    while (cursor.offset() % 8 != 0) {
        std::uint64_t fill = 0;
        if (!cursor.read_number(1, fill)) report_damage("it ends inside the zero fill after the end marker");
        if (fill != 0) report_damage("a fill byte after the end marker is not zero");
    }
    std::uint64_t length_offset = cursor.offset();
    std::uint64_t length = 0;
    if (!cursor.read_number(8, length)) report_damage("it ends before its length field");
    if (length != length_offset)
        report_damage("its length field holds " + std::to_string(length) + " instead of " +
                      std::to_string(length_offset));
    if (cursor.left() != 0)
        report_damage(std::to_string(cursor.left()) + " bytes follow its length field");
    return entries;
}

std::string read_entry_data(std::istream& in, std::uint64_t start, const listed_entry& entry) {
    std::string data(static_cast<std::size_t>(entry.stored_size), '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(start + entry.data_offset));
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (static_cast<std::uint64_t>(in.gcount()) != entry.stored_size) throw tool_error("the file ends inside its payload");
    if (!entry.compressed) return data;
    if (entry.stored_size == entry.size) {
        if (entry_checksum(0, data.data(), data.size()) != entry.checksum)
            report_damage(shown_name(entry.name) + " does not match its checksum");
        return data;
    }
    return inflate_entry(data, entry.size, entry.checksum, shown_name(entry.name));
}
