#include "tools/quorvel/footage/rate.h"

namespace quorvel {

// Expects a reduced rate: 50/2 would print as "50/2", not "25".
std::string RateText(Rate rate)
{
    if (rate.den == 1) return std::to_string(rate.num);
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

}  // namespace quorvel
