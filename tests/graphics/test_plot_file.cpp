// Stored display lists of the plot file: the words written, the reader's
// checks, the long op form, and a drawing's lists written from a job thread
// through the GUI thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../engine/control/ControlTesting.h"
#include "Drawing.h"
#include "DrawList.h"
#include "PageList.h"
#include "host/GlobalData.h"
#include "control/TaskList.h"
#include "runtime/BFile.h"
#include "runtime/RTException.h"

namespace {

// These tests pin down the word layout of a stored list: a header word with count 1 above op 0x2A,
// the list's id, the ops, then a 0 word. Lists go out through `write_list`, and the raw words are
// compared or read back with `read_list`. Hand-made word files drive the reader's refusals. The
// derived fixture repeats the writing through `writeplot` on a second thread.
class StoredLists : public testing::Test {
protected:
    // The test's name is part of the path, so tests of this fixture don't overwrite each other's
    // file.
    std::string path = testing::TempDir() + "stored_lists_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() + ".pg8";
    void TearDown() override { std::remove(path.c_str()); }

    /// The file's words.
    std::vector<uint32_t> words() {
        // A file that can't be opened gives an empty vector, so the caller's comparison fails; a
        // trailing piece shorter than 4 bytes is dropped.
        std::vector<uint32_t> out;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return out;
        uint32_t w;
        while (std::fread(&w, 4, 1, f) == 1) out.push_back(w);
        std::fclose(f);
        return out;
    }
    // A failed ASSERT here leaves only this helper, and the calling test carries on.
    void write_words(const std::vector<uint32_t>& ws) {
        BFile f;
        ASSERT_TRUE(f.create(4096, path.c_str()));
        for (uint32_t w : ws) f.write_i32(static_cast<int32_t>(w));
        f.close_write();
    }
    /// The message of reading one list with the id; "" when it reads.
    std::string read_error(int id, DrawList* into) {
        BFile f;
        EXPECT_TRUE(f.open_read(4096, path.c_str()));
        try {
            DrawList::read_list(into, f, id);
        } catch (const RTException& e) {
            // An exception without text becomes "?", so it can't be taken for the "" of a good
            // read.
            return e.message.get() ? e.message.get() : "?";
        }
        return "";
    }
};

TEST_F(StoredLists, AnUndrawnListIsStoredEmpty) {
    DrawList drawn_nothing;
    {
        BFile f;
        ASSERT_TRUE(f.create(4096, path.c_str()));
        DrawList::write_list(&drawn_nothing, f, 9);
        DrawList::write_list(nullptr, f, 10);
        f.close_write();
    }
    EXPECT_EQ(words(), (std::vector<uint32_t>{0x0001002A, 9, 0, 0x0001002A, 10, 0}));
}

TEST_F(StoredLists, OpsAreCopiedBitForBitAndLongCountsRoundTrip) {
    DrawList list;
    list.pencolor(5);
    // 70000 is above 65535, so the count doesn't fit the upper 16 bits of the op word and the long
    // form is needed.
    list.put_op(DLpoly, 70000);
    // The product wraps modulo 2^32; the odd multiplier keeps all 70000 words distinct, so a lost
    // or shifted word shows.
    for (uint32_t k = 0; k < 70000; ++k) list.put(k * 2654435761u);
    list.swap();
    {
        BFile f;
        ASSERT_TRUE(f.create(4096, path.c_str()));
        DrawList::write_list(&list, f, 8);
        f.close_write();
    }
    const std::vector<uint32_t> w = words();
    // Header and id, pen colour op and its value, poly op and its long count, the data, the end
    // word: 70007 in total.
    ASSERT_EQ(w.size(), 2u + 2u + 2u + 70000u + 1u);
    EXPECT_EQ(w[0], 0x0001002Au);
    EXPECT_EQ(w[1], 8u);
    EXPECT_EQ(w[2], (1u << 16) | DLpencolorop);
    EXPECT_EQ(w[3], 5u);
    // A count field of 0xFFFF says that the real count is in the next word.
    EXPECT_EQ(w[4], 0xFFFF0000u | DLpoly);
    EXPECT_EQ(w[5], 70000u);
    EXPECT_EQ(w[6 + 69999], 69999u * 2654435761u);
    EXPECT_EQ(w.back(), 0u);

    DrawList back;
    EXPECT_EQ(read_error(8, &back), "");
    // The list read in is swapped like a drawn one, then rewound to its first op.
    back.swap();
    back.rewind();
    int count = 0;
    EXPECT_EQ(back.get_op(count), DLpencolorop);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(back.get(), 5u);
    EXPECT_EQ(back.get_op(count), DLpoly);
    EXPECT_EQ(count, 70000);
    bool same = true;
    // After a mismatch `get()` is no longer called, so the read position stays inside the poly
    // data.
    for (uint32_t k = 0; k < 70000; ++k) same = same && back.get() == k * 2654435761u;
    EXPECT_TRUE(same);
    EXPECT_EQ(back.get_op(count), DLend);
}

TEST_F(StoredLists, TheReaderRefusesWhatIsNotItsList) {
    struct Case {
        std::vector<uint32_t> words;
        int id;
        const char* error;
    };
    // In order: a wrong op in the header, another list's id, a poly claiming 5 words where 2
    // follow, and a file ending before any op or end word.
    const Case cases[] = {
        {{0x0001002B, 8, 0}, 8, "Bad View Header : Op not DLstartplot"},
        {{0x0001002A, 9, 0}, 8, "Bad View Header : u != xid"},
        // A count that runs past the end of the file.
        {{0x0001002A, 8, (5u << 16) | DLpoly, 1, 2}, 8, "Bad Drawlist"},
        {{0x0001002A, 8}, 8, "Bad Drawlist"},
    };
    for (const Case& c : cases) {
        write_words(c.words);
        // A fresh list per case keeps words from a broken-off read out of the next one.
        DrawList into;
        EXPECT_EQ(read_error(c.id, &into), c.error) << c.error;
    }
    // These words are a valid empty list, so the error can only come from the null target.
    write_words({0x0001002A, 8, 0});
    EXPECT_EQ(read_error(8, nullptr), "Bad Drawlist");
}

TEST_F(StoredLists, AnOpAboveTheTableIsRefused) {
    DrawList list;
    // `put_op` takes the op without complaint; the refusal comes when the list is written.
    list.put_op(DLlast, 0);
    list.swap();
    BFile f;
    ASSERT_TRUE(f.create(4096, path.c_str()));
    std::string error;
    try {
        DrawList::write_list(&list, f, 4);
    } catch (const RTException& e) {
        error = e.message.get();
    }
    EXPECT_NE(error.find("Illegal Drawlist OP"), std::string::npos) << error;
    f.close_write();
}

/// A job thread's `writeplot` waits for the GUI thread, which writes the
/// lists; a failure there is raised on the job thread, never lost.
class WritePlot : public StoredLists {
protected:
    void SetUp() override { register_graphics_tasks(); }
    // The queue is drained before the file is removed, so a task left by one test doesn't run in
    // the next.
    void TearDown() override {
        task_list().run_all(0);
        StoredLists::TearDown();
    }
    /// Runs `writeplot` of the drawing on a job thread while this thread
    /// drains the queue; the job thread's error text, "" for none.
    std::string write_from_job(Drawing& d, BFile& f, int n) {
        std::string error;
        // The exception is caught inside the thread's own body, since one escaping a thread can't
        // reach the caller.
        BodyThread job([&] {
            try {
                d.writeplot(f, n);
            } catch (const RTException& e) {
                error = e.message.get() ? e.message.get() : "?";
            }
        });
        EXPECT_EQ(job.start(), 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // `writeplot` returns only once this thread has run its task, so the queue is drained
        // repeatedly; the 10 second limit ends the loop if the job never finishes.
        while (!job.finished && std::chrono::steady_clock::now() < limit) {
            task_list().run_all(0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(job.finished);
        // The job holds `error`, `d` and `f` by reference, so it must have ended before `error` is
        // returned.
        job.wait();
        return error;
    }
};

TEST_F(WritePlot, AJobThreadWritesThroughTheGuiThread) {
    Drawing d;
    d.select_list(3);
    d.page->HeaderList->pencolor(2);
    d.page->swap();
    BFile f;
    ASSERT_TRUE(f.create(4096, path.c_str()));
    EXPECT_EQ(write_from_job(d, f, 2), "");
    f.close_write();
    // Number 2 gives ids 4 * 2 to 4 * 2 + 3; the header list is the third, id 10, and the undrawn
    // others are stored empty.
    EXPECT_EQ(words(), (std::vector<uint32_t>{0x0001002A, 8, 0, 0x0001002A, 9, 0, 0x0001002A, 10,
                                              (1u << 16) | DLpencolorop, 2, 0, 0x0001002A, 11, 0}));
}

TEST_F(WritePlot, AFailedWriteReachesTheJobThread) {
    Drawing d;
    d.page->DataList->put_op(DLlast, 0);
    d.page->swap();
    BFile f;
    ASSERT_TRUE(f.create(4096, path.c_str()));
    EXPECT_NE(write_from_job(d, f, 1).find("Illegal Drawlist OP"), std::string::npos);
    f.close_write();
}

}  // namespace
