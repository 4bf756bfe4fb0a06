// Queues: names, order, waiting, closing, and the element memory.
#include <gtest/gtest.h>

#include <thread>

#include "os2.h"

namespace {

// Tests the queue and memory calls through the codes they return. Block puts one ULONG into
// freshly allocated memory, DosWriteQueue hands that block to a queue, and ReadValue takes it out
// and frees it, so ownership passes from writer to reader. A refused write leaves the block with
// the caller, who must free it. A queue name stays taken until its queue is closed, so the tests
// close what they create.
void* Block(ULONG value) {
    void* p = nullptr;
    EXPECT_EQ(DosAllocMem(&p, sizeof value, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
    memcpy(p, &value, sizeof value);
    return p;
}

// The result code goes out through rc, and a failed read returns 0, so look at rc to tell an empty
// queue from an element that holds 0.
ULONG ReadValue(HQUEUE q, BOOL wait, APIRET& rc) {
    REQUESTDATA req{};
    ULONG cb = 0;
    void* p = nullptr;
    BYTE prio = 0;
    rc = DosReadQueue(q, &req, &cb, &p, 0, wait, &prio, 0);
    if (rc != NO_ERROR) return 0;
    EXPECT_EQ(cb, sizeof(ULONG));
    ULONG v;
    memcpy(&v, p, sizeof v);
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    return v;
}

TEST(Queue, DuplicateNameAndReuseAfterClose) {
    HQUEUE a = 0, b = 0;
    ASSERT_EQ(DosCreateQueue(&a, QUE_FIFO, "\\QUEUES\\SMTHREAD"), NO_ERROR);
    EXPECT_EQ(DosCreateQueue(&b, QUE_FIFO, "\\QUEUES\\SMTHREAD"), ERROR_QUE_DUPLICATE);
    // Names are compared without regard to case, so this spelling collides too.
    EXPECT_EQ(DosCreateQueue(&b, QUE_FIFO, "\\queues\\smthread"), ERROR_QUE_DUPLICATE);
    ASSERT_EQ(DosCloseQueue(a), NO_ERROR);
    EXPECT_EQ(DosCloseQueue(a), ERROR_QUE_INVALID_HANDLE);
    ASSERT_EQ(DosCreateQueue(&b, QUE_FIFO, "\\QUEUES\\SMTHREAD"), NO_ERROR);
    EXPECT_NE(a, b) << "handle numbers are not reused";
    APIRET rc;
    ReadValue(a, DCWW_NOWAIT, rc);
    EXPECT_EQ(rc, ERROR_QUE_INVALID_HANDLE) << "the old handle does not reach the new queue";
    DosCloseQueue(b);
    EXPECT_EQ(DosCreateQueue(&b, QUE_FIFO, "SMTHREAD"), ERROR_INVALID_NAME);
}

TEST(Queue, FifoOrderAndEmpty) {
    HQUEUE q = 0;
    ASSERT_EQ(DosCreateQueue(&q, QUE_FIFO, "\\QUEUES\\ORDER"), NO_ERROR);
    for (ULONG v : {1u, 2u, 3u}) ASSERT_EQ(DosWriteQueue(q, 0, sizeof v, Block(v), 0), NO_ERROR);
    APIRET rc;
    for (ULONG v : {1u, 2u, 3u}) {
        EXPECT_EQ(ReadValue(q, DCWW_NOWAIT, rc), v);
        EXPECT_EQ(rc, NO_ERROR);
    }
    // Three writes and three reads leave nothing queued, and without waiting the read must return
    // at once.
    ReadValue(q, DCWW_NOWAIT, rc);
    EXPECT_EQ(rc, ERROR_QUE_EMPTY);
    DosCloseQueue(q);
}

TEST(Queue, WaitingReaderGetsTheElementOrTheClose) {
    HQUEUE q = 0;
    ASSERT_EQ(DosCreateQueue(&q, QUE_FIFO, "\\QUEUES\\WAIT"), NO_ERROR);
    // A start value that no check expects, so a later match proves that the reader set it.
    APIRET rc = 999;
    ULONG got = 0;
    // The write may come before or after the reader blocks, and either order must deliver 42. The
    // results are read only after join.
    std::thread reader([&] { got = ReadValue(q, DCWW_WAIT, rc); });
    ASSERT_EQ(DosWriteQueue(q, 0, sizeof(ULONG), Block(42), 0), NO_ERROR);
    reader.join();
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(got, 42u);

    std::thread waiter([&] { ReadValue(q, DCWW_WAIT, rc); });
    // Elements still queued at the close are freed with the queue.
    HQUEUE opened = 0;
    PID owner = 0;
    // A second handle, got by name, shows that the owner's close ends the other handles as well.
    ASSERT_EQ(DosOpenQueue(&owner, &opened, "\\QUEUES\\WAIT"), NO_ERROR);
    EXPECT_EQ(owner, (PID)getpid());
    ASSERT_EQ(DosCloseQueue(q), NO_ERROR);
    waiter.join();
    EXPECT_EQ(rc, ERROR_QUE_INVALID_HANDLE);
    void* p = Block(7);
    EXPECT_EQ(DosWriteQueue(opened, 0, 4, p, 0), ERROR_QUE_INVALID_HANDLE) << "closed with its owner";
    EXPECT_EQ(DosFreeMem(p), NO_ERROR) << "a refused element stays the writer's";
}

TEST(Memory, FreeOnlyWhatWasAllocated) {
    void* p = nullptr;
    ASSERT_EQ(DosAllocMem(&p, 16, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
    EXPECT_EQ(((char*)p)[15], 0);
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
    int local;
    EXPECT_EQ(DosFreeMem(&local), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(DosAllocMem(&p, 0, PAG_COMMIT), ERROR_INVALID_PARAMETER);
}

}  // namespace
