// vantrel-tool check: the folder checks a run makes before it starts, offline,
// with the plan of the run when the folder passes them.

#include "json_output.h"
#include "run_plan.h"
#include "split_parser.h"
#include "tool_commands.h"

namespace {

// Writes the same keys as the name command, but without "reset". The name goes to the parsers as
// it is, with no folder part cut off. The order of the add() calls is the order of the keys in the
// output.
QByteArray splitImageJson(const QString& name)
{
    json::Object object;
    object.add("name", json::string(name))
        .add("threshold", json::optionalNumber(threshold_from_filename(name)))
        .add("pause", json::optionalNumber(pause_from_filename(name)))
        .add("delay", json::number(delay_from_filename(name)))
        .add("loop", json::integer(loop_from_filename(name)))
        .add("flags", json::integer(flags_from_filename(name)));
    return object.text();
}

// Turns the groups into nested arrays: {{0, 1}, {2}} becomes [[0, 1], [2]], and no groups at all
// become [].
QByteArray groupsJson(const std::vector<std::vector<int>>& groups)
{
    std::vector<QByteArray> elements;
    elements.reserve(groups.size());
    for (const std::vector<int>& group : groups) {
        std::vector<QByteArray> numbers;
        numbers.reserve(group.size());
        for (const int number : group)
            numbers.push_back(json::integer(number));
        elements.push_back(json::array(numbers));
    }
    return json::array(elements);
}

}  // namespace

// Returns 2 for a wrong command line, with a message on standard error. A folder that was checked
// gives one JSON line on standard output and returns 0 if it passed or 1 if it was refused.
int checkCommand(const QStringList& args)
{
    StartCheckOptions options;
    // The split hotkey is not asked for: a runner checks the folder, the keys
    // are the window's business.
    const std::pair<const char*, bool*> switches[] = {
        {"--custom-thresholds", &options.custom_thresholds},
        {"--custom-pause-times", &options.custom_pause_times},
        {"--group-dummy-splits", &options.group_dummy_splits},
        {"--pause-key-set", &options.pause_key_set},
        {"--reset-key-set", &options.reset_key_set},
    };
    // Being optional, it tells "no folder given" apart from an empty argument, which counts as a
    // folder.
    std::optional<QString> folder;
    for (const QString& arg : args) {
        bool known = false;
        for (const auto& [name, flag] : switches) {
            if (arg == QLatin1String(name)) {
                *flag = true;
                known = true;
            }
        }
        if (known)
            continue;
        // Only switches that matched nothing above get here. Refusing them keeps a misspelt option
        // from being taken for the folder. A folder whose name starts with two dashes can still be
        // given as "./--name".
        if (arg.startsWith(QLatin1String("--"))) {
            json::printError(QStringLiteral("check: unknown option %1").arg(arg));
            return 2;
        }
        if (folder) {
            json::printError(QStringLiteral("check: only one folder can be checked (usage: vantrel-tool check FOLDER "
                                            "[--custom-thresholds] [--custom-pause-times] [--group-dummy-splits] "
                                            "[--pause-key-set] [--reset-key-set])"));
            return 2;
        }
        folder = arg;
    }
    if (!folder) {
        json::printError(QStringLiteral("check: no folder given (usage: vantrel-tool check FOLDER "
                                        "[--custom-thresholds] [--custom-pause-times] [--group-dummy-splits] "
                                        "[--pause-key-set] [--reset-key-set])"));
        return 2;
    }

    // Runs after the whole command line is read, so switches may stand before or after the folder.
    const FolderCheck check = check_split_image_folder(*folder, options);
    json::Object result;
    // A refusal is an answer and not a failure of the tool, so it goes to standard output as JSON.
    // "file" is null for kinds that concern no single file; the key itself stays, so a reader
    // finds the same four keys in each refusal.
    if (check.refusal) {
        const StartRefusal& refusal = *check.refusal;
        result.add("ok", json::boolean(false))
            .add("error", json::string(start_refusal_operation(refusal.kind)))
            .add("file", start_refusal_names_file(refusal.kind) ? json::string(refusal.file) : json::null())
            .add("message", json::string(start_refusal_message(refusal)));
        json::printLine(result);
        return 1;
    }
    std::vector<QByteArray> splits;
    splits.reserve(static_cast<size_t>(check.split_names.size()));
    for (const QString& name : check.split_names)
        splits.push_back(splitImageJson(name));
    // These keys appear only when "ok" is true, so a reader has to look at "ok" first.
    result.add("ok", json::boolean(true))
        .add("splits", json::array(splits))
        .add("reset_image", check.reset_name ? json::string(*check.reset_name) : json::null())
        .add("groups", groupsJson(check.plan.split_groups));
    json::printLine(result);
    return 0;
}
