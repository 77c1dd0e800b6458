// Writes the project's default icon, resources/default.ico, from its drawing:
//   make_default_icon OUTPUT.ico
#include "tools/image/icon_file.h"

#include <fstream>
#include <iostream>

// Draws the icon, encodes it in memory and writes it to the given path. The stream is closed
// before its state is tested, so a failed open, write or last flush gives exit code 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_default_icon OUTPUT.ico\n";
        return 2;
    }
    std::string bytes = encode_icon_file(draw_default_icon());
    std::ofstream out(argv[1], std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "make_default_icon: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
