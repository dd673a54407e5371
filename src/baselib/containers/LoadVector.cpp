// LoadVector: the owner rules and the record-0 test over the vector core, the
// typed pushes, apply and print.

#include "containers/LoadVector.h"

#include <algorithm>
#include <cstring>

#include "containers/IntVectorOps.h"
#include "runtime/ErrorEntries.h"

void LoadVector::Create(int32_t len, int32_t lim) {
    if (limit > 0) release();
    // Made without an owner: only the strict thread check reports.
    const ThreadIndex kept = owner;
    owner = -1;
    create(len, lim);
    if (limit == 0) owner = kept;
}

void LoadVector::Resize(int32_t len, int32_t lim) {
    if (limit == 0) {
        Create(len, std::max(len, lim));
        return;
    }
    const ThreadIndex kept = owner;
    resize(len, lim);
    owner = kept;
}

void LoadVector::release() {
    if (limit > 0 && (reinterpret_cast<uintptr_t>(data[0].target) & 0xff) != 0) {
        trace_context(owner, names.release_label);
        uncle("LoadVector zero store!");
    }
    Core::release();
}

int32_t LoadVector::push(void* target, int32_t kind) {
    LoadRecord r;
    r.target = target;
    r.kind = kind;
    // The core's growth makes the caller the owner; here only creation does,
    // and it is checked without an owner, as `Create` is.
    const ThreadIndex kept = owner;
    const bool had_storage = limit > 0;
    if (!had_storage) owner = -1;
    const int32_t n = append_value(r);
    if (had_storage) owner = kept;
    return n;
}

int32_t LoadVector::push_byte(void* target, int32_t v) {
    const int32_t n = push(target, LoadRecord::kind_byte);
    data[n].value.byte = static_cast<uint8_t>(v);
    return n;
}

int32_t LoadVector::push_short(void* target, int32_t v) {
    const int32_t n = push(target, LoadRecord::kind_short);
    data[n].value.short_bits = static_cast<uint16_t>(v);
    return n;
}

int32_t LoadVector::push_int(void* target, int32_t v) {
    const int32_t n = push(target, LoadRecord::kind_int);
    data[n].value.int_value = v;
    return n;
}

int32_t LoadVector::push_flag(void* target, uint8_t flag) {
    const int32_t n = push(target, LoadRecord::kind_flag);
    data[n].value.byte = flag;
    return n;
}

int32_t LoadVector::push_double(void* target, double v) {
    const int32_t n = push(target, LoadRecord::kind_double);
    data[n].value.double_value = v;
    return n;
}

namespace {

/// Bytes a store of this kind writes; 0 for an unknown kind.
size_t store_width(int32_t kind) {
    switch (kind) {
        case LoadRecord::kind_byte:
        case LoadRecord::kind_flag:
            return 1;
        case LoadRecord::kind_short:
            return 2;
        case LoadRecord::kind_int:
            return 4;
        case LoadRecord::kind_double:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

void LoadVector::apply() const {
    for (int32_t k = 1; k <= length; ++k) {
        const LoadRecord& r = data[k];
        const size_t width = store_width(r.kind);
        // The value's first bytes are the stored value at every width.
        if (width > 0 && r.target != nullptr) std::memcpy(r.target, &r.value, width);
    }
}

void LoadVector::print(FILE* file, const char* title) const {
    if (!file) return;
    int_vector::print_title(file, title);
    for (int32_t k = 1; k <= length; ++k) {
        const LoadRecord& r = data[k];
        std::fprintf(file, "%5u | %8p ", static_cast<unsigned>(k), r.target);
        switch (r.kind) {
            case LoadRecord::kind_byte:
            case LoadRecord::kind_flag:
                std::fprintf(file, "%8d ", static_cast<int>(r.value.byte));
                break;
            case LoadRecord::kind_short:
                std::fprintf(file, "%8d ", static_cast<int>(r.value.short_bits));
                break;
            case LoadRecord::kind_int:
                std::fprintf(file, "%8d ", r.value.int_value);
                break;
            case LoadRecord::kind_double:
                std::fprintf(file, "%8g ", r.value.double_value);
                break;
            default:
                break;
        }
        std::fputc('\n', file);
    }
}
