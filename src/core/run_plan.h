// The split image folder and the plan of a run, built from file names alone,
// and the checks a folder must pass before a run starts. The main window and
// vantrel-tool share them, so a folder that the tool accepts starts a run.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

enum class ImageLoadFailure;  // image_forms.h

// Every entry of the folder but "." and "..", files and subfolders alike,
// hidden ones and names that are not valid UTF-8 included (file_io.h), sorted
// by name without regard to case: the order a runner sees and numbers the
// files by. `directory` may end with a separator.
QStringList list_split_image_folder(const QString& directory);

// Why a run does not start (or, during a run, why the current split image can
// no longer be used). Each has a message operation of the same name.
enum class StartRefusalKind {
    SplitImageDirectory,
    SplitImageDirectoryNotFound,
    Region,
    ImageType,
    AlphaChannel,
    PauseHotkey,
    CustomPause,
    CustomThreshold,
    SplitHotkey,
    MultipleResetImages,
    NoResetImageThreshold,
    ResetHotkey,
    DummySplits,
};

struct StartRefusal {
    StartRefusalKind kind;
    QString file;  // the entry the message names; empty for the others

    friend bool operator==(const StartRefusal&, const StartRefusal&) = default;
};

// The name of the message operation ("imageTypeError") and its exact text.
QString start_refusal_operation(StartRefusalKind kind);
QString start_refusal_message(const StartRefusal& refusal);
// Whether the message names a file.
bool start_refusal_names_file(StartRefusalKind kind);

// The refusal for a split or reset image file that gave no image: no alpha
// channel under the mask flag, else not an image. `failure` None counts as
// unreadable (the caller saw no image).
StartRefusal image_failure_refusal(ImageLoadFailure failure, const QString& name);
// The same during a run, where the folder itself may have gone since the
// start (deleted or renamed), which is told first.
StartRefusal image_load_fault(const QString& directory, const QString& name, ImageLoadFailure failure);

// What the checks read from the main window's controls.
struct StartCheckOptions {
    bool custom_thresholds = false;
    bool custom_pause_times = false;
    bool group_dummy_splits = false;
    bool pause_key_set = false;
    bool reset_key_set = false;
};

// One folder entry: readable as an image (four channels under the mask flag),
// a pause key for a pause image, and the custom values the options ask for,
// in that order. Decodes the file, unless its header already refuses it (too
// large, image_size.h); the image is dropped.
std::optional<StartRefusal> check_split_image_entry(const QString& directory, const QString& name,
                                                    const StartCheckOptions& options);

// Every entry in listing order; the first refusal. `stopped`, when given, is
// asked before each entry: true ends the checks there, with no refusal.
std::optional<StartRefusal> check_split_image_entries(const QString& directory, const QStringList& names,
                                                      const StartCheckOptions& options,
                                                      const std::function<bool()>& stopped = {});

// Index of the first name with the reset keyword, or -1.
qsizetype reset_image_index(const QStringList& names);

// After the reset image has left `splitNames`: no second reset image, the
// reset image has a threshold, the reset key is set when there is one.
std::optional<StartRefusal> check_reset_image(const QStringList& splitNames, const std::optional<QString>& resetName,
                                              const StartCheckOptions& options);

// The plan of a run.
struct SplitPlan {
    std::vector<bool> dummy_splits_array;      // per split image: dummy flag
    std::vector<int> split_image_loop_amount;  // per split image: repeat count, at least 1
    // Groups of consecutive split image numbers, each ending with a non-dummy
    // image but the last; empty unless dummy splits are grouped.
    std::vector<std::vector<int>> split_groups;
};

SplitPlan build_split_plan(const QStringList& splitNames, bool groupDummySplits);

// Grouping needs every repeat count to be 1.
std::optional<StartRefusal> check_split_plan(const SplitPlan& plan, bool groupDummySplits);

// The folder checks of a run start, offline: the folder exists, every entry,
// the reset image, the plan. The split hotkey counts as set.
struct FolderCheck {
    std::optional<StartRefusal> refusal;
    QStringList split_names;  // run order, without the reset image
    std::optional<QString> reset_name;
    SplitPlan plan;
};

FolderCheck check_split_image_folder(const QString& directory, const StartCheckOptions& options);

// A split image's path: the folder text followed by the name, with a separator
// put in between when the folder text does not end with one.
QString split_image_file_path(const QString& directory, const QString& name);

// How long a frame that did not match sleeps: until the next whole multiple of
// `period` after the frame origin (a full period when `elapsed`, the time since
// the origin, lies exactly on a multiple). A slow frame thus moves to the next
// multiple instead of shifting the grid.
double frame_sleep_seconds(double elapsed, double period);
