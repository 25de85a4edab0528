/*
 * Makes PNG files that are tiny beside the bitmap they declare, and measures how much memory a
 * program needs for its run. The image is put together from three chunks by one shared chunk
 * writer, and its pixels are deflated a row at a time, so the full bitmap is not held here. The
 * measurement forks, executes the program and takes the peak from the resource usage that comes
 * with the child's exit status.
 */
#include "huge_images.h"

#include <QList>
#include <QtEndian>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// The length counts the data alone, but the CRC covers type and data, so these two are joined in
// one buffer first. An empty chunk such as IEND has length 0 and still carries a CRC.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    char length[4];
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), length);
    png.append(length, 4);
    QByteArray body(type, 4);
    body += data;
    png += body;
    char crc[4];
    qToBigEndian<quint32>(static_cast<quint32>(
                              crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()))),
                          crc);
    png.append(crc, 4);
}

}  // namespace

QByteArray uniform_png(int width, int height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
    qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
    header[8] = 1;  // bit depth
    header[9] = 0;  // greyscale
    appendChunk(png, "IHDR", header);

    // Each row: filter byte 0 and width bits of zero.
    const std::vector<Bytef> row(1 + (static_cast<size_t>(width) + 7) / 8, 0);
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray compressed;
    std::vector<Bytef> out(1 << 16);
    // Runs once more than there are rows: at y == height there is no input, and Z_FINISH drives
    // out what deflate still holds. A full output buffer may mean that more is waiting, so the
    // inner loop repeats until space is left over.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = last ? nullptr : const_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()),
                              static_cast<qsizetype>(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

long peak_memory_mib_of_run(const char* program, const QList<QByteArray>& args, int* exitCode)
{
    // Arguments built before the fork: the child only calls what is safe
    // between fork and exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const QByteArray& arg : args)
        argv.push_back(const_cast<char*>(arg.constData()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Quiet: only the memory of the run counts here.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(program, argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Bounded: a run that takes minutes is stopped and counts as failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    pid_t waited = 0;
    // WNOHANG returns 0 while the child runs. wait4 also fills in the usage of this one child,
    // which getrusage would mix with that of earlier children.
    while ((waited = wait4(child, &status, WNOHANG, &usage)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waited != child)
        return -1;
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return usage.ru_maxrss / 1024;  // kilobytes on Linux
}
