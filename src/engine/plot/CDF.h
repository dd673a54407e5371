#pragma once
/// A small writer of netCDF classic files (32-bit offsets, big-endian): the
/// caller defines dimensions, variables and attributes, writes the header
/// once, then appends the data in the format's order (non-record variables in
/// definition order, then record by record). The header can be rewritten in
/// place with a new record count and attribute values of the same size.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/BFile.h"

class CDF {
public:
    enum Type : int32_t {
        t_byte = 1,
        t_char = 2,
        t_short = 3,
        t_int = 4,
        t_float = 5,
        t_double = 6
    };
    enum Mode : int32_t { define_mode = 1, redefine_mode = 2, data_mode = 3 };

    /// One attribute: a text (type 2) or up to two values of its type.
    struct Attribute {
        int32_t type = 0;
        std::string name;
        int32_t nelems = 0;
        std::string text;
        int16_t shorts[2] = {0, 0};
        int32_t ints[2] = {0, 0};
        float floats[2] = {0, 0};
        double doubles[2] = {0, 0};
    };
    /// An attribute list; records from 1 at entry 0.
    struct AttList {
        int32_t count = 0, limit = 0;
        std::vector<Attribute> records;
        bool allocated = false;
    };
    struct Variable {
        int32_t type = 0;
        uint8_t is_record = 0;
        int32_t vsize = 0, begin = 0;
        std::string name;
        std::vector<int32_t> dims;  ///< Dimension ids from 1.
        AttList atts;
    };

    int32_t state = 0;  ///< 0 new or closed, 1 open.
    int32_t mode = 0;
    int32_t header_size = 0;
    int32_t data_end = 0;
    int32_t numrecs = 0;
    BFile stream;
    std::vector<std::string> dim_names;
    std::vector<int32_t> dim_lengths;  ///< 0 the record dimension.
    AttList global_atts;
    struct VarList {
        int32_t count = 0, limit = 0;
        std::vector<Variable> records;
        bool allocated = false;
    } vars;

    CDF() = default;
    CDF(const CDF&) = delete;
    CDF& operator=(const CDF&) = delete;
    virtual ~CDF();

    /// Creates the file; false when it is not open afterwards.
    bool create(const char* path, int buffer_size);
    /// Dimension ids from 1; length 0 the record dimension.
    int def_dim(const char* name, int32_t length);
    int def_var(const char* name, int32_t type, const std::vector<int32_t>& dims);
    int def_var1(const char* name, int32_t type, int d1) { return def_var(name, type, {d1}); }
    int def_var2(const char* name, int32_t type, int d1, int d2) {
        return def_var(name, type, {d1, d2});
    }
    int def_var3(const char* name, int32_t type, int d1, int d2, int d3) {
        return def_var(name, type, {d1, d2, d3});
    }
    int def_var4(const char* name, int32_t type, int d1, int d2, int d3, int d4) {
        return def_var(name, type, {d1, d2, d3, d4});
    }
    /// Define mode: a new record; redefine mode: the existing one of the same
    /// type, name and count (values to be replaced); else none.
    Attribute* put_att(int var, int32_t nelems, int32_t value_bytes, int32_t type,
                       const char* name);
    Attribute* put_att_text(int var, const char* name, const char* text);
    Attribute* put_att_short(int var, const char* name, int16_t v);
    Attribute* put_att_int(int var, const char* name, int32_t v);
    Attribute* put_att_float(int var, const char* name, float v);
    Attribute* put_att_double(int var, const char* name, double v);
    Attribute* put_att_int2(int var, const char* name, int32_t a, int32_t b);
    Attribute* put_att_float2(int var, const char* name, float a, float b);
    Attribute* put_att_double2(int var, const char* name, double a, double b);
    void redef() { mode = redefine_mode; }
    /// Writes (or rewrites in place) the header; false outside define and
    /// redefine mode.
    bool write_header(int32_t records);

    void write_float(float v) { stream.write_f32(v); }
    void write_double(double v) { stream.write_f64(v); }
    void write_floats(const std::vector<float>& v) {
        for (float x : v) stream.write_f32(x);
    }
    void write_doubles(const std::vector<double>& v) {
        for (double x : v) stream.write_f64(x);
    }
    /// Doubles for type 6, else single precision.
    void write_values(int32_t type, const std::vector<double>& v);
    void write_short(int16_t v) { stream.write_i16(v); }
    void write_int(int32_t v) { stream.write_i32(v); }
    void write_ints(const std::vector<int32_t>& v) {
        for (int32_t x : v) stream.write_i32(x);
    }
    void flush();
    virtual void close();

    /// Allocates an attribute list; a second allocation is an internal error.
    static void CreateAttvector(AttList& list, int count, int limit);
    void CreateVarvector(int count, int limit);
    /// Bytes of a name as written: length word, text, zero padding to 4.
    static int32_t padded(const std::string& s) {
        return static_cast<int32_t>((s.size() + 3) / 4 * 4);
    }
    static int32_t element_size(int32_t type);

private:
    void write_name(const std::string& s);
    void write_atts(const AttList& list);
};
