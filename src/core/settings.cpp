/*
 * Converts settings between a struct with named members and the flat list the file format works
 * with, and remembers the lists last loaded and saved. One table of member pointers ties each list
 * position to its member, and toList, fromList and key all go through it. SettingsDocument updates
 * its remembered lists only after a load or save has succeeded, and changedSinceSaved compares the
 * shown settings with both.
 */
#include "settings.h"

#include <variant>

#include "file_io.h"

namespace {

// Each entry's member; the table below is checked against the format's.
using Member = std::variant<QString Settings::*, double Settings::*, qint64 Settings::*>;

// The position in this table is the position in the list, so the order must follow
// settings_entries. The check below compares kinds only: two swapped members of the same kind
// would still compile.
constexpr Member members[SETTINGS_COUNT] = {
    &Settings::split_image_directory,
    &Settings::similarity_threshold,
    &Settings::comparison_index,
    &Settings::pause,
    &Settings::fps_limit,
    &Settings::split_key,
    &Settings::reset_key,
    &Settings::skip_split_key,
    &Settings::undo_split_key,
    &Settings::pause_key,
    &Settings::x,
    &Settings::y,
    &Settings::width,
    &Settings::height,
    &Settings::hwnd_title,
    &Settings::custom_pause_times_setting,
    &Settings::custom_thresholds_setting,
    &Settings::group_dummy_splits_undo_skip_setting,
    &Settings::loop_setting,
    &Settings::auto_start_on_reset_setting,
};

constexpr bool membersOfTheirKinds()
{
    for (int i = 0; i < SETTINGS_COUNT; ++i) {
        const SettingKind kind = settings_entries[i].kind;
        // The numbers are the positions of the alternatives in Member: 0 for QString, 1 for
        // double, 2 for qint64. Reordering Member means changing them here.
        if (members[i].index() != (kind == SettingKind::Text ? 0U : kind == SettingKind::Float ? 1U : 2U))
            return false;
    }
    return true;
}
static_assert(membersOfTheirKinds());

}  // namespace

SettingsList Settings::toList() const
{
    SettingsList list;
    list.reserve(SETTINGS_COUNT);
    for (const Member& member : members)
        std::visit([&](auto m) { list.emplace_back(this->*m); }, member);
    return list;
}

Settings Settings::fromList(const SettingsList& list)
{
    Settings settings;
    // A short list leaves the remaining members at their defaults, and surplus entries are
    // ignored. An entry of another type than its member makes std::get throw.
    for (std::size_t i = 0; i < std::size(members) && i < list.size(); ++i)
        std::visit([&](auto m) { settings.*m = std::get<std::remove_reference_t<decltype(settings.*m)>>(list[i]); },
                   members[i]);
    return settings;
}

// Only for entries whose member is text; for a number std::get throws std::bad_variant_access.
QString& Settings::key(SettingsIndex entry) { return this->*std::get<QString Settings::*>(members[entry]); }

const QString& Settings::key(SettingsIndex entry) const
{
    return this->*std::get<QString Settings::*>(members[entry]);
}

SettingsDocument::Loaded SettingsDocument::load(const QString& path)
{
    // Only a regular file is one: a FIFO would block the window until
    // something writes to it.
    const FileRead file = read_regular_file(path, MAX_SETTINGS_FILE_SIZE);
    if (file.status != FileReadStatus::Read)
        return {LoadOutcome::Unreadable, {}};
    const SettingsReadResult read = read_settings(file.bytes);
    if (read.outcome == SettingsOutcome::OldVersion)
        return {LoadOutcome::OldVersion, {}};
    if (read.outcome == SettingsOutcome::Invalid)
        return {LoadOutcome::Invalid, {}};
    // Reached only on success, so a failed load leaves the earlier list and path in place. What is
    // remembered is as_read, while the caller receives read.settings.
    last_loaded_settings_ = read.as_read;
    last_successfully_loaded_settings_file_path_ = path;
    return {LoadOutcome::Loaded, Settings::fromList(read.settings)};
}

std::optional<QString> SettingsDocument::save(const QString& path, const Settings& settings)
{
    // Settings that would not load back are not written.
    const SettingsList list = settings.toList();
    if (auto refusal = settings_write_refusal(list))
        return refusal;
    if (auto failure = write_file_atomically(path, write_settings(list)))
        return failure;
    // Set only once the file is written, so after a refusal or a failed write the settings still
    // compare with the previous save.
    last_saved_settings_ = list;
    return std::nullopt;
}

QStringList SettingsDocument::settingsFilesInWorkingFolder()
{
    // Names by their bytes, like split images. Only regular files (links
    // followed) count: a folder, a FIFO or a device named "x.pkl" is no
    // settings file.
    QStringList files;
    const QStringList entries = list_folder_entries(QStringLiteral(".")).value_or(QStringList());
    for (const QString& name : entries) {
        // The cheap name tests come first, so the file system is asked only about likely names.
        // The bare name is enough because the listing is of the working folder.
        if (!name.startsWith(QLatin1Char('.')) && name.endsWith(QStringLiteral(".pkl"), Qt::CaseInsensitive)
            && is_regular_file(name))
            files.append(name);
    }
    // This sort is case-sensitive, unlike the one for split images: "B.pkl" comes before "a.pkl".
    files.sort();
    return files;
}

bool SettingsDocument::changedSinceSaved(const Settings& shown) const
{
    const SettingsList list = shown.toList();
    // Matching either remembered list is enough to count as unchanged.
    return !settings_equal(list, last_loaded_settings_) && !settings_equal(list, last_saved_settings_);
}
