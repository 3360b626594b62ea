#include "tools/quorvel/files/sequence_names.h"

#include <cctype>
#include <cstdio>

namespace quorvel {

std::string Pattern::Format(int64_t number) const
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(number));
    return prefix + digits + suffix;
}

Pattern ParsePattern(const std::string& path, std::string* error)
{
    Pattern p;
    std::string literal;
    bool found = false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            literal += path[i];
            continue;
        }
        if (i + 1 < path.size() && path[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        const bool zero = j < path.size() && path[j] == '0';
        if (zero) ++j;
        size_t digits_start = j;
        while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) {
            width = width * 10 + (path[j] - '0');
            if (width > 18) break;
            ++j;
        }
        if (found || j >= path.size() || path[j] != 'd' || width > 18 ||
            (zero && j == digits_start) || (!zero && j != digits_start)) {
            *error = "malformed frame number in '" + path +
                     "' (write one %d or %0Nd, and %% for a percent sign)";
            p.valid = false;
            return p;
        }
        found = true;
        p.prefix = literal;
        literal.clear();
        p.width = width;
        i = j;
    }
    if (!found) {
        p.prefix = literal;
        return p;
    }
    p.suffix = literal;
    p.valid = true;
    return p;
}

}  // namespace quorvel
