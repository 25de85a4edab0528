// The main window. It owns all state of the program; its operations are spread
// over the module files named beside each group below.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "hotkey_worker.h"
#include "image_forms.h"
#include "platform/platform.h"
#include "run_plan.h"
#include "settings_format.h"
#include "ui_design.h"

class AboutWidget;
class QCloseEvent;

// The backends the window talks to; tests hand in fakes.
struct Platform {
    std::unique_ptr<platform::WindowSystem> windows;
    std::unique_ptr<platform::Keyboard> keyboard;

    // The build's real backends.
    static Platform system();
};

class Vantrel : public QMainWindow, public Ui_MainWindow {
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
    // --- Vantrel.cpp: the run (split image loading, start checks, run loop,
    //     run controls), live view, Max FPS, screenshots.
    void updateSplitImage();
    void findResetImage();
    bool shouldCheckResetImage() const;
    cv::Mat getCaptureForComparison(bool masked);
    double compareImage(const cv::Mat& image, const cv::Mat& mask, const cv::Mat& capture) const;
    void updateSplitImageGUI(const QImage& qImg);

    void runSplitter();
    void guiChangesOnStart();
    void guiChangesOnReset();

    void reset();
    void undoSplit();
    void skipSplit();
    // Called on the keyboard facility's thread: they only emit their signal.
    void startSplitter();
    void startReset();
    void startSkipSplit();
    void startUndoSplit();
    void startPause();

    void checkLiveImage();
    void liveImageFunction();
    void takeScreenshot();
    void checkFPS();

    void browse();

    // --- screen_region.cpp
    void selectRegion();
    void selectWindow();
    void alignRegion();
    void updateX();
    void updateY();
    void updateWidth();
    void updateHeight();

    // --- hotkeys.cpp
    void setSplitHotkey();
    void setResetHotkey();
    void setSkipSplitHotkey();
    void setUndoSplitHotkey();
    void setPauseHotkey();
    void beforeSettingHotkey();
    void afterSettingHotkey(Vantrel::HotkeyRow row, const QString& keyName);

    // --- settings_file.cpp
    void getSaveSettingsValues();
    bool haveSettingsChanged();
    void saveSettings();
    void saveSettingsAs();
    void loadSettings();

    // --- error_messages.cpp
    void splitImageDirectoryError();
    void splitImageDirectoryNotFoundError();
    void imageTypeError(const QString& image);
    void regionError();
    void regionSizeError();
    void splitHotkeyError();
    void pauseHotkeyError();
    void customThresholdError(const QString& image);
    void customPauseError(const QString& image);
    void alphaChannelError(const QString& image);
    void alignRegionImageTypeError();
    void alignmentNotMatchedError();
    void multipleResetImagesError();
    void noResetImageThresholdError();
    void resetHotkeyError();
    void dummySplitsError();
    void oldVersionSettingsFileError();
    void invalidSettingsError();
    void noSettingsFileOnOpenError();
    void tooManySettingsFilesOnOpenError();

    // --- menu_bar.cpp
    void viewHelp();
    void about();

protected:
    void closeEvent(QCloseEvent* event) override;  // settings_file.cpp

public:
    // The backends. Members are public so that the tests can watch the state
    // the operations change, as the window's own operations do.
    std::unique_ptr<platform::WindowSystem> window_system;
    std::unique_ptr<platform::Keyboard> keyboard;

    // Comparison size.
    int RESIZE_WIDTH = 320;
    int RESIZE_HEIGHT = 240;

    // Live view.
    QTimer* timerLiveImage = nullptr;
    bool live_image_function_on_open = true;

    // The chosen window and capture rectangle.
    platform::WindowHandle hwnd = 0;
    QString hwnd_title;
    platform::Rect rect{0, 0, 640, 480};

    // Split image folder and the run's plan.
    QString split_image_directory;
    QStringList split_image_filenames;
    int number_of_split_images = 0;
    std::vector<bool> dummy_splits_array;
    std::vector<int> split_image_loop_amount;
    std::vector<std::vector<int>> split_groups;

    // Position and current split image.
    int split_image_number = 0;
    int loop_number = 1;
    bool split_below_threshold = false;
    double run_start_time = 0.0;
    QString split_image_path;
    int flags = 0;
    cv::Mat split_image_display;
    cv::Mat split_image;
    cv::Mat mask;  // empty: no mask
    double split_delay = 0.0;
    double similarity = 0.0;
    double highest_similarity = 0.001;

    // Reset image.
    cv::Mat reset_image;  // empty: no reset image
    cv::Mat reset_mask;   // empty: no mask
    std::optional<double> reset_image_threshold;
    double reset_image_pause_time = 0.0;

    // Hotkey registrations and the keys last registered.
    std::optional<platform::Keyboard::Registration> split_hotkey;
    std::optional<platform::Keyboard::Registration> reset_hotkey;
    std::optional<platform::Keyboard::Registration> skip_split_hotkey;
    std::optional<platform::Keyboard::Registration> undo_split_hotkey;
    std::optional<platform::Keyboard::Registration> pause_hotkey;
    std::optional<QString> old_split_key;
    std::optional<QString> old_reset_key;
    std::optional<QString> old_skip_split_key;
    std::optional<QString> old_undo_split_key;
    std::optional<QString> old_pause_key;

    // Setting members: the values last read from the controls or a file.
    double similarity_threshold = settings_default_number(SIMILARITY_THRESHOLD);
    qint64 comparison_index = 0;
    double pause = settings_default_number(PAUSE);
    double fps_limit = settings_default_number(FPS_LIMIT);
    QString split_key;
    QString reset_key;
    QString skip_split_key;
    QString undo_split_key;
    QString pause_key;
    qint64 x = 0;
    qint64 y = 0;
    qint64 width = static_cast<qint64>(settings_default_number(WIDTH));
    qint64 height = static_cast<qint64>(settings_default_number(HEIGHT));
    qint64 custom_pause_times_setting = 0;
    qint64 custom_thresholds_setting = 0;
    qint64 group_dummy_splits_undo_skip_setting = 0;
    qint64 loop_setting = 0;
    qint64 auto_start_on_reset_setting = 0;

    // Settings bookkeeping.
    SettingsList current_save_settings;
    std::optional<SettingsList> last_loaded_settings;
    std::optional<SettingsList> last_saved_settings;
    std::optional<QString> last_successfully_loaded_settings_file_path;
    QString save_settings_file_path;
    QString load_settings_file_path;
    QStringList settings_files;
    bool load_settings_on_open = false;

    // The About window, absent until About is first chosen.
    std::unique_ptr<::AboutWidget> AboutWidget;

private:
    // --- Run loop internals (the run sections of Vantrel.cpp). Only the run
    //     routine, updateSplitImage and the run controls use them.
    enum class RunEnd { Finished, Reset, Fault, Quit };
    // Where the run routine is. Undo, skip and start requests are judged on
    // it when they are taken up, not on the buttons, which the run refreshes
    // only at its next frame: requests taken up together each see the state
    // the one before left.
    enum class RunPhase { Idle, Starting, Comparing, Delay, Pause, Ending };

    std::optional<StartRefusal> runStartChecks();
    void showStartRefusal(const StartRefusal& refusal);
    RunEnd runSplitImages();
    bool compareFrames(double frameOrigin);
    bool delayCountdown();
    bool pauseCountdown();
    bool chosenWindowOpen() const;
    bool quitRequestedDuringRun() const;
    bool runEndRequested() const;
    RunEnd runEndKind() const;
    bool resetImageMatches(bool& captured, bool& capturedMasked, cv::Mat& capture);
    void sendTimerKey(const QString& keyName);
    void setSkipAndUndoByRules();
    bool skipAllowedByRules() const;
    bool undoAllowedByRules() const;
    bool runTakesMoves() const;
    void takeStartRequest();
    bool positionWithinPlan() const;

    // Both forms of a split image, decoded once. Nothing when the load was
    // abandoned: the run is ending, or the position moved meanwhile.
    std::optional<SplitImageForms> loadSplitImage(const QString& path, bool masked);

    // Images above this many pixels load on split_image_loader while events
    // are processed; smaller ones (a 2560x1600 screen and less) decode in
    // place, within tens of milliseconds.
    static constexpr qint64 IN_PLACE_DECODE_PIXELS = 2560 * 1600;
    // One thread that decodes large split images, one at a time.
    QThreadPool split_image_loader;
    // True while updateSplitImage waits for a large image; an undo or skip
    // handled meanwhile sets split_image_reload instead of loading.
    bool split_image_loading = false;
    bool split_image_reload = false;

    // Comparison-form captures, one per masking, reused from frame to frame.
    cv::Mat run_capture_buffers[2];
    // Why the current split image cannot be used (set by updateSplitImage);
    // the run ends with this message at its next end test.
    std::optional<StartRefusal> split_image_fault;
    // Set when the application is quitting during a run (the main window was
    // closed): the run leaves at its next end test without restarting.
    bool run_quit_requested = false;
    bool run_window_was_visible = false;
    // Why the last run left its loop.
    RunEnd run_end = RunEnd::Finished;
    RunPhase run_phase = RunPhase::Idle;
    // A start request taken up after a reset, before the reset run has left
    // its loop: the next run starts as soon as that one has ended.
    bool start_requested_after_reset = false;

public:
    // --- hotkeys.cpp: the thread of the current or last hotkey assignment.
    //     Kept last, so that it is destroyed first, while the keyboard and the
    //     window still exist: it ends a waiting read and joins its thread.
    HotkeyWorker hotkey_worker;
};
