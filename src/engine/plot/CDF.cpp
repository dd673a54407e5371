/*
 * Collects the definitions of a netCDF classic file in memory and streams them out as a header,
 * after which the caller appends the data. The definition calls add up the header's size as they
 * go, and the first header write uses that sum as the offset of the first variable, so each size
 * added must equal the bytes the write methods later produce. The mode decides what is allowed:
 * definitions are collected in define mode, writing the header leads to data mode, and redef opens
 * the way to one rewrite. A rewrite replaces values at the start of the file and then returns to
 * the end of the data.
 */
#include "plot/CDF.h"

#include <mutex>
#include <set>
#include <string>

#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"

// A virtual call in a destructor runs this class's own close, since the derived part is already
// gone.
CDF::~CDF() {
    if (state == 1) {
        try {
            close();
        } catch (...) {
            // A destructor must not throw; the buffered file logs its failure.
        }
    }
}

// An unknown type gives 0, which leaves a variable of that type without any space in the file.
int32_t CDF::element_size(int32_t type) {
    switch (type) {
        case t_byte:
        case t_char:
            return 1;
        case t_short:
            return 2;
        case t_int:
        case t_float:
            return 4;
        case t_double:
            return 8;
        default:
            return 0;
    }
}

// The limit only reserves capacity. The count is taken as given while no record is added, so
// put_att starts with 0 and raises it with each record.
void CDF::CreateAttvector(AttList& list, int count, int limit) {
    if (list.allocated) uncle("CDF::CreateAttvector already allocated");
    list.allocated = true;
    list.count = count;
    list.limit = limit;
    list.records.reserve(static_cast<size_t>(limit));
}

void CDF::CreateVarvector(int count, int limit) {
    if (vars.allocated) uncle("CDF::CreateVarvector already allocated");
    vars.allocated = true;
    vars.count = count;
    vars.limit = limit;
    vars.records.reserve(static_cast<size_t>(limit));
}

bool CDF::create(const char* path, int buffer_size) {
    // A file this process has already written (an earlier stage of the run
    // made it afresh) is replaced only once its new version is whole, so a
    // kill or a full disk leaves the earlier one.
    static std::mutex lock;
    // Shared by all writers of the process, hence the lock. Inserting a path a second time reports
    // false, which turns `again` on.
    static std::set<std::string> made;
    bool again = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        again = !made.insert(path ? path : "").second;
    }
    // A file that cannot be made is the caller's message, not an error.
    try {
        stream.create(buffer_size, path, again);
    } catch (const RTException&) {
        return false;
    }
    stream.set_swap(1);
    // What an empty header takes: 4 bytes of signature, 4 for the record count and two words for
    // each of the three lists, 4 + 4 + 3 * 8 = 32.
    header_size = 32;
    data_end = 0;
    numrecs = 0;
    if (stream.state != BFile::writing) return false;
    state = 1;
    mode = define_mode;
    return true;
}

int CDF::def_dim(const char* name, int32_t length) {
    dim_names.emplace_back(name ? name : "");
    dim_lengths.push_back(length);
    // The 8 are the name's length word and the dimension's length. A dimension "t" adds 4 + 8 = 12
    // bytes.
    header_size += padded(dim_names.back()) + 8;
    return static_cast<int>(dim_names.size());
}

int CDF::def_var(const char* name, int32_t type, const std::vector<int32_t>& dims) {
    if (!vars.allocated) CreateVarvector(0, 8);
    if (vars.count >= vars.limit) vars.limit = vars.count + 8;
    Variable v;
    v.type = type;
    v.name = name ? name : "";
    v.dims = dims;
    // One dimension of length 0 is enough to make this a record variable; ids outside the defined
    // range are passed over.
    for (int32_t d : dims)
        if (d >= 1 && d <= static_cast<int>(dim_lengths.size()) && dim_lengths[size_t(d - 1)] == 0)
            v.is_record = 1;
    // The 24 are six words: dimension count, the two words that open the attribute list, type,
    // size and offset. A variable "Temp" with two dimensions adds 4 + 4 + 8 + 24 = 40 bytes.
    header_size += padded(v.name) + 4 + 4 * static_cast<int32_t>(dims.size()) + 24;
    vars.records.push_back(std::move(v));
    ++vars.count;
    return vars.count;
}

// A variable id of 0 or less selects the global attributes, an id above the count gives null. The
// result points into the list's vector, so it holds only until another attribute is added there.
// `value_bytes` must include the count word and any padding. In redefine mode only an exact match
// is handed out and the header size stays as it was, which keeps the rewritten header the same
// length.
CDF::Attribute* CDF::put_att(int var, int32_t nelems, int32_t value_bytes, int32_t type,
                             const char* name) {
    if (var > vars.count) return nullptr;
    AttList& list = var <= 0 ? global_atts : vars.records[size_t(var - 1)].atts;
    const std::string n = name ? name : "";
    if (mode == define_mode) {
        if (!list.allocated) CreateAttvector(list, 0, 8);
        if (list.count >= list.limit) list.limit = list.count + 8;
        Attribute a;
        a.type = type;
        a.name = n;
        a.nelems = nelems;
        list.records.push_back(a);
        ++list.count;
        // The value bytes, the name as written and the type word.
        header_size += value_bytes + padded(n) + 4 + 4;
        return &list.records.back();
    }
    if (mode == redefine_mode) {
        for (Attribute& a : list.records)
            if (a.type == type && a.name == n && a.nelems == nelems) return &a;
    }
    return nullptr;
}

// The count is the text length, so in redefine mode a text of another length finds no match and
// changes nothing.
CDF::Attribute* CDF::put_att_text(int var, const char* name, const char* text) {
    const std::string t = text ? text : "";
    Attribute* a = put_att(var, static_cast<int32_t>(t.size()), padded(t) + 4, t_char, name);
    if (a) a->text = t;
    return a;
}

// 8 bytes: the count word, the 2-byte value and 2 bytes of padding.
CDF::Attribute* CDF::put_att_short(int var, const char* name, int16_t v) {
    Attribute* a = put_att(var, 1, 8, t_short, name);
    if (a) a->shorts[0] = v;
    return a;
}
CDF::Attribute* CDF::put_att_int(int var, const char* name, int32_t v) {
    Attribute* a = put_att(var, 1, 8, t_int, name);
    if (a) a->ints[0] = v;
    return a;
}
CDF::Attribute* CDF::put_att_float(int var, const char* name, float v) {
    Attribute* a = put_att(var, 1, 8, t_float, name);
    if (a) a->floats[0] = v;
    return a;
}
CDF::Attribute* CDF::put_att_double(int var, const char* name, double v) {
    Attribute* a = put_att(var, 1, 12, t_double, name);
    if (a) a->doubles[0] = v;
    return a;
}
CDF::Attribute* CDF::put_att_int2(int var, const char* name, int32_t x, int32_t y) {
    Attribute* a = put_att(var, 2, 12, t_int, name);
    if (a) {
        a->ints[0] = x;
        a->ints[1] = y;
    }
    return a;
}
CDF::Attribute* CDF::put_att_float2(int var, const char* name, float x, float y) {
    Attribute* a = put_att(var, 2, 12, t_float, name);
    if (a) {
        a->floats[0] = x;
        a->floats[1] = y;
    }
    return a;
}
// 20 bytes: the count word and two 8-byte values. Under the name "valid_range" the header grows by
// 20 + 12 + 4 + 4 = 40.
CDF::Attribute* CDF::put_att_double2(int var, const char* name, double x, double y) {
    Attribute* a = put_att(var, 2, 20, t_double, name);
    if (a) {
        a->doubles[0] = x;
        a->doubles[1] = y;
    }
    return a;
}

// Padding follows the real length: "abc" is written as the word 3, three characters and one zero,
// 8 bytes in all.
void CDF::write_name(const std::string& s) {
    stream.write_i32(static_cast<int32_t>(s.size()));
    if (!s.empty()) stream.write(s.data(), static_cast<int>(s.size()));
    for (size_t k = s.size(); k % 4 != 0; ++k) stream.putc(0);
}

void CDF::write_atts(const AttList& list) {
    // These two words are already counted in the fixed part of the header or of the variable.
    if (list.count == 0) {
        stream.write_i32(0);
        stream.write_i32(0);
        return;
    }
    stream.write_i32(12);
    stream.write_i32(list.count);
    for (const Attribute& a : list.records) {
        write_name(a.name);
        stream.write_i32(a.type);
        switch (a.type) {
            case t_char:
                // A text value has the layout of a name: length, characters, padding.
                write_name(a.text);
                break;
            case t_short:
                stream.write_i32(a.nelems);
                stream.write_i16(a.shorts[0]);
                // Written even for a single value, where the zero pads the pair to 4 bytes.
                stream.write_i16(a.nelems == 2 ? a.shorts[1] : 0);
                break;
            case t_int:
                stream.write_i32(a.nelems);
                stream.write_i32(a.ints[0]);
                if (a.nelems == 2) stream.write_i32(a.ints[1]);
                break;
            case t_float:
                stream.write_i32(a.nelems);
                stream.write_f32(a.floats[0]);
                if (a.nelems == 2) stream.write_f32(a.floats[1]);
                break;
            case t_double:
                stream.write_i32(a.nelems);
                stream.write_f64(a.doubles[0]);
                if (a.nelems == 2) stream.write_f64(a.doubles[1]);
                break;
            default:
                uncle("Unimplemented attribute type");
        }
    }
}

bool CDF::write_header(int32_t records) {
    // In data mode a call fails, so a rewrite needs redef first.
    if (mode != define_mode && mode != redefine_mode) return false;
    int64_t resume = 0;
    if (mode == redefine_mode) {
        // Buffered data goes out before the position is taken, so that the later seek lands at the
        // end of what has been appended.
        stream.flush();
        resume = stream.tell();
        stream.seek(0);
    }
    const unsigned char magic[4] = {0x43, 0x44, 0x46, 0x01};
    stream.write(magic, 4);
    numrecs = records;
    stream.write_i32(records);
    if (dim_names.empty()) {
        stream.write_i32(0);
        stream.write_i32(0);
    } else {
        stream.write_i32(10);
        stream.write_i32(static_cast<int32_t>(dim_names.size()));
        for (size_t d = 0; d < dim_names.size(); ++d) {
            write_name(dim_names[d]);
            stream.write_i32(dim_lengths[d]);
        }
    }
    write_atts(global_atts);
    // Offsets are worked out at the first write only; at a rewrite the data already sit at them.
    if (mode == define_mode) {
        data_end = header_size;
        // Pass 0 places the variables without a record dimension, pass 1 the record variables,
        // each in definition order. The caller has to write the data in that same order.
        for (int pass = 0; pass < 2; ++pass) {
            for (Variable& v : vars.records) {
                if (v.is_record != pass) continue;
                int64_t size = element_size(v.type);
                for (int32_t d : v.dims) {
                    const int32_t n = d >= 1 && d <= static_cast<int>(dim_lengths.size())
                                          ? dim_lengths[size_t(d - 1)]
                                          : 0;
                    // The record dimension, stored as 0, is left out, so the size covers one
                    // record. A float over (record, 10, 5) takes 4 * 10 * 5 = 200 bytes.
                    if (n != 0) size *= n;
                }
                // Each variable's data stay 4-byte aligned.
                size = (size + 3) / 4 * 4;
                v.vsize = static_cast<int32_t>(size);
                // For a record variable this is its place in the first record.
                v.begin = data_end;
                data_end += v.vsize;
            }
        }
    }
    if (vars.count == 0) {
        stream.write_i32(0);
        stream.write_i32(0);
    } else {
        stream.write_i32(11);
        stream.write_i32(vars.count);
        for (const Variable& v : vars.records) {
            write_name(v.name);
            stream.write_i32(static_cast<int32_t>(v.dims.size()));
            // Ids count from 1 here and from 0 in the file.
            for (int32_t d : v.dims) stream.write_i32(d - 1);
            write_atts(v.atts);
            stream.write_i32(v.type);
            stream.write_i32(v.vsize);
            stream.write_i32(v.begin);
        }
    }
    if (mode == redefine_mode) {
        stream.flush();
        stream.seek(resume);
    }
    mode = data_mode;
    return true;
}

void CDF::write_values(int32_t type, const std::vector<double>& v) {
    if (type == t_double) {
        write_doubles(v);
        return;
    }
    std::vector<float> f(v.begin(), v.end());
    write_floats(f);
}

void CDF::flush() {
    if (state == 1) stream.flush();
}

void CDF::close() {
    if (state == 1) {
        // Cleared before the stream is closed, so that the destructor does not try again if
        // closing throws. The definitions are then dropped, ready for another create.
        state = 0;
        stream.close_write();
    }
    dim_names.clear();
    dim_lengths.clear();
    global_atts = AttList();
    vars = VarList();
}
