// HISTORY samples carried from one stage's plots into the freshly parsed
// plots of the next through the job's store.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/PDEData.h"
#include "plot/HistoryStore.h"
#include "plot/Plot.h"
#include "runtime/RTException.h"

namespace {

/// A store of its own, as the job thread holds one.
struct Store {
    // The view works on these vectors directly, so tests read the result of a save here. They must
    // be declared before it, since members are initialized in declaration order.
    DVector2 samples, abscissas;
    LVector keys, counts;
    HistoryStore view{samples, abscissas, keys, counts};
};

/// A history whose expression e, point p holds the values base + e * 10 + p + k / 10 for k = 1..n.
HistoryPlot* history(int expressions, const std::vector<int>& points, int n, double base) {
    // The caller takes ownership of the returned plot, either by pushing it onto a list or by
    // holding it in a unique_ptr.
    auto* h = static_cast<HistoryPlot*>(Plot::make(PlotKinds::history, nullptr));
    h->titles.append("h");
    h->samples.Resize(expressions, expressions);
    for (int e = 1; e <= expressions; ++e) {
        const int np = points[static_cast<size_t>(e - 1)];
        h->samples[e].Resize(np, np);
        for (int p = 1; p <= np; ++p) {
            // With base 0, expression 1, point 3 and sample 4 this gives 10 + 3 + 0.4 = 13.4, so a
            // value tells where it came from.
            for (int k = 1; k <= n; ++k) h->samples[e][p].push(base + e * 10 + p + k / 10.0);
        }
    }
    for (int k = 1; k <= n; ++k) h->abscissa.push(k);
    return h;
}

/// A run's plots: a contour first, then the histories.
struct StageRun {
    PlotList list;
    // Holds plot numbers in the list, in history order.
    NVector histories;
    // The contour takes plot number 1, so the first history is plot 2. Mixing up history order and
    // plot number would then show.
    StageRun() { Plot::push(list, Plot::make(PlotKinds::contour, nullptr)); }
    HistoryPlot& add(HistoryPlot* h) {
        histories.push(Plot::push(list, h));
        return *h;
    }
};

// A key has eight bits each for point and expression, with the history number above them: 0x10103
// is history 1, expression 1, point 3. Histories are numbered by their place in the histories
// vector, not by plot number.
TEST(StoredHistories, KeysPackHistoryExpressionAndPoint) {
    StageRun run;
    run.add(history(1, {3}, 4, 0)).draw_count = 5;
    run.add(history(1, {1}, 2, 100)).draw_count = 2;
    Store store;
    Plot::save_histories(run.list, store.view, run.histories);
    ASSERT_EQ(store.keys.length, 4);
    const int want[] = {0x10101, 0x10102, 0x10103, 0x20101};
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(store.keys[k], want[k - 1]) << k;
    // Samples are stored once per key, but abscissas and draw counts once per history: four series
    // here, from two histories.
    EXPECT_EQ(store.samples.count, 4);
    EXPECT_EQ(store.abscissas.count, 2);
    EXPECT_EQ(store.counts.length, 2);
    EXPECT_EQ(store.counts[1], 5);
    EXPECT_EQ(store.counts[2], 2);
    // The third key is point 3 of the first history, and its fourth sample is 13.4.
    EXPECT_EQ(store.samples[3][4], 13.4);
}

TEST(StoredHistories, TheNextStagesFreshPlotsGetEverythingBack) {
    Store store;
    {
        StageRun first;
        first.add(history(2, {3, 1}, 4, 0)).draw_count = 6;
        first.add(history(1, {2}, 3, 100)).draw_count = 1;
        Plot::save_histories(first.list, store.view, first.histories);
    }  // the stage's problem and its plots are gone
    StageRun next;
    // The fresh plots are given no sizes, so the restore has to work out the expression and point
    // counts from the stored keys.
    HistoryPlot& a = next.add(static_cast<HistoryPlot*>(Plot::make(PlotKinds::history, nullptr)));
    HistoryPlot& b = next.add(static_cast<HistoryPlot*>(Plot::make(PlotKinds::history, nullptr)));
    Plot::restore_histories(next.list, store.view, next.histories);
    EXPECT_EQ(a.draw_count, 6);
    EXPECT_EQ(b.draw_count, 1);
    ASSERT_EQ(a.samples.count, 2);
    ASSERT_EQ(a.samples[1].count, 3);
    ASSERT_EQ(a.samples[2].count, 1);
    ASSERT_EQ(b.samples[1].count, 2);
    // The expected plots are built again from the same arguments, because the saved ones went with
    // their stage. They belong to no list, so unique_ptr frees them.
    const std::unique_ptr<HistoryPlot> fa(history(2, {3, 1}, 4, 0)), fb(history(1, {2}, 3, 100));
    for (auto [got, want] : {std::pair{&a, fa.get()}, std::pair{&b, fb.get()}}) {
        for (int e = 1; e <= want->samples.count; ++e) {
            for (int p = 1; p <= want->samples[e].count; ++p) {
                const DVector& w = want->samples[e][p];
                const DVector& g = got->samples[e][p];
                // Fatal, so that the loop below does not index past a series that came back short.
                ASSERT_EQ(g.length, w.length);
                for (int k = 1; k <= w.length; ++k) EXPECT_EQ(g[k], w[k]);
            }
        }
        ASSERT_EQ(got->abscissa.length, want->abscissa.length);
        for (int k = 1; k <= want->abscissa.length; ++k) EXPECT_EQ(got->abscissa[k], k);
    }
}

TEST(StoredHistories, AKeyNamingAnotherKindOfPlotIsInconsistent) {
    Store store;
    {
        StageRun first;
        first.add(history(1, {1}, 2, 0));
        Plot::save_histories(first.list, store.view, first.histories);
    }
    StageRun next;
    // The stored key names history 1, which this entry maps to plot 1, and that is not a history.
    next.histories.push(1);  // the contour
    try {
        Plot::restore_histories(next.list, store.view, next.histories);
        FAIL() << "restored into a contour";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get()).find("Inconsistent History Restore"),
                  std::string::npos);
    }
    // A history list shorter than the store is inconsistent too.
    NVector none;
    EXPECT_THROW(Plot::restore_histories(next.list, store.view, none), RTException);
}

TEST(StoredHistories, SeriesBeyondTheKeyFieldsAreRefusedBeforeTheStoreChanges) {
    Store store;
    StageRun first;
    first.add(history(1, {2}, 1, 0)).draw_count = 3;
    Plot::save_histories(first.list, store.view, first.histories);
    ASSERT_EQ(store.keys.length, 2);

    // 256 needs nine bits, one more than a key field has. It is tried first as the expression
    // count, then as the point count.
    for (auto [expressions, points] : {std::pair{256, 1}, std::pair{1, 256}}) {
        SCOPED_TRACE(expressions);
        StageRun big;
        std::vector<int> counts(static_cast<size_t>(expressions), points);
        big.add(history(expressions, counts, 1, 0)).titles[1].assign("u at many points");
        try {
            Plot::save_histories(big.list, store.view, big.histories);
            FAIL() << "saved a history whose keys spill";
        } catch (const RTException& e) {
            EXPECT_NE(
                std::string(e.message.get()).find("History too large to save: u at many points"),
                std::string::npos);
        }
        // The earlier save is still whole: two keys and a draw count of 3.
        EXPECT_EQ(store.keys.length, 2);
        EXPECT_EQ(store.counts[1], 3);
    }
    // 255 of each is the most a key holds, and is saved.
    StageRun full;
    full.add(history(1, {255}, 1, 0));
    Plot::save_histories(full.list, store.view, full.histories);
    // A save replaces what the store held: 255 keys, not 257 with the two from before. The last
    // one ends in ff, which is point 255.
    EXPECT_EQ(store.keys.length, 255);
    EXPECT_EQ(store.keys[255], 0x101ff);
}

TEST(StoredHistories, NothingIsSavedWithoutHistories) {
    Store store;
    // This key stands for an earlier save. With no histories to write, the store is left as it is
    // rather than emptied.
    store.keys.push(0x10101);
    StageRun run;
    Plot::save_histories(run.list, store.view, run.histories);
    EXPECT_EQ(store.keys.length, 1);
}

}  // namespace
