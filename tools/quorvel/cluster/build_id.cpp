#include "tools/quorvel/cluster/build_id.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

// A little-endian field of `size` bytes at `at` of `bytes`; false when it
// runs past the end.
bool Field(const std::string& bytes, uint64_t at, int size, uint64_t* value)
{
    if (at > bytes.size() || bytes.size() - at < static_cast<uint64_t>(size)) return false;
    *value = 0;
    for (int k = size - 1; k >= 0; --k) {
        *value = *value << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(at) + k]);
    }
    return true;
}

bool ReadAt(std::ifstream& in, uint64_t at, uint64_t size, std::string* bytes)
{
    if (size > (1u << 20)) return false;  // no note or header table is that big
    bytes->assign(static_cast<size_t>(size), '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(&(*bytes)[0], static_cast<std::streamsize>(size));
    return static_cast<uint64_t>(in.gcount()) == size;
}

std::string Hex(std::string_view bytes)
{
    std::string out;
    char two[3];
    for (char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

// The GNU build ID among the notes of `notes`; "" when there is none.
std::string BuildIdNote(const std::string& notes)
{
    constexpr uint64_t kBuildId = 3;  // NT_GNU_BUILD_ID
    uint64_t at = 0, name = 0, desc = 0, type = 0;
    while (Field(notes, at, 4, &name) && Field(notes, at + 4, 4, &desc) &&
           Field(notes, at + 8, 4, &type)) {
        const uint64_t name_at = at + 12, desc_at = name_at + ((name + 3) & ~uint64_t{3});
        if (desc_at + desc > notes.size()) return "";
        if (type == kBuildId && name == 4 && notes.compare(name_at, 4, std::string("GNU\0", 4)) == 0 &&
            desc > 0) {
            return Hex(std::string_view(notes).substr(desc_at, desc));
        }
        at = desc_at + ((desc + 3) & ~uint64_t{3});
    }
    return "";
}

// The build ID of a little-endian ELF file, from its note segments; ""
// when it is no such file or has none.
std::string ElfBuildId(std::ifstream& in)
{
    std::string head;
    if (!ReadAt(in, 0, 64, &head) || head.compare(0, 4, "\x7f" "ELF") != 0 || head[5] != 1) {
        return "";
    }
    const bool wide = head[4] == 2;  // ELFCLASS64
    uint64_t table = 0, entry = 0, count = 0;
    if (!Field(head, wide ? 0x20 : 0x1C, wide ? 8 : 4, &table) ||
        !Field(head, wide ? 0x36 : 0x2A, 2, &entry) || !Field(head, wide ? 0x38 : 0x2C, 2, &count)) {
        return "";
    }
    std::string headers;
    if (!ReadAt(in, table, entry * count, &headers)) return "";
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t at = k * entry;
        uint64_t type = 0, offset = 0, size = 0;
        constexpr uint64_t kNote = 4;  // PT_NOTE
        if (!Field(headers, at, 4, &type) || type != kNote ||
            !Field(headers, at + (wide ? 8 : 4), wide ? 8 : 4, &offset) ||
            !Field(headers, at + (wide ? 32 : 16), wide ? 8 : 4, &size)) {
            continue;
        }
        std::string notes;
        if (!ReadAt(in, offset, size, &notes)) continue;
        const std::string id = BuildIdNote(notes);
        if (!id.empty()) return id;
    }
    return "";
}

}  // namespace

std::string BuildOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    const std::string id = ElfBuildId(in);
    if (!id.empty()) return "id " + id;
    // No build ID: every byte counts, a block at a time.
    in.clear();
    in.seekg(0);
    std::vector<char> block(1 << 20);
    uint64_t digest = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::string_view read(block.data(), static_cast<size_t>(in.gcount()));
        digest = digest * 0x100000001b3ULL ^ std::hash<std::string_view>{}(read);
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return std::string("digest ") + text;
}

std::string OwnBuild()
{
#if defined(__linux__)
    return BuildOf("/proc/self/exe");
#else
    return "";
#endif
}

}  // namespace quorvel
