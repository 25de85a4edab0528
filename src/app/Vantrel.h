// The main window. It owns all state of the program; its operations are spread
// over the module files named beside each group below.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "exposure_watch.h"
#include "hotkey_worker.h"
#include "frame_pipeline.h"
#include "image_forms.h"
#include "live_view_feed.h"
#include "platform.h"
#include "run_engine.h"
#include "run_plan.h"
#include "settings.h"
#include "timer_link.h"
#include "ui_design.h"

class AboutWidget;
class QCloseEvent;
class QLabel;
class QSettings;
struct HotkeyRowParts;

// The backends the window talks to; tests hand in fakes.
struct Platform {
    std::unique_ptr<platform::WindowSystem> windows;
    std::unique_ptr<platform::Keyboard> keyboard;

    // The build's real backends.
    static Platform system();
};

// This user's settings on this machine (the timer link), in Qt's per-user
// store; settings files hold only what belongs to a run.
std::unique_ptr<QSettings> machineSettings();

class Vantrel : public QMainWindow,
                private RunClock,
                private RunControls,
                private RunCapture,
                private TimerOutput,
                private RunObserver {
    Q_OBJECT

public:
    enum class HotkeyRow { Split, Reset, SkipSplit, UndoSplit, Pause };
    Q_ENUM(HotkeyRow)

    explicit Vantrel(Platform platform = Platform::system());
    ~Vantrel() override;

signals:
    void updateCurrentSplitImage(const QImage& qImg);
    void startSplitterSignal();
    void resetSignal();
    void skipSplitSignal();
    void undoSplitSignal();
    void pauseSignal();
    void afterSettingHotkeySignal(Vantrel::HotkeyRow row, const QString& keyName);

public:
    // The operations the menus, the hotkeys, main.cpp and the tests call; the
    // window's own controls call the private ones below.

    // --- Vantrel.cpp: the run's entry points (the run itself is run_engine's),
    //     live view, Max FPS, screenshots.
    void runSplitter();

    void reset();
    void undoSplit();
    void skipSplit();
    // Called on the keyboard facility's thread: they only emit their signal.
    void startSplitter();
    void startReset();
    void startSkipSplit();
    void startUndoSplit();
    void startPause();

    void liveImageFunction();
    void takeScreenshot();
    void checkFPS();

    void browse();

    // --- screen_region.cpp
    void selectRegion();
    void selectWindow();
    void alignRegion();

    // --- settings_file.cpp
    // The settings the controls show now, and showing settings in them.
    Settings getSaveSettingsValues() const;
    bool haveSettingsChanged() const;
    void showSettings(const Settings& settings);
    void saveSettings();
    void saveSettingsAs();
    void loadSettings();

    // --- error_messages.cpp: every refusal, in a box titled "Error".
    void showError(const QString& text);

    // --- menu_bar.cpp
    void about();

    // --- timer_link_view.cpp
    // Reaches the timer as `config` says from now on: keys, or a link that
    // takes the run's split, pause and reset and drives the run in turn.
    void setTimerLink(const TimerLinkConfig& config);
    // The Timer menu: the dialog, and the choice kept for this machine.
    void chooseTimerLink();
    const TimerLinkConfig& timerLinkConfig() const { return timer_link_config; }
    TimerLink* timerLink() const { return timer_link.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;  // settings_file.cpp

public:
    // What the tests' fixture and the benchmarks read: the controls, the chosen
    // window, the run, the settings file, the hotkeys' registrations.
    const Ui_MainWindow& form() const { return ui; }
    platform::WindowHandle chosenWindow() const { return hwnd; }
    const QString& chosenWindowTitle() const { return hwnd_title; }
    const platform::Rect& captureRect() const { return rect; }
    platform::WindowSystem* windowSystem() const { return window_system.get(); }
    platform::Keyboard* keyboardFacility() const { return keyboard.get(); }
    RunEngine& runEngine() { return run_engine; }
    const RunEngine& runEngine() const { return run_engine; }
    SettingsDocument& settingsDocument() { return settings_document; }
    const SettingsDocument& settingsDocument() const { return settings_document; }
    bool loadsSettingsOnOpen() const { return load_settings_on_open; }
    bool liveViewStartsOnOpen() const { return live_image_function_on_open; }
    QTimer& liveViewTimer() const { return *timerLiveImage; }
    ::AboutWidget* aboutWindow() const { return AboutWidget.get(); }

    // The folder the split images are read from: the folder field's text,
    // ending with a separator once a folder is chosen.
    QString split_image_directory() const;

    // A hotkey row's registration and the key last registered (a refused
    // assignment falls back to it). The key a row shows is its field's.
    struct RegisteredHotkey {
        std::optional<platform::Keyboard::Registration> registration;
        std::optional<QString> key;
    };
    const RegisteredHotkey& registeredHotkey(HotkeyRow row) const { return hotkeys[static_cast<std::size_t>(row)]; }

    // The top-level window `found` becomes the chosen window, with its title;
    // false when there is none (0), the title then left as it was.
    bool chooseWindow(platform::WindowHandle found);

private:
    // --- Vantrel.cpp: what the window shows at a run's start and end, and
    //     the live view's switch.
    void updateSplitImageGUI(const QImage& qImg);
    void guiChangesOnStart();
    void guiChangesOnReset();
    void checkLiveImage();

    // --- screen_region.cpp: the region fields.
    void updateX();
    void updateY();
    void updateWidth();
    void updateHeight();

    // --- hotkeys.cpp: the Set Hotkey buttons, and the assignment's two ends.
    void setSplitHotkey();
    void setResetHotkey();
    void setSkipSplitHotkey();
    void setUndoSplitHotkey();
    void setPauseHotkey();
    void beforeSettingHotkey();
    void afterSettingHotkey(Vantrel::HotkeyRow row, const QString& keyName);

    // --- menu_bar.cpp
    void viewHelp();

    Ui_MainWindow ui;

    // The backends.
    std::unique_ptr<platform::WindowSystem> window_system;
    std::unique_ptr<platform::Keyboard> keyboard;

    // Live view.
    QTimer* timerLiveImage = nullptr;
    bool live_image_function_on_open = true;

    // The chosen window and capture rectangle.
    platform::WindowHandle hwnd = 0;
    QString hwnd_title;
    platform::Rect rect{0, 0, 640, 480};

    // By HotkeyRow.
    std::array<RegisteredHotkey, 5> hotkeys;
    RegisteredHotkey& rowHotkey(HotkeyRow row) { return hotkeys[static_cast<std::size_t>(row)]; }

    // The settings file: which one, what was loaded and saved.
    SettingsDocument settings_document;
    // The start-up load: the one settings file of the working folder.
    bool load_settings_on_open = false;

    // The About window, absent until About is first chosen.
    std::unique_ptr<::AboutWidget> AboutWidget;

    // --- hotkeys.cpp
    void beginAssignment(HotkeyRow row);
    // Drops the row's registration; the facility's report that it holds no
    // such registration is of no concern.
    void remove_hotkey_registration(const HotkeyRowParts& row);
    // Registers `keyName` for the row; nothing when there is no keyboard
    // facility or it cannot register the name.
    std::optional<platform::Keyboard::Registration> register_hotkey(const HotkeyRowParts& row, const QString& keyName);

    // --- timer_link_view.cpp
    void showTimerLinkState();
    // The hotkeys are listened to unless a link drives the run; the rows keep
    // their keys either way.
    void listenToHotkeys(bool listen);
    void timerCommandFailed(TimerKey key, const QString& reason);
    void followTimer(TimerAction action);

    TimerLinkConfig timer_link_config;
    std::unique_ptr<TimerLink> timer_link;
    bool hotkeys_listened = true;
    QString timer_link_text;            // as last announced
    QLabel* timer_link_label = nullptr;  // in the status bar, once there is a link

    // --- settings_file.cpp
    enum class SaveOutcome { Saved, Cancelled, Failed };
    // Only a written file counts as saved; a failure is reported and leaves
    // the window counting as changed.
    SaveOutcome saveTo(const QString& path);
    SaveOutcome saveToCurrentFile();
    SaveOutcome saveWithChooser();

    // --- run_host.cpp: the window as the run's ports.
    double now() override;
    void sleepFor(double seconds) override;
    void processEvents() override;
    void waitWithEvents() override;
    void waitForLoad() override;

    std::optional<QString> chosenFolder() override;
    QString splitImageDirectory() override;
    double threshold() override;
    double pauseSeconds() override;
    double fpsLimit() override;
    int comparisonMethod() override;
    bool isChecked(RunOption option) override;
    bool keySet(TimerKey key) override;
    void setThreshold(double value) override;
    void setPauseSeconds(double value) override;
    bool startAllowed() override;
    bool quitRequested() override;

    bool chosenWindowOpen() override;
    const cv::Mat& captureForComparison(bool masked) override;
    bool press(TimerKey key) override;
    QString keyText(TimerKey key);

    void runStarted() override;
    void runEnded() override;
    void resetTaken() override;
    void refused(const StartRefusal& refusal) override;
    void splitImageShown(const cv::Mat& rgbDisplayForm, const QString& fileName) override;
    void fileLabelShown(const FileLabel& label) override;
    void countdownShown(Countdown kind, double remainingSeconds) override;
    void loopShown(std::optional<int> loop) override;
    void similaritiesShown(std::optional<double> live, std::optional<double> highest) override;
    void movesAllowed(bool undo, bool skip) override;
    void keyNotSent(TimerKey key) override;


    void showStartRefusal(const StartRefusal& refusal);
    // The fields' ranges are the settings entries' bounds.
    void setSettingRanges();
    void takeStartRequest();

    // Captures for the live view, Max FPS, screenshots and alignment, and
    // the run's own.
    FramePipeline frames;
    FramePipeline run_frames;
    // Which capture the live view shows: its own, or the run's next one.
    LiveViewFeed live_view_feed;
    // Shows a capture of `source` in the live view (a picture that changed).
    void showLivePicture(const cv::Mat& capture, const LiveViewFeed::Source& source);
    // Nothing is painted while the window is not seen: the live view and the
    // similarity texts catch up as it shows again.
    ExposureWatch exposure_watch{*this, [this] { windowExposedAgain(); }};
    void windowExposedAgain();
    std::optional<std::pair<QString, QString>> unseen_similarity_texts;
    // Set when the application is quitting during a run (the main window was
    // closed): the run leaves at its next end test without restarting.
    bool run_quit_requested = false;
    bool run_window_was_visible = false;

    // The run, with this window as its host.
    RunEngine run_engine{RunPorts{*this, *this, *this, *this, *this}};

    // --- hotkeys.cpp: the thread of the current or last hotkey assignment.
    //     Kept last, so that it is destroyed first, while the keyboard and the
    //     window still exist: it ends a waiting read and joins its thread.
    HotkeyWorker hotkey_worker;
};
