// Walking a payload with every field checked against its extent.
#include "tools/payload/payload_listing.h"

#include "payload/payload_format.h"
#include "tools/payload/app_directory.h"
#include "tools/payload/entry_compression.h"
#include "tools/payload/payload_writer.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"

namespace {

// The payload's bytes in a file, read through the walk of payload/payload_format.h.
class payload_stream {
public:
    // The payload may begin anywhere in the file: offsets count from start, and only the seeks add
    // start to them.
    payload_stream(std::istream& in, std::uint64_t start, std::uint64_t extent)
        : in_(in), start_(start), extent_(extent) {
        in_.seekg(static_cast<std::streamoff>(start));
    }

    std::uint64_t offset() const { return offset_; }
    // read() and skip() do not compare their count with this, so the caller has to; an offset_
    // beyond extent_ would wrap the difference to a huge number.
    std::uint64_t left() const { return extent_ - offset_; }

    void read(unsigned char* bytes, std::size_t count) {
        in_.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(in_.gcount()) != count) throw tool_error("the file ends inside its payload");
        offset_ += count;
    }

    // Seeks to an absolute position without reading the bytes passed over, so an entry's data is
    // not examined while listing.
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

// Being noreturn, it ends each case of the switches below that calls it, so none of them falls
// through to the next.
[[noreturn]] void report_damage(const std::string& what) { throw tool_error("damaged payload: " + what); }

std::string shown_name(const std::u16string& name) {
    std::string shown = "'";
    shown += printable_text(utf16_to_utf8(name));
    return shown + "'";
}

}  // namespace

std::vector<listed_entry> read_payload_entries(std::istream& in, std::uint64_t start, std::uint64_t extent) {
    payload_stream source(in, start, extent);
    payload_form form = payload_form::stored;
    if (!read_payload_form(source, form)) report_damage("it does not begin with \"KAX\" or \"KAZ\"");

    std::vector<listed_entry> entries;
    for (;;) {
        // Made anew on each turn, because the callback appends to name and relies on it starting
        // empty.
        listed_entry entry;
        entry_fields fields;
        payload_step step = next_payload_entry(source, form, [&](char16_t unit) { entry.name += unit; }, fields);
        entry.compressed = form == payload_form::compressed;
        entry.size = fields.size;
        entry.stored_size = fields.stored_size;
        entry.checksum = fields.checksum;
        // Must stand before the switch, where a break would leave only the switch and not the
        // loop.
        if (step == payload_step::end_marker) break;
        switch (step) {
            case payload_step::name_past_end:
                // An empty name means that not one unit could be read where the next entry or the
                // end marker was due.
                report_damage(entry.name.empty() ? "it ends before its end marker" : "it ends inside a name");
            case payload_step::name_too_long:
                report_damage("a name has more than " + std::to_string(max_entry_name_units) + " code units");
            case payload_step::size_past_end:
                report_damage("it ends inside the size of " + shown_name(entry.name));
            case payload_step::stored_above_size:
                report_damage("the stored size of " + shown_name(entry.name) + " exceeds its size");
            case payload_step::data_past_end:
                report_damage("the data of " + shown_name(entry.name) + " runs past the end of the payload");
            default:
                break;
        }
        // The walk has consumed the entry's fields by now, so the offset is that of its first data
        // byte; the skip then puts the source at the next entry.
        entry.data_offset = source.offset();
        source.skip(entry.stored_size);
        entries.push_back(std::move(entry));
    }

    std::uint64_t length = 0;
    std::uint64_t length_offset = 0;
    // The trailer is read from where the end marker left the source; length receives the field's
    // value and length_offset the value it must have.
    switch (read_payload_trailer(source, source.offset(), length, length_offset)) {
        case payload_trailer::fill_past_end:
            report_damage("it ends inside the zero fill after the end marker");
        case payload_trailer::fill_not_zero:
            report_damage("a fill byte after the end marker is not zero");
        case payload_trailer::length_past_end:
            report_damage("it ends before its length field");
        case payload_trailer::length_differs:
            report_damage("its length field holds " + std::to_string(length) + " instead of " +
                          std::to_string(length_offset));
        case payload_trailer::bytes_after:
            report_damage(std::to_string(source.left()) + " bytes follow its length field");
        case payload_trailer::complete:
            break;
    }
    return entries;
}

std::string read_entry_data(std::istream& in, std::uint64_t start, const listed_entry& entry) {
    std::string data(static_cast<std::size_t>(entry.stored_size), '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(start + entry.data_offset));
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (static_cast<std::uint64_t>(in.gcount()) != entry.stored_size) throw tool_error("the file ends inside its payload");
    if (!entry.compressed) return data;
    if (entry.stored_size != entry.size) data = inflate_entry(data, entry.size, shown_name(entry.name));
    std::uint32_t data_checksum = entry_checksum(0, data.data(), data.size());
    if (compressed_entry_checksum(entry.name, entry.size, entry.stored_size, data_checksum) != entry.checksum)
        report_damage(shown_name(entry.name) + " does not match its checksum");
    return data;
}
