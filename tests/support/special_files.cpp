/*
 * Gives tests the file system conditions that an ordinary temporary folder lacks. For a full disk,
 * the test program starts itself again under unshare with a filter for the current test, and an
 * environment variable tells the second process both that it is the child and where its tmpfs is
 * mounted. The child then fills that tmpfs, while the parent only judges the child's exit status
 * and output. The remaining helpers work on the raw bytes of paths, through POSIX calls, for FIFOs
 * and for names that QString cannot carry.
 */
#include "special_files.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const FULL_DISK_VARIABLE = "VANTREL_FULL_DISK";

// Mounts the tmpfs on the folder given as $0, then runs the rest.
const char* const MOUNT_AND_RUN = "mount -t tmpfs -o size=64k vantrel-full-disk \"$0\" || exit 77; exec \"$@\"";

struct Finished {
    bool ran = false;
    int status = -1;
    QByteArray output;
};

// The shell gets mountPoint as $0 and the command as "$@", so neither needs quoting. Because the
// script ends in exec, the status is the command's own, or 77 when the mount failed. If unshare
// cannot be started, the result keeps ran == false and status -1.
Finished runInNamespaces(const QString& mountPoint, const QStringList& command, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("unshare"),
                  QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                              QString::fromLatin1(MOUNT_AND_RUN), mountPoint}
                      + command);
    Finished finished;
    if (!process.waitForStarted(30000))
        return finished;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished(10000);
        finished.output = "did not finish within 300 s\n";
    }
    finished.ran = process.exitStatus() == QProcess::NormalExit;
    finished.status = process.exitCode();
    finished.output += process.readAll();
    return finished;
}

// Marks the running test as skipped; the test itself then returns.
void skip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

bool runOnFullDisk()
{
    // Only the child has this variable, so the test body goes on there instead of starting yet
    // another child.
    if (qEnvironmentVariableIsSet(FULL_DISK_VARIABLE))
        return false;

    QTemporaryDir mountPoint;
    if (!mountPoint.isValid()) {
        ADD_FAILURE() << "no temporary folder";
        return true;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        skip("no full file system to test on: unshare (util-linux) is not installed");
        return true;
    }
    // Whether this machine gives an unprivileged process its own mount namespace.
    const Finished probe = runInNamespaces(mountPoint.path(), {QStringLiteral("true")}, QProcessEnvironment::systemEnvironment());
    if (!probe.ran || probe.status != 0) {
        const std::string why = "no full file system to test on: `unshare -rm` with a tmpfs failed here ("
                                + probe.output.trimmed().toStdString() + ")";
        skip(why);
        return true;
    }

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    // The link names the running binary itself, however argv[0] was spelt.
    const QString self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(FULL_DISK_VARIABLE), mountPoint.path());
    const Finished child = runInNamespaces(mountPoint.path(), {self, filter}, environment);
    // Exit status 0 is not enough: gtest also returns 0 when the filter matches nothing or the
    // test was skipped. The line counting one passed test rules out both.
    EXPECT_TRUE(child.ran && child.status == 0 && child.output.contains("[  PASSED  ] 1 test"))
        << "the test on a full file system failed (status " << child.status << "):\n"
        << child.output.toStdString();
    return true;
}

QString fullDiskFolder() { return qEnvironmentVariable(FULL_DISK_VARIABLE); }

void fillDisk()
{
    const QByteArray path = QFile::encodeName(fullDiskFolder() + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const QByteArray block(4096, '\0');
    ssize_t written = 0;
    // The last blocks may be written in part. A short count is still positive, so the loop goes on
    // until write reports an error.
    do {
        written = ::write(fd, block.constData(), static_cast<size_t>(block.size()));
    } while (written > 0);
    // Saved at once, since close may change errno.
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC) << std::strerror(error);
    // Even a single byte no longer fits.
    const int probe = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    const ssize_t one = ::write(probe, "x", 1);
    ::close(probe);
    ASSERT_LT(one, 1) << "the file system still takes bytes";
}

// The thread starts inside the initializer list and uses path_, stop_ and readerSeen_ immediately.
// thread_ must therefore stay the last member declared, so that the others are built before it.
FifoWatchdog::FifoWatchdog(const QString& fifoPath)
    : path_(QFile::encodeName(fifoPath)), thread_([this] {
          while (!stop_) {
              const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0) {
                  readerSeen_ = true;
                  ::close(fd);
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
      })
{
}

FifoWatchdog::~FifoWatchdog()
{
    // The flag must be set before the join, or the loop would not end; the wait is then about one
    // 5 ms sleep.
    stop_ = true;
    thread_.join();
}

bool makeFifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

bool writeFileNamedByBytes(const QString& folder, const QByteArray& name, const QByteArray& content)
{
    return writeFileNamedByBytes(QFile::encodeName(folder), name, content);
}

bool writeFileNamedByBytes(const QByteArray& folder, const QByteArray& name, const QByteArray& content)
{
    const QByteArray path = folder + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    // close comes first in the condition so that the descriptor is closed after a short write too.
    return ::close(fd) == 0 && whole;
}
