// Files that a runner's machine has and a test folder does not: a full file
// system, FIFOs, names that are not UTF-8.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <thread>

// Writes on a file system with no space left. A test begins with
//
//     if (runOnFullDisk())
//         return;
//
// In the test process this runs the same test again in a child process with
// private user and mount namespaces (`unshare -rm`), where a 64 KiB tmpfs is
// mounted on an empty folder that only the child sees, and reports the
// child's result; where such namespaces cannot be had it skips the test and
// says why. In the child it returns false and the test goes on, with the tmpfs
// at fullDiskFolder().
bool runOnFullDisk();
QString fullDiskFolder();
// Fills the rest of the tmpfs with one file, "filler", until the file system
// says it is full.
void fillDisk();

// Watches a FIFO for a reader that blocks in open(): every few milliseconds
// it opens the FIFO for writing without blocking, which succeeds only while
// someone has it open for reading, and closes it again at once, so that the
// reader goes on (reading an empty file) instead of hanging the test.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& fifoPath);
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Whether anyone opened the FIFO for reading so far.
    bool readerSeen() const { return readerSeen_; }

private:
    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> readerSeen_{false};
    std::thread thread_;
};

// Creates a FIFO; false when it cannot.
bool makeFifo(const QString& path);

// Writes a file whose name is given as bytes (any bytes but '/' and NUL)
// into `folder` (given as text, or as the bytes of its path).
bool writeFileNamedByBytes(const QString& folder, const QByteArray& name, const QByteArray& content);
bool writeFileNamedByBytes(const QByteArray& folder, const QByteArray& name, const QByteArray& content);
