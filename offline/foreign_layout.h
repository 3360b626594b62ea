// The host's side of the foreign-layout build (QUORVEL_FOREIGN_LAYOUT, see
// api/effect_api.h). A real host keeps data of its own in the fields of its
// records that the effect does not know; so does this host: it fills the
// unused fields of the records it makes with values of its own, and checks
// they are still there when the effect hands a record back or a command
// returns. An effect that wrote a host record whole (a struct assignment or a
// memset over the host's output records) or built a world of its own from
// another's fields would be caught here. Without the option all of this is
// empty.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "api/effect_api.h"

namespace ohost {

#ifdef QUORVEL_FOREIGN_LAYOUT

template <class E>
constexpr E UnusedMark()
{
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(0xA5C3A5C3A5C3A5C3ull));
}

// For the records with all three unused fields.
template <class Record>
void MarkUnused(Record* r)
{
    r->unused_before = UnusedMark<decltype(r->unused_before)>();
    r->unused_between = UnusedMark<decltype(r->unused_between)>();
    r->unused_after = UnusedMark<decltype(r->unused_after)>();
}

template <class Record>
bool UnusedIntact(const Record& r)
{
    return r.unused_before == UnusedMark<decltype(r.unused_before)>() &&
           r.unused_between == UnusedMark<decltype(r.unused_between)>() &&
           r.unused_after == UnusedMark<decltype(r.unused_after)>();
}

inline void MarkUnused(PF_PreRenderOutput* r)
{
    MarkUnused<PF_PreRenderOutput>(r);
    MarkUnused(&r->result_rect);
    MarkUnused(&r->max_result_rect);
}

inline bool UnusedIntact(const PF_PreRenderOutput& r)
{
    return UnusedIntact<PF_PreRenderOutput>(r) && UnusedIntact(r.result_rect) &&
           UnusedIntact(r.max_result_rect);
}

// A host record the effect has overwritten whole is a fault of the effect,
// not a condition a command reports: it stops the caller.
template <class Record>
void RequireUnusedIntact(const Record& r, const char* what)
{
    if (!UnusedIntact(r)) {
        throw std::logic_error(std::string("the effect overwrote the host's own fields of ") +
                               what);
    }
}

#else

template <class Record>
void MarkUnused(Record*)
{
}

template <class Record>
constexpr bool UnusedIntact(const Record&)
{
    return true;
}

template <class Record>
void RequireUnusedIntact(const Record&, const char*)
{
}

#endif

}  // namespace ohost
