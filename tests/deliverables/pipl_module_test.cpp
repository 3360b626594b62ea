// The property lists the host reads before loading the module must say what
// the module itself says once loaded: a host that finds a different version or
// different flags in GlobalSetup than in the PiPL refuses the effect.
//
// On Linux the PiPLs are the generated files (the Windows resource data and the
// macOS bundle's resource file). Built for Windows and run under Wine, the test
// reads the PIPL resource out of the loaded Quorvel.aex itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/module_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Decodes a PiPL in either byte order into a list of properties and checks them against what the
// module reports when described and set up. Each test obtains raw bytes and passes a range and an
// order to ParsePipl, which walks them with one Reader whose position moves on with every read.
// ExpectMatchesModule then compares the result with the live module. Property data stays raw until
// it is compared, so the byte order travels with the parsed list. Data that ends early throws,
// while mismatches are recorded as gtest failures.
enum class Order { kLittle, kBig };

struct Property {
    std::string vendor, code;
    uint32_t id = 0;
    uint32_t length = 0;        // as recorded
    std::vector<uint8_t> area;  // the data with its fill to a multiple of 4
};

// Keeps a reference to the bytes, so the vector must outlive the reader.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, size_t pos, Order order)
        : bytes_(bytes), pos_(pos), order_(order)
    {
    }
    // Builds the value from its most significant byte down, so `size` can be at most 4. The bytes
    // 02 00 00 00 give 2 in little order and 0x02000000 in big.
    uint32_t Number(int size)
    {
        // Checked before any byte is touched, so a failed read throws and leaves the position
        // where it was.
        if (pos_ + size > bytes_.size()) throw std::runtime_error("PiPL data ends early");
        uint32_t v = 0;
        for (int i = 0; i < size; ++i) {
            const uint32_t b = bytes_[pos_ + (order_ == Order::kBig ? i : size - 1 - i)];
            v = (v << 8) | b;
        }
        pos_ += size;
        return v;
    }
    // A four-character code is a 32-bit number whose first character is its
    // most significant byte, whatever the byte order of the file.
    std::string Code()
    {
        const uint32_t v = Number(4);
        std::string s;
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
        return s;
    }
    std::vector<uint8_t> Bytes(size_t n)
    {
        if (pos_ + n > bytes_.size()) throw std::runtime_error("PiPL data ends early");
        std::vector<uint8_t> out(bytes_.begin() + pos_, bytes_.begin() + pos_ + n);
        pos_ += n;
        return out;
    }
    size_t pos() const { return pos_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_;
    Order order_;
};

struct Pipl {
    Order order = Order::kLittle;
    std::vector<Property> properties;
    // True only if parsing stopped exactly at the given end.
    bool consumed_all = false;

    // Returns the first property with this code, or null. The pointer goes into `properties` and
    // is valid only while that vector is unchanged.
    const Property* Find(const std::string& code) const
    {
        for (const auto& p : properties)
            if (p.code == code) return &p;
        return nullptr;
    }
    // `offset` counts from the start of the property's data; reading past its fill throws.
    uint32_t Number(const Property& p, size_t offset, int size) const
    {
        Reader r(p.area, offset, order);
        return r.Number(size);
    }
};

Pipl ParsePipl(const std::vector<uint8_t>& bytes, size_t start, size_t end, Order order)
{
    Reader r(bytes, start, order);
    // These checks also move the reader past the fields, so removing one would shift everything
    // read after it.
    EXPECT_EQ(r.Number(2), 1u) << "PiPL header";
    EXPECT_EQ(r.Number(4), 0u) << "PiPL version";
    const uint32_t count = r.Number(4);
    Pipl pipl;
    pipl.order = order;
    for (uint32_t i = 0; i < count; ++i) {
        Property p;
        p.vendor = r.Code();
        p.code = r.Code();
        p.id = r.Number(4);
        p.length = r.Number(4);
        // The recorded length may leave out the fill, but the next property starts after it: a
        // length of 2 takes 4 bytes, 5 takes 8.
        p.area = r.Bytes((p.length + 3u) & ~3u);
        pipl.properties.push_back(std::move(p));
    }
    // The reader is bounded by the whole vector, not by `end`. In the Mac file other data can
    // follow the resource, so this comparison also catches properties that run past it.
    pipl.consumed_all = r.pos() == end;
    return pipl;
}

#if !defined(_WIN32)
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
#endif

// The text of a counted string property; fails the test if the recorded
// length or the fill is wrong.
std::string Counted(const Property& p)
{
    EXPECT_FALSE(p.area.empty()) << p.code;
    if (p.area.empty()) return {};
    const size_t n = p.area[0];
    // One count byte, the text, then fill: 7 characters give a length of 8, and 8 characters give
    // 12.
    EXPECT_EQ(p.length, (1 + n + 3) & ~size_t{3}) << p.code << ": length counts the fill";
    // EXPECT does not stop the function, so a count larger than the data has to return here before
    // the copy below.
    if (1 + n > p.area.size()) return {};
    for (size_t i = 1 + n; i < p.area.size(); ++i) EXPECT_EQ(p.area[i], 0) << p.code << " fill";
    return std::string(p.area.begin() + 1, p.area.begin() + 1 + static_cast<std::ptrdiff_t>(n));
}

// Reads text up to its first zero byte. Everything after that must be zero too, and the recorded
// length must include the fill.
std::string Terminated(const Property& p)
{
    std::string s;
    size_t i = 0;
    while (i < p.area.size() && p.area[i] != 0) s += static_cast<char>(p.area[i++]);
    EXPECT_LT(i, p.area.size()) << p.code << ": no terminator";
    for (; i < p.area.size(); ++i) EXPECT_EQ(p.area[i], 0) << p.code << " fill";
    EXPECT_EQ(p.length, p.area.size()) << p.code;
    return s;
}

// `entry_codes` are the entry point properties expected for the platform, in file order; each must
// name the same entry point.
void ExpectMatchesModule(const Pipl& pipl, const std::vector<std::string>& entry_codes)
{
    ASSERT_TRUE(pipl.consumed_all) << "bytes after the last property";
    std::vector<std::string> expected_codes = {"kind", "name", "catg"};
    expected_codes.insert(expected_codes.end(), entry_codes.begin(), entry_codes.end());
    for (const char* c :
         {"ePVR", "eSVR", "eVER", "eINF", "eGLO", "eGL2", "eMNA", "aeFL", "eURL"})
        expected_codes.push_back(c);
    std::vector<std::string> codes;
    for (const auto& p : pipl.properties) {
        codes.push_back(p.code);
        EXPECT_EQ(p.vendor, "8BIM") << p.code;
        EXPECT_EQ(p.id, 0u) << p.code;
    }
    // Fixes order, count and duplicates at once. It must stay an ASSERT ahead of the lookups
    // below, which dereference the result of Find without a null check.
    ASSERT_EQ(codes, expected_codes);

    const ohost::Module& module = testing_support::LoadedModule();
    ohost::EffectDescription description;
    ASSERT_EQ(module.Describe(&description), PF_Err_NONE);
    ohost::Host host(module.effect_main());
    // The version and flags compared below are read from the out data after this command, so it
    // has to come first.
    ASSERT_EQ(host.Send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    const PF_OutData& out = host.out_data();

    auto u32 = [&](const char* code) {
        const Property& p = *pipl.Find(code);
        EXPECT_EQ(p.length, 4u) << code;
        return pipl.Number(p, 0, 4);
    };
    EXPECT_EQ(u32("kind"), static_cast<uint32_t>(description.kind));
    EXPECT_EQ(Counted(*pipl.Find("name")), description.name);
    EXPECT_EQ(Counted(*pipl.Find("catg")), description.category);
    for (const auto& c : entry_codes) EXPECT_EQ(Terminated(*pipl.Find(c)), description.entry_point);
    // Two 16-bit numbers, 2 then 0, read here as one 32-bit value: 00 02 00 00 in big order, 02 00
    // 00 00 in little.
    EXPECT_EQ(u32("ePVR"), pipl.order == Order::kBig ? 0x00020000u : 0x00000002u);
    const Property& spec = *pipl.Find("eSVR");
    EXPECT_EQ(pipl.Number(spec, 0, 2), static_cast<uint32_t>(description.api_major));
    EXPECT_EQ(pipl.Number(spec, 2, 2), static_cast<uint32_t>(description.api_minor));
    EXPECT_EQ(u32("eVER"), out.my_version);
    const Property& info = *pipl.Find("eINF");
    // Here the length leaves out the fill: 2 bytes recorded, 4 held in `area`.
    EXPECT_EQ(info.length, 2u);
    EXPECT_EQ(info.area, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(u32("eGLO"), static_cast<uint32_t>(out.out_flags));
    EXPECT_EQ(u32("eGL2"), static_cast<uint32_t>(out.out_flags2));
    EXPECT_EQ(Counted(*pipl.Find("eMNA")), description.match_name);
    EXPECT_EQ(u32("aeFL"), static_cast<uint32_t>(description.reserved_info));
    EXPECT_EQ(Counted(*pipl.Find("eURL")).rfind("https://", 0), 0u);
}

#if defined(_WIN32)
std::vector<uint8_t> PiplOfLoadedModule()
{
    // Uses the module already in the process if there is one, and loads it only otherwise.
    HMODULE module = GetModuleHandleA("Quorvel.aex");
    if (!module) module = LoadLibraryA(ohost::DefaultModulePath().c_str());
    if (!module) throw std::runtime_error("cannot load Quorvel.aex");
    HRSRC found = FindResourceExA(module, "PIPL", MAKEINTRESOURCEA(16000),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!found) throw std::runtime_error("Quorvel.aex has no PIPL 16000 in language 1033");
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    // Copies the resource out of the module's memory, so the parser works on its own vector.
    return std::vector<uint8_t>(data, data + SizeofResource(module, found));
}
#endif

TEST(PiplMatchesModule, WindowsPipl)
{
#if defined(_WIN32)
    const std::vector<uint8_t> bytes = PiplOfLoadedModule();
#else
    const std::vector<uint8_t> bytes = ReadFile(QUORVEL_RESOURCE_DIR "/Quorvel.pipl");
#endif
    ExpectMatchesModule(ParsePipl(bytes, 0, bytes.size(), Order::kLittle), {"8664"});
}

#if !defined(_WIN32)
// The PiPL inside the bundle's resource file: found through the resource map,
// as the Mac loader finds it, then read big-endian.
TEST(PiplMatchesModule, MacBundlePipl)
{
    const std::vector<uint8_t> file = ReadFile(QUORVEL_RESOURCE_DIR "/macos/Quorvel.rsrc");
    Reader header(file, 0, Order::kBig);
    const uint32_t data_offset = header.Number(4);
    const uint32_t map_offset = header.Number(4);
    // The field 24 bytes into the map holds the type list's offset, counted from the start of the
    // map.
    Reader map(file, map_offset + 24, Order::kBig);
    const uint32_t type_list = map_offset + map.Number(2);
    Reader types(file, type_list, Order::kBig);
    // Resource maps store counts less one, so a stored 0 means one type; the resource count below
    // works the same way.
    const uint32_t type_count = types.Number(2) + 1;
    ASSERT_EQ(type_count, 1u);
    ASSERT_EQ(types.Code(), "PiPL");
    ASSERT_EQ(types.Number(2), 0u) << "one PiPL resource";
    // The reference list's offset counts from the start of the type list, not from the map or the
    // file.
    Reader ref(file, type_list + types.Number(2), Order::kBig);
    ASSERT_EQ(ref.Number(2), 16000u);
    ref.Number(2);  // name offset
    // The top byte holds attributes and the low 24 bits the offset within the data area:
    // 0x20000100 gives 0x100.
    const uint32_t offset = ref.Number(4) & 0xFFFFFF;
    Reader data(file, data_offset + offset, Order::kBig);
    // A 4-byte length precedes the resource, so the PiPL starts just after it.
    const uint32_t length = data.Number(4);
    const size_t start = data.pos();
    ExpectMatchesModule(ParsePipl(file, start, start + length, Order::kBig), {"mi64", "ma64"});
}
#endif

}  // namespace
