/*
 * Decodes text one UTF-8 character at a time and rewrites the bytes a terminal should not receive.
 * PrintableAt makes that decision for both public functions, which return their input unchanged
 * when AllPrintable finds nothing to escape. Otherwise they copy good characters whole and escape
 * a bad byte alone, resuming at the very next byte.
 */
#include "tools/quorvel/files/shown_names.h"

#include <cstdint>

namespace quorvel {

namespace {

// The length of the printable UTF-8 character at `text[at]`, or 0 when
// the byte there is a control character or not UTF-8.
size_t PrintableAt(const std::string& text, size_t at)
{
    // Through unsigned char, because a plain char may be negative and would fail the range tests.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c >= 0x20 && c < 0x7F) return 1;
    size_t length = 0;
    uint32_t code = 0;
    // 0xC0 and 0xC1 are left out as lead bytes, since they could only begin overlong forms of
    // ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
    } else {
        return 0;  // ASCII controls, DEL, stray continuation bytes, 0xF5..0xFF
    }
    // A character cut off by the end of the text is rejected before its missing bytes are read.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    // Overlong forms, surrogates, beyond Unicode, and the C1 controls
    // (U+0080 to U+009F, which some terminals obey as escapes).
    static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    // `kLeast` is indexed by length. The bytes C2 85 decode to 0x85, which is long enough for two
    // bytes but below 0xA0, so they are refused; C3 A9 gives 0xE9 and passes.
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
        code < 0xA0) {
        return 0;
    }
    return length;
}

// Writes three digits even for small values, so a digit that follows in the text cannot be read as
// part of the escape: 0x1B becomes \033.
void AppendOctal(std::string* out, unsigned char c)
{
    *out += '\\';
    *out += static_cast<char>('0' + (c >> 6));
    *out += static_cast<char>('0' + ((c >> 3) & 7));
    *out += static_cast<char>('0' + (c & 7));
}

bool AllPrintable(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t n = PrintableAt(text, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

}  // namespace

std::string ShownName(const std::string& name)
{
    if (AllPrintable(name)) return name;
    std::string shown = "$'";
    for (size_t at = 0; at < name.size();) {
        const size_t n = PrintableAt(name, at);
        const char c = name[at];
        if (n > 0) {
            // Inside $'...' these two would end the quotes or start an escape. Names returned
            // unquoted above keep them as they are.
            if (c == '\\' || c == '\'') shown += '\\';
            shown.append(name, at, n);
            at += n;
            continue;
        }
        switch (c) {
            case '\a': shown += "\\a"; break;
            case '\b': shown += "\\b"; break;
            case '\t': shown += "\\t"; break;
            case '\n': shown += "\\n"; break;
            case '\v': shown += "\\v"; break;
            case '\f': shown += "\\f"; break;
            case '\r': shown += "\\r"; break;
            default: AppendOctal(&shown, static_cast<unsigned char>(c));
        }
        ++at;
    }
    return shown + "'";
}

// Newlines are escaped too, as \012, so pass a line without its ending. Backslashes stay single,
// which lets the output of ShownName pass through unchanged.
std::string Printable(const std::string& text)
{
    if (AllPrintable(text)) return text;
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t n = PrintableAt(text, at);
        if (n > 0) {
            out.append(text, at, n);
            at += n;
        } else {
            AppendOctal(&out, static_cast<unsigned char>(text[at]));
            ++at;
        }
    }
    return out;
}

}  // namespace quorvel
