// The end-to-end tests' fixture: a working folder with a split image folder
// and a settings file, the game window, the timer's key logger, and the built
// program started in the folder as a runner starts it.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "e2e_harness.h"

namespace e2e {

inline const QString gameTitle = QStringLiteral("Speedgame — World 1");

// The timer's keys: F1 split (and start), F2 reset, F3 skip, F4 undo, F5 pause.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("splits")));
        ASSERT_TRUE(timer.isReady()) << "the key logger does not listen";
        ASSERT_TRUE(game.isShown()) << "the game window did not show";
        game.show(neutral);
    }

    QString splitFolder() const { return work.filePath(QStringLiteral("splits")); }

    // A split image showing `picture`; the game shows it for the image to match.
    void addImage(const QString& name, const cv::Mat& picture)
    {
        images[name] = picture;
        ASSERT_TRUE(cv::imwrite((splitFolder() + QLatin1Char('/') + name).toStdString(), picture));
    }

    // Plain images "1.png" ... "n.png" showing picture(1) ... picture(n).
    void addPlainImages(int n)
    {
        for (int i = 1; i <= n; ++i)
            addImage(QString::number(i) + QStringLiteral(".png"), picture(i));
    }

    RunSettings settings() const
    {
        RunSettings s;
        s.splitFolder = splitFolder();
        s.windowTitle = gameTitle;
        s.region = game.region();
        return s;
    }

    void writeSettings(const RunSettings& s, const QString& directory = {})
    {
        QFile file(QDir(directory.isEmpty() ? work.path() : directory).filePath(QStringLiteral("settings.pkl")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(settingsFile(s)), settingsFile(s).size());
    }

    // Starts Vantrel in the working folder, with `args` and the environment
    // `env` adds; its settings file loads without a word.
    void startVantrel(const QStringList& args = {}, const QProcessEnvironment& env = {})
    {
        vantrel = std::make_unique<VantrelProcess>(work.path(), QStringLiteral(VANTREL_APP), args, env);
        int boxes = 0;
        mainWindow = vantrel->waitForMainWindow(&boxes);
        ASSERT_FALSE(mainWindow.isEmpty()) << vantrel->output().toStdString();
        ASSERT_EQ(boxes, 0) << "a message box at start-up";
    }

    static cv::Mat picture(int n) { return gamePicture(n); }

    // The user presses keys; the timer sees them too.
    ::testing::AssertionResult press(const QStringList& keys, int delayMs = 20)
    {
        pressKeys(keys, delayMs);
        return timerGets(keys);
    }

    // The timer's next presses are exactly `keys`.
    ::testing::AssertionResult timerGets(const QStringList& keys)
    {
        QStringList all;
        waitUntil([&] { return (all = timer.presses()).size() >= seen + keys.size(); });
        const QStringList next = all.mid(seen, keys.size());
        seen += next.size();
        if (next == keys)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the timer got [" << next.join(QLatin1Char(' ')).toStdString()
                                             << "] instead of [" << keys.join(QLatin1Char(' ')).toStdString()
                                             << "]; all it got: " << all.join(QLatin1Char(' ')).toStdString();
    }

    // Answers a message box with Return, which the timer sees too.
    ::testing::AssertionResult answer(const MessageBox& box)
    {
        if (!vantrel->answer(box))
            return ::testing::AssertionFailure() << "the message box stays";
        return timerGets({QStringLiteral("Return")});
    }

    // Nothing more reached the timer: the next press is the user's F12.
    ::testing::AssertionResult timerGotNothingElse() { return press({QStringLiteral("F12")}); }

    // Presses `key` until an error box shows (the program may need a frame
    // to notice what the test changed); the timer must see each press.
    std::optional<MessageBox> pressUntilErrorBox(const QString& key)
    {
        for (int i = 0; i < 10; ++i) {
            if (!press({key}))
                return std::nullopt;
            if (auto box = vantrel->waitForErrorBox(2000))
                return box;
        }
        return std::nullopt;
    }

    const cv::Mat neutral = picture(0);  // matches no split image
    QTemporaryDir work;
    Timer timer;
    GameWindow game{gameTitle.toStdString()};
    std::map<QString, cv::Mat> images;
    std::unique_ptr<VantrelProcess> vantrel;
    QString mainWindow;
    qsizetype seen = 0;  // timer presses checked so far
};

inline const QString F1 = QStringLiteral("F1");
inline const QString F2 = QStringLiteral("F2");
inline const QString F3 = QStringLiteral("F3");
inline const QString F4 = QStringLiteral("F4");
inline const QString F5 = QStringLiteral("F5");

}  // namespace e2e
