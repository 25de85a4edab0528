// What the timer links share: how they show an address, and how they wait
// before trying again.
#pragma once

#include <QString>
#include <QTimer>
#include <algorithm>

// HOST:PORT, an IPv6 address in brackets.
inline QString hostAndPort(const QString& host, quint16 port)
{
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}

// The wait before the next attempt after a failure: 0.25 s, twice as long
// after each further failure, at most 4 s. A success starts again at 0.25 s.
class RetryTimer : public QTimer {
public:
    RetryTimer() { setSingleShot(true); }

    // Starts the wait after a failure; timeout() ends it.
    void retryLater()
    {
        start(next_);
        next_ = std::min(2 * next_, longest);
    }
    void succeeded() { next_ = shortest; }

    // "retrying in 0.5 s", for the wait under way.
    QString waitText() const { return QStringLiteral("retrying in %1 s").arg(interval() / 1000.0); }

private:
    static constexpr int shortest = 250;
    static constexpr int longest = 4000;
    int next_ = shortest;
};
