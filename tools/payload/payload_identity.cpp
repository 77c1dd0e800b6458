// The payload's identity, from its bytes as they are packed.
#include "tools/payload/payload_identity.h"

#include "settings/build_settings.h"
#include "tools/payload/payload_packing.h"
#include "tools/system/sha256.h"

#include <ostream>
#include <streambuf>

namespace {

// An output stream's buffer that hands every byte to the digest and keeps none.
class digest_sink : public std::streambuf {
public:
    explicit digest_sink(sha256& digest) : digest_(digest) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        unsigned char byte = static_cast<unsigned char>(traits_type::to_char_type(c));
        digest_.add(&byte, 1);
        return c;
    }

    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        digest_.add(reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(count));
        return count;
    }

private:
    sha256& digest_;
};

}  // namespace

std::u16string compute_payload_identity(const std::vector<payload_file>& files) {
    sha256 digest;
    digest_sink sink(digest);
    std::ostream out(&sink);
    pack_payload(files, out, [](std::uint64_t, std::uint64_t) {});
    std::string hex = digest.hex_digest().substr(0, payload_identity_length);
    return std::u16string(hex.begin(), hex.end());
}
