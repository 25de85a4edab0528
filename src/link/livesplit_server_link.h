// The link to LiveSplit's server, Vantrel the client: one text command per
// line over TCP, or one per text message over a WebSocket at
// ws://HOST:PORT/livesplit. The server acknowledges no control command, so
// each command is checked by reading the timer back; replies come in the order
// of the queries that asked for them.
#pragma once

#include <QDeadlineTimer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "link_support.h"
#include "timer_link.h"

class LiveSplitServerChannel;

class LiveSplitServerLink : public TimerLink {
    Q_OBJECT

public:
    explicit LiveSplitServerLink(const TimerLinkConfig& config, QObject* parent = nullptr);
    ~LiveSplitServerLink() override;

    bool send(TimerKey key) override;
    LinkState state() const override;
    QString peer() const override;
    QString describe() const override;

private:
    // The timer's phase as getcurrenttimerphase names it.
    enum class Phase { NotRunning, Running, Ended, Paused };
    struct TimerState {
        Phase phase;
        int splitIndex;  // -1 while not running
    };
    // A command of ours until it is confirmed or fails.
    struct Command {
        TimerKey key;
        bool finished = false;
        int indexBefore = -1;
    };
    // A query waiting for its reply; the command it belongs to, if any.
    struct Query {
        std::function<void(const QString&)> onReply;
        std::shared_ptr<Command> command;
        QDeadlineTimer deadline;
    };

    void open();
    void opened();
    void drop(const QString& why, const QString& commandReason);
    void setState(LinkState state, const QString& reason = {});

    void control(const QString& command);
    void query(const QString& command, std::shared_ptr<Command> owner, std::function<void(const QString&)> onReply);
    void received(const QString& reply);
    void armReplyTimer();
    void replyOverdue();

    void start(const std::shared_ptr<Command>& command);
    void startHeld();
    void sendSplit(const std::shared_ptr<Command>& command);
    void sendPause(const std::shared_ptr<Command>& command);
    void sendReset(const std::shared_ptr<Command>& command);
    void finish(Command& command, const QString& failure = {});
    std::optional<int> readIndex(const QString& reply);
    std::optional<Phase> readPhase(const QString& reply);
    void complain(const QString& what) const;

    void poll();
    void follow(TimerState now);

    const TimerLinkConfig config_;
    LinkState state_ = LinkState::Waiting;
    QString reason_;            // why the last attempt failed or the connection was lost
    LiveSplitServerChannel* channel_ = nullptr;  // a child; none between attempts
    std::deque<Query> pending_;
    // A pause goes out as pause or resume once the timer's phase is read;
    // the commands given meanwhile wait for that, so that the timer takes
    // them in the run's order and each pause reads the phase the command
    // before it left.
    bool pauseDeciding_ = false;
    std::deque<std::shared_ptr<Command>> held_;
    // What the polls and our commands' read-backs last saw; none until the
    // first poll of a connection.
    std::optional<TimerState> known_;

    RetryTimer retryTimer_;
    QTimer connectTimer_;
    QTimer replyTimer_;
    QTimer pollTimer_;
};
