// The compressed payload form's entry data: zlib's raw deflate at a fixed
// level and its CRC-32, the same bytes from the Linux and the Windows tool
// (both link the same zlib release statically).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// deflate's level, memory level and strategy are part of the output's bytes:
// changing one changes every compressed payload.
constexpr int entry_compression_level = 6;

// One entry's raw deflate stream, fed in pieces.
class entry_compressor {
public:
    entry_compressor();
    ~entry_compressor();
    entry_compressor(const entry_compressor&) = delete;
    entry_compressor& operator=(const entry_compressor&) = delete;

    // Starts the next entry's stream.
    void reset();

    // Compresses count bytes at data; with last, ends the stream. The
    // stream's bytes are appended to out.
    void compress(const char* data, std::size_t count, bool last, std::string& out);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The CRC-32 of count bytes at data, continued from checksum (0 to start).
std::uint32_t entry_checksum(std::uint32_t checksum, const char* data, std::size_t count);

// The raw deflate stream of data, whole.
std::string deflate_entry(const std::string& data);

// The size bytes that the raw deflate stream in data decodes to. Throws
// tool_error ("damaged payload: ...", naming shown_name) when the stream is
// not valid, does not end with data, or decodes to another size.
std::string inflate_entry(const std::string& data, std::uint64_t size, const std::string& shown_name);
