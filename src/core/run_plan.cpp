/*
 * Turns the names in a split image folder into the plan of a run and finds the first reason why
 * that run cannot start. check_split_image_folder chains the steps: list the folder, check its
 * entries, take the reset image out of the list, check it, then build and check the plan. That
 * order matters, because the plan numbers images by their position in the list without the reset
 * image. A failed check travels as a StartRefusal and an empty optional means passed; one table
 * turns the refusal's kind into an operation name and a text. The functions keep no state between
 * calls.
 */
#include "run_plan.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "file_io.h"
#include "image_forms.h"
#include "message_texts.h"
#include "split_parser.h"

QStringList list_split_image_folder(const QString& directory)
{
    // Listed by bytes, so that a name that is not valid UTF-8 is an entry
    // like any other. The raw listing of a Linux file system has no order;
    // sort it so the splits keep their numbering from run to run: by the
    // lower-case name, then by the name itself so that "A.png" and "a.png"
    // keep one order too.
    QStringList names = list_folder_entries(directory).value_or(QStringList());
    // The lower-case key is made once per name instead of at every comparison, and the pair's own
    // ordering supplies the tie-break by the name itself.
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(static_cast<size_t>(names.size()));
    // std::move is only a cast here: the name is moved from inside emplace_back, after toLower()
    // has produced the key, so the order of the two arguments does not matter.
    for (QString& name : names)
        keyed.emplace_back(name.toLower(), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    names.clear();
    for (auto& [key, name] : keyed)
        names.append(std::move(name));
    return names;
}

QString split_image_file_path(const QString& directory, const QString& name)
{
    // An empty directory gives the bare name, which is relative; a separator in front of it would
    // point to the root of the file system instead.
    if (directory.isEmpty() || directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

namespace {

// Each refusal, its message operation and its text, in one place. The entry's
// name goes into the texts that take one; the others ignore it.
struct RefusalEntry {
    StartRefusalKind kind;
    const char* operation;
    // Only reported through start_refusal_names_file; start_refusal_message passes the file to the
    // message function whatever this says.
    bool names_file;
    QString (*message)(const QString& file);
};

// Adapts a text function without parameters to the signature the table stores. Text is a template
// argument, so each use is a plain function whose address can stand in a constexpr table.
template <QString (*Text)()>
QString without_file(const QString&)
{
    return Text();
}

constexpr RefusalEntry refusal_entries[] = {
    {StartRefusalKind::SplitImageDirectory, "splitImageDirectoryError", false,
     without_file<message_texts::splitImageDirectoryError>},
    {StartRefusalKind::SplitImageDirectoryNotFound, "splitImageDirectoryNotFoundError", false,
     without_file<message_texts::splitImageDirectoryNotFoundError>},
    {StartRefusalKind::Region, "regionError", false, without_file<message_texts::regionError>},
    {StartRefusalKind::ImageType, "imageTypeError", true, message_texts::imageTypeError},
    {StartRefusalKind::AlphaChannel, "alphaChannelError", true, message_texts::alphaChannelError},
    {StartRefusalKind::PauseHotkey, "pauseHotkeyError", false, without_file<message_texts::pauseHotkeyError>},
    {StartRefusalKind::CustomPause, "customPauseError", true, message_texts::customPauseError},
    {StartRefusalKind::CustomThreshold, "customThresholdError", true, message_texts::customThresholdError},
    {StartRefusalKind::SplitHotkey, "splitHotkeyError", false, without_file<message_texts::splitHotkeyError>},
    {StartRefusalKind::MultipleResetImages, "multipleResetImagesError", false,
     without_file<message_texts::multipleResetImagesError>},
    {StartRefusalKind::NoResetImageThreshold, "noResetImageThresholdError", false,
     without_file<message_texts::noResetImageThresholdError>},
    {StartRefusalKind::ResetHotkey, "resetHotkeyError", false, without_file<message_texts::resetHotkeyError>},
    {StartRefusalKind::DummySplits, "dummySplitsError", false, without_file<message_texts::dummySplitsError>},
};

// The loop catches entries out of order, the size test catches entries missing at the end. The
// size is measured against DummySplits, so that kind has to stay the last of the enum, or the test
// has to name the new last one.
static_assert(
    [] {
        for (size_t i = 0; i < std::size(refusal_entries); ++i)
            if (static_cast<size_t>(refusal_entries[i].kind) != i)
                return false;
        return std::size(refusal_entries) == static_cast<size_t>(StartRefusalKind::DummySplits) + 1;
    }(),
    "one entry per refusal, in the enum's order");

const RefusalEntry& refusal_entry(StartRefusalKind kind)
{
    // Listed in the enum's order, so the kind is the index.
    return refusal_entries[static_cast<size_t>(kind)];
}

}  // namespace

QString start_refusal_operation(StartRefusalKind kind)
{
    return QString::fromLatin1(refusal_entry(kind).operation);
}

bool start_refusal_names_file(StartRefusalKind kind)
{
    return refusal_entry(kind).names_file;
}

QString start_refusal_message(const StartRefusal& refusal)
{
    return refusal_entry(refusal.kind).message(refusal.file);
}

StartRefusal image_failure_refusal(ImageLoadFailure failure, const QString& name)
{
    if (failure == ImageLoadFailure::NotFourChannels)
        return StartRefusal{StartRefusalKind::AlphaChannel, name};
    return StartRefusal{StartRefusalKind::ImageType, name};
}

StartRefusal image_load_fault(const QString& directory, const QString& name, ImageLoadFailure failure)
{
    // Once the folder is gone every file in it fails to load, so without this test the message
    // would blame a single image.
    if (!is_directory(directory))
        return StartRefusal{StartRefusalKind::SplitImageDirectoryNotFound, {}};
    return image_failure_refusal(failure, name);
}

std::optional<StartRefusal> check_split_image_entry(const QString& directory, const QString& name,
                                                    const StartCheckOptions& options)
{
    const int flags = flags_from_filename(name);
    // The mask flag is handed to the decoder because only a masked image must have four channels;
    // the failure it returns then picks between the two image refusals.
    const ImageLoadFailure failure =
        split_image_file_failure(split_image_file_path(directory, name), (flags & MASK_FLAG) != 0);
    if (failure != ImageLoadFailure::None)
        return image_failure_refusal(failure, name);
    if (!options.pause_key_set && (flags & PAUSE_FLAG))
        return StartRefusal{StartRefusalKind::PauseHotkey, {}};
    if (options.custom_pause_times && !pause_from_filename(name))
        return StartRefusal{StartRefusalKind::CustomPause, name};
    if (options.custom_thresholds && !threshold_from_filename(name))
        return StartRefusal{StartRefusalKind::CustomThreshold, name};
    return std::nullopt;
}

std::optional<StartRefusal> check_split_image_entries(const QString& directory, const QStringList& names,
                                                      const StartCheckOptions& options,
                                                      const std::function<bool()>& stopped)
{
    for (const QString& name : names) {
        // Calling an empty std::function throws, hence the test before the call. A stop also ends
        // in the empty result below, so a caller that passes `stopped` has to ask it again to tell
        // a stop from a pass.
        if (stopped && stopped())
            break;
        if (auto refusal = check_split_image_entry(directory, name, options))
            return refusal;
    }
    return std::nullopt;
}

qsizetype reset_image_index(const QStringList& names)
{
    const auto found = std::find_if(names.cbegin(), names.cend(), is_reset_image);
    return found == names.cend() ? -1 : found - names.cbegin();
}

std::optional<StartRefusal> check_reset_image(const QStringList& splitNames, const std::optional<QString>& resetName,
                                              const StartCheckOptions& options)
{
    // The caller has taken out the first reset image, so one found here is the second. A list that
    // still held its only reset image would be refused as well.
    if (reset_image_index(splitNames) >= 0)
        return StartRefusal{StartRefusalKind::MultipleResetImages, {}};
    if (resetName && !threshold_from_filename(*resetName))
        return StartRefusal{StartRefusalKind::NoResetImageThreshold, {}};
    if (resetName && !options.reset_key_set)
        return StartRefusal{StartRefusalKind::ResetHotkey, {}};
    return std::nullopt;
}

SplitPlan build_split_plan(const QStringList& splitNames, bool groupDummySplits)
{
    SplitPlan plan;
    const int count = static_cast<int>(splitNames.size());
    plan.dummy_splits_array.reserve(static_cast<size_t>(count));
    plan.split_image_loop_amount.reserve(static_cast<size_t>(count));
    // With grouping on there is at least one group: an empty name list gives a single empty group,
    // not an empty vector.
    if (groupDummySplits) {
        // Each group runs up to and including a non-dummy image; the last
        // group ends with the last image whatever it is.
        plan.split_groups.emplace_back();
        // For four images where 0 and 3 are dummies, image 1 closes the first group and image 2
        // the second, which gives {0, 1}, {2}, {3}.
        for (int i = 0; i < count; ++i) {
            plan.split_groups.back().push_back(i);
            // No group is opened after the last image, since nothing would follow to fill it.
            if (!(flags_from_filename(splitNames[i]) & DUMMY_FLAG) && i != count - 1)
                plan.split_groups.emplace_back();
        }
    }
    for (const QString& name : splitNames) {
        plan.dummy_splits_array.push_back((flags_from_filename(name) & DUMMY_FLAG) != 0);
        plan.split_image_loop_amount.push_back(loop_from_filename(name));
    }
    return plan;
}

std::optional<StartRefusal> check_split_plan(const SplitPlan& plan, bool groupDummySplits)
{
    // Without images any_of is false, so an empty plan passes with grouping on too.
    const bool repeats = std::any_of(plan.split_image_loop_amount.cbegin(), plan.split_image_loop_amount.cend(),
                                     [](int amount) { return amount > 1; });
    if (repeats && groupDummySplits)
        return StartRefusal{StartRefusalKind::DummySplits, {}};
    return std::nullopt;
}

FolderCheck check_split_image_folder(const QString& directory, const StartCheckOptions& options)
{
    FolderCheck result;
    // Tested before the listing, which turns a failure into an empty list. An existing but empty
    // folder passes all the checks and gives an empty plan.
    if (!is_directory(directory)) {
        result.refusal = StartRefusal{StartRefusalKind::SplitImageDirectoryNotFound, {}};
        return result;
    }
    result.split_names = list_split_image_folder(directory);
    // The reset image is still in the list here, so it is decoded and held to the custom pause and
    // threshold rules like the others. On a refusal the names found so far stay in the result
    // while the plan stays empty.
    if ((result.refusal = check_split_image_entries(directory, result.split_names, options)))
        return result;
    // Taking the name out moves the later ones up: in a list of A, reset, B, image B becomes
    // number 1. Only the first reset name leaves, so that check_reset_image can find another.
    if (const qsizetype index = reset_image_index(result.split_names); index >= 0)
        result.reset_name = result.split_names.takeAt(index);
    if ((result.refusal = check_reset_image(result.split_names, result.reset_name, options)))
        return result;
    result.plan = build_split_plan(result.split_names, options.group_dummy_splits);
    // The plan is already filled when this check refuses it, so callers must go by `refusal` and
    // not by whether there is a plan.
    result.refusal = check_split_plan(result.plan, options.group_dummy_splits);
    return result;
}

double frame_sleep_seconds(double elapsed, double period)
{
    // Written as negated comparisons so that NaN lands here too. A period that is not positive
    // means no sleep, an unusable elapsed time a full period.
    if (!(period > 0.0) || !(elapsed >= 0.0))
        return period > 0.0 ? period : 0.0;
    // With a period of 0.25 and 0.625 elapsed, the remainder is 0.125 and the sleep 0.125, up to
    // 0.75. At exactly 0.5 the remainder is 0 and the sleep is the full 0.25.
    return period - std::fmod(elapsed, period);
}
