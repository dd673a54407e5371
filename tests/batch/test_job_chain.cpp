// The batch program's job records: the chain links them in creation order,
// each record unlinks itself, and a broken link is reported, not followed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "control/PDEThread.h"

namespace {

// Walks the job records from chain_head() along next, checking that every prior names the record
// just passed (null for the first), and returns them in the order met. The tests make records with
// new, alter or delete them, and compare this walk with the list they expect. The chain outlives a
// single test, so each test deletes the records it added; a leftover would appear in the next
// walk.
std::vector<const PageItem*> chain() {
    std::vector<const PageItem*> records;
    const PageItem* prior = nullptr;
    for (const PageItem* r = PageItem::chain_head(); r; r = r->next) {
        EXPECT_EQ(r->prior, prior);
        records.push_back(r);
        prior = r;
    }
    return records;
}

TEST(JobChain, RecordsJoinInOrderAndLeaveFromAnyPlace) {
    auto* a = new PageItem("/work/a.pde");
    auto* b = new PageItem("b.PDE");
    auto* c = new PageItem("/x/y/c");
    EXPECT_EQ(chain(), (std::vector<const PageItem*>{a, b, c}));
    // The three parts joined give the path back: the folder keeps its final slash, the extension
    // its dot and letter case, and a part the path lacks is empty.
    EXPECT_EQ(std::string(a->folder.c_str()), "/work/");
    EXPECT_EQ(std::string(a->name.c_str()), "a");
    EXPECT_EQ(std::string(a->extension.c_str()), ".pde");
    EXPECT_EQ(std::string(b->folder.c_str()), "");
    EXPECT_EQ(std::string(b->extension.c_str()), ".PDE");
    EXPECT_EQ(std::string(c->extension.c_str()), "");
    EXPECT_EQ(std::string(c->path.c_str()), "/x/y/c");
    delete b;
    EXPECT_EQ(chain(), (std::vector<const PageItem*>{a, c}));
    delete a;
    EXPECT_EQ(chain(), (std::vector<const PageItem*>{c}));
    delete c;
    EXPECT_EQ(PageItem::chain_head(), nullptr);
}

TEST(JobChain, ARecordOutsideTheChainLeavesItAlone) {
    auto* a = new PageItem("a.pde");
    {
        PageItem loose;
        // The block then ends and destroys the record, so the walk below covers both remove() and
        // the destructor.
        EXPECT_EQ(loose.remove(), &loose);
    }
    EXPECT_EQ(chain(), (std::vector<const PageItem*>{a}));
    delete a;
}

TEST(JobChain, ABrokenLinkIsReportedAndTheRecordStillGoes) {
    struct Case {
        const char* what;
        bool break_forward;  ///< Else the backward link is broken.
    } cases[] = {{"prior->next", true}, {"next->prior", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* a = new PageItem("a.pde");
        auto* b = new PageItem("b.pde");
        auto* d = new PageItem("d.pde");
        PageItem stranger;
        // Either way one neighbour of b stops pointing at b, while b's own links still name a and
        // d.
        if (c.break_forward) {
            a->next = &stranger;
        } else {
            d->prior = &stranger;
        }
        LogCapture log;
        // Null marks the failure; a remove() that succeeds returns the record itself, as in the
        // test above.
        EXPECT_EQ(b->remove(), nullptr);
        EXPECT_NE(log.text().find("Exception in PageItem remove \n"), std::string::npos);
        // Mend the chain so the rest can leave.
        a->next = d;
        d->prior = a;
        // a and d are now joined to each other, so b must not still point at them when its
        // destructor runs.
        b->next = b->prior = nullptr;
        delete b;
        delete a;
        delete d;
        // The next case builds its three records on an empty chain.
        EXPECT_EQ(PageItem::chain_head(), nullptr);
    }
}

}  // namespace
