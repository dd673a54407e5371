// A small run of the batch program under an address-space limit (`ulimit -v`)
// of four times its resident size plus 256 MB: the program must reserve no
// more than it uses, whatever the machine's processor count and the job's
// worker count (thread stacks, malloc arenas, the BLAS library's pool).

#include <string>

#include "ProgramTesting.h"

namespace {

/// u = x^2 + y^2 on the unit square, which the quadratic basis reproduces:
/// the integral of u is 2/3.
std::string quadratic(int threads) {
    return "TITLE 'limit'\nSELECT\n  NGRID = 10\n  ORDER = 2\n  THREADS = " +
           std::to_string(threads) +
           "\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = x^2 + y^2\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) AS \"integral\"\nEND\n";
}

/// Runs `Vantrel8n -S limit` in the folder (its HOME too) with the address
/// space limited to `limit_bytes` (0: unlimited).
ProgramRun run_limited(const fs::path& folder, rlim_t limit_bytes) {
    RunOptions options;
    options.address_space = limit_bytes;
    return run_program(folder, {"-S", "limit"}, options);
}

}  // namespace

TEST(AddressSpace, ASmallRunNeedsAtMostFourTimesItsResidentSizePlus256MB) {
    for (int threads : {1, 4, 8}) {
        ProgramFolder folder;
        write_text(folder.path / "limit.pde", quadratic(threads));
        // First without a limit, for the resident size the limit is made of.
        const ProgramRun free_run = run_limited(folder.path, 0);
        ASSERT_EQ(free_run.status, 0) << threads << " threads: " << free_run.out;
        const rlim_t limit =
            4 * static_cast<rlim_t>(free_run.peak_kib) * 1024 + (rlim_t(256) << 20);
        fs::remove_all(folder.path / "limit_output");
        const ProgramRun run = run_limited(folder.path, limit);
        EXPECT_EQ(run.status, 0) << threads << " threads, limit " << (limit >> 20) << " MB: "
                                 << run.out;
        const std::string printed = read_text(folder.path / "limit_output" / "limit.p01");
        EXPECT_NE(printed.find("integral=  0.666667"), std::string::npos)
            << threads << " threads: " << printed;
    }
}
