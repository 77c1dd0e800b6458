// The payload format, the one place it is defined: its constants and one
// bounds-checked walk over its fields, shared by the launcher's reader, its
// check and its deletion, by zabrik-onefile's writer and listing, and by the
// benchmark. Header-only, with no allocation, no exceptions and no platform
// call, so that the launcher (built without exceptions or RTTI) and the tool
// take the same code.
//
// The payload is resource payload_resource_id of type RT_RCDATA (10) in the
// launcher's image. Its layout, every field unaligned and little-endian:
//
//   offset  size        field
//   0       3           header: the bytes "KAX"
//   3       ...         entries, each:
//                         name   UTF-16LE code units, 1 to 1023 of them, then
//                                the terminator 0x0000 (2 bytes)
//                         size   64-bit byte count of the data (8 bytes)
//                         data   that many bytes
//           2           end marker: an empty name (0x0000)
//           0 to 7      zero fill up to a multiple of 8
//           8           length: the count of all bytes before this field
//
// The first entry is the application module. Names are paths relative to the
// target directory, components separated by "\".
//
// That is the stored form. The compressed form (zabrik-onefile --compress)
// has the header "KAZ" and three fields per entry where the stored form has
// one, its end marker, fill and length being the same:
//
//                         name         as above
//                         size         64-bit byte count of the entry once
//                                      decoded (8 bytes)
//                         stored size  64-bit byte count of the data that
//                                      follows (8 bytes): equal to the size,
//                                      the bytes as they are (an entry that
//                                      deflate does not shrink); smaller, one
//                                      raw deflate stream (RFC 1951, no zlib
//                                      or gzip wrapper) that decodes to
//                                      exactly size bytes and ends with the
//                                      data; larger is damage
//                         checksum     CRC-32 (zlib's crc32) of the decoded
//                                      bytes, continued over the entry's
//                                      name, terminator, size and stored
//                                      size as they are stored, the bytes
//                                      from the entry's first up to this
//                                      field (4 bytes)
//                         data         stored size bytes
//
// Each entry is a stream of its own, so entries decode apart, and names and
// sizes are read without decoding. The checksum holds the name and the sizes
// too: a changed byte of a name gives another file's name, which the walk's
// checks of names cannot tell from a true one.
#pragma once

#include <cstddef>
#include <cstdint>

// The payload's identity among the resources of the launcher's image.
constexpr std::uint16_t payload_resource_id = 27;

// The payload's first bytes, in the stored form and in the compressed one.
constexpr unsigned char payload_magic[] = {'K', 'A', 'X'};
constexpr unsigned char compressed_payload_magic[] = {'K', 'A', 'Z'};
constexpr std::size_t payload_magic_size = sizeof payload_magic;

// The two forms, told apart by the header.
enum class payload_form { stored, compressed };

// The compressed form's stored size and checksum fields.
constexpr std::size_t stored_size_field_size = 8;
constexpr std::size_t checksum_field_size = 4;

// A name's code unit and its terminator.
constexpr std::size_t name_unit_size = 2;

// The most code units a name may have, the terminator not counted.
constexpr std::size_t max_entry_name_units = 1023;

// The most code units one component of a name may have: the limit of
// Windows' file systems (NTFS, FAT32's long names, exFAT), which refuse to
// make a longer one.
constexpr std::size_t max_name_component_units = 255;

// Whether the component of length units names a device in every folder, in
// any letter case, with any extension and blanks before it. Microsoft's
// "Naming Files, Paths, and Namespaces": "Do not use the following reserved
// names for the name of a file: CON, PRN, AUX, NUL, COM0, COM1, ..., COM9,
// COM¹, COM², COM³, LPT0, LPT1, ..., LPT9, LPT¹, LPT², and LPT³. Also avoid
// these names followed immediately by an extension", and "Windows recognizes
// the 8-bit ISO/IEC 8859-1 superscript digits ¹, ², and ³ as digits and
// treats them as valid parts of COM# and LPT# device names, making them
// reserved in every directory." CONIN$ and CONOUT$ name the console's input
// and output: Wine opens the console for them in any folder and with any
// extension (Windows' own rule for them has changed between versions), so
// they count too. Any character type of UTF-16 code units.
template <class Unit>
constexpr bool is_device_name_form(const Unit* component, std::size_t length) {
    std::size_t stem = 0;
    while (stem < length && component[stem] != '.') ++stem;
    while (stem > 0 && component[stem - 1] == ' ') --stem;
    auto upper = [](Unit c) { return (c >= 'a' && c <= 'z') ? static_cast<Unit>(c - 'a' + 'A') : c; };
    auto is = [&](const char* name, std::size_t name_length) {
        if (stem != name_length) return false;
        for (std::size_t i = 0; i < name_length; ++i)
            if (upper(component[i]) != static_cast<Unit>(name[i])) return false;
        return true;
    };
    if (is("CON", 3) || is("PRN", 3) || is("AUX", 3) || is("NUL", 3) || is("CONIN$", 6) || is("CONOUT$", 7))
        return true;
    if (stem != 4) return false;
    // The digit: 0 to 9, or superscript one (U+00B9), two (U+00B2) or three (U+00B3).
    Unit digit = component[3];
    if (!((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3)) return false;
    Unit first = upper(component[0]), second = upper(component[1]), third = upper(component[2]);
    return (first == 'C' && second == 'O' && third == 'M') || (first == 'L' && second == 'P' && third == 'T');
}

// Whether the component of length units looks like a short (8.3) alias that
// Windows gives a longer name, such as SETTIN~1.JSO: up to six characters
// that 8.3 names allow, "~", digits, the whole within eight, then nothing
// or "." and up to three more. On a volume with short names a path naming
// it may reach another file, so no entry may have such a name. Any
// character type of UTF-16 code units.
template <class Unit>
constexpr bool is_short_name_form(const Unit* component, std::size_t length) {
    auto allowed = [](Unit c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '%' ||
               c == '\'' || c == '-' || c == '_' || c == '@' || c == '`' || c == '!' || c == '(' || c == ')' ||
               c == '{' || c == '}' || c == '^' || c == '#' || c == '&';
    };
    std::size_t tilde = 0;
    while (tilde < length && component[tilde] != '~') {
        if (!allowed(component[tilde])) return false;
        ++tilde;
    }
    if (tilde == 0 || tilde > 6 || tilde == length) return false;
    std::size_t at = tilde + 1;
    while (at < length && component[at] >= '0' && component[at] <= '9') ++at;
    if (at == tilde + 1 || at > 8) return false;
    if (at == length) return true;
    if (component[at] != '.' || length - at - 1 > 3) return false;
    for (++at; at < length; ++at)
        if (!allowed(component[at])) return false;
    return true;
}

// An entry's data size field and the length field at the payload's end.
constexpr std::size_t size_field_size = 8;

// The end marker: an empty name, its terminator alone.
constexpr std::size_t end_marker_size = name_unit_size;

// The length field stands at a multiple of this.
constexpr std::size_t payload_length_alignment = 8;

// The most bytes of an entry before its data: the longest name, its
// terminator and the size field.
constexpr std::size_t max_entry_header_size = (max_entry_name_units + 1) * name_unit_size + size_field_size;

// The code unit of a name and a size field stored at bytes; the fields are
// unaligned, so they are assembled byte by byte.
inline char16_t decode_name_unit(const unsigned char* bytes) {
    return static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
}
inline std::uint64_t decode_entry_size(const unsigned char* bytes) {
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | bytes[i];
    return size;
}

// The same fields written: a code unit into 2 bytes, a size into 8.
inline void encode_name_unit(unsigned char* bytes, char16_t unit) {
    bytes[0] = static_cast<unsigned char>(unit & 0xff);
    bytes[1] = static_cast<unsigned char>(unit >> 8);
}
inline void encode_entry_size(unsigned char* bytes, std::uint64_t size) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(size >> (8 * i));
}

// The fields between an entry's name and its data.
struct entry_fields {
    std::uint64_t size = 0;         // bytes once decoded
    std::uint64_t stored_size = 0;  // data bytes in the payload; the size in the stored form
    std::uint32_t checksum = 0;     // compressed form only: CRC-32 of the decoded bytes, then of the name and sizes
};

// Bytes that the fields take in each form.
constexpr std::size_t entry_fields_size(payload_form form) {
    return form == payload_form::stored ? size_field_size
                                        : size_field_size + stored_size_field_size + checksum_field_size;
}

// The fields stored at bytes, which hold entry_fields_size(form) of them.
inline entry_fields decode_entry_fields(const unsigned char* bytes, payload_form form) {
    entry_fields fields;
    fields.size = decode_entry_size(bytes);
    fields.stored_size = fields.size;
    if (form == payload_form::stored) return fields;
    fields.stored_size = decode_entry_size(bytes + size_field_size);
    const unsigned char* sum = bytes + size_field_size + stored_size_field_size;
    fields.checksum = static_cast<std::uint32_t>(sum[0] | (sum[1] << 8) | (sum[2] << 16)) |
                      (static_cast<std::uint32_t>(sum[3]) << 24);
    return fields;
}

// Writes the fields in form at bytes, which hold entry_fields_size(form) of
// them; decode_entry_fields reads them back.
inline void encode_entry_fields(unsigned char* bytes, const entry_fields& fields, payload_form form) {
    encode_entry_size(bytes, fields.size);
    if (form == payload_form::stored) return;
    encode_entry_size(bytes + size_field_size, fields.stored_size);
    unsigned char* sum = bytes + size_field_size + stored_size_field_size;
    for (int i = 0; i < 4; ++i) sum[i] = static_cast<unsigned char>(fields.checksum >> (8 * i));
}

// The bytes that the compressed form's checksum covers after the decoded
// bytes: those of the entry from its first (its name's) up to the checksum
// field, which lies just before the data.
inline std::size_t checksummed_header_size(const unsigned char* entry, const unsigned char* data) {
    return static_cast<std::size_t>(data - entry) - checksum_field_size;
}

// Whether an entry of these fields holds a deflate stream rather than its
// bytes as they are.
inline bool is_deflated(const entry_fields& fields) { return fields.stored_size != fields.size; }

// Zero fill bytes that bring offset to the next multiple of payload_length_alignment.
constexpr std::uint64_t payload_fill_after(std::uint64_t offset) {
    return (payload_length_alignment - offset % payload_length_alignment) % payload_length_alignment;
}

// Bytes one entry takes: its name with terminator, size field and data.
constexpr std::uint64_t entry_extent(std::uint64_t name_units, std::uint64_t data_size) {
    return name_unit_size * (name_units + 1) + size_field_size + data_size;
}

// The same for an entry of the compressed form with stored_size data bytes.
constexpr std::uint64_t compressed_entry_extent(std::uint64_t name_units, std::uint64_t stored_size) {
    return entry_extent(name_units, stored_size) + stored_size_field_size + checksum_field_size;
}

// Bytes of a whole payload whose entries take entries_extent bytes together:
// header, entries, end marker, zero fill and length field.
constexpr std::uint64_t payload_extent(std::uint64_t entries_extent) {
    std::uint64_t before_fill = payload_magic_size + entries_extent + end_marker_size;
    return before_fill + payload_fill_after(before_fill) + size_field_size;
}

// Payload bytes in memory, [at, end), read from at. The walk below reads any
// source with the same four members: the tool's reads a file.
struct payload_bytes {
    const unsigned char* at;
    const unsigned char* end;

    std::uint64_t left() const { return static_cast<std::uint64_t>(end - at); }
    // Copies the next count bytes (count <= left()) and moves past them.
    void read(unsigned char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) bytes[i] = at[i];
        at += count;
    }
    // Moves past count bytes (count <= left()).
    void skip(std::uint64_t count) { at += count; }
};

// What one step of the walk found.
enum class payload_step {
    entry,               // a name and its size (next_payload_entry: and its data) lie within the payload
    end_marker,          // the empty name
    name_past_end,       // a name without terminator before the end
    name_too_long,       // a name of more than max_entry_name_units units
    size_past_end,       // a size field (the compressed form: any of its fields) that runs past the end
    data_past_end,       // data that runs past the end
    stored_above_size,   // the compressed form: a stored size above the size
};

// Reads the name at source's position, handing each code unit but the
// terminator to take_unit(char16_t) in order, and moves past the terminator.
// Stops at the first unit that breaks the format (source then stands after
// the units read). Never reads past source.left().
template <class Source, class TakeUnit>
payload_step read_payload_name(Source& source, TakeUnit&& take_unit) {
    for (std::size_t length = 0;; ++length) {
        if (source.left() < name_unit_size) return payload_step::name_past_end;
        unsigned char bytes[name_unit_size];
        source.read(bytes, name_unit_size);
        char16_t unit = decode_name_unit(bytes);
        if (unit == 0) return length == 0 ? payload_step::end_marker : payload_step::entry;
        if (length == max_entry_name_units) return payload_step::name_too_long;
        take_unit(unit);
    }
}

// Reads the size field at source's position into size and moves past it.
template <class Source>
payload_step read_payload_size(Source& source, std::uint64_t& size) {
    if (source.left() < size_field_size) return payload_step::size_past_end;
    unsigned char bytes[size_field_size];
    source.read(bytes, size_field_size);
    size = decode_entry_size(bytes);
    return payload_step::entry;
}

// One whole entry from source's position: its name (to take_unit), its size,
// and a check that its data lies within the payload. On payload_step::entry
// source stands at the entry's data, which the caller reads or skips.
template <class Source, class TakeUnit>
payload_step next_payload_entry(Source& source, TakeUnit&& take_unit, std::uint64_t& size) {
    payload_step step = read_payload_name(source, take_unit);
    if (step != payload_step::entry) return step;
    step = read_payload_size(source, size);
    if (step != payload_step::entry) return step;
    return size > source.left() ? payload_step::data_past_end : payload_step::entry;
}

// Reads the fields at source's position in form into fields and moves past them.
template <class Source>
payload_step read_payload_fields(Source& source, payload_form form, entry_fields& fields) {
    unsigned char bytes[size_field_size + stored_size_field_size + checksum_field_size];
    std::size_t count = entry_fields_size(form);
    if (source.left() < count) return payload_step::size_past_end;
    source.read(bytes, count);
    fields = decode_entry_fields(bytes, form);
    return fields.stored_size > fields.size ? payload_step::stored_above_size : payload_step::entry;
}

// One whole entry of either form: its name (to take_unit), its fields, and a
// check that its stored data lies within the payload. On payload_step::entry
// source stands at the entry's data.
template <class Source, class TakeUnit>
payload_step next_payload_entry(Source& source, payload_form form, TakeUnit&& take_unit, entry_fields& fields) {
    payload_step step = read_payload_name(source, take_unit);
    if (step != payload_step::entry) return step;
    step = read_payload_fields(source, form, fields);
    if (step != payload_step::entry) return step;
    return fields.stored_size > source.left() ? payload_step::data_past_end : payload_step::entry;
}

// Accepts the header of either form at source's position, sets form and
// moves past it; false when the payload is shorter or begins otherwise.
template <class Source>
bool read_payload_form(Source& source, payload_form& form) {
    if (source.left() < payload_magic_size) return false;
    unsigned char bytes[payload_magic_size];
    source.read(bytes, payload_magic_size);
    bool stored = true, compressed = true;
    for (std::size_t i = 0; i < payload_magic_size; ++i) {
        stored = stored && bytes[i] == payload_magic[i];
        compressed = compressed && bytes[i] == compressed_payload_magic[i];
    }
    form = compressed ? payload_form::compressed : payload_form::stored;
    return stored || compressed;
}

// Whether the payload_magic_size bytes at bytes are the header of either form.
inline bool is_payload_header(const unsigned char* bytes) {
    payload_bytes source{bytes, bytes + payload_magic_size};
    payload_form form = payload_form::stored;
    return read_payload_form(source, form);
}

// Accepts the header at source's position and moves past it; false when the
// payload is shorter or begins otherwise.
template <class Source>
bool read_payload_magic(Source& source) {
    if (source.left() < payload_magic_size) return false;
    unsigned char bytes[payload_magic_size];
    source.read(bytes, payload_magic_size);
    for (std::size_t i = 0; i < payload_magic_size; ++i)
        if (bytes[i] != payload_magic[i]) return false;
    return true;
}

// What the check of the payload's end found.
enum class payload_trailer {
    complete,          // the fill, then a length field holding its own offset, then nothing
    fill_past_end,     // the payload ends inside the fill
    fill_not_zero,     // a fill byte is not zero
    length_past_end,   // the payload ends inside the length field
    length_differs,    // the length field holds another value (in length)
    bytes_after,       // bytes follow the length field
};

// Checks what follows the end marker, from source's position, which is
// offset bytes into the payload: on length_differs, length holds the field's
// value and length_offset the value it should hold.
template <class Source>
payload_trailer read_payload_trailer(Source& source, std::uint64_t offset, std::uint64_t& length,
                                     std::uint64_t& length_offset) {
    for (std::uint64_t fill = payload_fill_after(offset); fill > 0; --fill) {
        if (source.left() < 1) return payload_trailer::fill_past_end;
        unsigned char byte = 0;
        source.read(&byte, 1);
        ++offset;
        if (byte != 0) return payload_trailer::fill_not_zero;
    }
    length_offset = offset;
    if (source.left() < size_field_size) return payload_trailer::length_past_end;
    unsigned char bytes[size_field_size];
    source.read(bytes, size_field_size);
    length = decode_entry_size(bytes);
    if (length != length_offset) return payload_trailer::length_differs;
    return source.left() != 0 ? payload_trailer::bytes_after : payload_trailer::complete;
}
