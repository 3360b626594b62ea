/*
 * Wraps strtod and strtoll, which by themselves accept leading space and trailing text, and writes
 * the result only on success.
 */
#include "tools/quorvel/render_job/option_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quorvel {

bool ParseDouble(const std::string& text, double* value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // ERANGE catches values such as 1e999, and isfinite the words "inf" and "nan", which strtod
    // accepts. errno is cleared first because strtod does not reset it.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t* value)
{
    if (text.empty() || text.size() > 19) return false;
    size_t i = (text[0] == '-') ? 1 : 0;
    // A lone "-" has no digits.
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return false;
    }
    // Nineteen digits can exceed 64 bits; strtoll then clamps to the largest value, which fails
    // any smaller `hi`.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    *value = v;
    return true;
}

}  // namespace quorvel
