/*
 * Checks a split image folder before a run and derives from its file names the groups, dummy flags
 * and loop amounts. check_split_image_folder holds the order: list the folder, check the entries,
 * take the reset image out, check it, build the plan, check the plan. The first StartRefusal ends
 * the sequence, and its kind is later turned into an operation name or a message. The plan's
 * indices count within the list without the reset image, so that image has to be removed before
 * the plan is built. frame_sleep_seconds stands apart and computes the wait up to the next frame.
 */
#include "run_plan.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>

#include "file_io.h"
#include "image_forms.h"
#include "message_texts.h"
#include "split_parser.h"

// A folder that cannot be listed gives an empty list, the same as an empty folder.
QStringList list_split_image_folder(const QString& directory)
{
    // Listed by bytes, so that a name that is not valid UTF-8 is an entry
    // like any other. The raw listing of a Linux file system has no order;
    // sort it so the splits keep their numbering from run to run: by the
    // lower-case name, then by the name itself so that "A.png" and "a.png"
    // keep one order too.
    QStringList names = list_folder_entries(directory).value_or(QStringList());
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(static_cast<size_t>(names.size()));
    // std::move is only a cast here: the name is moved inside the pair's constructor, after
    // toLower() has already read it.
    for (QString& name : names)
        keyed.emplace_back(name.toLower(), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    // The entries were moved from, so the list is emptied before the sorted names go back in.
    names.clear();
    for (auto& [key, name] : keyed)
        names.append(std::move(name));
    return names;
}

// An empty directory gives the bare name, as a slash in front would point to the root folder.
// "shots" and "shots/" both give "shots/a.png".
QString split_image_file_path(const QString& directory, const QString& name)
{
    if (directory.isEmpty() || directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

// The switch has no default label, so a compiler that checks enum switches can point out a kind
// added without a name. A value outside the enum gives an empty string.
QString start_refusal_operation(StartRefusalKind kind)
{
    switch (kind) {
    case StartRefusalKind::SplitImageDirectory:
        return QStringLiteral("splitImageDirectoryError");
    case StartRefusalKind::SplitImageDirectoryNotFound:
        return QStringLiteral("splitImageDirectoryNotFoundError");
    case StartRefusalKind::Region:
        return QStringLiteral("regionError");
    case StartRefusalKind::ImageType:
        return QStringLiteral("imageTypeError");
    case StartRefusalKind::AlphaChannel:
        return QStringLiteral("alphaChannelError");
    case StartRefusalKind::PauseHotkey:
        return QStringLiteral("pauseHotkeyError");
    case StartRefusalKind::CustomPause:
        return QStringLiteral("customPauseError");
    case StartRefusalKind::CustomThreshold:
        return QStringLiteral("customThresholdError");
    case StartRefusalKind::SplitHotkey:
        return QStringLiteral("splitHotkeyError");
    case StartRefusalKind::MultipleResetImages:
        return QStringLiteral("multipleResetImagesError");
    case StartRefusalKind::NoResetImageThreshold:
        return QStringLiteral("noResetImageThresholdError");
    case StartRefusalKind::ResetHotkey:
        return QStringLiteral("resetHotkeyError");
    case StartRefusalKind::DummySplits:
        return QStringLiteral("dummySplitsError");
    }
    return {};
}

// Must match the refusals that check_split_image_entry creates with a file name. PauseHotkey is
// also found while checking a file, but its `file` stays empty.
bool start_refusal_names_file(StartRefusalKind kind)
{
    return kind == StartRefusalKind::ImageType || kind == StartRefusalKind::AlphaChannel
           || kind == StartRefusalKind::CustomPause || kind == StartRefusalKind::CustomThreshold;
}

// Only the kinds named by start_refusal_names_file pass `refusal.file` on to the text.
QString start_refusal_message(const StartRefusal& refusal)
{
    switch (refusal.kind) {
    case StartRefusalKind::SplitImageDirectory:
        return message_texts::splitImageDirectoryError();
    case StartRefusalKind::SplitImageDirectoryNotFound:
        return message_texts::splitImageDirectoryNotFoundError();
    case StartRefusalKind::Region:
        return message_texts::regionError();
    case StartRefusalKind::ImageType:
        return message_texts::imageTypeError(refusal.file);
    case StartRefusalKind::AlphaChannel:
        return message_texts::alphaChannelError(refusal.file);
    case StartRefusalKind::PauseHotkey:
        return message_texts::pauseHotkeyError();
    case StartRefusalKind::CustomPause:
        return message_texts::customPauseError(refusal.file);
    case StartRefusalKind::CustomThreshold:
        return message_texts::customThresholdError(refusal.file);
    case StartRefusalKind::SplitHotkey:
        return message_texts::splitHotkeyError();
    case StartRefusalKind::MultipleResetImages:
        return message_texts::multipleResetImagesError();
    case StartRefusalKind::NoResetImageThreshold:
        return message_texts::noResetImageThresholdError();
    case StartRefusalKind::ResetHotkey:
        return message_texts::resetHotkeyError();
    case StartRefusalKind::DummySplits:
        return message_texts::dummySplitsError();
    }
    return {};
}

// The first failed check decides the refusal: the image must decode before the pause key, the
// custom pause and the custom threshold are looked at.
std::optional<StartRefusal> check_split_image_entry(const QString& directory, const QString& name,
                                                    const StartCheckOptions& options)
{
    const int flags = flags_from_filename(name);
    const QString path = split_image_file_path(directory, name);
    if (flags & MASK_FLAG) {
        // Read unchanged because IMREAD_COLOR would drop the alpha channel that the next check
        // looks for; an image with three channels is refused.
        const cv::Mat image = read_image_file(path, cv::IMREAD_UNCHANGED);
        if (image.empty())
            return StartRefusal{StartRefusalKind::ImageType, name};
        if (image.channels() != 4)
            return StartRefusal{StartRefusalKind::AlphaChannel, name};
    } else if (read_image_file(path, cv::IMREAD_COLOR).empty()) {
        return StartRefusal{StartRefusalKind::ImageType, name};
    }
    if (!options.pause_key_set && (flags & PAUSE_FLAG))
        return StartRefusal{StartRefusalKind::PauseHotkey, {}};
    // With this option on, a name without a pause time is refused. The reset image is held to this
    // too when the whole folder is checked, because it is still in the list then; the same goes
    // for thresholds.
    if (options.custom_pause_times && !pause_from_filename(name))
        return StartRefusal{StartRefusalKind::CustomPause, name};
    if (options.custom_thresholds && !threshold_from_filename(name))
        return StartRefusal{StartRefusalKind::CustomThreshold, name};
    return std::nullopt;
}

std::optional<StartRefusal> check_split_image_entries(const QString& directory, const QStringList& names,
                                                      const StartCheckOptions& options)
{
    for (const QString& name : names) {
        if (auto refusal = check_split_image_entry(directory, name, options))
            return refusal;
    }
    return std::nullopt;
}

// Gives the first match, or -1 when there is none. Used twice: to find the reset image, and after
// its removal to find a second one.
qsizetype reset_image_index(const QStringList& names)
{
    const auto found = std::find_if(names.cbegin(), names.cend(), is_reset_image);
    return found == names.cend() ? -1 : found - names.cbegin();
}

// `splitNames` must no longer contain the reset image, or that single image would be refused as
// one of several. The reset image needs a threshold in its name even when custom thresholds are
// off.
std::optional<StartRefusal> check_reset_image(const QStringList& splitNames, const std::optional<QString>& resetName,
                                              const StartCheckOptions& options)
{
    if (reset_image_index(splitNames) >= 0)
        return StartRefusal{StartRefusalKind::MultipleResetImages, {}};
    if (resetName && !threshold_from_filename(*resetName))
        return StartRefusal{StartRefusalKind::NoResetImageThreshold, {}};
    if (resetName && !options.reset_key_set)
        return StartRefusal{StartRefusalKind::ResetHotkey, {}};
    return std::nullopt;
}

// Without grouping, split_groups stays empty. With it, two dummies followed by two other images
// give the groups {0, 1, 2} and {3}. An empty list still gets one empty group.
SplitPlan build_split_plan(const QStringList& splitNames, bool groupDummySplits)
{
    SplitPlan plan;
    const int count = static_cast<int>(splitNames.size());
    plan.dummy_splits_array.reserve(static_cast<size_t>(count));
    plan.split_image_loop_amount.reserve(static_cast<size_t>(count));
    if (groupDummySplits) {
        // Each group runs up to and including a non-dummy image; the last
        // group ends with the last image whatever it is.
        plan.split_groups.emplace_back();
        for (int i = 0; i < count; ++i) {
            plan.split_groups.back().push_back(i);
            // No new group after the last image, which would leave an empty one at the end.
            if (!(flags_from_filename(splitNames[i]) & DUMMY_FLAG) && i != count - 1)
                plan.split_groups.emplace_back();
        }
    }
    // Both vectors run parallel to `splitNames`: entry i describes image i.
    for (const QString& name : splitNames) {
        plan.dummy_splits_array.push_back((flags_from_filename(name) & DUMMY_FLAG) != 0);
        plan.split_image_loop_amount.push_back(loop_from_filename(name));
    }
    return plan;
}

// Looping and grouping exclude each other: one image with a loop amount of 2 is enough for a
// refusal when dummies are grouped, while amounts of 1 pass.
std::optional<StartRefusal> check_split_plan(const SplitPlan& plan, bool groupDummySplits)
{
    const bool repeats = std::any_of(plan.split_image_loop_amount.cbegin(), plan.split_image_loop_amount.cend(),
                                     [](int amount) { return amount > 1; });
    if (repeats && groupDummySplits)
        return StartRefusal{StartRefusalKind::DummySplits, {}};
    return std::nullopt;
}

// On a refusal the result keeps what was filled in before it. If an entry is refused, split_names
// still contains the reset image and reset_name is unset.
FolderCheck check_split_image_folder(const QString& directory, const StartCheckOptions& options)
{
    FolderCheck result;
    if (!is_directory(directory)) {
        result.refusal = StartRefusal{StartRefusalKind::SplitImageDirectoryNotFound, {}};
        return result;
    }
    result.split_names = list_split_image_folder(directory);
    // The assignment inside the condition is meant: it stores the refusal and tests whether there
    // is one.
    if ((result.refusal = check_split_image_entries(directory, result.split_names, options)))
        return result;
    if (const qsizetype index = reset_image_index(result.split_names); index >= 0)
        result.reset_name = result.split_names.takeAt(index);
    if ((result.refusal = check_reset_image(result.split_names, result.reset_name, options)))
        return result;
    result.plan = build_split_plan(result.split_names, options.group_dummy_splits);
    result.refusal = check_split_plan(result.plan, options.group_dummy_splits);
    return result;
}

// Time left until the next multiple of `period`: at 0.625 s with a period of 0.25, fmod gives
// 0.125, so the wait is 0.125 and ends at 0.75. Exactly on a multiple, the wait is a whole period
// and not zero.
double frame_sleep_seconds(double elapsed, double period)
{
    // The negated comparisons also catch NaN. A bad elapsed time waits one full period, a bad
    // period does not wait at all.
    if (!(period > 0.0) || !(elapsed >= 0.0))
        return period > 0.0 ? period : 0.0;
    return period - std::fmod(elapsed, period);
}
