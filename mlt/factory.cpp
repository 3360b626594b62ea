// The module's entry point: MLT calls mlt_register when it scans its
// module folder, and reads the service's description from the YAML file
// installed beside MLT's own (MLT_DATA/quorvel).
#include <framework/mlt.h>

#include <climits>
#include <cstdio>

#include "mlt/filter.h"

namespace {

mlt_properties Metadata(mlt_service_type, const char*, void* data)
{
    char file[PATH_MAX];
    std::snprintf(file, sizeof(file), "%s/quorvel/%s", mlt_environment("MLT_DATA"),
                  static_cast<const char*>(data));
    return mlt_properties_parse_yaml(file);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY
{
    MLT_REGISTER(mlt_service_filter_type, "quorvel", &quorvel_mlt::NewFilter);
    MLT_REGISTER_METADATA(mlt_service_filter_type, "quorvel", &Metadata,
                          const_cast<char*>("filter_quorvel.yml"));
}
