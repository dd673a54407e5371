// The netCDF classic writer: header sizes, data offsets, the in-place
// header rewrite and the refusals, checked by parsing the written bytes and
// by the netCDF library's own ncdump.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandOutput.h"
#include "plot/CDF.h"
#include "runtime/RTException.h"

namespace {

/// Reads big-endian words of a classic netCDF header.
struct Bytes {
    std::string data;
    size_t at = 0;
    // Shifts bytes in from the high end, so the host's byte order does not matter: 00 00 00 0C
    // gives 12. Reading past the end throws from at(), so a truncated header cannot pass
    // unnoticed.
    uint32_t word() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(data.at(at++));
        return v;
    }
    // A length word, then the characters padded to a multiple of four: a name of 5 characters
    // moves the position by 8, and the padding is left out of the result.
    std::string name() {
        const uint32_t n = word();
        std::string s = data.substr(at, n);
        at += (n + 3) / 4 * 4;
        return s;
    }
    double f64() {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 8) | static_cast<unsigned char>(data.at(at++));
        double d;
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&d, &v, 8);
        return d;
    }
};

/// One variable's entry as a netCDF reader sees it.
struct VarEntry {
    std::string name;
    std::vector<uint32_t> dims;
    // begin counts bytes from the start of the file, not from the end of the header.
    uint32_t type = 0, vsize = 0, begin = 0;
};

/// Walks a whole classic header, as a netCDF reader would; `end` is where
/// the header stops.
struct Header {
    uint32_t numrecs = 0;
    std::vector<std::pair<std::string, uint32_t>> dims;
    std::vector<std::string> global_names;
    std::vector<VarEntry> vars;
    size_t end = 0;
};

// Returns void because ASSERT_TRUE needs it, so the names come out through the pointer; null means
// they are not wanted. An absent list is stored as two zero words, otherwise the tag is 12.
void skip_atts(Bytes& b, std::vector<std::string>* names) {
    const uint32_t tag = b.word(), n = b.word();
    ASSERT_TRUE(tag == 12 || (tag == 0 && n == 0));
    for (uint32_t k = 0; k < n; ++k) {
        const std::string name = b.name();
        if (names) names->push_back(name);
        const uint32_t type = b.word(), count = b.word();
        // Element sizes by type code: 6 is double, 5 float, 4 int, 3 short; byte and char take one
        // byte.
        const uint32_t size = type == 6 ? 8 : type == 5 || type == 4 ? 4 : type == 3 ? 2 : 1;
        // Values are padded like names: three characters occupy 4 bytes, one double 8.
        b.at += (count * size + 3) / 4 * 4;
    }
}

// The sections have no offsets of their own, so they must be read strictly in file order: magic,
// record count, dimensions, global attributes, variables. One wrong size shifts everything after
// it.
Header parse(const std::string& data) {
    Header h;
    Bytes b{data};
    EXPECT_EQ(data.substr(0, 4), std::string("CDF\x01", 4));
    b.at = 4;
    h.numrecs = b.word();
    uint32_t tag = b.word(), n = b.word();
    EXPECT_TRUE(tag == 10 || n == 0);
    for (uint32_t k = 0; k < n; ++k) {
        std::string name = b.name();
        h.dims.emplace_back(name, b.word());
    }
    skip_atts(b, &h.global_names);
    tag = b.word();
    n = b.word();
    EXPECT_TRUE(tag == 11 || n == 0);
    for (uint32_t k = 0; k < n; ++k) {
        VarEntry v;
        v.name = b.name();
        const uint32_t nd = b.word();
        for (uint32_t d = 0; d < nd; ++d) v.dims.push_back(b.word());
        skip_atts(b, nullptr);
        v.type = b.word();
        v.vsize = b.word();
        v.begin = b.word();
        h.vars.push_back(v);
    }
    h.end = b.at;
    return h;
}

class CDFWriter : public ::testing::Test {
protected:
    std::filesystem::path folder;
    CDFWriter() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array rather than
        // a literal.
        char pattern[] = "/tmp/vantrel_cdf_XXXXXX";
        folder = mkdtemp(pattern);
    }
    ~CDFWriter() override { std::filesystem::remove_all(folder); }
    std::string path() const { return (folder / "t.nc").string(); }
    std::string bytes() const {
        // Reads what is on disk, so a test closes its CDF before calling this; buffered output
        // would be missing otherwise.
        std::ifstream in(path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(CDFWriter, HeaderSizesFollowTheDefinitions) {
    struct Case {
        const char* what;
        int32_t size;
    };
    {
        CDF f;
        ASSERT_TRUE(f.create(path().c_str(), 4096));
        // Four bytes of magic, four of record count and three empty lists of two words each: 4 + 4
        // + 3*8 = 32.
        EXPECT_EQ(f.header_size, 32);
        ASSERT_TRUE(f.write_header(0));
        f.close();
        EXPECT_EQ(bytes(), std::string("CDF\x01", 4) + std::string(28, '\0'));
    }
    CDF f;
    ASSERT_TRUE(f.create(path().c_str(), 4096));
    const int x = f.def_dim("x", 3);
    // Name length 4, "x" padded to 4, dimension length 4.
    EXPECT_EQ(f.header_size, 32 + 12);
    f.put_att_text(0, "title", "abc");
    // Name length 4, "title" padded to 8, type 4, count 4, "abc" padded to 4. The 0 in the call
    // above addresses the file itself, not a variable.
    EXPECT_EQ(f.header_size, 32 + 12 + 24);
    // Length 0 makes this the record dimension, which grows with the data.
    const int t = f.def_dim("t", 0);
    const int u = f.def_var2("u", CDF::t_float, t, x);
    const int w = f.def_var2("w", CDF::t_double, t, x);
    const int c = f.def_var1("c", CDF::t_double, x);
    f.put_att_double2(u, "valid_range", -1, 1);
    f.put_att_float(w, "missing_value", 1e37f);
    ASSERT_TRUE(f.write_header(2));
    EXPECT_FALSE(f.write_header(2));  // data mode
    // Non-record c first, then the records: u and w per record.
    f.write_values(CDF::t_double, {1, 2, 3});
    for (int r = 0; r < 2; ++r) {
        // The writer appends values as they come, so each record has to supply u's row and then
        // w's, in order of definition.
        f.write_values(CDF::t_float, {r + 0.5, r + 1.5, r + 2.5});
        f.write_values(CDF::t_double, {-1.0 * r, -2.0, -3.0});
    }
    f.close();
    const std::string data = bytes();
    const Header h = parse(data);
    EXPECT_EQ(h.end, static_cast<size_t>(f.header_size));
    EXPECT_EQ(h.numrecs, 2u);
    ASSERT_EQ(h.vars.size(), 3u);
    EXPECT_EQ(h.global_names, std::vector<std::string>{"title"});
    EXPECT_EQ(h.vars[0].dims, (std::vector<uint32_t>{1, 0}));  // ids minus 1
    EXPECT_EQ(h.vars[0].vsize, 12u);
    EXPECT_EQ(h.vars[1].vsize, 24u);
    // c takes 3*8 = 24 bytes, then each record holds 12 bytes of u and 24 of w. So u starts at 24,
    // w at 24 + 12 = 36, and records are 36 bytes apart.
    EXPECT_EQ(h.vars[2].begin, h.end);  // first data follow the header
    EXPECT_EQ(h.vars[0].begin, h.end + 24);
    EXPECT_EQ(h.vars[1].begin, h.end + 36);
    EXPECT_EQ(data.size(), h.end + 24 + 2 * 36);
    Bytes b{data, h.vars[1].begin + 36};  // w of record 2
    EXPECT_EQ(b.f64(), -1.0);
    (void)c;
}

TEST_F(CDFWriter, RedefineRewritesTheHeaderInPlace) {
    CDF f;
    ASSERT_TRUE(f.create(path().c_str(), 64));  // a small buffer: the rewrite crosses flushes
    const int t = f.def_dim("t", 0);
    const int x = f.def_dim("x", 3);
    const int u = f.def_var2("u", CDF::t_double, t, x);
    // Two zeros reserve the room: the real range is filled in later without changing the header's
    // size, so the data need not move.
    f.put_att_double2(u, "valid_range", 0, 0);
    ASSERT_TRUE(f.write_header(0));
    for (int r = 0; r < 3; ++r) f.write_values(CDF::t_double, {r + 1.0, r + 2.0, r + 3.0});
    f.redef();
    // The same name and count give back the attribute already defined, whose values can then be
    // changed in place.
    CDF::Attribute* range = f.put_att_double2(u, "valid_range", 0, 0);
    ASSERT_TRUE(range);
    EXPECT_FALSE(f.put_att_double(u, "valid_range", 0));  // another count: none
    range->doubles[0] = -5;
    range->doubles[1] = 9;
    ASSERT_TRUE(f.write_header(3));
    f.write_values(CDF::t_double, {7, 8, 9});  // continues where it was
    f.close();
    const std::string data = bytes();
    const Header h = parse(data);
    // The count is the one given to the last write_header; the fourth record, written after it,
    // adds its 24 bytes to the file but does not change the count.
    EXPECT_EQ(h.numrecs, 3u);
    EXPECT_EQ(data.size(), h.end + 4 * 24);
    // u is the only variable, so its records lie end to end and twelve doubles can be read in one
    // run.
    Bytes b{data, h.vars[0].begin};
    for (double expected : {1.0, 2.0, 3.0, 2.0, 3.0, 4.0, 3.0, 4.0, 5.0, 7.0, 8.0, 9.0})
        EXPECT_EQ(b.f64(), expected);
    // Skips the 11 characters of the name padded to 12, then the type and count words, to reach
    // the first value.
    const size_t at = data.find("valid_range") + 12 + 8;
    Bytes r{data, at};
    EXPECT_EQ(r.f64(), -5);
    EXPECT_EQ(r.f64(), 9);
}

// The netCDF library's own dump tool reads the file: the header, the record
// count, the attributes and every value must come out as written.
TEST_F(CDFWriter, NcdumpReadsTheFileBack) {
    {
        CDF f;
        ASSERT_TRUE(f.create(path().c_str(), 4096));
        const int t = f.def_dim("t", 0);
        const int x = f.def_dim("x", 3);
        f.put_att_text(0, "title", "abc");
        const int u = f.def_var2("u", CDF::t_float, t, x);
        const int c = f.def_var1("c", CDF::t_double, x);
        f.put_att_double2(u, "valid_range", -1, 4);
        f.put_att_text(c, "units", "m");
        ASSERT_TRUE(f.write_header(2));
        // c is defined after u but written first, because fixed-size data precede the records.
        f.write_values(CDF::t_double, {0.125, -2, 3e-7});
        f.write_values(CDF::t_float, {0.5, 1.5, 2.5});
        f.write_values(CDF::t_float, {-0.25, 3, 4});
        f.close();
        (void)t;
        (void)x;
    }
    std::string out;
    // Needs ncdump on the path; the quotes keep the file name one shell word.
    ASSERT_EQ(run_command("ncdump '" + path() + "'", out), 0) << out;
    auto has = [&](const std::string& text) {
        EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out;
    };
    has("t = UNLIMITED ; // (2 currently)");
    has("x = 3 ;");
    has("float u(t, x) ;");
    // The dimensions are listed in the order passed to def_var2, the record dimension first.
    has("u:valid_range = -1., 4. ;");
    has("double c(x) ;");
    has("c:units = \"m\" ;");
    has(":title = \"abc\" ;");
    has("0.5, 1.5, 2.5,");
    has("-0.25, 3, 4 ;");
    has("c = 0.125, -2, 3e-07 ;");
}

TEST_F(CDFWriter, Refusals) {
    CDF f;
    ASSERT_TRUE(f.create(path().c_str(), 4096));
    // The attribute is accepted here; its type is refused only when the header is written.
    f.put_att(0, 1, 8, CDF::t_byte, "b");
    try {
        f.write_header(0);
        ADD_FAILURE() << "type 1 written";
    } catch (const RTException& e) {
        ASSERT_TRUE(e.message);
        EXPECT_NE(std::string(e.message.get()).find("Unimplemented attribute type"),
                  std::string::npos);
    }
    try {
        // global_atts already holds its attributes at this point, so a second allocation has to
        // throw rather than replace them.
        CDF::CreateAttvector(f.global_atts, 0, 8);
        ADD_FAILURE() << "second allocation";
    } catch (const RTException& e) {
        ASSERT_TRUE(e.message);
        EXPECT_NE(std::string(e.message.get()).find("CDF::CreateAttvector already allocated"),
                  std::string::npos);
    }
    f.close();
    CDF g;
    // The folder "no" is never made, so the file cannot be opened. Either a false result or an
    // exception counts as a refusal.
    const std::string missing = (folder / "no" / "t.nc").string();
    bool created = true;
    try {
        created = g.create(missing.c_str(), 4096);
    } catch (const RTException&) {
        created = false;
    }
    EXPECT_FALSE(created);
}

}  // namespace
