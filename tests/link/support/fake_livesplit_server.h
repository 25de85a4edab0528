// LiveSplit's server as the tests meet it: over TCP (one command per line) or
// WebSocket (one per text message at /livesplit), with a timer whose phase
// and split index it keeps, answering the queries and recording every
// command. The link's own tests, the window's, the end-to-end runs and the
// latency benchmark all speak to this one.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QThread>
#include <QWebSocketServer>
#include <functional>
#include <memory>

#include "timer_link.h"

// How the fake server behaves besides answering as LiveSplit does.
struct FakeOptions {
    QByteArray lineEnd = "\n";  // after each reply over TCP
    bool ping = true;           // answers ping (LiveSplit 1.8.29 and later)
    bool silent = false;        // answers nothing
    QString closeOn{};          // closes the first connection when this command comes
    // Sent once, right after the reply to the first getsplitindex, when the
    // link has nothing else waiting; over TCP with the line end if asked.
    QString extra{};
    bool extraEndsLine = true;
    int splits = 3;  // the run's splits: the last one ends it
};

// LiveSplit's server with a run of `options.splits` splits.
class FakeLiveSplit {
public:
    using Transport = TimerLinkConfig::Transport;

    FakeLiveSplit(Transport transport, FakeOptions options = {}, const char* startPhase = "NotRunning",
                  int startIndex = -1);

    bool listen(quint16 port = 0);
    quint16 port() const;

    // What the runner does on the timer; the server's commands do the same.
    void act(const QString& command);

    int count(const QString& command) const { return static_cast<int>(commands.count(command)); }
    // The commands that change the timer, in order: all but the two queries.
    QStringList controls() const;

    QString phase;
    int index;
    QStringList commands;
    int connections = 0;
    QStringList wrongPaths;  // WebSocket requests for anything but /livesplit
    // Called with each command as it is read, before it is answered.
    std::function<void(const QString&)> heard;

private:
    struct Client {
        std::function<void(const QString&, bool endLine)> write;
        std::function<void()> close;
        int connection;
    };

    void take(const Client& client, const QString& command);
    void acceptTcp();
    void acceptWebSocket();

    const Transport transport_;
    const FakeOptions options_;
    QTcpServer tcp_;
    QWebSocketServer webSocket_{QStringLiteral("fake LiveSplit"), QWebSocketServer::NonSecureMode};
    QObject clients_;  // the connections, gone before the servers
};

// getsplitindex and getcurrenttimerphase: reading the timer, not acting on it.
bool isTimerQuery(const QString& command);

// The same server on a thread of its own, so that it answers whatever the
// test's thread is doing meanwhile (waiting for a process, sleeping). Every
// call is carried out on that thread and waits for it.
class FakeLiveSplitThread {
public:
    using Transport = TimerLinkConfig::Transport;

    // `heard` runs on the server's thread.
    FakeLiveSplitThread(Transport transport, FakeOptions options = {}, const char* startPhase = "NotRunning",
                        int startIndex = -1, std::function<void(const QString&)> heard = {});
    ~FakeLiveSplitThread();
    FakeLiveSplitThread(const FakeLiveSplitThread&) = delete;
    FakeLiveSplitThread& operator=(const FakeLiveSplitThread&) = delete;

    bool isListening() const { return port_ != 0; }
    quint16 port() const { return port_; }

    QStringList commands();
    QStringList controls();
    QString phase();
    void act(const QString& command);

private:
    void inThread(const std::function<void()>& work);

    QThread thread_;
    QObject context_;  // lives on the thread
    std::unique_ptr<FakeLiveSplit> fake_;
    quint16 port_ = 0;
};
