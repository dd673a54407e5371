// The SELECT and INITIAL SELECT sections read from whole scripts: immediate
// and recorded selectors, the load lists and their application order, the
// DEBUG, PRINT and RECONNECT lists, and the messages of unknown items.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ScriptReading.h"
#include "host/GlobalData.h"
#include "host/ProcessDebug.h"
#include "plot/Palette.h"
#include "toolkit/CGStrategy.h"

namespace {

/// A script of one SELECT section with the items given.
std::string select(const std::string& items) {
    return "SELECT\n  " + items + "\nEND\n";
}

// Scripts are read through accept and refuse of the base class, and the tests then look at the
// settings in p. Selectors written at once can be checked directly, while recorded ones need their
// load list applied first.
class Selectors : public ScriptReading {
protected:
    // Refers to the run's own problem data, so whatever the parser stores is seen here without
    // copying.
    PDEData& p = run.pde;
    void SetUp() override {
        // The first argument becomes the element order, so tests that expect an untouched order
        // compare with 2.
        p.preset_selectors(2, false);
        boundaries = true;
    }
    /// Process-wide switches other tests must not see.
    void TearDown() override {
        // These switches outlive the fixture, and some debug levels even survive start_run, so
        // each level is set to 0 by hand. TearDown also runs when an assertion has ended the test
        // early.
        ProcessSwitches& s = process_switches();
        for (int k = 0; k < process_debug::count; ++k) s.set_debug(k, 0);
        cg_settings().default_unsymmetric_method = cg_method::Lanczos;
    }
};

struct SettingCase {
    // Becomes part of the test's name, so labels must be unique within the suite and use only
    // letters, digits and underscores.
    const char* label;
    const char* items;
    // Receives the fixture's p once the script has been accepted.
    std::function<void(PDEData&)> check;
};

class ImmediateSettings : public Selectors, public testing::WithParamInterface<SettingCase> {};

TEST_P(ImmediateSettings, AreWrittenWhileParsing) {
    // No load list is applied between reading and checking, so a setting that was only recorded
    // would fail here.
    accept(select(GetParam().items));
    GetParam().check(p);
}

// Every case runs in a fixture of its own with fresh presets, so an expected value depends only on
// the items of that case and on the defaults.
INSTANTIATE_TEST_SUITE_P(
    Items, ImmediateSettings,
    testing::Values(
        // Choices that ignore ON and OFF, and the one that does not.
        SettingCase{"cubic_off", "CUBIC OFF", [](PDEData& p) { EXPECT_EQ(p.element_order, 3); }},
        SettingCase{"gray_off", "GRAY OFF", [](PDEData& p) { EXPECT_EQ(p.colour_mode, 1); }},
        SettingCase{"black_on_then_off", "BLACK BLACK OFF",
                    [](PDEData& p) { EXPECT_EQ(p.colour_mode, 0); }},
        SettingCase{"black", "BLACK = ON", [](PDEData& p) { EXPECT_EQ(p.colour_mode, 2); }},
        // Inverted flags write the opposite into their setting.
        SettingCase{"nominmax_on", "NOMINMAX ON", [](PDEData& p) { EXPECT_EQ(p.MINMAX, 0); }},
        SettingCase{"paintmaterials_off", "PAINTMATERIALS OFF",
                    [](PDEData& p) { EXPECT_EQ(p.PAINTREGIONS, 1); }},
        SettingCase{"spectral_colors", "SPECTRAL_COLORS",
                    [](PDEData& p) { EXPECT_EQ(p.THERMAL_COLORS, 0); }},
        SettingCase{"equilibrate_off", "EQUILIBRATE OFF",
                    [](PDEData& p) {
                        // Switching EQUILIBRATE off touches two fields: the flag goes to 0 and
                        // SCALING takes -11. A negative number given to SCALING itself, as in the
                        // case of -3 below, leaves EQUILIBRATE at 1.
                        EXPECT_EQ(p.SCALING, -11);
                        EXPECT_EQ(p.EQUILIBRATE, 0);
                    }},
        SettingCase{"scaling_flag", "SCALING OFF", [](PDEData& p) { EXPECT_EQ(p.SCALING, 0); }},
        SettingCase{"negative_scaling", "SCALING = -3",
                    [](PDEData& p) {
                        EXPECT_EQ(p.SCALING, -3);
                        EXPECT_EQ(p.EQUILIBRATE, 1);
                    }},
        SettingCase{"font_style_bits", "BOLD ITALIC ITALIC OFF",
                    [](PDEData& p) { EXPECT_EQ(p.font_style, 4); }},
        SettingCase{"regrid_off", "REGRID OFF",
                    [](PDEData& p) {
                        // One item clears two fields, so INITGRIDLIMIT does not keep its limit
                        // once regridding is off.
                        EXPECT_EQ(p.REGRID, 0);
                        EXPECT_EQ(p.INITGRIDLIMIT, 0);
                    }},
        SettingCase{"featureplot_flag_forms", "FEATUREPLOT",
                    [](PDEData& p) { EXPECT_EQ(p.FEATUREPLOT, process_palette().gray50); }},
        SettingCase{"featureplot_number_low_bits", "FEATUREPLOT = 65746",
                    [](PDEData& p) { EXPECT_EQ(p.FEATUREPLOT, 65746 - 65536); }},
        SettingCase{"relax2_both_forms", "RELAX2 OFF RELAX2 = 9",
                    [](PDEData& p) {
                        // The flag form and the number form write different fields. OFF clears
                        // RELAX2_on, and the 9 that follows goes to RELAX2 without switching the
                        // flag back on.
                        EXPECT_EQ(p.RELAX2_on, 0);
                        EXPECT_EQ(p.RELAX2, 9);
                    }},
        SettingCase{"zcurvature_flag", "ZCURVATURE OFF",
                    [](PDEData& p) { EXPECT_EQ(p.ZCURVATURE, 0.0); }},
        // The integer form: truncated toward zero below 1e9, else 0.
        SettingCase{"ngrid_truncates", "NGRID = 7.9", [](PDEData& p) { EXPECT_EQ(p.NGRID, 7); }},
        SettingCase{"ngrid_negative", "NGRID = -7.9", [](PDEData& p) { EXPECT_EQ(p.NGRID, -7); }},
        SettingCase{"ngrid_too_large", "NGRID = 3e9", [](PDEData& p) { EXPECT_EQ(p.NGRID, 0); }},
        SettingCase{"ngrid_literal", "NGRIDX 12", [](PDEData& p) { EXPECT_EQ(p.NGRIDX, 12); }},
        SettingCase{"cell_limit_only_lowers", "CELL_LIMIT = 50000000",
                    [](PDEData& p) { EXPECT_EQ(p.CELL_LIMIT, 40000000); }},
        SettingCase{"cell_limit_lowered", "CELLLIMIT = 1000 CELL_LIMIT = 2000",
                    [](PDEData& p) { EXPECT_EQ(p.CELL_LIMIT, 1000); }},
        SettingCase{"bandlu_one", "BANDLU = 1",
                    [](PDEData& p) {
                        // The 1 is not taken as a width: it selects the BLU preconditioner with a
                        // bandwidth of 10.
                        EXPECT_EQ(p.strategy.Precon, cg_precon::BLU);
                        EXPECT_EQ(p.strategy.bandwidth, 10);
                    }},
        SettingCase{"bandlu_zero", "BANDLU = 0",
                    [](PDEData& p) {
                        // Zero selects no preconditioner, so Precon is Undef and the bandwidth is
                        // 0, not the 10 of the case above.
                        EXPECT_EQ(p.strategy.Precon, cg_precon::Undef);
                        EXPECT_EQ(p.strategy.bandwidth, 0);
                    }},
        SettingCase{"blockprecon_number", "BLOCKPRECON = 4",
                    [](PDEData& p) {
                        // The number does two things at once: it selects the block preconditioner
                        // and gives its block size. The bare flag form is only recorded, as
                        // NamesInBothTablesActByForm shows.
                        EXPECT_EQ(p.strategy.Precon, cg_precon::BlockInv);
                        EXPECT_EQ(p.strategy.lublocksize, 4);
                    }},
        SettingCase{"font_number", "FONT = 3", [](PDEData& p) { EXPECT_EQ(p.font, 2); }},
        SettingCase{"font_name", "FONT 'times'", [](PDEData& p) { EXPECT_EQ(p.font, 1); }},
        SettingCase{"font_unknown_name", "FONT = 3 FONT = 'Wingdings'",
                    [](PDEData& p) { EXPECT_EQ(p.font, 2); }},
        SettingCase{"modes_make_an_eigenproblem", "MODES = 4",
                    [](PDEData& p) {
                        // Asking for modes also marks the problem as an eigenproblem, so no
                        // separate item is needed for that.
                        EXPECT_EQ(p.MODES, 4);
                        EXPECT_TRUE(p.eigen);
                    }},
        SettingCase{"reconnect_passes_integer", "RECONNECT_PASSES = 2.8",
                    [](PDEData& p) { EXPECT_EQ(p.RECONNECT_PASSES, 2.0); }},
        SettingCase{"fixdt", "FIXDT = 0.25",
                    [](PDEData& p) {
                        // The number goes to DELTAT, and the field FIXDT only holds the flag that
                        // the step is fixed.
                        EXPECT_EQ(p.DELTAT, 0.25);
                        EXPECT_EQ(p.FIXDT, 1);
                    }},
        SettingCase{"smoothdist", "SMOOTHDIST = 0.5",
                    [](PDEData& p) {
                        // As with FIXDT, one item stores the distance and also raises a flag in a
                        // second field, here SMOOTHINIT.
                        EXPECT_EQ(p.SMOOTHDIST, 0.5);
                        EXPECT_EQ(p.SMOOTHINIT, 1);
                    }},
        SettingCase{"value_of_an_expression", "TGROWTH = 2 * 0.75 + 1",
                    [](PDEData& p) { EXPECT_EQ(p.TGROWTH, 2.5); }},
        SettingCase{"comma_separated", "NGRID = 5, CONTOURS = 9, AUTOHIST OFF",
                    [](PDEData& p) {
                        // Commas between items are optional, since other cases separate them by
                        // blanks alone. Number and flag items may be mixed in one list.
                        EXPECT_EQ(p.NGRID, 5);
                        EXPECT_EQ(p.CONTOURS, 9);
                        EXPECT_EQ(p.AUTOHIST, 0);
                    }},
        SettingCase{"deltat", "DELTAT = 0.5", [](PDEData& p) { EXPECT_EQ(p.DELTAT, 0.5); }},
        SettingCase{"aliases", "ALIAS(X) = 'width' ALIAS(T) 'age' ALIAS(W) = 'none'",
                    [](PDEData& p) {
                        // X goes to slot 0 and T to slot 3. The equals sign before the text may be
                        // left out, as it is for T.
                        EXPECT_STREQ(p.alias_labels[0].c_str(), "width");
                        EXPECT_STREQ(p.alias_labels[3].c_str(), "age");
                        EXPECT_STREQ(p.alias_labels[1].c_str(), "");
                    }},
        SettingCase{"print_requests", "PRINT(MATRIX15, GRID, FOO)",
                    [](PDEData& p) {
                        // MATRIX15 both requests the matrix and sets the precision to 16. The
                        // unknown name FOO is passed over without an error, and DOMAIN stays 0
                        // because it was not asked for.
                        EXPECT_EQ(p.print_matrix, 1);
                        EXPECT_EQ(p.print_precision, 16);
                        EXPECT_EQ(p.print_grid, 1);
                        EXPECT_EQ(p.print_domain, 0);
                    }},
        SettingCase{"print_matrix_resets_the_precision", "PRINT(MATRIX15, MATRIX, DOMAIN)",
                    [](PDEData& p) {
                        // The list is worked through from left to right, so the plain MATRIX after
                        // MATRIX15 puts the precision back to 10.
                        EXPECT_EQ(p.print_precision, 10);
                        EXPECT_EQ(p.print_domain, 1);
                    }}),
    [](const testing::TestParamInfo<SettingCase>& info) { return info.param.label; });

TEST_F(Selectors, DomainSettingsAreTheDomains) {
    accept(
        select("MERGEDIST = 0.01 YMERGEDIST = 0.5 FUZZDIST = 1e-5 FEATURE_INDUCTION = 3 "
               "ALIGN_MESH"));
    EXPECT_EQ(run.domain.MERGEDIST, 0.01);
    // MERGEDIST writes the common distance and those of the three axes. YMERGEDIST comes later in
    // the script and so replaces only its own axis; in the reverse order its 0.5 would be
    // overwritten by 0.01.
    EXPECT_EQ(run.domain.XMERGEDIST, 0.01);
    EXPECT_EQ(run.domain.YMERGEDIST, 0.5);
    EXPECT_EQ(run.domain.ZMERGEDIST, 0.01);
    EXPECT_EQ(run.domain.FUZZDIST, 1e-5);
    EXPECT_EQ(run.domain.FEATURE_INDUCTION, 3);
    EXPECT_EQ(run.domain.align_mesh, 1);
}

TEST_F(Selectors, ProcessWideSwitchesAreShared) {
    ProcessSwitches& s = process_switches();
    accept(
        select("FALLBACK MINTHREAD = 7 EXCLUDERANGE = 0.25 FRONTCOMPRESS OFF RDEBUG = 259 "
               "DEFAULT_BICGSTAB OFF"));
    EXPECT_EQ(s.FALLBACK.load(), 1);
    EXPECT_EQ(s.MINTHREAD.load(), 7);
    EXPECT_EQ(s.EXCLUDERANGE.load(), 0.25);
    EXPECT_EQ(s.FRONTCOMPRESS.load(), 0);
    // 259 is 256 + 3, so 3 remains.
    EXPECT_EQ(s.rdebug.load(), 3);  // the low 8 bits
    // OFF has no effect on this item: naming it is enough to select BiCGstab.
    EXPECT_EQ(cg_settings().default_unsymmetric_method.load(), cg_method::BiCGstab);
    // A run start restores the two that are set again every run; the
    // others stay.
    s.start_run();
    EXPECT_EQ(s.FRONTCOMPRESS.load(), 1);
    EXPECT_EQ(s.EXCLUDERANGE.load(), 0.5);
    EXPECT_EQ(s.MINTHREAD.load(), 7);
    // TearDown resets only the debug levels and the default method, so the other switches changed
    // here, which start_run leaves alone, are put back by hand.
    s.FALLBACK = 0;
    s.MINTHREAD = 100;
    s.rdebug = 0;
}

TEST_F(Selectors, ErrorLimitsBecomeDefinitions) {
    accept(select("ERRLIM 0.01 XERRLIM = 2 * 0.004"));
    EXPECT_EQ(definition("ERRLIM"), "0.01");
    // The expression is kept as a tree and not reduced to 0.008. It is shown in prefix form, with
    // the operator before its operands.
    EXPECT_EQ(definition("XERRLIM"), "mulop(2,0.004)");
}

TEST_F(Selectors, EndTimeMarksTheTimeRange) {
    // ENDTIME counts as the time range of the script, so the TIME section after it is a second one
    // and is refused.
    const RTException e = refuse("SELECT\n  ENDTIME = 5\nTIME 0 TO 1\nEND\n");
    EXPECT_EQ(message_of(e), "TIME RANGE DUPLICATION");
    // The value was written while parsing, before the error, and the refusal does not take it
    // back.
    EXPECT_EQ(p.end_time, 5.0);
}

// ---------------------------------------------------------------------------
// Recorded stores and the load lists.

/// The stores of a list as (target, kind, value) lines.
std::vector<std::string> stores(const LoadVector& list, const PDEData& p) {
    std::vector<std::string> out;
    // Load lists count from 1: the records lie in data[1] to data[length], and data[0] is not a
    // store.
    for (int k = 1; k <= list.length; ++k) {
        const LoadRecord& r = list.data[k];
        // The distance from the start of p identifies the field, so two lists can be compared as
        // text. This holds only for targets that lie inside this same p.
        const auto at = static_cast<const char*>(r.target) - reinterpret_cast<const char*>(&p);
        std::string value;
        // The kind decides which member of the value is valid, so only that one is read. A record
        // of another kind would give a line with an empty value.
        if (r.kind == LoadRecord::kind_flag) value = std::to_string(r.value.byte);
        if (r.kind == LoadRecord::kind_int) value = std::to_string(r.value.int_value);
        if (r.kind == LoadRecord::kind_double) value = format_string("%g", r.value.double_value);
        out.push_back(format_string("%td:%d:%s", at, r.kind, value.c_str()));
    }
    return out;
}

// Builds the line that stores gives for one record, so both must keep the same format and use the
// same p. The kinds passed by the tests are 2 for an integer, 3 for a flag and 4 for a double.
std::string store(const PDEData& p, const void* target, int kind, const char* value) {
    const auto at = static_cast<const char*>(target) - reinterpret_cast<const char*>(&p);
    return format_string("%td:%d:%s", at, kind, value);
}

TEST_F(Selectors, RecordedStoresWaitForTheirList) {
    accept(select("NEWTON = 100 PRECONDITION OFF ICCG OFF NONLINEAR CHANGELIM = 0.5"));
    // Nothing is written while parsing.
    EXPECT_EQ(p.NEWTON, 40);
    EXPECT_EQ(p.strategy.Precon, cg_precon::Undef);
    EXPECT_EQ(p.NONLINEAR, 0);
    // Two records aim at Precon, 0 from PRECONDITION OFF and 3 from ICCG OFF. Both are kept in
    // script order, and since they are applied in that order the later one decides, which gives
    // BInv below.
    const std::vector<std::string> expected = {
        store(p, &p.NEWTON, 2, "100"), store(p, &p.strategy.Precon, 2, "0"),
        store(p, &p.strategy.Precon, 2, "3"), store(p, &p.NONLINEAR, 3, "1"),
        store(p, &p.CHANGELIM, 4, "0.5")};
    EXPECT_EQ(stores(p.selectloads, p), expected);
    // A SELECT item is recorded twice, in the list of its section and in the list of all loads.
    // Only initialloads stays empty.
    EXPECT_EQ(stores(p.allloads, p), expected);
    EXPECT_EQ(p.initialloads.length, 0);
    p.selectloads.apply();
    EXPECT_EQ(p.NEWTON, 100);
    EXPECT_EQ(p.strategy.Precon, cg_precon::BInv);
    EXPECT_EQ(p.NONLINEAR, 1);
    EXPECT_EQ(p.CHANGELIM, 0.5);
}

TEST_F(Selectors, NamesInBothTablesActByForm) {
    // BLOCKPRECON without a number is a recorded flag, while with a number it is written at once.
    // ICCG ON is recorded after it for the same target and therefore wins when the list is
    // applied.
    accept(select("BLOCKPRECON ICCG ON"));
    EXPECT_EQ(p.strategy.Precon, cg_precon::Undef);  // recorded, not written
    p.selectloads.apply();
    EXPECT_EQ(p.strategy.Precon, cg_precon::ILU);
}

TEST_F(Selectors, InitialSelectRecordsForTheInitialPhase) {
    accept(
        "INITIAL SELECT\n  NEWTON = 20 LINUPDATE = 9 CUBIC NONLINEAR ON DELTAT = 0.1\n"
        "SELECT\n  NEWTON = 50\nEND\n");
    // CUBIC and NONLINEAR ON leave no record, and DELTAT is missing because it was written
    // directly. Only the two recorded number items remain.
    EXPECT_EQ(
        stores(p.initialloads, p),
        (std::vector<std::string>{store(p, &p.NEWTON, 2, "20"), store(p, &p.LINUPDATE, 2, "9")}));
    EXPECT_EQ(stores(p.selectloads, p), (std::vector<std::string>{store(p, &p.NEWTON, 2, "50")}));
    // Two records come from INITIAL SELECT and one from SELECT.
    EXPECT_EQ(p.allloads.length, 3);
    // Flag items of INITIAL SELECT do nothing; DELTAT is written anywhere.
    EXPECT_EQ(p.element_order, 2);
    EXPECT_EQ(p.DELTAT, 0.1);
    // The run's order: SELECT wins outside the initial phase, a value given
    // only in INITIAL SELECT holds throughout.
    p.allloads.apply();
    // Applying selectloads after allloads makes NEWTON 50 even though allloads also holds the 20.
    // LINUPDATE has no record in selectloads, so its 9 from allloads stays.
    p.selectloads.apply();
    EXPECT_EQ(p.NEWTON, 50);
    EXPECT_EQ(p.LINUPDATE, 9);
    // Applied last, the initial list brings NEWTON back to 20, which is the order wanted for the
    // initial phase.
    p.initialloads.apply();
    EXPECT_EQ(p.NEWTON, 20);
}

TEST_F(Selectors, PreferStabilityRecordsChosenAndHeldValues) {
    accept(select("PREFER_STABILITY OFF"));
    // OFF is ignored, and the one item records six stores. The two lists get different values
    // here, unlike with ordinary items: PREFER_SPEED, REMATRIX, NRUPFIT and effort differ between
    // them.
    EXPECT_EQ(stores(p.selectloads, p),
              (std::vector<std::string>{
                  store(p, &p.PREFER_STABILITY, 3, "1"), store(p, &p.PREFER_SPEED, 3, "0"),
                  store(p, &p.REMATRIX, 3, "1"), store(p, &p.STAGGER, 3, "1"),
                  store(p, &p.NRUPFIT, 3, "1"), store(p, &p.effort, 2, "3")}));
    EXPECT_EQ(stores(p.allloads, p),
              (std::vector<std::string>{
                  store(p, &p.PREFER_STABILITY, 3, "1"), store(p, &p.PREFER_SPEED, 3, "1"),
                  store(p, &p.REMATRIX, 3, "0"), store(p, &p.STAGGER, 3, "1"),
                  store(p, &p.NRUPFIT, 3, "0"), store(p, &p.effort, 2, "1")}));
    p.allloads.apply();
    // The order matters: with allloads applied last, PREFER_SPEED would end as 1, REMATRIX as 0
    // and effort as 1.
    p.selectloads.apply();
    EXPECT_EQ(p.PREFER_SPEED, 0);
    EXPECT_EQ(p.REMATRIX, 1);
    EXPECT_EQ(p.effort, 3);
}

// ---------------------------------------------------------------------------
// DEBUG lists.

TEST_F(Selectors, DebugLevelsByStage) {
    // Shows the three forms of an entry: a level for all stages, a list of (stage, level) pairs,
    // and a bare name, which means level 1.
    accept(select("DEBUG(FOO = 3, REFINE[(2, 5), (3, 1)], GRID, BAR = 1, BAR = 0)"));
    for (int stage : {0, 1, 2, 3}) {
        // getdbflag looks at the current stage on each call, so changing p.stage is enough and the
        // script need not be read again.
        p.stage = stage;
        SCOPED_TRACE(stage);
        EXPECT_EQ(p.getdbflag("FOO"), 3);
        // A stage without a pair of its own gives 0; levels are not carried over from another
        // stage.
        EXPECT_EQ(p.getdbflag("REFINE"), stage == 2 ? 5 : stage == 3 ? 1 : 0);
        EXPECT_EQ(p.getdbflag("GRID"), 1);
        EXPECT_EQ(p.getdbflag("BAR"), 0);  // the later entry wins
        EXPECT_EQ(p.getdbflag("NONE"), 0);
    }
}

TEST_F(Selectors, DebugNamesSetTheirSwitches) {
    ProcessSwitches& s = process_switches();
    // The switch is already 1 before the script, so the check after it shows that 7 was brought
    // down to 1 and not stored as given.
    EXPECT_EQ(p.debug.DIVTRAP, 1);
    accept(
        select("DEBUG(DIVTRAP = 7, XFER = 300, MATRICES = 258, VOLERROR = 256, EDGES = 2, "
               "CSE, BCS[(1, 4)])"));
    EXPECT_EQ(p.debug.DIVTRAP, 1);   // normalised
    // 256 has its low 8 bits all zero, so cutting it as for MATRICES would give 0. The comparison
    // with zero must therefore use the full number.
    EXPECT_EQ(p.debug.VOLERROR, 1);  // normalised: any level but 0
    EXPECT_EQ(p.debug.MMX, 2);       // the low 8 bits, by its alias
    // 300 - 256 = 44, as this switch too keeps only the low 8 bits.
    EXPECT_EQ(s.debug_level(process_debug::TRANSFER), 44);
    // The single name EDGES sets two switches to the same level.
    EXPECT_EQ(s.debug_level(process_debug::EDGES_EDGE), 2);
    EXPECT_EQ(s.debug_level(process_debug::EDGES_SPLIT), 2);
    EXPECT_EQ(s.debug_level(process_debug::CSE), 1);
    // A staged entry sets nothing.
    EXPECT_EQ(p.debug.BCS, 0);
    EXPECT_EQ(s.debug_level(process_debug::BCS), 0);
    p.stage = 1;
    EXPECT_EQ(p.getdbflag("BCS"), 4);
    // The named entry keeps the full level although the switch of the same name holds only 44, so
    // the two ways of asking can give different answers.
    EXPECT_EQ(p.getdbflag("XFER"), 300);
    // Kept switches survive a run start, the others are cleared.
    s.start_run();
    EXPECT_EQ(s.debug_level(process_debug::CSE), 1);
    EXPECT_EQ(s.debug_level(process_debug::TRANSFER), 0);
}

TEST_F(Selectors, ReconnectListOutsideRegions) {
    // Set to 1 first, so that the zeros below can only come from the RECONNECT list.
    p.INSERT = p.PURGE = p.RECENTER = 1;
    accept(select("RECONNECT(SWAP)"));
    // The list is exclusive: it switches on what it names, clears the other operations and turns
    // REGRID off as well.
    EXPECT_EQ(p.reconnect_list, 1);
    EXPECT_EQ(p.REGRID, 0);
    EXPECT_EQ(p.INSERT, 0);
    EXPECT_EQ(p.PURGE, 0);
    EXPECT_EQ(p.RECENTER, 0);
    EXPECT_EQ(p.SPLIT, 0);
    EXPECT_EQ(p.SWAP, 1);
}

TEST_F(Selectors, PresetRestoresTheDefaults) {
    // Mixes items written at once, a debug name and the recorded NEWTON, so the preset has to
    // clear settings, names and load lists alike.
    accept(select("NGRID = 4 CUBIC DEBUG(FOO) NEWTON = 3 MKL OFF STAGES = 2 NOTIPS"));
    p.preset_selectors(1, true);
    EXPECT_EQ(p.NGRID, 0);
    // The order follows the first argument of the preset, here 1, and not the 2 that SetUp passed.
    EXPECT_EQ(p.element_order, 1);
    EXPECT_EQ(p.AUTOMESH, 1);
    EXPECT_EQ(p.stage_count, 0);
    EXPECT_EQ(p.NOTIPS, 0);
    EXPECT_EQ(p.dbnames.count, 0);
    EXPECT_EQ(p.getdbflag("FOO"), 0);
    // NEWTON was never applied, so its record must go too, or a later run of the lists would bring
    // the 3 back.
    EXPECT_EQ(p.allloads.length, 0);
    EXPECT_EQ(p.selectloads.length, 0);
}

// ---------------------------------------------------------------------------
// Refused items.

struct SelectError {
    const char* label;
    const char* script;
    const char* message;
    // Line and column count from 1 and point at the start of the refused item. In "  CUBIC FOO"
    // the name CUBIC fills columns 3 to 7, so FOO is at column 9.
    int line;
    int column;
};

class RefusedSelectors : public Selectors, public testing::WithParamInterface<SelectError> {};

TEST_P(RefusedSelectors, AtTheItem) {
    const SelectError& c = GetParam();
    const RTException e = refuse(c.script);
    EXPECT_EQ(message_of(e), c.message);
    EXPECT_EQ(e.category, stop_parse);
    // ASSERT is needed because the next lines read through the location.
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, c.line);
    EXPECT_EQ(e.location->column, c.column);
}

// An unknown flag is reported without its name, an unknown number item with it. PRECONDITION is
// refused both alone and with ON, though OFF is accepted elsewhere. NGRID is valid in SELECT but
// unknown in INITIAL SELECT, and STAGES = 3 clashes with a STAGED list of two values.
INSTANTIATE_TEST_SUITE_P(
    Items, RefusedSelectors,
    testing::Values(
        SelectError{"unknown_flag", "SELECT\n  CUBIC FOO\nEND\n", "Undefined SELECTOR", 2, 9},
        SelectError{"precondition_alone", "SELECT\n  PRECONDITION\nEND\n", "Undefined SELECTOR", 2,
                    3},
        SelectError{"precondition_on", "SELECT\n  PRECONDITION ON\nEND\n", "Undefined SELECTOR", 2,
                    3},
        SelectError{"unknown_number", "SELECT\n  NGRID = 3 BAZ = 2\nEND\n",
                    "Undefined Selector: BAZ\n", 2, 13},
        SelectError{"immediate_number_in_initial_select",
                    "INITIAL SELECT\n  NEWTON = 100\n  NGRID = 10\nEND\n",
                    "Undefined Selector: NGRID\n", 3, 3},
        SelectError{"tcenter", "SELECT\n  TCENTER = 1\nEND\n",
                    "TCENTER is no longer supported\nYour problem should run stably without it.", 2,
                    3},
        SelectError{"stages_above_staged_values",
                    "DEFINITIONS\n  k = STAGED(1, 2)\nSELECT\n  STAGES = 3\nEND\n",
                    "STAGE count conflicts with earlier definition", 4, 3}),
    [](const testing::TestParamInfo<SelectError>& info) { return info.param.label; });

TEST_F(Selectors, StringForAnotherNameIsAnInternalError) {
    const RTException e = refuse(select("NGRID = 'ten'"));
    EXPECT_NE(message_of(e).find("BAD SELECT ITEM"), std::string::npos) << message_of(e);
    // Text is accepted for names such as FONT and ALIAS. For NGRID it ends in an error whose
    // category differs from that of the refused items above.
    EXPECT_NE(e.category, stop_parse);
}

TEST_F(Selectors, StagesWithinTheStagedValuesAreAccepted) {
    accept("DEFINITIONS\n  k = STAGED(1, 2, 3)\nSELECT\n  STAGES = 2\nEND\n");
    // Fewer stages than staged values are allowed: 2 out of 3 here, while 3 out of 2 is refused
    // above.
    EXPECT_EQ(p.stage_count, 2);
}

}  // namespace

namespace {

TEST_F(Selectors, LongUnknownNameIsReportedWhole) {
    // Long enough to show that neither reading the name nor building the message cuts it at a
    // small fixed length.
    const std::string name(400, 'Q');
    const RTException e = refuse(select(name + " = 1"));
    EXPECT_EQ(message_of(e), "Undefined Selector: " + name + "\n");
}

}  // namespace
