#include "domain/Domain.h"

#include "runtime/BStringVector.h"

Domain::Domain() : thread(thread_index()) {
    joints.owner = this;
    edges.joints = &joints;
}

const char* Domain::default_coordinate_name(int k) {
    static const char* const defaults[] = {"", "X", "Y", "Z", "R", "PHI"};
    return k >= 1 && k <= 5 ? defaults[k] : "";
}

const char* Domain::coordinate_name(int k) const {
    if (coordinate_names && k >= 1 && k <= coordinate_names->count) {
        return (*coordinate_names)[k].c_str();
    }
    return default_coordinate_name(k);
}
