// The device-data reader on arbitrary text: either every line is taken, or
// ParseError names the file and a line and the database is unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/DeviceDatabase.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    zel::db::DeviceDatabase db;
    db.add({0x1u, 0x1u, 4, "1111", "seed"});
    const std::size_t before = db.entries().size();
    try {
        db.addDeviceData(text, "fuzz.txt");
        for (std::size_t i = before; i < db.entries().size(); ++i) {
            const zel::db::Entry &e = db.entries()[i];
            FUZZ_CHECK((e.value & ~e.mask) == 0);
            FUZZ_CHECK(e.irLength >= 1 && e.bypass.size() == static_cast<std::size_t>(e.irLength));
            FUZZ_CHECK(e.bypass.find_first_not_of("01") == std::string::npos);
            FUZZ_CHECK(db.lookup(e.value) != nullptr);
        }
    } catch (const zel::bsdl::ParseError &e) {
        FUZZ_CHECK(db.entries().size() == before);
        FUZZ_CHECK(e.file() == "fuzz.txt");
        FUZZ_CHECK(e.line() >= 1 && static_cast<std::size_t>(e.line()) <= lines);
    }
    return 0;
}
